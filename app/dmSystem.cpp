// The data module: connection, transaction, the measures insert and the exporter's database source.
#include "app/dmSystem.h"

#include <algorithm>
#include <utility>
#include <cctype>
#include <functional>

#include "db/client/IB_ISCError.h"
#include "db/connection/IB_ConnectErrors.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Column.h"
#include "db/statement/IB_Cursor.h"
#include "db/statement/IB_Statement.h"
#include "platform/plMessageBox.h"
#include "platform/plStop.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

namespace {

// The module's connection: a stop gives up an attach that waits for a
// server which accepted the connection and never answers (the client
// library waits for it without a limit). The attach then fails, and the
// stop, not the broken connection, is what it raises. An attach refused
// because another program's engine holds the database file raises the
// same error with one line that names the cause as its message.
class TModuleConnection final : public TIB_Connection {
 public:
  using TIB_Connection::TIB_Connection;

  void API_Connect() override {
    const TStopShutsNewSockets cutAtStop;
    CheckStop();
    try {
      TIB_Connection::API_Connect();
    } catch (const EIB_ISCError& e) {
      if (StopRequested()) throw EStopRequested();
      if (!DatabaseHeldByOtherEngine(e.Status())) throw;
      throw EIB_ISCError::CreateISC(this, DatabaseInUseLine(DatabaseName()), e.ErrCode(), e.Status(),
                                    e.ErrorMessage(), e.ErrorCodes(), e.SQLCode(), e.SQLMessage(), e.SQL());
    } catch (...) {
      if (StopRequested()) throw EStopRequested();
      throw;
    }
  }
};

}  // namespace

std::string DatabaseInUseLine(const std::string& database) {
  return "the database is opened by another program: " + database + " (one that does not share it; close that program)";
}

std::string DatabaseFilePath(const std::string& folder) {
  const bool windows =
      folder.find('\\') != std::string::npos || (folder.size() >= 2 && folder[1] == ':' && std::isalpha(static_cast<unsigned char>(folder[0])));
  if (folder.empty()) return "Lumbro.fdb";
  const char last = folder.back();
  if (last == '/' || last == '\\') return folder + "Lumbro.fdb";
  return folder + (windows ? "\\" : "/") + "Lumbro.fdb";
}

TdaSystem::TdaSystem(TLogList* logList, TSettings& settings)
    : fSettings(&settings), fLoggList(logList), fModule(new TComponent(nullptr)) {
  cnLumbro = new TModuleConnection(fModule.get());
  tnMain = new TIB_Transaction(fModule.get());
  tnImport = new TIB_Transaction(fModule.get());
  tnExport = new TIB_Transaction(fModule.get());
  dsqlMeasures = new TIB_DSQL(fModule.get());

  cnLumbro->SetCacheStatementHandles(false);
  cnLumbro->SetDefaultTransaction(tnMain);
  cnLumbro->SetSQLDialect(3);
  tnMain->SetIB_Connection(cnLumbro);
  tnMain->SetServerAutoCommit(true);
  tnMain->SetIsolation(tiCommitted);
  tnImport->SetIB_Connection(cnLumbro);
  tnImport->SetIsolation(tiCommitted);
  tnExport->SetIB_Connection(cnLumbro);
  tnExport->SetIsolation(tiCommitted);
  dsqlMeasures->SetConnection(cnLumbro);
  dsqlMeasures->SetTransaction(tnImport);
  dsqlMeasures->SQL().Add("INSERT INTO measures (m_job, m_channel_nr, m_time, m_value)");
  dsqlMeasures->SQL().Add("VALUES (:m_job, :m_channel_nr, :m_time, :m_value);");
  dsqlMeasures->SetOnErrorEx([this](TObject*, int32_t ErrCode, const TIB_StatusVector&, TStringList&, TStringList&,
                                    int32_t, TStringList&, TStringList&, bool& RaiseException) {
    if (fExecuting && IsDuplicateKeyError(ErrCode)) {
      fDuplicate = true;
      RaiseException = false;
    }
  });

  DataModuleCreate();
}

TdaSystem::~TdaSystem() = default;

void TdaSystem::addToLogg(const std::string& text) {
  if (fLoggList) fLoggList->Add(text);
}

