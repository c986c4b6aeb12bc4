// One schema query of a connection on the statement core: a statement
// handle from the connection's cache, its output bound as nullable text
// (whole numbers kept binary), the transaction it runs in. Whatever is
// left open when it goes is released (and a transaction it started rolled
// back), so an error leaves nothing behind. The schema lists and the raw
// schema queries all run through it.
#pragma once

#include <functional>
#include <string>

#include "db/client/IB_StatementCore.h"
#include "db/client/IB_StringList.h"

namespace lumbro {

class TIB_Connection;
class TIB_Transaction;

class TIB_RawSchemaQuery {
 public:
  // Runs in SchemaQueryTransaction(Cn, Tr), started when it was not.
  // MaxTextBytes: a longer text column raises "Schema column longer than
  // 2048 bytes" (0: no limit).
  TIB_RawSchemaQuery(TIB_Connection& Cn, TIB_Transaction* Tr, int MaxTextBytes = 2048);
  ~TIB_RawSchemaQuery();
  TIB_RawSchemaQuery(const TIB_RawSchemaQuery&) = delete;
  TIB_RawSchemaQuery& operator=(const TIB_RawSchemaQuery&) = delete;

  // Prepares; false (and no error) when the server says the text's table
  // does not exist and MissingTableIsEmpty is set.
  bool Prepare(const std::string& SQL, bool MissingTableIsEmpty = false);
  // Text to parameter Index (a CHAR or VARCHAR parameter).
  void SetParam(int Index, const std::string& Value);
  // Executes and names the cursor Prefix and the tick count (no name for
  // an empty prefix: a statement keeps its first name, so a query that
  // runs again goes without one).
  void Execute(const std::string& CursorPrefix);
  // Next row; false at the end (code 100). Any other code raises.
  bool Fetch();
  // Closes the cursor so that the query can run again.
  void Close();

  // Column i as text: "" for NULL, text trimmed, whole numbers in decimal.
  std::string Column(int i) const;
  bool IsNull(int i) const;
  int ColumnCount() const { return FCore.ColumnCount(); }

  // Closes the cursor, retires the handle (into the connection's cache
  // when CacheHandle), and commits what we started.
  void Finish(bool CacheHandle = true);

 private:
  // Every column as text but whole numbers, which keep their binary form
  // so that GetVarStr writes them.
  void Coerce();
  void Check(ISC_STATUS rc);

  TIB_Connection& FConnection;
  TIB_Transaction* FTransaction = nullptr;
  int FMaxTextBytes;
  bool FWasStarted = false;
  bool FDone = false;
  TIB_StatementCore FCore;
};

// Runs SQL and hands each row to Line; List is cleared first (and filled
// by Line). Nothing more when Cn is null or not connected.
void RunRawSchemaQuery(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& List, const std::string& SQL,
                       const std::string& CursorPrefix, bool MissingTableIsEmpty,
                       const std::function<void(TIB_RawSchemaQuery&)>& Line, bool CacheHandle = true,
                       int MaxTextBytes = 2048);

}  // namespace lumbro
