// The layer's components for a database benchmark: a session with one
// connection to the run's database and one read-committed transaction, and
// statements or datasets made on them.
#pragma once

#include <string>

#include "bench/dbBench.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"

namespace lumbro::bench {

// A session with one connection and one transaction.
class TLumbroSetup {
 public:
  explicit TLumbroSetup(bool local = false) : session_(new TIB_Session(nullptr)) {
    auto& db = TBenchDatabase::Get(local);
    con = new TIB_Connection(session_);
    if (!local) {
      con->SetProtocol(cpTCP_IP);
      con->SetServer(db.Host());
    }
    con->SetPath(db.Path());
    con->SetUsername(db.User());
    con->SetPassword(db.Password());
    con->Connect();
    tr = new TIB_Transaction(session_);
    tr->SysAddConnection(con);
    tr->SetIsolation(tiCommitted);
  }
  ~TLumbroSetup() { TComponent::Free(session_); }
  TLumbroSetup(const TLumbroSetup&) = delete;
  TLumbroSetup& operator=(const TLumbroSetup&) = delete;

  template <typename T>
  T* New(const std::string& sql) {
    auto* s = new T(session_);
    s->SetConnection(con);
    s->SetTransaction(tr);
    s->SetSQLText(sql);
    return s;
  }

  TIB_Connection* con = nullptr;
  TIB_Transaction* tr = nullptr;

 private:
  TIB_Session* session_;
};

}  // namespace lumbro::bench
