// The export record of a job: its file's name, its text, and writing it so
// that it is on the disk before the export touches the TOA5 file.
#include "app/klExportRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/plFiles.h"
#include "platform/plPaths.h"

namespace lumbro {

namespace {

// Every record's first line; ReadExportRecord calls any file whose first line differs Damaged, so
// a file of another kind is never read as a record.
constexpr std::string_view Magic = "Lumbro export record 2";

// Text of a name or path on one line: control bytes and "%" as %XX.
std::string Escaped(const std::string& text, bool onlyWordBytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string result;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool word = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '-' || u == '_';
    // For names, only letters, digits, "-" and "_" stay. Otherwise every byte from 0x20 up stays,
    // bytes above 0x7f included, and control bytes, DEL and "%" are escaped. Escaping LF keeps
    // each value on its own line, and escaping "%" lets Unescaped reverse the text.
    const bool plain = onlyWordBytes ? word : (u >= 0x20 && u != 0x7f && u != '%');
    if (plain) {
      result += c;
    } else {
      result += '%';
      result += hex[u >> 4];
      result += hex[u & 15];
    }
  }
  return result;
}

// Undoes Escaped: each "%" must be followed by two hex digits, and every other byte is copied as
// it is. It is false on a short or malformed escape.
bool Unescaped(std::string_view text, std::string& result) {
  result.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      result += text[i];
      continue;
    }
    unsigned value = 0;
    // "%4" at the text's end fails here, so from_chars never reads past the text.
    if (i + 2 >= text.size()) return false;
    const auto parsed = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + i + 3) return false;
    result += static_cast<char>(value);
    i += 2;
  }
  return true;
}

// Writes lowercase digits with no leading zeros; 16 digits at most, so the 17-byte buffer always
// suffices. Number with base 16 reads them back.
std::string Hex(uint64_t value) {
  char buf[17];
  const auto end = std::to_chars(buf, buf + sizeof buf, value, 16);
  return std::string(buf, end.ptr);
}

template <typename T>
bool Number(std::string_view text, T& value, int base = 10) {
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be a number: "" or "12x" fails, so stray bytes in a record make it
  // Damaged.
  return !text.empty() && parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
}

// "<decimal> <hex>".
bool Pair(std::string_view text, uint64_t& length, uint64_t& hash) {
  const size_t blank = text.find(' ');
  return blank != std::string_view::npos && Number(text.substr(0, blank), length) &&
         Number(text.substr(blank + 1), hash, 16);
}

// Hashes separated by blanks.
bool Hashes(std::string_view text, std::vector<uint64_t>& hashes) {
  hashes.clear();
  // An empty text gives an empty list. Two blanks in a row give an empty token, which fails.
  while (!text.empty()) {
    const size_t blank = text.find(' ');
    uint64_t hash = 0;
    if (!Number(text.substr(0, blank), hash, 16)) return false;
    hashes.push_back(hash);
    text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
  }
  return true;
}

const char* ModeName(TExportMode mode) {
  switch (mode) {
    case TExportMode::Append:
      return "append";
    case TExportMode::Create:
      return "create";
    case TExportMode::Replace:
      return "replace";
  }
  return "";
}

// Writes one line per key, in the order of the reader's keys array, and escapes the free-text
// values so no value holds an LF.
std::string RecordText(const TExportRecord& record) {
  std::string text(Magic);
  text += "\njob ";
  text += Escaped(record.job, false);
  text += "\nfile ";
  text += Escaped(record.file, false);
  text += "\nmode ";
  text += ModeName(record.mode);
  text += "\nstart " + std::to_string(record.start);
  text += "\nend " + std::to_string(record.end);
  text += "\nhash " + Hex(record.hash);
  text += "\nbefore " + std::to_string(record.window) + " " + Hex(record.before);
  text += "\nlf " + std::to_string(record.lfEnd) + " " + Hex(record.lfHash);
  text += "\nlines";
  // With no hashes the line is a bare "lines" with no blank, the case the reader's line == key
  // branch accepts.
  for (const uint64_t line : record.lastLines) text += " " + Hex(line);
  text += "\nheld " + EncodeIds(record.held);
  text += "\nids " + EncodeIds(record.ids);
  text += "\nwritten " + Escaped(record.written, false);
  text += '\n';
  // A cut or changed record fails this check and counts as damaged.
  return text + "check " + Hex(ContentHash(text)) + "\n";
}

