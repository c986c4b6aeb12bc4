// Immediate execution (isc_dsql_exec_immed2) and the client-side database
// statements CONNECT, DISCONNECT and DROP DATABASE.
#include <cctype>

#include "db/client/IB_Parse.h"
#include "db/client/IB_Session.h"
#include "db/client/IB_Utils.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Statement.h"
#include "db/statement/IB_StatementImmed.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// The next token of a statement: a word, a quoted text (with its quotes)
// or one other character; empty at the end.
std::string NextToken(const std::string& s, size_t& i) {
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  if (i >= s.size()) return std::string();
  const size_t b = i;
  const char c = s[i];
  // A quoted token runs to its closing quote, and a doubled quote does not end it. For example,
  // 'it''s' is one token. An unclosed quote takes the rest of the text.
  if (c == '\'' || c == '"') {
    ++i;
    while (i < s.size()) {
      if (s[i] == c) {
        if (i + 1 < s.size() && s[i + 1] == c) {
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      ++i;
    }
    return s.substr(b, i - b);
  }
  // A word is made of letters, digits, underscores and dollar signs.
  if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '$')) ++i;
    return s.substr(b, i - b);
  }
  // Any other character is a token of its own, such as ";" or ",".
  ++i;
  return s.substr(b, 1);
}

std::string Unquote(const std::string& t) {
  // Strips matching outer quotes and turns each doubled inner quote into one, so 'it''s' gives
  // it's. Any other token comes back as it is.
  if (t.size() >= 2 && (t.front() == '\'' || t.front() == '"') && t.back() == t.front()) {
    std::string out;
    for (size_t k = 1; k + 1 < t.size(); ++k) {
      out += t[k];
      if (t[k] == t.front() && k + 2 < t.size() && t[k + 1] == t.front()) ++k;
    }
    return out;
  }
  return t;
}

}  // namespace

// Tokenizes the whole text, uppercases the verb and drops trailing semicolons. Kind stays dsNone
// for anything that does not match one of the accepted forms.
TIB_DatabaseStatement ParseDatabaseStatement(const std::string& Statement) {
  TIB_DatabaseStatement r;
  size_t i = 0;
  const std::string verb = AnsiUpperCase(NextToken(Statement, i));
  std::vector<std::string> rest;
  for (std::string t = NextToken(Statement, i); !t.empty(); t = NextToken(Statement, i)) rest.push_back(t);
  while (!rest.empty() && rest.back() == ";") rest.pop_back();
  auto upper = [&](size_t k) { return k < rest.size() ? AnsiUpperCase(rest[k]) : std::string(); };
  // Tokens are never empty, so looking at the first character is in range.
  auto isLiteral = [&](size_t k) { return k < rest.size() && (rest[k][0] == '\'' || rest[k][0] == '"'); };
  size_t props = 0;
  if (verb == "DROP") {
    // Exactly DROP DATABASE: nothing else is a database statement.
    if (rest.size() != 1 || upper(0) != "DATABASE") return r;
    r.Kind = dsDrop;
    return r;
  }
  if (verb == "DISCONNECT") {
    // Only a bare DISCONNECT or DISCONNECT DATABASE counts.
    if (!(rest.empty() || (rest.size() == 1 && upper(0) == "DATABASE"))) return r;
    r.Kind = dsDisconnect;
    return r;
  }
  if (verb == "CONNECT" || verb == "CREATE") {
    size_t k = 0;
    // CONNECT may leave out DATABASE or SCHEMA, but CREATE needs one of them. The name after it
    // must be a quoted literal. For example, CONNECT 'emp.fdb' USER 'sa' gives dsConnect with
    // Database emp.fdb and User sa.
    if (upper(0) == "DATABASE" || upper(0) == "SCHEMA") {
      k = 1;
    } else if (verb == "CREATE") {
      return r;
    }
    if (!isLiteral(k)) return r;
    r.Kind = verb == "CONNECT" ? dsConnect : dsCreate;
    r.Database = Unquote(rest[k]);
    props = k + 1;
  } else {
    return r;
  }
  // The rest is read as keyword and value pairs, and unknown tokens are skipped. A keyword at the
  // very end, with no value after it, is ignored. For example, DEFAULT CHARACTER SET UTF8 sets
  // CharSet to UTF8.
  for (size_t k = props; k < rest.size(); ++k) {
    const std::string w = upper(k);
    if ((w == "USER" || w == "PASSWORD" || w == "ROLE") && k + 1 < rest.size()) {
      const std::string v = Unquote(rest[k + 1]);
      if (w == "USER") r.User = v, r.HasUser = true;
      if (w == "PASSWORD") r.Password = v, r.HasPassword = true;
      if (w == "ROLE") r.Role = v, r.HasRole = true;
      ++k;
    } else if (w == "DEFAULT" && upper(k + 1) == "CHARACTER" && upper(k + 2) == "SET" && k + 3 < rest.size()) {
      r.CharSet = Unquote(rest[k + 3]);
      k += 3;
    }
  }
  return r;
}

void TIB_Statement::SysExecImmed2(const std::string& Statement, XSQLDA* AParam, XSQLDA* AField,
                                  TIB_TransactionMode TranMode) {
  // Runs only when CheckConnection(true) passes.
  if (CheckConnection(true)) API_ExecImmed2(Statement, AParam, AField, TranMode);
}

