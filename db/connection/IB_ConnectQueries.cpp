// Default character set and parameter order, asked on the client calls.
#include "db/connection/IB_ConnectQueries.h"

#include <cstring>
#include <vector>

#include "db/client/IB_Session.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// A read-only transaction of its own that rolls back unless committed.
class ReadTransaction {
 public:
  ReadTransaction(TIB_SessionBase& session, isc_db_handle* db, TObject* sender) : FSession(session), FSender(sender) {
    static const char tpb[] = {isc_tpb_version3, isc_tpb_read};
    isc_teb teb{db, sizeof tpb, tpb};
    ISC_STATUS_ARRAY status = {};
    const ISC_STATUS rc = FSession.isc_start_multiple(status, &FHandle, 1, &teb);
    if (rc != 0) FSession.HandleException(FSender, rc, status, true);
  }
  ~ReadTransaction() {
    if (FHandle == 0) return;
    ISC_STATUS_ARRAY status = {};
    FSession.isc_rollback_transaction(status, &FHandle);
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

  isc_tr_handle* Handle() { return &FHandle; }
  void Check(ISC_STATUS rc, const ISC_STATUS* status) {
    if (rc == 0) return;
    ISC_STATUS_ARRAY st = {};
    FSession.isc_rollback_transaction(st, &FHandle);
    FHandle = 0;
    FSession.HandleException(FSender, rc, status, true);
  }
  void Commit() {
    ISC_STATUS_ARRAY status = {};
    Check(FSession.isc_commit_transaction(status, &FHandle), status);
    FHandle = 0;
  }

 private:
  TIB_SessionBase& FSession;
  TObject* FSender;
  isc_tr_handle FHandle = 0;
};

// A descriptor area for n variables in storage of the right alignment.
struct Sqlda {
  explicit Sqlda(short n) : storage((XSQLDA_Length(n) + sizeof(XSQLDA) - 1) / sizeof(XSQLDA) + 1) {
    std::memset(storage.data(), 0, storage.size() * sizeof(XSQLDA));
    get()->version = SQLDA_VERSION1;
    get()->sqln = n;
  }
  XSQLDA* get() { return storage.data(); }
  std::vector<XSQLDA> storage;
};

}  // namespace

std::string GetDefaultCharSet(TIB_SessionBase& Session, isc_db_handle* DbHandle, int SQLDialect, TObject* Sender) {
  if (DbHandle == nullptr || *DbHandle == 0) return {};
  ReadTransaction tr(Session, DbHandle, Sender);
  static const char sql[] = "SELECT D.RDB$CHARACTER_SET_NAME FROM RDB$DATABASE D";
  char value[128] = {};
  short ind = 0;
  Sqlda out(1);
  XSQLVAR& v = out.get()->sqlvar[0];
  out.get()->sqld = 1;
  v.sqltype = SQL_TEXT + 1;
  v.sqllen = sizeof value;
  v.sqldata = value;
  v.sqlind = &ind;
  std::memcpy(v.sqlname, "CHARSET", 7);
  v.sqlname_length = 7;
  ISC_STATUS_ARRAY status = {};
  tr.Check(Session.isc_dsql_exec_immed2(status, DbHandle, tr.Handle(), 0, sql,
                                        static_cast<unsigned short>(SQLDialect), nullptr, out.get()),
           status);
  tr.Commit();
  if (ind < 0) return {};
  return Trim(std::string_view(value, sizeof value));
}

bool GetOldParameterOrder(TIB_SessionBase& Session, isc_db_handle* DbHandle, int ODSVersion, int SQLDialect,
                          isc_stmt_handle& Stmt, TObject* Sender) {
  if (DbHandle == nullptr || *DbHandle == 0 || ODSVersion < 10) return true;
  static const char sql[] =
      "/* OldParameterOrder test query */\n"
      "SELECT ( SELECT 1 FROM RDB$DATABASE WHERE RDB$RELATION_ID = ? )\n"
      "FROM RDB$DATABASE\n"
      "WHERE RDB$CHARACTER_SET_NAME = ?";
  ISC_STATUS_ARRAY status = {};
  if (Stmt == 0) {
    const ISC_STATUS rc = Session.isc_dsql_allocate_statement(status, DbHandle, &Stmt);
    if (rc != 0) Session.HandleException(Sender, rc, status, true);
  }
  ReadTransaction tr(Session, DbHandle, Sender);
  tr.Check(Session.isc_dsql_prepare(status, tr.Handle(), &Stmt, 0, sql, static_cast<unsigned short>(SQLDialect),
                                    nullptr),
           status);
  Sqlda in(2);
  tr.Check(Session.isc_dsql_describe_bind(status, &Stmt, SQLDA_VERSION1, in.get()), status);
  const bool old = in.get()->sqld >= 1 && (in.get()->sqlvar[0].sqltype & ~1) == SQL_TEXT;
  tr.Commit();
  return old;
}

}  // namespace lumbro