// Flushes the folder, so that a rename in it is on the disk.
int SyncFolder(const std::string& folder) {
  // O_DIRECTORY makes the open fail when folder is not a directory; the failure is returned as
  // errno.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

}  // namespace

std::string ExportRecordFile(const std::string& job) {
  // Example: job "a/b" gives "a%2Fb.pending", so no job name can reach outside the exports folder.
  return ExecutableDir() + "/exports/" + Escaped(job, true) + ".pending";
}

TRecordRead ReadExportRecord(const std::string& path, TExportRecord& record, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Only a missing record counts as None; one that exists but cannot be opened is Damaged, so it
    // is never taken for "no record".
    if (!std::filesystem::exists(path)) return TRecordRead::None;
    why = "it cannot be read";
    return TRecordRead::Damaged;
  }
  std::ostringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  why = "it is cut or changed";
  const size_t checkAt = text.rfind("check ");
  // rfind takes the last "check " line, and a text that does not end with an LF counts as cut.
  if (checkAt == std::string::npos || text.empty() || text.back() != '\n') return TRecordRead::Damaged;
  uint64_t check = 0;
  // The digits lie between "check " and the final LF; they must equal the hash of every byte
  // before "check ", the same text that RecordText hashed.
  if (!Number(std::string_view(text).substr(checkAt + 6, text.size() - checkAt - 7), check, 16) ||
      check != ContentHash(std::string_view(text).substr(0, checkAt))) {
    return TRecordRead::Damaged;
  }
  // The lines in their order, each a key, a blank and its value.
  std::vector<std::string_view> values;
  const char* const keys[] = {"job", "file", "mode", "start", "end", "hash", "before", "lf", "lines", "held", "ids", "written"};
  std::string_view rest = std::string_view(text).substr(0, checkAt);
  const size_t first = rest.find('\n');
  if (rest.substr(0, first) != Magic) return TRecordRead::Damaged;
  rest.remove_prefix(first + 1);
  // Each key must come in exactly this order, one line each; a missing, extra or reordered line
  // makes the record Damaged.
  for (const char* key : keys) {
    const size_t eol = rest.find('\n');
    const std::string_view line = rest.substr(0, eol);
    const std::string prefix = std::string(key) + " ";
    // A list's line without a value has no blank.
    if (line == key) {
      values.push_back({});
    } else {
      if (eol == std::string_view::npos || line.substr(0, prefix.size()) != prefix) return TRecordRead::Damaged;
      values.push_back(line.substr(prefix.size()));
    }
    rest.remove_prefix(eol + 1);
  }
  TExportRecord read;
  const std::string_view mode = values[2];
  if (mode == "append") {
    read.mode = TExportMode::Append;
  } else if (mode == "create") {
    read.mode = TExportMode::Create;
  } else if (mode == "replace") {
    read.mode = TExportMode::Replace;
  } else {
    return TRecordRead::Damaged;
  }
  // Nothing may follow the "written" line before the check, and end may not be below start.
  if (!rest.empty() || !Unescaped(values[0], read.job) || !Unescaped(values[1], read.file) ||
      !Number(values[3], read.start) || !Number(values[4], read.end) || read.end < read.start ||
      !Number(values[5], read.hash, 16) || !Pair(values[6], read.window, read.before) ||
      !Pair(values[7], read.lfEnd, read.lfHash) || !Hashes(values[8], read.lastLines) ||
      !DecodeIds(values[9], read.held) || !DecodeIds(values[10], read.ids) || !Unescaped(values[11], read.written)) {
    return TRecordRead::Damaged;
  }
  // record changes only on Read; on None or Damaged the caller's record is left as it was.
  record = std::move(read);
  why.clear();
  return TRecordRead::Read;
}

void WriteExportRecord(const std::string& path, const TExportRecord& record) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  std::error_code ec;  // a folder that cannot be made fails the write below
  std::filesystem::create_directories(folder, ec);
  const TReplaceResult written = ReplaceFileContents(path, path + ".tmp", RecordText(record));
  // The folder is flushed only after the file's replacement has succeeded; an errno from either
  // step becomes the exception's text.
  const int error = written ? SyncFolder(folder) : written.error;
  if (error != 0) throw std::runtime_error("Cannot write the export record \"" + path + "\". " + std::strerror(error));
}

