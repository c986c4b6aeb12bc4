// The CREATE DATABASE statement and its execution.
#include "db/connection/IB_CreateDatabase.h"

#include <string.h>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_Handles.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_Session.h"
#include "db/client/IB_Utils.h"

namespace lumbro {

namespace {

bool IsPlainName(const std::string& s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A literal in single quotes with its quotes doubled, also for a value that
// already looks like a literal: the value is the text, never SQL.
std::string Literal(const std::string& value) { return cvLitCriteria(value, '\''); }

// Clears a string that held the password.
void WipeString(std::string& s) {
  if (!s.empty()) ::explicit_bzero(s.data(), s.size());
  s.clear();
}

}  // namespace

std::string CreateDatabaseSQL(const std::string& Database, const std::string& Username, const std::string& Password,
                              int PageSize, const std::string& CharSet, TObject* Sender) {
  if (!CharSet.empty() && !IsPlainName(CharSet)) {
    throw EIB_Error(Sender, std::string(E_InvalidCharSetName) + CharSet);
  }
  std::string sql = "CREATE DATABASE " + Literal(Database);
  if (!Username.empty()) sql += " USER " + Literal(Username);
  if (!Password.empty()) sql += " PASSWORD " + Literal(Password);
  if (PageSize >= 1024) sql += " PAGE_SIZE = " + std::to_string((PageSize + 512) / 1024 * 1024);
  if (!CharSet.empty()) sql += " DEFAULT CHARACTER SET " + CharSet;
  return sql;
}

void CreateDatabase(TIB_SessionBase& Session, const std::string& Database, const std::string& Username,
                    const std::string& Password, int PageSize, const std::string& CharSet, int SQLDialect) {
  std::string sql = CreateDatabaseSQL(Database, Username, Password, PageSize, CharSet, &Session);
  std::string text = zurEncodeA(CharSet, sql);
  WipeString(sql);
  // The statement attaches to the new database; that attachment is
  // released before we return, whichever way.
  TIB_AttachmentHandle db(&Session);
  TIB_TransactionHandle tr(&Session);
  ISC_STATUS_ARRAY status = {};
  // A text too long for the length field goes as a zero-terminated text.
  const auto length = static_cast<unsigned short>(text.size() > 65535 ? 0 : text.size());
  ISC_STATUS rc = Session.isc_dsql_execute_immediate(status, db.Address(), tr.Address(), length, text.data(),
                                          static_cast<unsigned short>(SQLDialect), nullptr);
  WipeString(text);
  if (rc != 0) Session.HandleException(&Session, rc, status, true);
  rc = db.Free(status);
  if (rc != 0) Session.HandleException(&Session, rc, status, true);
}

}  // namespace lumbro
