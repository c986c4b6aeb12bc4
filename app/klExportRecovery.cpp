// What an export's record proves of the bytes it wrote, and the settling of
// an export that ended before its commit.
#include "app/klExportRecovery.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace lumbro {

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

// The number of the line that starts at offset at of the file: one more
// than the line ends before it.
uint64_t LineNumber(const std::string& fileName, uint64_t at) {
  std::ifstream in(fileName, std::ios::binary);
  uint64_t line = 1;
  std::string chunk(uint64_t{1} << 16, '\0');
  for (uint64_t done = 0; in && done < at;) {
    in.read(chunk.data(), static_cast<std::streamsize>(std::min<uint64_t>(chunk.size(), at - done)));
    const auto got = static_cast<size_t>(in.gcount());
    line += static_cast<uint64_t>(std::count(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got), '\n'));
    done += got;
    if (got == 0) break;
  }
  return line;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec) && !ec) return true;
  // Neither there, or one only (then they are two): the paths themselves.
  if (std::filesystem::exists(a, ec) || std::filesystem::exists(b, ec)) return false;
  std::error_code ea, eb;
  const std::filesystem::path pa = std::filesystem::weakly_canonical(a, ea);
  const std::filesystem::path pb = std::filesystem::weakly_canonical(b, eb);
  return !ea && !eb && pa == pb;
}

bool NoteBytesBefore(TExportRecord& record, const std::string& file, uint64_t size, std::string& before) {
  if (!ReadPart(file, size - std::min<uint64_t>(size, BeforeBytes), size, before)) return false;
  const std::string lfBefore = WithLFEnds(before);
  record.window = lfBefore.size();
  record.before = ContentHash(lfBefore);
  record.lastLines = LastLineHashes(lfBefore, before.size() == size);
  return true;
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

// The file's first end bytes are the write's, or their LF form that of the
// write.
bool HoldsNewFile(const TExportRecord& r, uint64_t size) {
  uint64_t hash = 0;
  if (size >= r.end && PartHash(r.file, 0, r.end, hash) && hash == r.hash) return true;
  std::string whole;
  if (!ReadPart(r.file, 0, size, whole)) return false;
  const std::string lf = WithLFEnds(whole);
  return lf.size() >= r.lfEnd && ContentHash(std::string_view(lf).substr(0, r.lfEnd)) == r.lfHash;
}

bool CutLineLeft(const TExportRecord& r, uint64_t size, uint64_t& at, uint64_t& line) {
  const std::string_view write = r.written;
  if (r.mode != TExportMode::Append || size <= r.start || write.empty()) return false;
  const uint64_t from = r.start - std::min(r.start, BeforeBytes);
  std::string part;
  if (!ReadPart(r.file, from, std::min<uint64_t>(size, r.start + write.size()), part)) return false;
  const size_t before = static_cast<size_t>(r.start - from);
  if (part.size() <= before || !BeforeMatches(WithLFEnds(std::string_view(part).substr(0, before)), r)) return false;
  const std::string_view after = std::string_view(part).substr(before);
  const size_t same = static_cast<size_t>(std::mismatch(after.begin(), after.end(), write.begin()).first - after.begin());
  // Nothing of the write, or only whole lines of it (then other bytes).
  if (same == 0 || write[same - 1] == '\n') return false;
  const size_t lineEnd = write.substr(0, same).rfind('\n');
  at = r.start + (lineEnd == std::string_view::npos ? 0 : lineEnd + 1);
  line = LineNumber(r.file, at);
  return true;
}

TSettled SettleRecord(const TRecordState& state, const std::string& job, size_t open, const std::string& jobsFile,
                      const TRecoveryLog& log) {
  const std::string& recordFile = state.path;
  if (state.read == TRecordRead::Damaged) {
    log("TOA5File.write2File: the export record \"" + recordFile + "\" is damaged (" + state.damage +
        "): nothing is cut from the file, and values of an export that ended before its commit may be in it twice");
    return {};
  }
  if (state.read != TRecordRead::Read) return {};
  const TExportRecord& r = state.record;
  if (r.job != job) {
    log("TOA5File.write2File: the export record \"" + recordFile + "\" is one of job \"" + r.job +
        "\", not of this job: nothing is cut from a file, and this job's values are written as they are");
    return {};
  }
  // The record's marks are one transaction: none of its values open, and
  // they were committed (the record's removal did not follow); all open,
  // and they were not. Anything else is not what this export left.
  if (open == 0) return {};
  if (open != r.ids.size()) {
    log("TOA5File.write2File: of the " + std::to_string(r.ids.size()) + " values that the export record \"" +
        recordFile + "\" names, " + std::to_string(open) +
        " are open: nothing is cut from the file, and they may be in it twice");
    return {};
  }
  // The job's file now another (its path changed): the record's file is
  // settled, but what it holds is not in the job's file.
  const bool ownFile = SameFile(r.file, jobsFile);
  const std::string elsewhere = "the export record \"" + recordFile + "\" tells of \"" + r.file +
                                "\", and the job's file is now \"" + jobsFile +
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
      settled.atTheEnd = true;
      settled.end = std::min<uint64_t>(found.at, size);
      if (found.at < size) {
        settled.cutFile = r.file;
        settled.cutTo = found.at;
        settled.cutLine = "TOA5File.write2File: the last " + std::to_string(size - found.at) + " bytes of \"" +
                          r.file +
                          "\" were written by an export that ended before its commit: they are cut off, and "
                          "their values are written again with the rest";
      }
      if (ownFile) {
        settled.held = r.held;
      } else {
        log("TOA5File.write2File: " + elsewhere);
      }
      return settled;
    }
    // Whole with other bytes after it (another job's append): its values
    // are in the file.
    if (found.where == TFound::Followed && ownFile) {
      settled.held = r.ids;
      return settled;
    }
  } else if (exists && HoldsNewFile(r, size)) {
    // A new or replaced file renamed into place: its values are in the
    // file, and for a replaced file ZPK may have read them.
    if (ownFile) {
      settled.held = r.ids;
      return settled;
    }
  } else if (ownFile && (!exists || r.mode == TExportMode::Replace)) {
    // The rename did not come: the file is as it was before that export.
    settled.held = r.held;
    return settled;
  }
  if (!ownFile) {
    log("TOA5File.write2File: " + elsewhere);
    return {};
  }
  std::string changed = "TOA5File.write2File: \"" + r.file +
                        "\" changed after an export that ended before its commit wrote to it: nothing is cut from "
                        "it, and the values of the export that ended before its commit are written again";
  uint64_t at = 0, line = 0;
  if (exists && CutLineLeft(r, size, at, line)) {
    changed += "; a line of that export that does not end whole stays in it at line " + std::to_string(line) +
               " (byte " + std::to_string(at) + ")";
  }
  log(changed);
  return {};
}