void TdaSystem::DataModuleCreate() {
  cnLumbro->SetLoginPrompt(false);
  cnLumbro->SetConnected(false);
  cnLumbro->SetParams(TStringList{});
  cnLumbro->SetCharSet("ISO8859_1");
  cnLumbro->SetProtocol(cpTCP_IP);
  cnLumbro->SetServer(fSettings->getDB_Server());
  cnLumbro->SetPath(DatabaseFilePath(fSettings->getDB_Path()));
  cnLumbro->SetUsername("SYSDBA");
  cnLumbro->SetPassword(fSettings->getDB_Password());
}

void TdaSystem::Connect() {
  try {
    DropLostConnection();
    cnLumbro->Connect();
    addToLogg("Connected to database.");
  } catch (const EStopRequested&) {
    throw;
  } catch (const EIB_ISCError& e) {
    // Logged and shown alike.
    const auto tell = [this](const std::string& text, const char* caption, TMsgIcon icon) {
      addToLogg(text);
      MessageBoxes().Show(text, caption, icon);
    };
    if (DatabaseHeldByOtherEngine(e.Status())) {
      // Not a missing file, and nothing a box could help with while the
      // other program runs: the line names it, and the next cycle retries.
      addToLogg(DatabaseInUseLine(cnLumbro->DatabaseName()));
    } else if (IsNetworkError(e.ErrCode())) {
      tell("Network error. No Connection to server \"" + cnLumbro->Server() + " on port 3050", "Warning",
           TMsgIcon::Warning);
    } else if (IsLoginError(e.ErrCode())) {
      tell("Wrong username or password.", "Warning", TMsgIcon::Warning);
    } else if (IsDatabaseIOError(e.ErrCode())) {
      tell("Error! Can't find database: " + cnLumbro->DatabaseName(), "Error", TMsgIcon::Error);
    }
  } catch (const std::exception& e) {
    ShowMessage(std::string("Error on dmSystem.Connect: ") + e.what());
  }
}

void TdaSystem::Disconnect() {
  cnLumbro->Disconnect();
  addToLogg("Disconnected from database");
}

void TdaSystem::DropLostConnection() {
  if (!cnLumbro->Connected()) return;
  if (!cnLumbro->ConnectionWasLost() && cnLumbro->VerifyConnection()) return;
  // Whatever the check met, the attachment is of no use any more: released
  // as lost, its transactions and statements let go without a word to the
  // server, which undid them with the attachment.
  cnLumbro->SetLostConnection();
  cnLumbro->Disconnect();
}

void TdaSystem::PrepareInsert() {
  if (fPrepareAgain) {
    fPrepareAgain = false;
    if (dsqlMeasures->Prepared()) dsqlMeasures->Unprepare();
    // A connection that no longer answers is released; the mail's
    // transaction went with it on the server.
    if (!cnLumbro->VerifyConnection() || cnLumbro->ConnectionWasLost()) cnLumbro->Disconnect();
  }
  if (dsqlMeasures->Prepared() && fJobParam) return;
  fJobParam = nullptr;
  fBoundJob.reset();
  dsqlMeasures->Prepare();
  fChannelParam = dsqlMeasures->ParamByName("m_channel_nr");
  fTimeParam = dsqlMeasures->ParamByName("m_time");
  fValueParam = dsqlMeasures->ParamByName("m_value");
  fJobParam = dsqlMeasures->ParamByName("m_job");
}

void TdaSystem::Bind(const std::string& job, int channel, TDateTime time, double value) {
  PrepareInsert();
  if (!tnImport->InTransaction()) tnImport->StartTransaction();
  fRefusedValue = nullptr;
  try {
    // The job is the same for a whole mail: its parameter keeps it.
    if (fBoundJob != job) {
      fBoundJob.reset();
      fJobParam->SetAsString(job);
      fBoundJob = job;
    }
    fChannelParam->SetAsInteger(channel);
    fTimeParam->SetAsDateTime(time);
    fValueParam->SetAsDouble(value);
  } catch (const std::exception&) {
    fRefusedValue = std::current_exception();
  }
}

bool TdaSystem::Execute() {
  if (fRefusedValue) std::rethrow_exception(std::exchange(fRefusedValue, nullptr));
  fDuplicate = false;
  fExecuting = true;
  const TScopeGuard executed{[this] { fExecuting = false; }};
  try {
    dsqlMeasures->Execute();
  } catch (...) {
    // A duplicate does not come here (the server undid the one insert);
    // any other error may have been the statement's or the connection's.
    fPrepareAgain = true;
    throw;
  }
  return !fDuplicate;
}

void TdaSystem::EndMail(bool commit) {
  if (!tnImport->InTransaction() && !tnImport->Started()) return;
  if (commit) {
    tnImport->Commit();
  } else {
    tnImport->Rollback();
  }
}

