// The TOA5 export of the values not yet exported.
#include "app/klTOA5.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <stdexcept>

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

std::string MarkExportedSQL(const std::string& job, const std::vector<int64_t>& ids, size_t first, size_t count) {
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
  return "UPDATE measures SET exp2toa5=1 WHERE exp2toa5=0 AND m_job=" + JobLiteral(job) + " AND " +
         (terms > 1 ? "(" + condition + ")" : condition);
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

  fReadIds.reserve(static_cast<size_t>(fCount));
  fSource->OpenRows(fJobName, [this](const TMeasureRow& row) {
    // Nothing is written yet: a stop may end a long read here.
    CheckStop();
    fMatrix.addMValue(row.m_channel_nr, row.m_value, row.m_time);
    fReadIds.push_back(row.m_id);
  });
}

namespace {

// A data line taken apart: the time between its quotes, the record number
// and the cells.
struct TDataLine {
  std::string_view time;
  std::string_view record;
  std::vector<std::string_view> cells;
};

// False for a line of another form (a header).
bool ParseDataLine(std::string_view line, TDataLine& parsed) {
  if (line.size() < 22 || line[0] != '"' || line[20] != '"' || line[21] != ',') return false;
  parsed.time = line.substr(1, 19);
  std::string_view rest = line.substr(22);
  size_t comma = rest.find(',');
  parsed.record = rest.substr(0, comma);
  if (parsed.record.empty() || parsed.record.find_first_not_of("0123456789") != std::string_view::npos) return false;
  parsed.cells.clear();
  while (comma != std::string_view::npos) {
    rest.remove_prefix(comma + 1);
    comma = rest.find(',');
    parsed.cells.push_back(rest.substr(0, comma));
  }
  return true;
}

// The last count bytes of the file (all of it when it is shorter); whole
// tells whether that is all of it. "" when it cannot be read.
std::string ReadTail(const std::string& fileName, size_t count, bool& whole) {
  std::ifstream in(fileName, std::ios::binary | std::ios::ate);
  if (!in) return "";
  const std::streamoff size = in.tellg();
  if (size <= 0) return "";
  const size_t length = std::min(count, static_cast<size_t>(size));
  whole = length == static_cast<size_t>(size);
  std::string tail(length, '\0');
  in.seekg(size - static_cast<std::streamoff>(length));
  if (!in.read(tail.data(), static_cast<std::streamsize>(length))) return "";
  return tail;
}

// A kill inside an append leaves the file ending in a cut data line, which
// the next lines would run on from. Cuts such a line off (only a data line's
// start: what else ends without CR LF is not ours to cut); true when it did.
bool CutOffCutLine(const std::string& fileName) {
  bool whole = false;
  const std::string tail = ReadTail(fileName, 64 * 1024, whole);
  if (tail.size() < 2 || tail.compare(tail.size() - 2, 2, CRLF) == 0) return false;
  const size_t end = tail.rfind(CRLF);
  if (end == std::string::npos || tail[end + 2] != '"') return false;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(fileName, ec);
  if (ec) return false;
  std::filesystem::resize_file(fileName, size - (tail.size() - end - 2), ec);
  return !ec;
}

// The text's last line without its CR LF; empty when the text does not end
// with a whole line. whole: the text is the file from its start (else its
// first line may be cut).
std::string_view LastLine(std::string_view text, bool whole) {
  if (text.size() < 2 || text.substr(text.size() - 2) != CRLF) return {};
  const size_t before = text.size() == 2 ? std::string_view::npos : text.rfind(CRLF, text.size() - 3);
  if (before == std::string_view::npos && !whole) return {};
  const size_t start = before == std::string_view::npos ? 0 : before + 2;
  return text.substr(start, text.size() - 2 - start);
}

// The lines of the text's last block, the one that starts with the last
// line of record number 0 and runs to the text's end, in order; empty when
// the text does not end with such a block of data lines numbered on from 0.
std::vector<std::string_view> LastBlock(std::string_view text, bool whole) {
  std::vector<std::string_view> lines;
  TDataLine parsed;
  for (std::string_view rest = text;;) {
    const std::string_view line = LastLine(rest, whole);
    if (!ParseDataLine(line, parsed)) return {};
    lines.push_back(line);
    if (parsed.record == "0") break;
    rest = rest.substr(0, static_cast<size_t>(line.data() - rest.data()));
  }
  std::reverse(lines.begin(), lines.end());
  for (size_t k = 0; k < lines.size(); ++k) {
    ParseDataLine(lines[k], parsed);
    if (parsed.record != std::to_string(k)) return {};
  }
  return lines;
}

}  // namespace

void T_TOA5File::BuildRowList(const TWrittenCells& written, bool log) {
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
        if (log) addToLogg(std::string("T_TOA5File.write2File Error: ") + e.what());
      }
    }
    for (int c = 0; c < channels; ++c) {
      line += ',';
      line += fChannelValueList.Strings(c);
    }
    fRowList.Add(line);
  }
}