int RemoveExportRecord(const std::string& path) noexcept {
  // ENOENT counts as success, so removing a record twice does no harm.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
  return 0;
}

uint64_t ContentHash(std::string_view data) {
  // Eight bytes a step: a TOA5 file of a million values is hashed in a few
  // milliseconds. Not for adversaries, only to tell a write from another.
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ data.size();
  // The seed takes in the size, so inputs that differ only by trailing zero bytes still hash apart
  // despite the zero padding below.
  size_t i = 0;
  for (; i + 8 <= data.size(); i += 8) {
    uint64_t word;
    // memcpy avoids an unaligned read; the word is in host byte order, so hash values depend on
    // it.
    std::memcpy(&word, data.data() + i, 8);
    h = (h ^ word) * 0xFF51AFD7ED558CCDULL;
    h ^= h >> 32;
  }
  uint64_t word = 0;
  // A tail of 1 to 7 bytes is zero-padded. When the size is a multiple of 8 the word stays 0, and
  // the final mixing step still runs.
  if (i < data.size()) std::memcpy(&word, data.data() + i, data.size() - i);
  h = (h ^ word) * 0xC4CEB9FE1A85EC53ULL;
  return h ^ (h >> 29);
}

std::string WithLFEnds(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Example: "a\r\nb\r" becomes "a\nb\r"; only a CR directly before an LF is dropped.
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') result += text[i];
  }
  return result;
}

std::string_view LineBefore(std::string_view text, size_t end) {
  // Example: for text "ab\ncd\n" and end 6, the search from offset 4 finds the LF at 2 and returns
  // "cd\n". For end 3 it finds none and returns "ab\n".
  const size_t from = end < 2 ? 0 : text.rfind('\n', end - 2);
  const size_t begin = end < 2 || from == std::string_view::npos ? 0 : from + 1;
  return text.substr(begin, end - begin);
}

std::string EncodeIds(const std::vector<int64_t>& sorted) {
  std::string text;
  // Example: 1 2 3 5 7 9 10 gives "1:3 5:9:2 10".
  for (size_t i = 0; i < sorted.size();) {
    size_t end = i + 1;
    if (end < sorted.size()) {
      const int64_t step = sorted[end] - sorted[i];
      while (end < sorted.size() && sorted[end] - sorted[end - 1] == step) ++end;
      // Runs shorter than three, or with a step not above zero, are written id by id.
      if (end - i < 3 || step <= 0) end = i + 1;
    }
    if (!text.empty()) text += ' ';
    text += std::to_string(sorted[i]);
    if (end - i >= 3) {
      const int64_t step = sorted[i + 1] - sorted[i];
      text += ':' + std::to_string(sorted[end - 1]);
      if (step != 1) text += ':' + std::to_string(step);
    }
    i = end;
  }
  return text;
}

bool DecodeIds(std::string_view text, std::vector<int64_t>& ids) {
  ids.clear();
  while (!text.empty()) {
    const size_t blank = text.find(' ');
    const std::string_view token = text.substr(0, blank);
    text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    const size_t colon = token.find(':');
    int64_t first = 0, last = 0, step = 1;
    if (!Number(token.substr(0, colon), first)) return false;
    last = first;
    if (colon != std::string_view::npos) {
      const std::string_view range = token.substr(colon + 1);
      const size_t second = range.find(':');
      if (!Number(range.substr(0, second), last) || last < first) return false;
      if (second != std::string_view::npos && (!Number(range.substr(second + 1), step) || step <= 0)) return false;
      // The range must land exactly on last, so "1:4:2" is rejected and the loop below stops at
      // last.
      if ((last - first) % step != 0) return false;
    }
    // Each token must start above the previous id, so the decoded ids rise strictly; duplicates or
    // unsorted text give false.
    if (!ids.empty() && first <= ids.back()) return false;
    for (int64_t id = first;; id += step) {
      ids.push_back(id);
      if (id >= last) break;
    }
  }
  return true;
}

}  // namespace lumbro
