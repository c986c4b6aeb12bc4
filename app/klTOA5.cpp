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

namespace {

// The file's bytes [from, to), fewer where the file ends first; false when
// it cannot be read.
bool ReadPart(const std::string& fileName, uint64_t from, uint64_t to, std::string& part) {
  part.clear();
  std::ifstream in(fileName, std::ios::binary);
  if (!in || !in.seekg(static_cast<std::streamoff>(from))) return false;
  part.resize(static_cast<size_t>(to - from));
  in.read(part.data(), static_cast<std::streamsize>(part.size()));
  part.resize(static_cast<size_t>(in.gcount()));
  return !in.bad();
}

// The hash of the file's bytes [from, to); false when it has fewer or
// cannot be read.
bool PartHash(const std::string& fileName, uint64_t from, uint64_t to, uint64_t& hash) {
  std::string part;
  if (!ReadPart(fileName, from, to, part) || part.size() != to - from) return false;
  hash = ContentHash(part);
  return true;
}

// How far before an append's start a changed file is searched for it.
constexpr uint64_t SearchBytes = uint64_t{1} << 20;

// Where an append of a record is in its file: nowhere to be proven, as the
// file's end (whole or a prefix of it), or whole with other bytes after it.
struct TFound {
  enum TWhere { Nowhere, End, Followed } where = Nowhere;
  uint64_t at = 0;  // the file's offset where it starts
};

// The LF form of the bytes that end where the write starts ends with the
// bytes that the record saw before its start.
bool BeforeMatches(std::string_view lfBefore, const TExportRecord& r) {
  return lfBefore.size() >= r.window && ContentHash(lfBefore.substr(lfBefore.size() - r.window)) == r.before;
}

// Where the file has changed before the write: the write is found only
// right after one of the last lines the record saw before it (or at the
// file's start, where it saw none).
bool AfterALineOf(std::string_view lf, size_t q, const TExportRecord& r) {
  if (q == 0) return r.window == 0;
  const uint64_t line = ContentHash(LineBefore(lf, q));
  return std::find(r.lastLines.begin(), r.lastLines.end(), line) != r.lastLines.end();
}

// The hashes of the last whole lines of the LF form lf (from the file's
// start, or else the first line left out: it may be cut), the last first.
std::vector<uint64_t> LastLineHashes(std::string_view lf, bool fromTheStart) {
  std::vector<uint64_t> hashes;
  size_t end = lf.size();
  while (end > 0 && hashes.size() < LastLines) {
    const std::string_view line = LineBefore(lf, end);
    if (line.size() == end && !fromTheStart) break;
    hashes.push_back(ContentHash(line));
    end -= line.size();
  }
  return hashes;
}

// The LF form of the file's end from q on is that of a prefix of the write:
// whole lines and a cut one, also cut between CR and LF (its CR left), or
// a cut line that an editor ended with an LF.
bool EndIsPrefix(std::string_view lf, size_t q, std::string_view lfWrite) {
  const std::string_view end = lf.substr(q);
  if (end.size() <= lfWrite.size() && lfWrite.substr(0, end.size()) == end) return true;
  if (end.empty()) return false;
  const size_t k = end.size() - 1;
  if (k >= lfWrite.size() || lfWrite.substr(0, k) != end.substr(0, k)) return false;
  return (end.back() == '\r' && lfWrite[k] == '\n') || (end.back() == '\n' && k > 0 && lfWrite[k - 1] != '\n');
}

// The offset in raw of the byte at q of its LF form (of the CR where that
// byte is the LF of a CR LF).
size_t RawOffset(std::string_view raw, size_t q) {
  size_t n = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (n == q) return i;
    if (raw[i] != '\r' || i + 1 == raw.size() || raw[i + 1] != '\n') ++n;
  }
  return raw.size();
}

// Looks for the record's append in its file of size bytes: first where it
// went, byte by byte, the bytes before it those the record saw; then, the
// file changed before it (lines deleted, saved with LF ends), near the
// file's end in LF form, found only right after a line the record saw.
TFound FindAppend(const TExportRecord& r, uint64_t size) {
  const std::string_view write = r.written;
  std::string part;
  if (size >= r.start) {
    const uint64_t from = r.start - std::min(r.start, BeforeBytes);
    if (!ReadPart(r.file, from, std::min<uint64_t>(size, r.start + write.size()), part)) return {};
    const std::string_view bytes(part);
    const size_t before = static_cast<size_t>(r.start - from);
    if (bytes.size() >= before && BeforeMatches(WithLFEnds(bytes.substr(0, before)), r) &&
        write.substr(0, bytes.size() - before) == bytes.substr(before)) {
      return {size <= r.start + write.size() ? TFound::End : TFound::Followed, r.start};
    }
  }
  const uint64_t from = size - std::min(size, SearchBytes + BeforeBytes + 2 * write.size());
  if (!ReadPart(r.file, from, size, part)) return {};
  const std::string lf = WithLFEnds(part);
  const std::string lfWrite = WithLFEnds(write);
  const std::string_view view(lf);
  if (!lfWrite.empty()) {
    for (size_t q = view.find(lfWrite); q != std::string_view::npos; q = view.find(lfWrite, q + 1)) {
      if (AfterALineOf(view, q, r)) {
        return {q + lfWrite.size() == view.size() ? TFound::End : TFound::Followed, from + RawOffset(part, q)};
      }
    }
  }
  // The longest prefix first.
  for (size_t q = view.size() - std::min(view.size(), lfWrite.size() + 1); q <= view.size(); ++q) {
    if ((q == view.size() || view[q] == lfWrite[0]) && EndIsPrefix(view, q, lfWrite) && AfterALineOf(view, q, r)) {
      return {TFound::End, from + RawOffset(part, q)};
    }
  }
  return {};
}

