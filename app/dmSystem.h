// The data module: the database connection, its transactions and the
// prepared insert into table measures. The cycle connects before it stores
// a cycle's mails and disconnects after them; the exporter's queries attach
// the same connection again when they need it, and it stays attached until
// the next cycle. The import and the export each start from a live
// connection: one whose server went away meanwhile (a restart) is released
// first and attached anew. The insert runs in a transaction of its own, one
// per mail, and stays prepared for the cycle; the export's marks run in
// another, one per job.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/decoder/klLogList.h"
#include "app/klCycle.h"
#include "app/klGSM2Data.h"
#include "app/klSettings.h"
#include "app/klTOA5.h"
#include "rtl/rtlComponent.h"

namespace lumbro {

class TIB_Connection;
class TIB_Transaction;
class TIB_DSQL;
class TIB_Column;

// The line that names why the database could not be attached when another
// program's engine holds its file in a way that does not share it.
std::string DatabaseInUseLine(const std::string& database);

// "Lumbro.fdb" in the folder path, joined with the separator of the path's
// own style: "\" for a Windows path (a drive letter or a "\"), else "/".
std::string DatabaseFilePath(const std::string& folder);

class TdaSystem final : public TCycleDataModule, public TMeasuresInsert {
 public:
  // Creates the components and configures them (DataModuleCreate).
  TdaSystem(TLogList* logList, TSettings& settings);
  ~TdaSystem() override;
  TdaSystem(const TdaSystem&) = delete;
  TdaSystem& operator=(const TdaSystem&) = delete;

  void DataModuleCreate();
  // Attaches, after releasing a connection whose server went away.
  void Connect() override;
  void Disconnect() override;
  void addToLogg(const std::string& text);
  // Releases the connection when its server no longer answers for it (the
  // connection was found lost, or the server says so now), without asking
  // the server anything more; the next statement or Connect attaches anew.
  // Nothing happens to a closed connection or a live one.
  void DropLostConnection();

  // The insert of one measurement through dsqlMeasures, in tnImport.
  void Bind(const std::string& job, int channel, TDateTime time, double value) override;
  bool Execute() override;
  void EndMail(bool commit) override;

  TIB_Connection* cnLumbro = nullptr;
  TIB_Transaction* tnMain = nullptr;
  TIB_Transaction* tnImport = nullptr;  // the insert's: one transaction per mail
  TIB_Transaction* tnExport = nullptr;  // the export's marks: one transaction per job
  TIB_DSQL* dsqlMeasures = nullptr;
  TSettings* fSettings;
  TLogList* fLoggList;

 private:
  // Prepares the insert when it is not prepared or its last execution
  // failed otherwise than on a duplicate; a connection found lost is
  // released first, so that the prepare attaches again.
  void PrepareInsert();

  // Owns the five components.
  std::unique_ptr<TComponent, TComponentDeleter> fModule;
  // The insert's parameters while it is prepared.
  TIB_Column* fJobParam = nullptr;
  TIB_Column* fChannelParam = nullptr;
  TIB_Column* fTimeParam = nullptr;
  TIB_Column* fValueParam = nullptr;
  // The job that fJobParam holds (none after a prepare or a refused job).
  std::optional<std::string> fBoundJob;
  bool fPrepareAgain = false;
  // While the insert executes: a duplicate is an expected outcome of a
  // value, which the insert's error event takes before it is raised.
  bool fExecuting = false;
  bool fDuplicate = false;
  // A value that its parameter refused in Bind (a job name longer than
  // its column): the next Execute raises it, as for a value the server
  // refuses.
  std::exception_ptr fRefusedValue;
};

// The exporter's queries and its update on table measures, through the data
// module's connection (attached again when closed): the queries in its
// transaction tnMain, the update in tnExport. Made for one export, it
// releases a connection left from an earlier cycle whose server went away.
class TDBMeasuresSource final : public TMeasuresSource {
 public:
  explicit TDBMeasuresSource(TdaSystem& module) : fModule(&module) { module.DropLostConnection(); }

  std::vector<std::string> OpenJobs() override;
  int64_t OpenCount(const std::string& job) override;
  void OpenRows(const std::string& job, const std::function<void(const TMeasureRow&)>& row) override;
  // The updates run in the module's tnExport, started for them; a stop
  // between two updates rolls them back.
  std::unique_ptr<TExportMarks> MarkExported(const std::string& job, const std::vector<int64_t>& ids) override;
  int64_t OpenCountOf(const std::string& job, const std::vector<int64_t>& ids) override;

 private:
  TdaSystem* fModule;
};

}  // namespace lumbro
