// The TOA5 export of the values not yet exported.
#include "app/klTOA5.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <utility>

#include "app/klZPK.h"
#include "app/utDate.h"
#include "platform/plFiles.h"
#include "platform/plPaths.h"
#include "platform/plStop.h"
#include "rtl/rtlDateTime.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

namespace {

constexpr const char* CRLF = "\r\n";
constexpr const char* NANCell = "\"NAN\"";

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The line of a job held back because what an unfinished export left in
// the file cannot be settled: the file, the cause, and whose export waits
// (every job that writes to the file, or the one job whose record it is).
std::string HeldBackLine(const std::string& file, const std::string& why, bool itsJobs) {
  return "TOA5File.write2File: \"" + file + "\" cannot be settled after an export that ended before its commit (" +
         why + "): " +
         (itsJobs ? "the jobs that write to it export nothing this cycle, and their values wait for the next one"
                  : "this job exports nothing this cycle, and its values wait for the next one");
}

// The writer's error for a file step: what, the file's name, the cause.
std::runtime_error FileError(const char* what, const std::string& name, int error) {
  return std::runtime_error(what + name + "\". " + std::strerror(error));
}

}  // namespace

std::string JobLiteral(const std::string& job) {
  std::string result = "'";
  for (const char c : job) {
    result += c;
    if (c == '\'') result += c;
  }
  return result + "'";
}

std::string OpenJobsSQL() { return "SELECT DISTINCT m_job FROM measures WHERE  exp2toa5 = 0"; }

std::string OpenCountSQL(const std::string& job) {
  return "SELECT count(*) FROM measures WHERE exp2toa5 = 0 AND m_job = " + JobLiteral(job);
}

std::string OpenRowsSQL(const std::string& job) {
  return "SELECT m_id, m_channel_nr, m_value, m_time, exp2toa5 FROM measures WHERE exp2toa5 = 0 AND m_job = " +
         JobLiteral(job) + " " + "ORDER BY m_time, m_channel_nr";
}

namespace {

// The end of the run of consecutive ascending ids that starts at first,
// within [first, last).
size_t RunEnd(const std::vector<int64_t>& ids, size_t first, size_t last) {
  size_t end = first + 1;
  while (end < last && ids[end] == ids[end - 1] + 1) ++end;
  return end;
}

constexpr size_t MinRange = 3;

// The value with five decimals, rounded once; no negative zero.
std::string FixedValue(double value, char* buf, size_t size) {
  const auto fixed = std::to_chars(buf, buf + size, value, std::chars_format::fixed, 5);
  std::string result(buf, fixed.ptr);
  if (result == "-0.00000") result = "0.00000";
  return result;
}

}  // namespace

namespace {

// The condition that takes the count ids from first on: a run of at least
// MinRange consecutive ids as a range, the others listed.
std::string IdsCondition(const std::vector<int64_t>& ids, size_t first, size_t count) {
  const size_t last = std::min(ids.size(), first + count);
  std::string ranges, listed;
  size_t terms = 0;
  for (size_t i = first; i < last;) {
    const size_t end = RunEnd(ids, i, last);
    if (end - i >= MinRange) {
      ranges += (ranges.empty() ? "" : " OR ") + std::string("m_id BETWEEN ") + std::to_string(ids[i]) + " AND " +
                std::to_string(ids[end - 1]);
      ++terms;
      i = end;
      continue;
    }
    for (; i < end; ++i) listed += (listed.empty() ? "" : ",") + std::to_string(ids[i]);
  }
  if (!listed.empty()) {
    listed = "m_id IN (" + listed + ")";
    ++terms;
  }
  const std::string condition = ranges + (ranges.empty() || listed.empty() ? "" : " OR ") + listed;
  return terms > 1 ? "(" + condition + ")" : condition;
}

}  // namespace

std::string MarkExportedSQL(const std::string& job, const std::vector<int64_t>& ids, size_t first, size_t count) {
  return "UPDATE measures SET exp2toa5=1 WHERE exp2toa5=0 AND m_job=" + JobLiteral(job) + " AND " +
         IdsCondition(ids, first, count);
}

std::string OpenCountOfSQL(const std::string& job, const std::vector<int64_t>& ids, size_t first, size_t count) {
  return OpenCountSQL(job) + " AND " + IdsCondition(ids, first, count);
}

