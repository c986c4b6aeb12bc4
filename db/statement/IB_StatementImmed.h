// The client-side database statements that immediate execution
// understands: CONNECT, DISCONNECT and DROP DATABASE (and CREATE DATABASE
// for the connection's properties). The server refuses them; the
// statement applies them to its connection instead.
#pragma once

#include <string>

namespace lumbro {

class TIB_Connection;

enum TIB_DatabaseStatementKind { dsNone, dsConnect, dsDisconnect, dsDrop, dsCreate };

struct TIB_DatabaseStatement {
  TIB_DatabaseStatementKind Kind = dsNone;
  std::string Database;
  std::string User, Password, Role;
  bool HasUser = false, HasPassword = false, HasRole = false;
  std::string CharSet;
};

// Reads a database statement. Only the exact forms count: "DROP DATABASE"
// with nothing after it (so a failing "DROP USER x" or "DROP TABLE x y"
// is never taken for it), "DISCONNECT", "CONNECT 'name' ..." and
// "CONNECT DATABASE 'name' ...", "CREATE DATABASE 'name' ...".
TIB_DatabaseStatement ParseDatabaseStatement(const std::string& Statement);

// Applies a database statement's name, user, password, role and default
// character set to the connection; false when it is none (or DISCONNECT).
bool SetConnectionProperties(TIB_Connection& Connection, const TIB_DatabaseStatement& Statement);

}  // namespace lumbro
