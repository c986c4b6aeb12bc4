// Connection components aimed at the Firebird server the tests use. Header
// only: the support library itself does not link the database layer.
#pragma once

#include <string>

#include "db/connection/IB_Connection.h"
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

}  // namespace lumbro::test