size_t MarkExportedCount(const std::vector<int64_t>& ids, size_t first) {
  size_t terms = 0;
  size_t i = first;
  while (i < ids.size() && terms < MarkExportedBatch) {
    const size_t end = RunEnd(ids, i, ids.size());
    // A run counts as one range, or its ids one by one.
    i = end - i >= MinRange ? end : i + 1;
    ++terms;
  }
  return i - first;
}

std::string TOA5Value(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buf[64];
  // Well below 10^7 the twelve digits cannot round up to 10^7: the fixed
  // form below is the one taken, no need for the exponent.
  if (std::fabs(value) < 9.9e6) return FixedValue(value, buf, sizeof buf);
  // Twelve significant digits first: they decide the exponent.
  auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 11);
  const std::string scientific(buf, sci.ptr);
  const size_t e = scientific.find('e');
  const int exponent = std::stoi(scientific.substr(e + 1));
  if (exponent >= 12) {
    // More whole digits than the precision: d.dddddddddddE+dddd.
    std::string digits = std::to_string(exponent < 0 ? -exponent : exponent);
    while (digits.size() < 4) digits.insert(digits.begin(), '0');
    return scientific.substr(0, e) + "E" + (exponent < 0 ? "-" : "+") + digits;
  }
  if (exponent >= 7) {
    // From 10^7 up the twelve digits end before the fifth decimal: place
    // the point in them and fill the decimals with zeros.
    const bool negative = scientific[0] == '-';
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < e; ++i) {
      if (scientific[i] != '.') digits += scientific[i];
    }
    std::string fraction = digits.substr(static_cast<size_t>(exponent) + 1);
    fraction.resize(5, '0');
    return (negative ? "-" : "") + digits.substr(0, static_cast<size_t>(exponent) + 1) + "." + fraction;
  }
  // Below, the fifth decimal is within the twelve digits: round once.
  return FixedValue(value, buf, sizeof buf);
}

// ---------------------------------------------------------------- T_TOA5File

T_TOA5File::T_TOA5File(TSettings& settings, TMeasuresSource& source, const std::string& jobName)
    : fSettings(&settings),
      fSource(&source),
      fJob(std::make_unique<T_Job>(settings, jobName)),
      fJobName(jobName),
      fLoggList(settings.fLoggList) {
  Intialize();
}

T_TOA5File::~T_TOA5File() = default;

void T_TOA5File::addToLogg(const std::string& text) { AddToLog(fLoggList, text); }

void T_TOA5File::Intialize() {
  fTOA5Header1 = "\"TOA5\",\"Station\",\"Lumbro\",\"\",\"\",\"\",\"\",\"Table\" ";
  fTOA5Header2 = "\"TIMESTAMP\",\"RECORD\"";
  fTOA5Header3 = "\"TS\",\"RN\"";
  fTOA5Header4 = "\"\",\"\"";

  fCount = fSource->OpenCount(fJobName);
  if (fCount == 0) return;
  // A name that only looked like an active job (the open jobs are matched
  // against the active ones as text) has no file to write.
  if (!fJob->fActive) return;

  fFileName = fJob->fTOA5FileName;
  const bool exists = FileExists(fFileName);
  if (exists && fJob->fZPKSiteName.empty()) {
    fAppendFile = true;
    fExportApproved = true;
  } else if (!exists) {
    fToa5FileDoesntExist = true;
    fExportApproved = true;
  } else {
    fExportApproved = ZPKApprovesExport(*fSettings, fJobName, fFileName);
  }
  if (!fExportApproved) return;

  const TStringList& channels = *fJob->fChannelList;
  for (int i = 0; i < channels.Count(); ++i) {
    const std::string name = channels.Names(i);
    fTOA5Header2 += "," + Quoted(name);
    fTOA5Header3 += "," + Quoted(channels.ValueFromIndex(i));
    fTOA5Header4 += ",\"\"";
    fChannelNameList.Add(name);
    fChannelValueList.Add(NANCell);
  }
  fTOA5Header1 += CRLF;
  fTOA5Header2 += CRLF;
  fTOA5Header3 += CRLF;
  fTOA5Header4 += CRLF;

  // The record of an export of the job that ended before its commit, if
  // one did: which of its values are still open tells whether it did.
  fRecordFile = ExportRecordFile(fJobName);
  fRecordRead = ReadExportRecord(fRecordFile, fRecord, fRecordDamage);
  const bool recorded = fRecordRead == TRecordRead::Read;
  fReadIds.reserve(static_cast<size_t>(fCount));
  fSource->OpenRows(fJobName, [this, recorded](const TMeasureRow& row) {
    // Nothing is written yet: a stop may end a long read here.
    CheckStop();
    fMatrix.addMValue(row.m_channel_nr, row.m_value, row.m_time);
    fReadIds.push_back(row.m_id);
    if (recorded && std::binary_search(fRecord.ids.begin(), fRecord.ids.end(), row.m_id)) {
      fRecorded.push_back({row.m_id, row.m_channel_nr, row.m_time});
    }
  });
}