void TIB_Statement::API_ExecImmed2(const std::string& aStatement, XSQLDA* aParam, XSQLDA* aField,
                                   TIB_TransactionMode aTranMode) {
  CheckSession(true);
  TIB_Connection* con = GetConnection();
  // A database statement acts on the connection and starts no transaction.
  const TIB_DatabaseStatement db = ParseDatabaseStatement(aStatement);
  TIB_Transaction* tr = nullptr;
  // Only ordinary statements and CREATE DATABASE get a transaction. CONNECT, DISCONNECT and DROP
  // DATABASE run with a null transaction.
  if (db.Kind == dsNone || db.Kind == dsCreate) tr = CheckTransaction(true, aTranMode, true);
  const bool startedBefore = tr && tr->Started();
  if (tr) tr->SysNoteExecution(PeerKey());
  // The text is encoded for the connection's character id, or id 0 without a connection.
  std::string stmt = zurEncodeA(con ? con->CharID() : 0, aStatement);
  TIB_StatusVector status{};
  ISC_STATUS errCode = 0;
  bool retry = false;
  int retryCnt = 0;
  // Each failure is first reported with the last flag false. API_CheckStatement may then carry out
  // a database statement on the connection (clearing the error) or pick another encoding and ask
  // for a retry. The error that remains is reported after the loop with the flag true.
  do {
    status = BlankStatus;
    const std::string sent = stmt;
    errCode = Session().isc_dsql_exec_immed2(status.data(), con ? con->GetPdbHandle() : nullptr,
                                             tr ? tr->GetPtrHandle() : nullptr, 0, sent.c_str(),
                                             static_cast<unsigned short>(SQLDialect()), aParam, aField);
    retry = false;
    if (errCode != 0) {
      Session().HandleException(this, errCode, status.data(), false);
      API_CheckStatement(aStatement, errCode, retry, retryCnt, stmt);
    }
  } while (retry);
  if (errCode != 0) Session().HandleException(this, errCode, status.data(), true);
  if (!tr) return;
  const bool startedAfter = tr->Started();
  // Compares the transaction's state before and after. Either the statement started it, or it
  // ended it, or an update-mode statement ran on a transaction that stayed started, which
  // activates it.
  if (!startedBefore && startedAfter) {
    tr->SysNoteStartedByStatement(true);
  } else if (startedBefore && !startedAfter) {
    tr->SysNoteStartedByStatement(false);
  } else if (startedBefore && startedAfter && IsUpdateTransactionMode(aTranMode)) {
    SysActivateTrans(tr);
  }
}

void TIB_Statement::API_CheckStatement(const std::string& AStatement, ISC_STATUS& ErrCode, bool& Retry,
                                       int& RetryCnt, std::string& Stmt) {
  TIB_Connection* con = GetConnection();
  // The server answers client-side statements with isc_dsql_error. Here they are carried out on
  // the connection and the error is cleared; any other text keeps the error.
  if (ErrCode == isc_dsql_error && con) {
    const TIB_DatabaseStatement db = ParseDatabaseStatement(AStatement);
    if (db.Kind == dsDisconnect) {
      ErrCode = 0;
      con->Disconnect();
    } else if (db.Kind == dsDrop) {
      ErrCode = 0;
      con->DropDatabase();
    } else if (db.Kind == dsConnect) {
      ErrCode = 0;
      // CONNECT to the database already named, under either of its names, does nothing. Another
      // name disconnects, applies the statement's properties and connects again.
      if (!db.Database.empty() && db.Database != con->GetDatabase() && db.Database != con->DatabaseName()) {
        con->Disconnect();
        if (SetConnectionProperties(*con, db)) con->SysConnect(true);
      }
    }
    return;
  }
  // For isc_no_meta_update, the candidates are tried in turn: encoding 3, encoding 4, then the raw
  // text. The first one that differs from what was just sent is chosen. RetryCnt carries over
  // between calls, so after three candidates no more retries are asked for.
  if (ErrCode == isc_no_meta_update) {
    const std::string last = Stmt;
    while (!Retry && RetryCnt < 3) {
      std::string next;
      if (RetryCnt == 0)
        next = zurEncodeA(3, AStatement);
      else if (RetryCnt == 1)
        next = zurEncodeA(4, AStatement);
      else
        next = AStatement;
      Retry = next != last;
      if (Retry) Stmt = next;
      ++RetryCnt;
    }
  }
}

bool SetConnectionProperties(TIB_Connection& Connection, const TIB_DatabaseStatement& Statement) {
  // Returns false for no statement and for DISCONNECT. DROP DATABASE on a connected connection
  // returns true without changing anything.
  if (Statement.Kind == dsNone || Statement.Kind == dsDisconnect) return false;
  if (Statement.Kind == dsDrop && Connection.Connected()) return true;
  if (!Statement.Database.empty()) Connection.SetDatabaseName(Statement.Database);
  const bool drop = Statement.Kind == dsDrop;
  // For DROP DATABASE, an empty user, password or role does not overwrite the connection's current
  // one.
  if (Statement.HasUser && (!drop || !Statement.User.empty())) Connection.SetUsername(Statement.User);
  if (Statement.HasPassword && (!drop || !Statement.Password.empty())) Connection.SetPassword(Statement.Password);
  if (Statement.HasRole && (!drop || !Statement.Role.empty())) Connection.SetSQLRole(Statement.Role);
  if (!Statement.CharSet.empty()) {
    Connection.SetCharSet(Statement.CharSet);
    // The character set id comes from the connection's own info. A negative id falls back to the
    // general lookup.
    int id = Connection.CharacterSetInfo().CharIDFromCharSet(Statement.CharSet);
    if (id < 0) id = GetCharIDFromCharSet(Statement.CharSet);
    Connection.SetConnectedCharSet(Statement.CharSet, id);
  }
  return true;
}

}  // namespace lumbro