TWrittenCells T_TOA5File::WrittenBefore() const {
  const int rows = fRowList.Count();
  if (rows == 0) return {};
  std::vector<std::string> ours(static_cast<size_t>(rows));
  size_t total = 0, longest = 0;
  for (int i = 0; i < rows; ++i) {
    ours[static_cast<size_t>(i)] = fRowList.Strings(i);
    total += ours[static_cast<size_t>(i)].size() + 2;
    longest = std::max(longest, ours[static_cast<size_t>(i)].size());
  }
  // The block holds a subset of these rows, each line at most as long as
  // ours of its time (record numbers no greater, a NAN in place of a
  // value); the slack covers short cells of values that are no numbers.
  // First the file's last line: in the usual case its time is none of
  // these, and the rest need not be read.
  bool whole = false;
  TDataLine parsed, mine;
  {
    const std::string tail = ReadTail(fFileName, 2 * longest + 64, whole);
    if (!ParseDataLine(LastLine(tail, whole), parsed)) return {};
    if (std::none_of(ours.begin(), ours.end(), [&](const std::string& line) {
          return std::string_view(line).substr(1, 19) == parsed.time;
        })) {
      return {};
    }
  }
  const std::string tail = ReadTail(fFileName, 2 * total + 64, whole);
  const std::vector<std::string_view> block = LastBlock(tail, whole);
  if (block.empty()) return {};

  // Each line of the block is one of ours by its time, in order, and each
  // of its values is the value of ours in that cell: a block that shows one
  // value that is not open (exported and marked) is an export committed.
  const size_t channels = static_cast<size_t>(fChannelValueList.Count());
  TWrittenCells written(static_cast<size_t>(rows));
  bool any = false;
  size_t j = 0;
  for (const std::string_view line : block) {
    ParseDataLine(line, parsed);
    if (parsed.cells.size() != channels) return {};
    for (; j < ours.size(); ++j) {
      ParseDataLine(ours[j], mine);
      if (mine.time == parsed.time) break;
    }
    if (j == ours.size()) return {};
    std::vector<bool>& done = written[j];
    done.assign(channels, false);
    for (size_t c = 0; c < channels; ++c) {
      if (parsed.cells[c] == NANCell) continue;
      if (parsed.cells[c] != mine.cells[c]) return {};
      done[c] = true;
      any = true;
    }
    ++j;
  }
  if (!any) return {};
  return written;
}

bool T_TOA5File::write2File() {
  if (fCount == 0) return false;
  addToLogg("TOA5File.write2File: Values to export: " + std::to_string(fMatrix.Count()));

  BuildRowList({}, true);
  // An export that ended between its write and its commit (killed, or its
  // connection lost) left the values in the file and unmarked: the file's
  // last block shows which of these it holds. They are marked with the rest
  // and not written again.
  int already = 0;
  if (fAppendFile && CutOffCutLine(fFileName)) {
    addToLogg("TOA5File.write2File: the file ended in a cut line, left by an export that ended in its write: "
              "it is cut back to its last whole line");
  }
  if (!fToa5FileDoesntExist) {
    const TWrittenCells written = WrittenBefore();
    for (const std::vector<bool>& row : written) already += static_cast<int>(std::count(row.begin(), row.end(), true));
    if (already > 0) {
      addToLogg("TOA5File.write2File: " + std::to_string(already) +
                " values are in the file already, written by an export that ended before they were marked: "
                "they are marked, not written again");
      BuildRowList(written, false);
    }
  }
  // Each line ends with CR LF, after the headers for a new file.
  const std::string lines =
      (fAppendFile ? std::string() : fTOA5Header1 + fTOA5Header2 + fTOA5Header3 + fTOA5Header4) + fRowList.Text();

  // The marks first: the updates are the slow part of a job, and until
  // they are committed a stop or a kill leaves the job unexported and its
  // file as it was. A write that fails rolls them back.
  fMarks = fSource->MarkExported(fJobName, fReadIds);
  TScopeGuard unmark{[this] { fMarks.reset(); }};
  if (already > 0 && fRowList.Count() == 0) {
    unmark.Dismiss();
    return true;
  }

  // An append goes in whole or not at all (the next one would follow a cut
  // line); a new file replaces the old one by rename. Either is flushed to
  // the disk before the marks are committed.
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

void T_TOA5::exportMeasuringValues() {
  addToLogg("Jobs waiting for export to TOA5: " + std::to_string(fOpenJobs.Count()));
  for (int i = 0; i < fOpenJobs.Count(); ++i) {
    // A stop ends the export between two files: a job once written is
    // committed, a job cut before its write is rolled back whole.
    CheckStop();
    const std::string job = fOpenJobs.Strings(i);
    addToLogg("Job [" + job + "]");
    addToLogg("Exporting measuring values to TOA5");
    T_TOA5File file(*fSettings, *fSource, job);
    if (file.fExportApproved && file.write2File()) file.setExported2True();
  }
}

}  // namespace lumbro