void T_TOA5File::BuildRowList(const TWrittenCells& written) {
  TUTCToTime toLocal;
  fRowList.Clear();
  const int channels = fChannelValueList.Count();
  std::string line;
  for (int i = 0; i < fMatrix.Count(); ++i) {
    const T_Zeile& row = fMatrix.Row(i);
    // Of a row the file holds, the values it shows are done, and so are
    // those on a channel without a column: it could show none of them.
    const std::vector<bool>* done =
        written.empty() || written[static_cast<size_t>(i)].empty() ? nullptr : &written[static_cast<size_t>(i)];
    const auto isDone = [&](const T_Mess& mess) {
      return done && (mess.get_ch() < 0 || mess.get_ch() >= channels || (*done)[static_cast<size_t>(mess.get_ch())]);
    };
    if (done && std::all_of(row.f_ch_list.begin(), row.f_ch_list.end(), isDone)) continue;
    line = '"';
    line += FormatDateTime("yyyy-mm-dd hh:nn:ss", toLocal(row.f_time));
    line += "\",";
    line += std::to_string(fRowList.Count());
    resetChannelValueList();
    for (const T_Mess& mess : row.f_ch_list) {
      if (isDone(mess)) continue;
      // A channel the job type does not configure has no column (the list
      // raises its index error): its value is left out, the rest of the
      // row and the file go on.
      try {
        fChannelValueList.SetStrings(mess.get_ch(), TOA5Value(mess.get_val()));
      } catch (const std::exception& e) {
        addToLogg(std::string("T_TOA5File.write2File Error: ") + e.what());
      }
    }
    for (int c = 0; c < channels; ++c) {
      line += ',';
      line += fChannelValueList.Strings(c);
    }
    fRowList.Add(line);
  }
}

TSettled T_TOA5File::SettleRecord() {
  const TRecordState state{fRecordFile, fRecordRead, fRecordDamage, fRecord};
  return lumbro::SettleRecord(state, fJobName, fRecorded.size(), fFileName,
                              [this](const std::string& line) { addToLogg(line); });
}

TWrittenCells T_TOA5File::HeldCells(const std::vector<int64_t>& held, int& values) const {
  values = 0;
  TWrittenCells cells;
  if (held.empty()) return cells;
  const int channels = fChannelValueList.Count();
  cells.resize(static_cast<size_t>(fMatrix.Count()));
  for (const TRecordedValue& value : fRecorded) {
    if (!std::binary_search(held.begin(), held.end(), value.id)) continue;
    const int row = fMatrix.findTimeIndex(WholeSeconds(value.time));
    if (row < 0) continue;
    std::vector<bool>& done = cells[static_cast<size_t>(row)];
    if (done.empty()) done.assign(static_cast<size_t>(channels), false);
    if (value.channel >= 0 && value.channel < channels) done[static_cast<size_t>(value.channel)] = true;
    ++values;
  }
  return cells;
}

