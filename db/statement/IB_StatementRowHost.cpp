// What a statement answers its rows as their host: naming, character set, parameters, calculated
// fields, attributes, and blob and array data with the blob callback.
#include "db/statement/IB_Statement.h"

#include <string>
#include <vector>

#include "db/client/IB_Naming.h"
#include "db/client/IB_Parse.h"
#include "db/client/IB_Session.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlText.h"

namespace lumbro {

bool TIB_Statement::NeedsPrepare() const {
  // False once prepared, while a prepare or unprepare is in progress, or while the component is
  // being destroyed, so a request raised during those steps does not start another prepare.
  return !FPrepared && !FPreparingSQL && !FUnpreparing && (ComponentState() & csDestroying) == 0;
}

// The base statement builds no column objects for its rows; it answers null for every variable.
TIB_Column* TIB_Statement::DoCreateColumn(TIB_Row&, int, XSQLVAR&) { return nullptr; }

std::string TIB_Statement::FullName() const { return GetFullIdentName(this, false); }

void TIB_Statement::OutputToMonitor(const std::string& Text) {
  // Passwords are masked before the text reaches the session's monitor; with no session the text
  // is dropped.
  if (IB_Session()) IB_Session()->OutputToMonitor(MaskPasswords(Text));
}

// Without a connection the dialect defaults to 3.
int TIB_Statement::ConnectionSQLDialect() const { return GetConnection() ? GetConnection()->SQLDialect() : 3; }

std::string TIB_Statement::mkVarIdent(const std::string& Ident) const {
  return GetConnection() ? GetConnection()->mkVarIdent(Ident) : Ident;
}

// Without a connection the character id is 0, and ConnectionCharSet below answers an empty name.
int TIB_Statement::ConnectionCharID() const { return GetConnection() ? GetConnection()->CharID() : 0; }

std::string TIB_Statement::ConnectionCharSet() const {
  return GetConnection() ? GetConnection()->CharSet() : std::string();
}

std::vector<std::string> TIB_Statement::ParsedParamNames() const {
  std::vector<std::string> names;
  // Reads the parsed info of FPreparedSQL, so FPreparedSQL must point at a string list whenever
  // this is called.
  TIB_ParsedSQLInfo& info = FPreparedSQL->ParsedSQLInfo();
  for (int i = 0; i < info.ParamsList().Count(); ++i) names.push_back(info.ParamsList()[i]);
  return names;
}

void TIB_Statement::ExtractParamName(const std::string& Name, std::string& RelName, std::string& ColName,
                                     std::string& OldRefStatus) {
  // relation.column; the schema cache's OLD/NEW reading comes with it.
  OldRefStatus.clear();
  // Only the first dot splits: "EMP.NAME" gives RelName "EMP" and ColName "NAME", "NAME" gives an
  // empty RelName, and "A.B.C" gives "A" and "B.C".
  const auto dot = Name.find('.');
  RelName = dot == std::string::npos ? std::string() : Name.substr(0, dot);
  ColName = dot == std::string::npos ? Name : Name.substr(dot + 1);
}

std::string TIB_Statement::ExecProcedureName() const {
  TIB_SQLStrings& sql = *FPreparedSQL;
  // Positions are 1-based; a start below 1 means the parsed SQL has no EXECUTE PROCEDURE section.
  if (sql.GetBegPos(ssExecProc) < 1) return std::string();
  const std::string text = sql.Text();
  // The name is the token after PROCEDURE.
  int b = sql.GetEndPos(ssExecProc);
  int e = 0;
  bool newLine = false;
  // The token spans 1-based positions b up to but not including e, hence substr(b - 1, e - b); the
  // first token must be PROCEDURE, compared without regard to case.
  if (!getNextToken(text, b, e, newLine, poWantDoubleQuoteLit) ||
      !SameText(text.substr(static_cast<std::size_t>(b - 1), static_cast<std::size_t>(e - b)), "PROCEDURE"))
    return std::string();
  b = e;
  e = 0;  // no end limit
  if (!getNextToken(text, b, e, newLine, poWantDoubleQuoteLit)) return std::string();
  const std::string name = text.substr(static_cast<std::size_t>(b - 1), static_cast<std::size_t>(e - b));
  // A double-quoted name keeps its case in dialect 3 and above and is upper-cased below it; an
  // unquoted name is always upper-cased, so MyProc becomes MYPROC.
  if (isLitCriteria(name, '"')) {
    const std::string inner = stLitCriteria(name, '"', true);
    return SQLDialect() >= 3 ? inner : AnsiUpperCase(inner);
  }
  return AnsiUpperCase(name);
}

std::vector<std::string> TIB_Statement::CalculatedFields() const {
  std::vector<std::string> defs;
  for (int i = 0; i < FCalculatedFields.Count(); ++i) defs.push_back(FCalculatedFields[i]);
  return defs;
}

void TIB_Statement::DoCalculateField(TIB_Row& Row, TIB_Column* Column) {
  // Fires only once prepared and while events are allowed.
  if (FPrepared && OnCalculateField && EventsAllowed()) OnCalculateField(*this, Row, Column);
}

bool TIB_Statement::GetIsAttributeSet(const TIB_Column& Column, const std::string& Word) {
  // A connection-wide NOCASE or NOTRAILING holds unless the column's
  // YESCASE or YESTRAILING cancels it.
  TIB_Connection* con = GetConnection();
  std::string opposite;
  // Boolean columns never take the connection-wide default.
  if (con && !Column.IsBoolean()) {
    if (SameText(Word, "NOCASE") && con->DefaultNoCase()) opposite = "YESCASE";
    else if (SameText(Word, "NOTRAILING") && con->DefaultNoTrailing()) opposite = "YESTRAILING";
  }
  // Example: connection DefaultNoCase, Word NOCASE, column with no attributes: the own check
  // fails, YESCASE is absent, so true; with YESCASE set on the column, false.
  if (GetColIsAttributeSet(Column, Word)) return true;
  return !opposite.empty() && !GetColIsAttributeSet(Column, opposite);
}

void TIB_Statement::DoBlobCallback(const XSQLVAR& Var, TIB_BlobCallbackStatus Status, int32_t& SegmentSize,
                                   int32_t Bytes) {
  if (OnBlobCallback && EventsAllowed()) OnBlobCallback(*this, Var, Status, SegmentSize, Bytes);
}

lumbro::TIB_BlobCallbackEvent TIB_Statement::BlobTransferCallback() {
  // Without a handler the transfer runs as it would without a callback: it
  // keeps the server's segment size and never looks up the declared one.
  if (!OnBlobCallback || !EventsAllowed()) return nullptr;
  // The returned callback captures this statement, so it is only valid while the statement lives.
  return [this](const XSQLVAR& Var, TIB_BlobCallbackStatus Status, int32_t& SegmentSize, int32_t Bytes) {
    DoBlobCallback(Var, Status, SegmentSize, Bytes);
  };
}

void TIB_Statement::GetBlobNodeData(TIB_Row&, XSQLVAR& Var, const ISC_ARRAY_DESC* ArrayDesc, TIB_BlobNode& Node) {
  TIB_Transaction* tr = CheckTransaction(true, tmReadBlob, true);
  ISC_STATUS errCode = 0;
  TIB_StatusVector status{};
  TIB_Connection* c = GetConnection();
  // A missing connection or transaction passes a null handle to the session.
  Session().GetBlobData(c ? c->GetPdbHandle() : nullptr, tr ? tr->GetPtrHandle() : nullptr, Var, ArrayDesc, &Node,
                        BlobTransferCallback(), errCode, status);
  // Reaching the end of a segmented blob (isc_segstr_eof) is a normal finish for a read and is not
  // raised; the write below raises on any nonzero code.
  if (errCode != 0 && errCode != isc_segstr_eof) Session().HandleException(this, errCode, status.data(), true);
}

void TIB_Statement::PutBlobNodeData(TIB_Row&, XSQLVAR& Var, const ISC_ARRAY_DESC* ArrayDesc, TIB_BlobNode& Node) {
  TIB_Transaction* tr = CheckTransaction(true, tmWriteBlob, true);
  ISC_STATUS errCode = 0;
  TIB_StatusVector status{};
  TIB_Connection* c = GetConnection();
  Session().PutBlobData(c ? c->GetPdbHandle() : nullptr, tr ? tr->GetPtrHandle() : nullptr, Var, ArrayDesc, &Node,
                        BlobTransferCallback(), errCode, status);
  if (errCode != 0) Session().HandleException(this, errCode, status.data(), true);
}

void TIB_Statement::LookupArrayBounds(const std::string& RelName, const std::string& ColName,
                                      ISC_ARRAY_DESC& Desc) {
  TIB_Transaction* tr = CheckTransaction(true, tmReadBlob, true);
  TIB_Connection* c = GetConnection();
  ISC_STATUS_ARRAY status = {};
  // The server fills Desc with the array column's bounds; any nonzero return is handed to the
  // session's exception handling.
  const ISC_STATUS rc = Session().isc_array_lookup_bounds(status, c ? c->GetPdbHandle() : nullptr,
                                                          tr ? tr->GetPtrHandle() : nullptr, RelName.c_str(),
                                                          ColName.c_str(), &Desc);
  if (rc != 0) Session().HandleException(this, rc, status, true);
}

}  // namespace lumbro
