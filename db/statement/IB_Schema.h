// The schema queries that run through a dataset: each runs one query on
// Firebird's system tables in a TIB_SchemaCursor and turns its rows into
// lines of a string list (names as the connection writes identifiers).
// Each clears the list first and does nothing more when Cn is null; with
// Tr null the cursor runs in the connection's schema-cache transaction.
// A transaction the query started is committed afterwards (unless
// read-only), or rolled back when the query raises. The raw ones, which
// need no dataset, are in db/connection/IB_SchemaInfo.h.
#pragma once

#include <string>

#include "db/connection/IB_SchemaInfo.h"
#include "db/statement/IB_Cursor.h"

namespace lumbro {

class TStringList;

// A read-only cursor over the system tables: without a transaction it
// takes the connection's schema-cache transaction; its text columns keep
// the default right trimming whatever the connection's setting.
class TIB_SchemaCursor : public TIB_Cursor {
 public:
  explicit TIB_SchemaCursor(TComponent* AOwner = nullptr);
  TIB_Transaction* CheckTransaction(bool RequestStart, TIB_TransactionMode TranMode,
                                    bool MustReturnValidInstance) override;
  bool SysPrepare() override;
  void SysUpdateTrimming(TIB_Column& AField) override;
  // Whether the transaction was already started when the cursor prepared.
  bool TransactionWasStarted() const { return FTransactionWasStarted; }

 protected:
  ~TIB_SchemaCursor() override = default;

 private:
  bool FTransactionWasStarted = true;
};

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

// Installs these queries as the schema cache's TIB_SchemaQueries (every
// statement does so when it is made).
void InstallSchemaQueries();

}  // namespace lumbro