bool T_TOA5File::write2File() {
  if (fCount == 0) return false;
  addToLogg("TOA5File.write2File: Values to export: " + std::to_string(fMatrix.Count()));

  // An export that ended between its write and its commit (killed, or its
  // connection lost) left its values in the file and unmarked; its record
  // tells which bytes are its own.
  const TSettled settled = SettleRecord();
  // The cut comes while the old record still tells it: a kill right after
  // it leaves that record, which then finds its append cut off already. A
  // file that cannot be cut holds back this job only: nothing is marked,
  // and the record waits for the next cycle.
  try {
    CutUnfinished(settled, [this](const std::string& line) { addToLogg(line); });
  } catch (const std::exception& e) {
    addToLogg(HeldBackLine(settled.cutFile, e.what(), false));
    return false;
  }
  int held = 0;
  BuildRowList(HeldCells(settled.held, held));
  if (held > 0) {
    addToLogg("TOA5File.write2File: " + std::to_string(held) +
              " values are in the file already, written by an export that ended before they were marked: "
              "they are marked, not written again");
  }

  std::sort(fReadIds.begin(), fReadIds.end());
  TExportRecord record;
  record.job = fJobName;
  record.file = fFileName;
  record.mode = fAppendFile ? TExportMode::Append : fToa5FileDoesntExist ? TExportMode::Create : TExportMode::Replace;
  std::string lines;
  if (fAppendFile) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(fFileName, ec);
    if (ec) throw FileError("Cannot open file \"", fFileName, ec.value());
    record.start = size;
    // The bytes before the write, by which the next export knows the write
    // is where it went.
    std::string before;
    if (!NoteBytesBefore(record, fFileName, size, before)) throw FileError("Cannot open file \"", fFileName, errno);
    // A file whose end is no line end (edited by hand) keeps it; the new
    // lines start on a line of their own.
    if (!before.empty() && before.back() != '\n') lines = CRLF;
    lines += fRowList.Text();
  } else {
    // Each line ends with CR LF, after the headers for a new file.
    lines = fTOA5Header1 + fTOA5Header2 + fTOA5Header3 + fTOA5Header4 + fRowList.Text();
  }
  if (fRowList.Count() == 0) lines.clear();  // every value held: only the marks
  record.end = record.start + lines.size();
  record.hash = ContentHash(lines);
  if (fAppendFile) {
    record.written = lines;
  } else {
    const std::string lf = WithLFEnds(lines);
    record.lfEnd = lf.size();
    record.lfHash = ContentHash(lf);
  }
  record.held = settled.held;
  record.ids = fReadIds;
  // The record goes to the disk (its flushes wait for the disk) while the
  // marks are made (they wait for the server); both are done before the
  // file is touched. Until the marks are committed a stop or a kill leaves
  // the job unexported and its file as it was (less an unfinished export's
  // bytes); a write that fails rolls them back. Marks that fail wait for
  // the record, which then tells of a write that never came.
  std::future<void> recorded =
      std::async(std::launch::async, [this, &record] { WriteExportRecord(fRecordFile, record); });
  fMarks = fSource->MarkExported(fJobName, fReadIds);
  TScopeGuard unmark{[this] { fMarks.reset(); }};
  recorded.get();
  if (lines.empty()) {
    unmark.Dismiss();
    return true;
  }

  // An append goes in whole or not at all; a new file replaces the old one
  // by rename. Either is flushed to the disk before the marks are committed.
  if (fAppendFile) {
    const TAppendResult appended = AppendWhole(fFileName, lines, false, true);
    if (appended.step == TAppendStep::Open) throw FileError("Cannot open file \"", fFileName, appended.error);
    if (!appended) throw FileError("Error writing file \"", fFileName, appended.error);
    unmark.Dismiss();
    return true;
  }
  const std::string tmpName = std::filesystem::path(fFileName).replace_extension(".tmp").string();
  const TReplaceResult replaced = ReplaceFileContents(fFileName, tmpName, lines);
  if (replaced.step == TReplaceStep::Create) throw FileError("Cannot create file \"", tmpName, replaced.error);
  if (replaced.step == TReplaceStep::Write) throw FileError("Error writing file \"", tmpName, replaced.error);
  if (replaced.removeError != 0) {
    addToLogg(std::string("Error at TOA5File.RenameFile (DeleteFile):") + std::strerror(replaced.removeError));
  }
  if (replaced) unmark.Dismiss();
  return static_cast<bool>(replaced);
}

void T_TOA5File::resetChannelValueList() {
  for (int c = 0; c < fChannelValueList.Count(); ++c) fChannelValueList.SetStrings(c, NANCell);
}

