#include "db/connection/IB_CharacterSets.h"

#include <cstring>

#include "db/client/IB_Handles.h"
#include "db/client/IB_Session.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

constexpr const char* kCharacterSetsSQL =
    "SELECT RDB$CHARACTER_SET_ID, RDB$CHARACTER_SET_NAME, RDB$BYTES_PER_CHARACTER FROM RDB$CHARACTER_SETS";

// One output variable with its own buffer.
struct VarBuffer {
  std::vector<char> data;
  short ind = 0;
};

}  // namespace

void TIB_CharacterSetInfo::Clear() {
  FLoaded = false;
  FLoadedHandle = 0;
  FLoadedDatabase.clear();
  FEntries.clear();
}

void TIB_CharacterSetInfo::Load(TIB_SessionBase& Session, isc_db_handle* DBHandle, const std::string& Database,
                                TObject* Sender) {
  if (FLoaded && FLoadedHandle == *DBHandle && FLoadedDatabase == Database) return;
  Clear();
  ISC_STATUS_ARRAY status = {};
  auto check = [&](ISC_STATUS rc) {
    if (rc != 0) Session.HandleException(Sender, rc, status, true);
  };

  static const char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version,
                             isc_tpb_nowait};
  isc_teb teb{DBHandle, static_cast<ISC_LONG>(sizeof tpb), tpb};
  TIB_TransactionHandle tr(&Session);
  check(Session.isc_start_multiple(status, tr.Address(), 1, &teb));
  TIB_StatementHandle st(&Session);
  check(Session.isc_dsql_allocate_statement(status, DBHandle, st.Address()));
  TIB_XSQLDAPtr out = NewXSQLDA(3);
  out->version = SQLDA_VERSION1;
  out->sqln = 3;
  check(Session.isc_dsql_prepare(status, tr.Address(), st.Address(), 0, kCharacterSetsSQL, 3, out.get()));
  VarBuffer bufs[3];
  for (int i = 0; i < 3 && i < out->sqld; ++i) {
    XSQLVAR& v = out->sqlvar[i];
    bufs[i].data.assign(static_cast<size_t>(v.sqllen) + 2, 0);
    v.sqldata = bufs[i].data.data();
    v.sqlind = &bufs[i].ind;
  }
  check(Session.isc_dsql_execute(status, tr.Address(), st.Address(), 1, nullptr));
  std::vector<TIB_CharacterSetEntry> entries;
  for (;;) {
    const ISC_STATUS rc = Session.isc_dsql_fetch(status, st.Address(), 1, out.get());
    if (rc == 100) break;
    check(rc);
    // Reads a SMALLINT (or INTEGER) column.
    auto number = [&](int i) -> int {
      const XSQLVAR& v = out->sqlvar[i];
      if (bufs[i].ind < 0) return -1;
      if ((v.sqltype & ~1) == SQL_LONG) {
        ISC_LONG n;
        std::memcpy(&n, v.sqldata, sizeof n);
        return n;
      }
      short n;
      std::memcpy(&n, v.sqldata, sizeof n);
      return n;
    };
    TIB_CharacterSetEntry e;
    e.Id = number(0);
    const XSQLVAR& name = out->sqlvar[1];
    if (bufs[1].ind >= 0) {
      if ((name.sqltype & ~1) == SQL_VARYING) {
        short len;
        std::memcpy(&len, name.sqldata, sizeof len);
        e.Name = Trim(std::string(name.sqldata + 2, static_cast<size_t>(len)));
      } else {
        e.Name = Trim(std::string(name.sqldata, static_cast<size_t>(name.sqllen)));
      }
    }
    e.BytesPerChar = number(2);
    entries.push_back(std::move(e));
  }
  check(Session.isc_dsql_free_statement(status, st.Address(), DSQL_drop));
  check(Session.isc_commit_transaction(status, tr.Address()));
  FEntries = std::move(entries);
  FLoaded = true;
  FLoadedHandle = *DBHandle;
  FLoadedDatabase = Database;
}

int TIB_CharacterSetInfo::CharIDFromCharSet(const std::string& Name) const {
  const std::string wanted = Trim(Name);
  for (const auto& e : FEntries)
    if (SameText(e.Name, wanted)) return e.Id;
  return -1;
}

std::string TIB_CharacterSetInfo::CharSetFromCharID(int Id) const {
  for (const auto& e : FEntries)
    if (e.Id == Id) return e.Name;
  return std::string();
}

TIB_CharacterSetInfo& TIB_Connection::CharacterSetInfo() {
  if (Connected() && CheckSession(false) && IB_Session())
    FCharacterSetInfo.Load(*IB_Session(), GetPdbHandle(), ConnectedDatabase(), this);
  return FCharacterSetInfo;
}

}  // namespace lumbro