// A new or replaced file of the record holds its write: the file's first
// end bytes are the write's, or their LF form that of the write.
bool HoldsNewFile(const TExportRecord& r, uint64_t size) {
  uint64_t hash = 0;
  if (size >= r.end && PartHash(r.file, 0, r.end, hash) && hash == r.hash) return true;
  std::string whole;
  if (!ReadPart(r.file, 0, size, whole)) return false;
  const std::string lf = WithLFEnds(whole);
  return lf.size() >= r.lfEnd && ContentHash(std::string_view(lf).substr(0, r.lfEnd)) == r.lfHash;
}

}  // namespace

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

T_TOA5File::TSettled T_TOA5File::SettleRecord() {
  const std::string changed =
      "nothing is cut from it, and the values of the export that ended before its commit are written again";
  if (fRecordRead == TRecordRead::Damaged) {
    addToLogg("TOA5File.write2File: the export record \"" + fRecordFile + "\" is damaged (" + fRecordDamage +
              "): nothing is cut from the file, and values of an export that ended before its commit may be in it "
              "twice");
    return {};
  }
  if (fRecordRead != TRecordRead::Read) return {};
  const TExportRecord& r = fRecord;
  if (r.job != fJobName) {
    addToLogg("TOA5File.write2File: the export record \"" + fRecordFile + "\" is one of job \"" + r.job +
              "\", not of this job: nothing is cut from a file, and this job's values are written as they are");
    return {};
  }
  // The record's marks are one transaction: none of its values open, and
  // they were committed (the record's removal did not follow); all open,
  // and they were not. Anything else is not what this export left.
  if (fRecorded.empty()) return {};
  if (fRecorded.size() != r.ids.size()) {
    addToLogg("TOA5File.write2File: of the " + std::to_string(r.ids.size()) + " values that the export record \"" +
              fRecordFile + "\" names, " + std::to_string(fRecorded.size()) +
              " are open: nothing is cut from the file, and they may be in it twice");
    return {};
  }
  // The job's file now another (its path changed): the record's file is
  // settled, but what it holds is not in the job's file.
  const bool jobsFile = r.file == fFileName;
  const std::string elsewhere = "the export record \"" + fRecordFile + "\" tells of \"" + r.file +
                                "\", and the job's file is now \"" + fFileName +
                                "\": the values of the export that ended before its commit are written to it again";
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(r.file, ec);
  const bool exists = !ec;
  TSettled settled;
  if (r.mode == TExportMode::Append) {
    const TFound found = exists ? FindAppend(r, size) : TFound{};
    // An unfinished append that is the file's end, whole or cut by a kill
    // inside it: its bytes go, and its values are written again with the
    // rest. The bytes before it are as the committed exports (or a user)
    // left them.
    if (found.where == TFound::End) {
      if (found.at < size) {
        settled.cutFile = r.file;
        settled.cutTo = found.at;
        addToLogg("TOA5File.write2File: the last " + std::to_string(size - found.at) + " bytes of \"" + r.file +
                  "\" were written by an export that ended before its commit: they are cut off, and their values "
                  "are written again with the rest");
      }
      if (jobsFile) {
        settled.held = r.held;
      } else {
        addToLogg("TOA5File.write2File: " + elsewhere);
      }
      return settled;
    }
    // Whole with other bytes after it (another job's append): its values
    // are in the file.
    if (found.where == TFound::Followed && jobsFile) {
      settled.held = r.ids;
      return settled;
    }
  } else if (exists && HoldsNewFile(r, size)) {
    // A new or replaced file renamed into place: its values are in the
    // file, and for a replaced file ZPK may have read them.
    if (jobsFile) {
      settled.held = r.ids;
      return settled;
    }
  } else if (jobsFile && (!exists || r.mode == TExportMode::Replace)) {
    // The rename did not come: the file is as it was before that export.
    settled.held = r.held;
    return settled;
  }
  addToLogg("TOA5File.write2File: " +
            (jobsFile ? "\"" + r.file + "\" changed after an export that ended before its commit wrote to it: " + changed
                      : elsewhere));
  return {};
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
  int held = 0;
  BuildRowList(HeldCells(settled.held, held));
  if (held > 0) {
    addToLogg("TOA5File.write2File: " + std::to_string(held) +
              " values are in the file already, written by an export that ended before they were marked: "
              "they are marked, not written again");
  }

  std::sort(fReadIds.begin(), fReadIds.end());
  // The cut comes while the old record still tells it: a kill right after
  // it leaves that record, which then finds its append cut off already.
  if (!settled.cutFile.empty()) {
    std::error_code ec;
    std::filesystem::resize_file(settled.cutFile, settled.cutTo, ec);
    if (ec) throw std::runtime_error("Error writing file \"" + settled.cutFile + "\". " + ec.message());
  }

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
    if (!ReadPart(fFileName, size - std::min<uint64_t>(size, BeforeBytes), size, before)) {
      throw FileError("Cannot open file \"", fFileName, errno);
    }
    const std::string lfBefore = WithLFEnds(before);
    record.window = lfBefore.size();
    record.before = ContentHash(lfBefore);
    record.lastLines = LastLineHashes(lfBefore, before.size() == size);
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