// ----------------------------------------------------------- TDBMeasuresSource

namespace {

using TCursorPtr = std::unique_ptr<TIB_Cursor, TComponentDeleter>;
using TStatementPtr = std::unique_ptr<TIB_Statement, TComponentDeleter>;

template <typename T>
std::unique_ptr<T, TComponentDeleter> NewStatement(TdaSystem& module, T* statement, const std::string& sql,
                                                   TIB_Transaction* transaction = nullptr) {
  std::unique_ptr<T, TComponentDeleter> result(statement);
  result->SetConnection(module.cnLumbro);
  result->SetTransaction(transaction ? transaction : module.tnMain);
  result->SQL().SetText(sql);
  return result;
}

void ForEachRow(TdaSystem& module, const std::string& sql, const std::function<void(TIB_Row&)>& row) {
  TCursorPtr cursor = NewStatement(module, new TIB_Cursor(nullptr), sql);
  // First opens the cursor (executing the select) and fetches the first
  // row: the select runs once. An Execute before it would have the server
  // run, sort and send it twice, First opening it anew.
  cursor->First();
  while (!cursor->Eof()) {
    row(cursor->Fields());
    cursor->Next();
  }
}

}  // namespace

std::vector<std::string> TDBMeasuresSource::OpenJobs() {
  std::vector<std::string> jobs;
  ForEachRow(*fModule, OpenJobsSQL(), [&](TIB_Row& fields) { jobs.push_back(fields.Columns(0)->AsString()); });
  return jobs;
}

int64_t TDBMeasuresSource::OpenCount(const std::string& job) {
  int64_t count = 0;
  ForEachRow(*fModule, OpenCountSQL(job), [&](TIB_Row& fields) { count = fields.Columns(0)->AsInt64(); });
  return count;
}

void TDBMeasuresSource::OpenRows(const std::string& job, const std::function<void(const TMeasureRow&)>& row) {
  ForEachRow(*fModule, OpenRowsSQL(job), [&](TIB_Row& fields) {
    row({fields.Columns(0)->AsInt64(), fields.Columns(1)->AsInteger(), fields.Columns(2)->AsDouble(),
         fields.Columns(3)->AsDateTime()});
  });
}

int64_t TDBMeasuresSource::OpenCountOf(const std::string& job, const std::vector<int64_t>& ids) {
  int64_t open = 0;
  size_t count = 0;
  for (size_t first = 0; first < ids.size(); first += count) {
    count = MarkExportedCount(ids, first);
    ForEachRow(*fModule, OpenCountOfSQL(job, ids, first, count),
               [&](TIB_Row& fields) { open += fields.Columns(0)->AsInt64(); });
  }
  return open;
}

namespace {

// The marks of one job in the module's tnExport: committed, or rolled back
// when they go without a commit.
class TDBExportMarks final : public TExportMarks {
 public:
  explicit TDBExportMarks(TIB_Transaction& transaction) : fTransaction(&transaction) {
    // Marks that could not be rolled back before are given up first.
    if (fTransaction->InTransaction()) fTransaction->Rollback();
    fTransaction->StartTransaction();
  }
  ~TDBExportMarks() override {
    if (!fTransaction) return;
    // A rollback that fails (the connection lost) leaves the server to
    // undo the transaction with the attachment.
    try {
      fTransaction->Rollback();
    } catch (...) {
    }
  }
  TDBExportMarks(const TDBExportMarks&) = delete;
  TDBExportMarks& operator=(const TDBExportMarks&) = delete;

  void Commit() override {
    fTransaction->Commit();
    fTransaction = nullptr;
  }

 private:
  TIB_Transaction* fTransaction;
};

}  // namespace

std::unique_ptr<TExportMarks> TDBMeasuresSource::MarkExported(const std::string& job, const std::vector<int64_t>& ids) {
  std::vector<int64_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  auto marks = std::make_unique<TDBExportMarks>(*fModule->tnExport);
  size_t count = 0;
  for (size_t first = 0; first < sorted.size(); first += count) {
    // Nothing is written yet: a stop rolls the marks made so far back.
    CheckStop();
    count = MarkExportedCount(sorted, first);
    TStatementPtr update = NewStatement(*fModule, static_cast<TIB_Statement*>(new TIB_DSQL(nullptr)),
                                        MarkExportedSQL(job, sorted, first, count), fModule->tnExport);
    update->Prepare();
    update->Execute();
  }
  return marks;
}

}  // namespace lumbro
