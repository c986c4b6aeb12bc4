// Connection components aimed at the Firebird server the tests use. Header
// only: the support library itself does not link the database layer.
#pragma once

#include <memory>
#include <string>

#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro::test {

// Sets the server, the path of a database in the server's folder and the
// test account on `c`.
inline void AimAtTestServer(TIB_Connection* c, const std::string& path) {
  const auto& fb = Firebird();
  c->SetProtocol(cpTCP_IP);
  c->SetServer(fb.host);
  c->SetPath(path);
  c->SetUsername(fb.user);
  c->SetPassword(fb.password);
}

// A new connection (not yet connected) owned by `owner`, aimed as above.
inline TIB_Connection* NewTestConnection(TComponent* owner, const std::string& path) {
  auto* c = new TIB_Connection(owner);
  AimAtTestServer(c, path);
  return c;
}

// The server tests' setting: a scratch database of their own on the test
// server and a session whose connections and transactions aim at it. A
// fixture derives from it, calls Open in SetUp and Close in TearDown.
class ServerSession {
 protected:
  // Makes the database (its file named from prefix) and the session; ""
  // when the database is there, else why it is not.
  std::string Open(const std::string& prefix) {
    file = ScratchFileName(prefix);
    scratch = std::make_unique<FbScratchDatabase>(api, Firebird(), file);
    session = new TIB_Session(nullptr);
    return scratch->Error();
  }
  // The session goes with all it owns, then the database.
  void Close() {
    if (session) TComponent::Free(session);
    session = nullptr;
    scratch.reset();
  }
  std::string Path() const { return Firebird().dir + "/" + file; }
  TIB_Connection* NewConnection() { return NewTestConnection(session, Path()); }
  // A transaction of the session over c.
  TIB_Transaction* NewTransaction(TIB_Connection* c) {
    auto* t = new TIB_Transaction(session);
    t->SysAddConnection(c);
    return t;
  }

  FbClient api;
  TIB_Session* session = nullptr;
  std::string file;
  std::unique_ptr<FbScratchDatabase> scratch;
};

}  // namespace lumbro::test
