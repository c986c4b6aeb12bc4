// The schema cache's raw cursor on the statement core. A schema statement
// takes its handle from the connection's cache, prepares in the
// connection's character set and dialect, sets text parameters, fetches
// (an error goes to its class's Check) and gives the handle back; the
// cache's lookup cursor (TIB_SchemaRawCursor) and the schema query below
// are both one, and differ only in their transaction and where an error
// goes. A schema query binds its output as nullable text (whole numbers
// kept binary) and runs in a transaction it starts when needed. Whatever is
// left open when either goes is released (and a transaction the query
// started rolled back), so an error leaves nothing behind. The schema lists
// and the raw schema queries all run through a schema query.
#pragma once

#include <functional>
#include <string>

#include "db/client/IB_StatementCore.h"
#include "db/client/IB_StringList.h"

namespace lumbro {

class TIB_Connection;
class TIB_Transaction;

class TIB_SchemaStatement {
 public:
  explicit TIB_SchemaStatement(TIB_Connection& Cn);
  virtual ~TIB_SchemaStatement() = default;
  TIB_SchemaStatement(const TIB_SchemaStatement&) = delete;
  TIB_SchemaStatement& operator=(const TIB_SchemaStatement&) = delete;

  TIB_Connection& Connection() const { return FConnection; }
  TIB_StatementCore& Core() { return FCore; }
  const TIB_StatementCore& Core() const { return FCore; }
  bool Prepared() const { return FCore.Prepared(); }
  // Takes a handle from the connection's cache (unless it holds one) and
  // prepares SQL in Tr; the client's result.
  ISC_STATUS Prepare(TIB_Transaction& Tr, const std::string& SQL);
  // Text to parameter Index: "Invalid param count" when there is no such
  // parameter, "Unsupported data type" for one that is no CHAR or VARCHAR.
  void SetParam(int Index, const std::string& Value);
  // Next row of the open cursor; false at the end (code 100). Any other
  // code goes to Check.
  bool Fetch();
  // Closes an open cursor quietly and gives the handle back to the
  // connection (into its cache when CacheHandle); unprepared afterwards.
  void Release(bool CacheHandle);

 protected:
  // Raises (or ends the work) for a client result other than 0.
  virtual void Check(ISC_STATUS rc) = 0;

  TIB_Connection& FConnection;
  TIB_StatementCore FCore;
};

class TIB_RawSchemaQuery : public TIB_SchemaStatement {
 public:
  // Runs in SchemaQueryTransaction(Cn, Tr), started when it was not.
  // MaxTextBytes: a longer text column raises "Schema column longer than
  // 2048 bytes" (0: no limit).
  TIB_RawSchemaQuery(TIB_Connection& Cn, TIB_Transaction* Tr, int MaxTextBytes = 2048);
  ~TIB_RawSchemaQuery() override;
  TIB_RawSchemaQuery(const TIB_RawSchemaQuery&) = delete;
  TIB_RawSchemaQuery& operator=(const TIB_RawSchemaQuery&) = delete;

  // Prepares; false (and no error) when the server says the text's table
  // does not exist and MissingTableIsEmpty is set.
  bool Prepare(const std::string& SQL, bool MissingTableIsEmpty = false);
  // Executes and names the cursor Prefix and the tick count (no name for
  // an empty prefix: a statement keeps its first name, so a query that
  // runs again goes without one).
  void Execute(const std::string& CursorPrefix);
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
  // Through the session's error handling.
  void Check(ISC_STATUS rc) override;

  TIB_Transaction* FTransaction = nullptr;
  int FMaxTextBytes;
  bool FWasStarted = false;
  bool FDone = false;
};

// Runs SQL and hands each row to Line; List is cleared first (and filled
// by Line). Nothing more when Cn is null or not connected.
void RunRawSchemaQuery(TIB_Connection* Cn, TIB_Transaction* Tr, TStringList& List, const std::string& SQL,
                       const std::string& CursorPrefix, bool MissingTableIsEmpty,
                       const std::function<void(TIB_RawSchemaQuery&)>& Line, bool CacheHandle = true,
                       int MaxTextBytes = 2048);

}  // namespace lumbro
