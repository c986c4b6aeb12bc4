// The schema queries of the cache's lists: each runs one query on
// Firebird's system tables on the statement core and turns its rows into
// lines of a string list (names as the connection writes identifiers).
// Each clears the list first and does nothing more when Cn is null; a
// connection that is not connected is connected first. With Tr null the
// query runs in the connection's schema-cache transaction. A transaction
// the query started is committed afterwards (unless read-only), or rolled
// back when the query raises. The raw ones (version table, character
// sets, collations, generators) are in IB_SchemaInfo.h.
#pragma once

#include <string>

#include "db/connection/IB_SchemaCache.h"

namespace lumbro {

class TStringList;
class TIB_Connection;
class TIB_Transaction;

void SchemaDomainNames(TIB_Connection* Cn, TIB_Transaction* Tr, bool System, TStringList& Names);
void SchemaFieldDomains(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& Names);
void SchemaProcParamDomains(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& Names);
void SchemaGeneratorNames(TIB_Connection* Cn, TIB_Transaction* Tr, bool System, TStringList& Names);
void SchemaRelationNames(TIB_Connection* Cn, TIB_Transaction* Tr, bool System, bool Tables, bool Views,
                         TStringList& Names);
void SchemaRelationsByID(TIB_Connection* Cn, TIB_Transaction* Tr, bool Views, TStringList& Names);
void SchemaProcedureInfo(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& Names);
// RelationName "": "REL.FIELD" lines; "<BY TABLE>": "REL=F1,F2" per
// relation; a name: that relation's fields. Fields in position order.
void SchemaFieldNames(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& Names, const std::string& RelationName);
// As SchemaFieldNames for procedure parameters ("<BY STOREDPROC>").
void SchemaStoredProcParamNames(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& Names,
                                const std::string& StoredProcName);
void SchemaCollationInfo(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& Names);
void SchemaBlobInfo(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& Names);
void SchemaConstraintInfo(TIB_Connection* Cn, TIB_Transaction* Tr, bool System, const std::string& RelationName,
                          TStringList& Names);
void SchemaTriggerInfo(TIB_Connection* Cn, TIB_Transaction* Tr, bool System, const std::string& RelationName,
                       TStringList& Names);
void SchemaIndexInfo(TIB_Connection* Cn, TIB_Transaction* Tr, bool System, const std::string& RelationName,
                     TStringList& Names);
// RelationName: a relation (its primary key columns), "<BY TABLE>",
// "<BY KEYS>" or "<BY UNIQUE KEYS>".
void SchemaPrimaryKeyInfo(TIB_Connection* Cn, TIB_Transaction* Tr, const std::string& RelationName,
                          TStringList& KeyList);
void SchemaForeignKeyInfo(TIB_Connection* Cn, TIB_Transaction* Tr, const std::string& RelationName,
                          const std::string& TargetRelationNames, TStringList& KeyList);
void SchemaRequiredCols(TIB_Connection* Cn, TIB_Transaction* Tr, bool System, const std::string& RelationName,
                        TStringList& Names);
void SchemaComputedCols(TIB_Connection* Cn, TIB_Transaction* Tr, bool System, const std::string& RelationName,
                        TStringList& Names);
void SchemaDefaultedCols(TIB_Connection* Cn, TIB_Transaction* Tr, bool ASystem, bool AIncludeValues,
                         const std::string& RelationName, TStringList& Names);
void SchemaIndexDefinitions(TIB_Connection* Cn, TIB_Transaction* Tr, bool SystemTables, TStringList& Definitions);

// Runs the list query of Item into Target (cleared first) and returns
// true, or returns false for an item it does not fill (the raw ones).
bool FillSchemaList(TIB_SchemaCacheItems Item, TIB_Connection& Cn, TIB_Transaction* Tr, TStringList& Target);

}  // namespace lumbro
