// Default character set and parameter order, asked on the client calls.
#include "db/connection/IB_ConnectQueries.h"

#include "db/client/IB_Handles.h"
#include "db/client/IB_Session.h"
#include "db/client/IB_StatementCore.h"
#include "rtl/rtlScopeGuard.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// A read-only transaction of its own that rolls back unless committed.
class ReadTransaction {
 public:
  // The transaction is started in read mode on the single attachment in the teb. A start failure
  // raises through HandleException, so an object that is built always holds a started transaction.
  ReadTransaction(TIB_SessionBase& session, isc_db_handle* db, TObject* sender)
      : FSession(session), FSender(sender), FHandle(&session) {
    static const char tpb[] = {isc_tpb_version3, isc_tpb_read};
    isc_teb teb{db, sizeof tpb, tpb};
    ISC_STATUS_ARRAY status = {};
    const ISC_STATUS rc = FSession.isc_start_multiple(status, FHandle.Address(), 1, &teb);
    if (rc != 0) FSession.HandleException(FSender, rc, status, true);
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

  isc_tr_handle* Handle() { return FHandle.Address(); }
  // A failed step rolls back and raises its error.
  void Check(ISC_STATUS rc, const ISC_STATUS* status) {
    if (rc == 0) return;
    // The handle is reset before HandleException raises, so the error leaves no transaction open.
    FHandle.Reset();
    FSession.HandleException(FSender, rc, status, true);
  }
  void Commit() {
    ISC_STATUS_ARRAY status = {};
    Check(FSession.isc_commit_transaction(status, FHandle.Address()), status);
  }

 private:
  TIB_SessionBase& FSession;
  TObject* FSender;
  TIB_TransactionHandle FHandle;
};

}  // namespace

std::string GetDefaultCharSet(TIB_SessionBase& Session, isc_db_handle* DbHandle, int SQLDialect, TObject* Sender) {
  // Without an attachment the result is empty and nothing is asked.
  if (DbHandle == nullptr || *DbHandle == 0) return {};
  ReadTransaction tr(Session, DbHandle, Sender);
  TIB_StatementCore query(Session);
  tr.Check(query.Prepare(DbHandle, tr.Handle(), "SELECT D.RDB$CHARACTER_SET_NAME FROM RDB$DATABASE D",
                         static_cast<unsigned short>(SQLDialect)),
           query.Status());
  tr.Check(query.Execute2(tr.Handle()), query.Status());
  // A statement with no columns gives an empty name.
  const std::string name = query.ColumnCount() > 0 ? GetSQLText(query.Column(0), ZUR_NONE_ID) : std::string();
  // The statement is dropped before the commit, so it does not outlive its transaction.
  query.Drop();
  tr.Commit();
  return Trim(name);
}

bool GetOldParameterOrder(TIB_SessionBase& Session, isc_db_handle* DbHandle, int ODSVersion, int SQLDialect,
                          TIB_StatementHandle& Stmt, TObject* Sender) {
  // With no attachment, or an ODS below 10, the answer is true without any probe.
  if (DbHandle == nullptr || *DbHandle == 0 || ODSVersion < 10) return true;
  static const char sql[] =
      "/* OldParameterOrder test query */\n"
      "SELECT ( SELECT 1 FROM RDB$DATABASE WHERE RDB$RELATION_ID = ? )\n"
      "FROM RDB$DATABASE\n"
      "WHERE RDB$CHARACTER_SET_NAME = ?";
  TIB_StatementCore probe(Session);
  // The handle is the caller's: it gets it back (empty when a failure
  // dropped it), whatever happens here.
  if (!Stmt) Stmt = TIB_StatementHandle(&Session);
  // The caller's handle moves into the probe. The guard is declared before tr, so it moves the
  // handle back after the transaction has ended and before the probe is destroyed, even when
  // Prepare or Check raises.
  probe.Handle() = std::move(Stmt);
  TScopeGuard handBack{[&] { Stmt = std::move(probe.Handle()); }};
  ReadTransaction tr(Session, DbHandle, Sender);
  tr.Check(probe.Prepare(DbHandle, tr.Handle(), sql, static_cast<unsigned short>(SQLDialect)), probe.Status());
  // The order is the old one when the first described parameter has base type SQL_TEXT, which is
  // the one compared with RDB$CHARACTER_SET_NAME.
  const bool old = probe.ParamCount() >= 1 && SQLBaseType(probe.Param(0).sqltype) == SQL_TEXT;
  tr.Commit();
  return old;
}

}  // namespace lumbro
