// The schema cache of a connection: thirty link string lists of the
// database's metadata, each filled on first use by its schema query, kept
// (optionally) as local text files that are reused while the database's
// ZUR$SCHEMA_VERSION entry for the list is unchanged, and the lookups the
// statements and columns ask of it. It reads in a read-only transaction
// of its own, owned by the connection.
//
// The lists' queries (IB_SchemaLists.h, IB_SchemaInfo.h) and the raw
// cursor run on the statement core; a program may put queries of its own
// in their place (SetSchemaQueries), as the tests do.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/client/IB_Handles.h"
#include "db/client/IB_StatementCore.h"
#include "db/client/IB_Header.h"
#include "db/client/IB_StringList.h"
#include "db/connection/IB_SchemaRawQuery.h"
#include "rtl/rtlObject.h"

namespace lumbro {

class TIB_Connection;
class TIB_Transaction;
class TIB_TransactionInternal;
class TIB_SchemaCache;

enum TIB_SchemaCacheItems {
  sciDomainNames,
  sciGeneratorNames,
  sciTableNames,
  sciViewNames,
  sciProcedureNames,
  sciConstraintNames,
  sciTriggerNames,
  sciIndexDefs,
  sciIndexNames,
  sciPrimaryKeys,
  sciUniqueKeys,
  sciForeignKeys,
  sciRequired,
  sciDefaults,
  sciComputed,
  sciFieldDomains,
  sciProcParamDomains,
  sciTableKeys,
  sciTableFields,
  sciTableFields2,
  sciStoredProcParams2,
  sciProcedureParams,
  sciRelationsByID,
  sciDatabaseSchemaVer,
  sciClientSchemaVer,
  sciCharacterSetList,
  sciCharacterSetInfo,
  sciCollationList,
  sciCollationInfo,
  sciBlobInfo,
};
inline constexpr int SchemaCacheItemCount = 30;

// Queries that stand in for the built-in ones of the lists. Fill runs the
// query of Item into List (cleared first) and returns true, or returns
// false for an item it leaves to the built-in query; it raises on a
// client error.
class TIB_SchemaQueries {
 public:
  virtual bool Fill(TIB_SchemaCacheItems Item, TIB_Connection& Cn, TIB_Transaction* Tr, TStringList& List) = 0;

 protected:
  ~TIB_SchemaQueries() = default;
};
// The installed stand-ins, or null (the built-in queries run).
TIB_SchemaQueries* SchemaQueries();
void SetSchemaQueries(TIB_SchemaQueries* Queries);

// The file name of an item ("TableNames"...).
std::string GetSchemaCacheItemName(TIB_SchemaCacheItems Item);
// The folder name of a database in the cache folder: the base name of
// Path (cut at the last "/", "\" or ":", then at its first "."; "DB"
// when that is empty), "_" and 16 hex digits of a hash of server and
// path, so two databases of one base name keep apart.
std::string SchemaCacheFolderKey(const std::string& Server, const std::string& Path);
// Folder: Dir (trimmed, without trailing "/" or "\") + "/" + key.
std::string SchemaCacheFolder(const std::string& Dir, const std::string& Server, const std::string& Path);
// Whether the local file of Item may be used, given the database's and
// the client's version lists ("item=version").
bool SchemaCacheFileIsCurrent(TIB_SchemaCacheItems Item, const TStringList& DatabaseVer,
                              const TStringList& ClientVer);
// Whether every name in a file's entries is an identifier (or a number
// where the item has numbers), so it may reach generated SQL.
bool SchemaCacheEntriesValid(TIB_SchemaCacheItems Item, const TStringList& List);
// Reads a file (lines end with CR LF or LF); false when it cannot be read.
bool LoadSchemaCacheFile(const std::string& FileName, TStringList& List);
// Writes the list, one entry a line ending with LF, through a temporary
// file; the folder is made with mode 0700.
void SaveSchemaCacheFile(const std::string& FileName, const TStringList& List);
// Keys of one table in a list of "TABLE=COL,COL" entries (see GetTableKeys).
bool SelectTableKeys(const TStringList& TableKeys, const std::string& Table, int Offset, TStringList& Keys);

// A statement for single-row lookups that needs no dataset: text in and
// out of CHAR and VARCHAR columns only.
class TIB_SchemaRawCursor : public TObject, public TIB_SchemaStatement {
 public:
  explicit TIB_SchemaRawCursor(TIB_SchemaCache& Cache);
  ~TIB_SchemaRawCursor() override;
  TIB_SchemaRawCursor(const TIB_SchemaRawCursor&) = delete;
  TIB_SchemaRawCursor& operator=(const TIB_SchemaRawCursor&) = delete;