void T_TOA5File::setExported2True() {
  if (!fMarks) return;
  fMarks->Commit();
  fMarks.reset();
  // A record left here (a kill, or a removal that failed) names values that
  // are marked now: the next export finds none of them open and drops it.
  if (const int error = RemoveExportRecord(fRecordFile); error != 0) {
    addToLogg("Error at TOA5File.setExported2True (DeleteFile): " + std::string(std::strerror(error)));
  }
}

// -------------------------------------------------------------------- T_TOA5

T_TOA5::T_TOA5(TSettings& settings, TMeasuresSource& source)
    : fSettings(&settings), fSource(&source), fLoggList(settings.fLoggList) {
  getOpenJobs();
}

void T_TOA5::addToLogg(const std::string& text) { AddToLog(fLoggList, text); }

void T_TOA5::getOpenJobs() {
  const std::string active = fSettings->getJobsList().Text();
  for (const std::string& name : fSource->OpenJobs()) {
    if (active.find(name) != std::string::npos) fOpenJobs.Add(name);
  }
}

void T_TOA5::SettleTheRecords() {
  std::vector<std::string> records;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(ExecutableDir() + "/exports", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() == ".pending") records.push_back(it->path().string());
  }
  if (records.empty()) return;
  // The open jobs' files, by job ("": the job is not active).
  std::vector<std::string> files;
  for (int i = 0; i < fOpenJobs.Count(); ++i) {
    const T_Job job(*fSettings, fOpenJobs.Strings(i));
    files.push_back(job.fActive ? job.fTOA5FileName : "");
  }
  const auto writes = [](const std::string& jobsFile, const std::string& file) {
    return !jobsFile.empty() && SameFile(jobsFile, file);
  };
  // The files that could not be settled, each with the cause.
  std::vector<std::pair<std::string, std::string>> unsettled;
  std::sort(records.begin(), records.end());
  for (const std::string& path : records) {
    TExportRecord record;
    std::string why;
    // A damaged record, or one in another job's place, is the job's own
    // export's to tell of.
    if (ReadExportRecord(path, record, why) != TRecordRead::Read || ExportRecordFile(record.job) != path) continue;
    if (std::none_of(files.begin(), files.end(), [&](const std::string& f) { return writes(f, record.file); })) {
      continue;
    }
    // A file that could not be settled waits as it is for the next cycle.
    if (std::any_of(unsettled.begin(), unsettled.end(), [&](const auto& u) { return SameFile(u.first, record.file); })) {
      continue;
    }
    if (record.ids.empty() || fSource->OpenCountOf(record.job, record.ids) != static_cast<int64_t>(record.ids.size())) {
      continue;
    }
    const auto log = [&](const std::string& line) { addToLogg("Job [" + record.job + "] " + line); };
    // A file that cannot be cut (locked by an archiver or an administrator,
    // on a read-only mount) holds back the jobs that write to it: an append
    // after the unfinished bytes would leave them inside the file. The
    // other files' jobs export.
    try {
      SettleBeforeTheAppends(path, record, log);
    } catch (const std::exception& e) {
      log(HeldBackLine(record.file, e.what(), true));
      unsettled.emplace_back(record.file, e.what());
    }
  }
  if (unsettled.empty()) return;
  fHeldBack.assign(files.size(), "");
  for (size_t i = 0; i < files.size(); ++i) {
    for (const auto& [file, why] : unsettled) {
      if (writes(files[i], file)) fHeldBack[i] = HeldBackLine(files[i], why, true);
    }
  }
}

void T_TOA5::exportMeasuringValues() {
  addToLogg("Jobs waiting for export to TOA5: " + std::to_string(fOpenJobs.Count()));
  SettleTheRecords();
  for (int i = 0; i < fOpenJobs.Count(); ++i) {
    // A stop ends the export between two files: a job once written is
    // committed, a job cut before its write is rolled back whole.
    CheckStop();
    const std::string job = fOpenJobs.Strings(i);
    addToLogg("Job [" + job + "]");
    addToLogg("Exporting measuring values to TOA5");
    if (!fHeldBack.empty() && !fHeldBack[static_cast<size_t>(i)].empty()) {
      addToLogg(fHeldBack[static_cast<size_t>(i)]);
      continue;
    }
    T_TOA5File file(*fSettings, *fSource, job);
    if (file.fExportApproved && file.write2File()) file.setExported2True();
  }
}

}  // namespace lumbro