void CutUnfinished(const TSettled& settled, const TRecoveryLog& log) {
  if (settled.cutFile.empty()) return;
  std::error_code ec;
  std::filesystem::resize_file(settled.cutFile, settled.cutTo, ec);
  if (ec) throw std::runtime_error("Error writing file \"" + settled.cutFile + "\". " + ec.message());
  log(settled.cutLine);
}

void SettleBeforeTheAppends(const std::string& path, const TExportRecord& record, const TRecoveryLog& log) {
  const TRecordState state{path, TRecordRead::Read, "", record};
  // Only what is done here is told here; the rest is the job's export's.
  std::vector<std::string> lines;
  const TSettled settled = SettleRecord(state, record.job, record.ids.size(), record.file,
                                        [&](const std::string& line) { lines.push_back(line); });
  if (!settled.atTheEnd) return;
  for (const std::string& line : lines) log(line);
  // The cut comes while the record still tells it: a kill right after it
  // leaves that record, which then finds its append cut off already.
  CutUnfinished(settled, log);
  if (settled.held.empty()) {
    if (const int error = RemoveExportRecord(path); error != 0) {
      throw std::runtime_error("Cannot remove the export record \"" + path + "\". " + std::strerror(error));
    }
    return;
  }
  // What the file keeps: the held values, before its end now. An append
  // of nothing there, which other jobs' appends then follow.
  TExportRecord kept;
  kept.job = record.job;
  kept.file = record.file;
  kept.mode = TExportMode::Append;
  kept.start = kept.end = settled.end;
  kept.hash = ContentHash("");
  std::string before;
  if (!NoteBytesBefore(kept, record.file, settled.end, before)) {
    throw std::runtime_error("Cannot open file \"" + record.file + "\". " + std::strerror(errno));
  }
  kept.held = kept.ids = settled.held;
  WriteExportRecord(path, kept);
}

}  // namespace lumbro