  // Prepares once; raises "Invalid column count" / "Invalid param count"
  // when the statement's counts differ. True when prepared.
  bool PrepareCursor(const std::string& SQL, int ParamCount, int ColumnCount);
  // Text to parameter Index ("Unsupported data type" for a column that is
  // no CHAR or VARCHAR).
  void SetCursorParamValue(int Index, const std::string& Value) { SetParam(Index, Value); }
  // Executes and fetches one row; false when there was none.
  bool FetchSingle();
  // Executes (first call) and fetches the next row; false at the end.
  bool FetchNext();
  std::string GetCursorFieldValue(int Index);
  void UnprepareCursor();
  // Closes an open result set (the transaction is about to end).
  void CloseCursor() { FCore.CloseCursor(); }

 private:
  // Through the cache's DoHandleError; a dropped error ends the lookup.
  void Check(ISC_STATUS rc) override;

  TIB_SchemaCache& FSchemaCache;
};

class TIB_SchemaCache : public TObject {
 public:
  explicit TIB_SchemaCache(TIB_Connection& Connection);
  ~TIB_SchemaCache() override;
  TIB_SchemaCache(const TIB_SchemaCache&) = delete;
  TIB_SchemaCache& operator=(const TIB_SchemaCache&) = delete;

  TIB_Connection& GetConnection() const { return FConnection; }
  // The cache's transaction (made on first use; owned by the connection);
  // null once the connection is being freed.
  TIB_Transaction* Transaction();
  TIB_Transaction* TransactionIfMade() const;
  // The connection freed the transaction.
  void ForgetTransaction();

  TIB_StringList& GetSchemaCacheList(TIB_SchemaCacheItems Item);
  bool ItemValid(TIB_SchemaCacheItems Item) const { return FValidInfoFlags[Item]; }
  void InvalidateAllItems();
  void DeleteLocalFiles();
  const std::string& LocalDir() const { return FLocalDir; }
  void SetLocalDir(const std::string& Dir);
  // "" without a cache folder.
  std::string GetLocalFileName(TIB_SchemaCacheItems Item) const;
  // The database file's base name.
  std::string GetGDBFilename() const;

  std::string GetDomainName(const std::string& RelName, const std::string& SQLName);
  void GetTableKeys(const std::string& TableName, TStringList& Keys, int Offset);
  void GetTableFields(const std::string& TableName, TStringList& Fields);
  void GetProcParamAttr(const std::string& ProcName, const std::string& ParamName, TIB_StringList& Strings);
  int GetCharIDFromCharSet(const std::string& CharSet);
  int GetMaxDefaultLength();
  bool CanCastDefaultValuesToVarChar() { return GetMaxDefaultLength() > 0; }
  static std::string GetDefaultFieldName(const std::string& Prefix) { return Prefix + "RDB$DEFAULT_SOURCE"; }
  // Splits a DML parameter name; see IB_SchemaCache.cpp for the forms and
  // the reference codes. Raises "Invalid parameter name: ...".
  void ExtractParamName(const std::string& ParamName, std::string& RelName, std::string& ColName,
                        std::string& OldRefStatus, bool UseSchemaData);

  void CheckTransactionEnded();
  void FreeResources();
  // Errors inside the cache's cursors: the network, metadata-update and
  // unique-key codes are dropped; any other raises an assertion error.
  static void DoHandleError(ISC_STATUS ErrCode);

 private:
  friend class TIB_SchemaRawCursor;
  void FillItem(TIB_SchemaCacheItems Item, TIB_StringList& List);
  bool GetLocalFile(TIB_SchemaCacheItems Item, TIB_StringList& List);
  void SetLocalFile(TIB_SchemaCacheItems Item, TIB_StringList& List);
  TIB_StringList& List(TIB_SchemaCacheItems Item);
  bool IsProcedure(const std::string& Name);
  // Runs a raw lookup; false when its error was dropped.
  template <class F>
  bool Guarded(F f);

  TIB_Connection& FConnection;
  TIB_TransactionInternal* FTransaction = nullptr;
  std::array<bool, SchemaCacheItemCount> FValidInfoFlags{};
  std::array<std::unique_ptr<TIB_StringList>, SchemaCacheItemCount> FValueLists;
  std::unique_ptr<TIB_SchemaRawCursor> FDomNameCurRC;
  std::unique_ptr<TIB_SchemaRawCursor> FDomNameCurPP;
  std::unique_ptr<TIB_SchemaRawCursor> FTableKeyCursor;
  std::unique_ptr<TIB_SchemaRawCursor> FTableFieldsCursor;
  std::unique_ptr<TIB_SchemaRawCursor> FProcParamsAttrCursor;
  std::unique_ptr<TIB_SchemaRawCursor> FCharSetCursor;
  std::unique_ptr<TIB_SchemaRawCursor> FMaxDefaultCursor;
  std::string FLocalDir;
  int FMaxDefaultLength = -1;
};

}  // namespace lumbro
