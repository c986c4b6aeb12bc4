// SQL helpers for columns and connections: the parts of a database string,
// a column's attributes in the link lists of its statement and connection,
// trimming of column values, comparison of descriptor types, descriptors
// built from a type text, identifiers made valid for an SQL dialect with
// the reserved-word table, and the value of a column's default source.
#pragma once

#include <span>
#include <string>

#include "db/client/IB_Header.h"
#include "rtl/rtlDateTime.h"

namespace lumbro {

class TIB_StringList;

enum TIB_Protocol { cpLocal, cpNetBEUI, cpTCP_IP, cpNovell };

enum TIB_ColumnTrimming {
  ctNone,
  ctNoneCheckLen,
  ctAll,
  ctAllCheckLen,
  ctBoth,
  ctBothCheckLen,
  ctLeft,
  ctLeftCheckLen,
  ctRight,
  ctRightCheckLen,
  ctSentence,
  ctSentenceCheckLen
};

// A connection's set of extra lookup keys for column attributes.
using TIB_ConnectionFieldEntryTypes = unsigned;
inline constexpr TIB_ConnectionFieldEntryTypes fetDomainName = 1u << 0;
inline constexpr TIB_ConnectionFieldEntryTypes fetSQLType = 1u << 1;

// Splits a database string. "C:\x.fdb" and "/var/lib/firebird/x.fdb" are
// local paths; "\\server\x.fdb" is NetBEUI; "server@x.fdb" Novell;
// "server:/path" and "server:C:\x.fdb" TCP/IP.
void ExtractConnectInfo(const std::string& aDatabase, TIB_Protocol& aProtocol, std::string& aServer,
                        std::string& aPath);

// The names under which a column's attributes are looked up, and the
// extra keys its connection allows.
struct TIB_ColumnAttrNames {
  std::string FullFieldName;  // REL.COL as the statement names it
  std::string FullSQLName;    // REL.COL of the column in the database
  std::string FieldName;
  std::string DomainName;
  std::string SQLTypeText;    // such as "VARCHAR(20)"
  TIB_ConnectionFieldEntryTypes FieldEntryTypes = 0;
};

// The column's attribute text from the statement's list (AColStrings) or
// the connection's (AConStrings); either may be null.
std::string GetColAttrTxt(const TIB_ColumnAttrNames& ACol, const TIB_StringList* AColStrings,
                          const TIB_StringList* AConStrings);
// The first character of the attribute text, upper-cased; '\0' when empty.
char GetColAttrChar(const TIB_ColumnAttrNames& ACol, const TIB_StringList* AColStrings,
                    const TIB_StringList* AConStrings);
// Parameter AParam of the first entry under the column's names that sets it.
std::string GetColParamValueEx(const TIB_ColumnAttrNames& ACol, const std::string& AParam, bool& IsSet,
                               const TIB_StringList* AColStrings, const TIB_StringList* AConStrings);

std::string ApplyTrimming(TIB_ColumnTrimming ATrimming, const std::string& aStr);

// Whether two descriptors hold the same kind of value. With AllowCoercion
// CHAR matches VARCHAR, DATE and TIME match TIMESTAMP, and differing
// character sets of text are aligned in both descriptors.
bool SQLTypesEqual(XSQLVAR& aVAR1, XSQLVAR& aVAR2, bool AllowCoercion);
// Type, length, scale, subtype and nullable flag from a type text such as
// "NUMERIC(15,2) NOT NULL". ACharSet becomes the subtype of text types.
// Raises EIB_Error "Invalid XSQLVAR Def string: ..." for other texts.
void SetXSQLVAR(const std::string& AVarDef, int ASQLDialect, int ACharSet, XSQLVAR& AXSQLVAR);

// The reserved words, upper case, in byte order.
std::span<const char* const> SQLTokens();
bool isSQLQuoteToken(const std::string& AToken);
// An identifier valid for the dialect: upper-cased, or in double quotes
// when it is no plain identifier (or a reserved word, when asked).
// mkVARIdent keeps any lower-case letter in quotes.
std::string mkIdent(int SQLDialect, const std::string& Identifier, bool CheckForReservedToken);
std::string mkVARIdent(int SQLDialect, const std::string& Identifier, bool CheckForReservedToken);
// Dialect 3 and above: a quoted name's content as written, any other name
// upper-cased; below 3 upper-cased.
std::string FixNameForDialect(int SQLDialect, const std::string& AName);

// The value of a column default.
struct TIB_DefaultValue {
  enum TKind { dvNull, dvText, dvFloat, dvDateTime };
  TKind Kind = dvNull;
  std::string Text;     // dvText; for dvFloat the number as written ('.' for the separator)
  double Number = 0.0;  // dvFloat, or the clock value of dvDateTime
};

// The value of a default source ("DEFAULT 'x'", "NULL", "CURRENT_USER",
// "TOM" ...). AConnectionParams gives the user name (USER NAME) and may be
// null. Conversion errors raise std::runtime_error.
TIB_DefaultValue GetDefaultValFromSource(const TIB_StringList* AConnectionParams, const std::string& ADefaultSource,
                                         bool IsNumeric, bool IsDateTime);

}  // namespace lumbro
