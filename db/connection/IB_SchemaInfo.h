// The schema queries that speak to the client calls directly (no
// statement class): the schema version table, the character sets and
// collations in use, the character set of each text column, a generator's
// next value, one column of a raw descriptor area as text, and the alias
// list of the legacy desktop engine. The schema cache fills its lists
// with them; the queries that need a dataset are in db/statement
// (IB_Schema.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/client/IB_Header.h"
#include "db/connection/IB_CharacterSets.h"

namespace lumbro {

class TStringList;
class TIB_Connection;
class TIB_Transaction;

// Text of output column ii of a descriptor area: "" for NULL, the bytes
// of fixed text decoded from CharID and trimmed, a 32-bit integer in
// decimal; any other type raises "Unsupported datatype in schema cache
// code". ii -1 (no column) gives "".
std::string GetVarStr(int ii, const XSQLDA* POut_DA, int CharID);

// The transaction a raw schema query of Cn runs in: Tr when given, else
// the schema cache's, else the connection's default transaction.
TIB_Transaction* SchemaQueryTransaction(TIB_Connection& Cn, TIB_Transaction* Tr);

// Each clears List first and does nothing more when Cn is null. The query
// runs in SchemaQueryTransaction; when the member started it, it commits
// it (unless read-only or holding open cursors) or, when it raises, rolls
// it back. Client errors raise through the session's error handling; a
// fetch error ends the list with that error.
//
// "item=version" per row of ZUR$SCHEMA_VERSION (ZUR$ITEM, ZUR$VERSION);
// empty when the table does not exist.
void SchemaVersionInfo(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& List);
// Every character set of the database (id, name, bytes per character).
void SchemaCharacterSets(TIB_Connection* Cn, TIB_Transaction* Tr, std::vector<TIB_CharacterSetEntry>& Entries);
// "NAME=CS=id;CL=default collation;BT=bytes per character;" for every
// character set in use, the connection's, and ids 0 to 4.
void SchemaCharacterSetList(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& List);
// "charset id.collation id=CL=name;" for the collations in use.
void SchemaCollationList(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& List);
// "ZUR$DATABASE.ZUR$DEF_CHAR_SET_NAME=CS=default;" then
// "REL.FIELD=CL=char length;CS=charset id;CO=collation id;" per text column.
void SchemaCharacterSetInfo(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& List);

// GEN_ID(GeneratorName, Increment). Unconnected: False and -1. Runs in Tr
// when it is started, else in an auto-committed transaction of its own
// (the increment stays even when the caller rolls back). The name must
// be a plain or quoted identifier, else EIB_Error.
bool GetGeneratorValue(TIB_Connection* Cn, TIB_Transaction* Tr, const std::string& GeneratorName, int64_t Increment,
                       int64_t& GeneratorValue);

// The legacy desktop engine's machine key (local-machine registry root),
// whose value "CONFIGFILE01" names its configuration file.
inline constexpr const char* BDEConfigRegKey = "Software\\Borland\\Database Engine";

// The aliases of the legacy desktop engine's configuration file
// (IB_AliasInfo.cpp). The file is read from its third byte as records
// that end with byte 3 (the byte after the end is skipped); its aliases
// are the records between the one holding 00 "DATABASES" 00 01 00 and the
// one holding 02 00 02 00 02 00, each alias a record with its name, then
// a record beginning with 00 "DB INFO" 00 01 00, its parameter records
// (name 00 04 00 value) and a record holding 02 00 02 00.
// TargetType "ALIAS": the parameters of the alias TargetName (case
// ignored) as name=value lines. Otherwise the names of the aliases whose
// TYPE parameter is TargetName, or of all aliases when it is empty.
// AStrings is cleared first and stays empty when the file is not named,
// missing or unreadable; a record cut off by the end of the file is left
// out.
void GetBDEAliasInfo(const std::string& TargetType, const std::string& TargetName, TStringList& AStrings);

}  // namespace lumbro
