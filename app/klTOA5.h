// The TOA5 export: T_TOA5 finds the jobs whose values in table measures are
// not yet exported; T_TOA5File marks the values read for one job exported
// in a transaction that is not committed yet, writes the job's file (append
// whole, or create or replace by rename when the ZPK gate approves), and
// commits the marks once the file is written. Before it touches the file
// it writes the job's export record (app/klExportRecord.h), removed after
// the commit: the next export learns from it what an export that ended
// before its commit wrote, and neither loses nor repeats those values
// (app/klExportRecovery.h decides what a record proves).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/decoder/klLogList.h"
#include "app/klExportRecord.h"
#include "app/klExportRecovery.h"
#include "app/klJob.h"
#include "app/klMatrix.h"
#include "app/klSettings.h"
#include "rtl/rtlStringList.h"

namespace lumbro {

// One unexported row of table measures.
struct TMeasureRow {
  int64_t m_id = 0;
  int m_channel_nr = 0;
  double m_value = 0.0;
  TDateTime m_time = 0.0;  // UTC
};

// The marks of one job's export, made and not yet committed. Commit makes
// them last; destroyed without a commit, they are rolled back (the values
// stay unexported).
class TExportMarks {
 public:
  virtual ~TExportMarks() = default;
  virtual void Commit() = 0;
};

// The exporter's queries and its update. The database's form runs the SQL
// texts below; tests give their own.
class TMeasuresSource {
 public:
  virtual ~TMeasuresSource() = default;
  virtual std::vector<std::string> OpenJobs() = 0;
  virtual int64_t OpenCount(const std::string& job) = 0;
  // Hands each open row of the job to row, ordered by time and channel.
  virtual void OpenRows(const std::string& job, const std::function<void(const TMeasureRow&)>& row) = 0;
  // Marks the rows with these ids (all of the job) as exported, in a
  // transaction of its own that stays open until the marks are committed.
  virtual std::unique_ptr<TExportMarks> MarkExported(const std::string& job, const std::vector<int64_t>& ids) = 0;
  // How many of the job's rows with these ids (sorted) are open.
  virtual int64_t OpenCountOf(const std::string& job, const std::vector<int64_t>& ids) = 0;
};

// The job name as an SQL string literal: in single quotes, inner quotes doubled.
std::string JobLiteral(const std::string& job);
std::string OpenJobsSQL();
std::string OpenCountSQL(const std::string& job);
std::string OpenRowsSQL(const std::string& job);
// The update that marks the count ids from first on. A run of at least
// three consecutive ascending ids is one range (m_id BETWEEN a AND b), the
// others are listed.
std::string MarkExportedSQL(const std::string& job, const std::vector<int64_t>& ids, size_t first, size_t count);
// The count of the open rows of the job among the count ids from first on,
// taken as MarkExportedSQL takes them.
std::string OpenCountOfSQL(const std::string& job, const std::vector<int64_t>& ids, size_t first, size_t count);
// How many ids from first on one update takes: as many as make at most
// MarkExportedBatch ranges and listed ids. The ids come sorted, so that
// the values of one export, stored one after the other, make few ranges.
size_t MarkExportedCount(const std::vector<int64_t>& ids, size_t first);
constexpr size_t MarkExportedBatch = 500;

// The cells of an export's matrix rows that its file holds already, by row:
// one flag a channel for a row the file holds, none for another row.
using TWrittenCells = std::vector<std::vector<bool>>;

// A value as a TOA5 cell: fixed with 5 decimals and "." as decimal point,
// from the value rounded to 12 significant digits (exponent form from 1E12 up).
std::string TOA5Value(double value);

class T_TOA5File {
 public:
  T_TOA5File(TSettings& settings, TMeasuresSource& source, const std::string& jobName);
  ~T_TOA5File();
  T_TOA5File(const T_TOA5File&) = delete;
  T_TOA5File& operator=(const T_TOA5File&) = delete;

  void Intialize();
  // Marks the rows read (not committed), then writes the file. True when
  // the file was written; the marks then wait for setExported2True. A
  // write that failed rolls the marks back. What an export that ended
  // before its commit left (its record tells) is settled first: bytes it
  // appended are cut off and its values written again with the rest;
  // values of a write of it found whole in a file are marked, not written
  // again.
  bool write2File();
  // Commits the marks of the file written, then removes the export record.
  void setExported2True();
  // Every cell of the current row: the quoted text NAN.
  void resetChannelValueList();
  void addToLogg(const std::string& text);

  TSettings* fSettings;
  TMeasuresSource* fSource;
  T_Matrix fMatrix;
  bool fExportApproved = false;
  bool fAppendFile = false;
  bool fToa5FileDoesntExist = false;
  std::unique_ptr<T_Job> fJob;
  std::string fJobName;
  std::string fFileName;
  TDateTime fFileDate = 0.0;
  TStringList fChannelNameList;
  TStringList fChannelValueList;
  TStringList fRowList;  // the data lines of the file being written
  std::string fTOA5Header1, fTOA5Header2, fTOA5Header3, fTOA5Header4;
  TLogList* fLoggList;
  int64_t fCount = 0;
  std::vector<int64_t> fReadIds;  // the rows read for the file: what the update marks
  std::unique_ptr<TExportMarks> fMarks;  // made by write2File, committed by setExported2True

 private:
  // A value read whose id the record names: where it is in the matrix.
  struct TRecordedValue {
    int64_t id;
    int channel;
    TDateTime time;
  };

  // Fills fRowList with the data lines of the matrix, record numbers from
  // 0, leaving out the values written (and the rows left without one).
  // Values on channels without a column are logged.
  void BuildRowList(const TWrittenCells& written);
  // What the job's record (read before the rows) says of its export, and
  // what that asks of this one; logs what it finds.
  TSettled SettleRecord();
  // The cells of the held values' rows, and how many values they are.
  TWrittenCells HeldCells(const std::vector<int64_t>& held, int& values) const;

  std::string fRecordFile;
  TRecordRead fRecordRead = TRecordRead::None;
  std::string fRecordDamage;
  TExportRecord fRecord;
  std::vector<TRecordedValue> fRecorded;  // the values read that the record names
};

class T_TOA5 {
 public:
  // Collects the open jobs.
  T_TOA5(TSettings& settings, TMeasuresSource& source);

  void getOpenJobs();
  // Settles the records of unfinished exports whose files this cycle's
  // jobs write to, then exports each open job.
  void exportMeasuringValues();
  void addToLogg(const std::string& text);

  TSettings* fSettings;
  TMeasuresSource* fSource;
  TLogList* fLoggList;
  TStringList fOpenJobs;

 private:
  // Before any job appends: every record of an unfinished export (of any
  // job, active or not) whose file an open job writes to is settled, so
  // that no append follows bytes it left. Without records it reads nothing
  // but the records' folder. The jobs that write to a file that cannot be
  // settled export nothing this cycle (fHeldBack).
  void SettleTheRecords();

  // By open job: the line that tells why it exports nothing this cycle
  // ("": it exports; empty: every job exports).
  std::vector<std::string> fHeldBack;
};

}  // namespace lumbro
