// The running processes, read from /proc.
#include "platform/plProcess.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/plPaths.h"
#include "rtl/rtlText.h"

namespace lumbro {

namespace {

// For pid 42 and "exe" this gives "/proc/42/exe".
std::string ProcFile(pid_t pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

// False when the file cannot be read, also when the process ends while it
// is read (the read then fails with ESRCH, which the stream raises).
bool ReadWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  try {
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    out.clear();
    return false;
  }
  return !in.bad();
}

// Returns 0 or readlink's errno; on failure out is left as it was, so ProcessSnapshot keeps an
// empty ExePath for a process whose link cannot be read.
int ReadLink(const std::string& path, std::string& out) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  if (n < 0) return errno;
  out.assign(buf, static_cast<size_t>(n));
  return 0;
}

// Splits at each NUL, and a trailing NUL gives no empty last part: "a\0b\0" gives {"a","b"}, while
// "a\0\0b" gives {"a","","b"}. Empty data gives no parts.
std::vector<std::string> SplitNul(const std::string& data) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    parts.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// argv[0] as the process set it; "" when cmdline is empty or cannot be read.
std::string FirstWord(pid_t pid) {
  std::string data;
  if (!ReadWhole(ProcFile(pid, "cmdline"), data)) return {};
  const auto parts = SplitNul(data);
  return parts.empty() ? std::string() : parts[0];
}

// When the path cannot be resolved it is returned unchanged.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

// A file mapped into the process whose file-name part is name.
std::string MappedFile(pid_t pid, const std::string& name) {
  // A maps line carries a file path from its first "/" onward; anonymous mappings have none and
  // are skipped. The first line whose file part matches and that names an existing regular file
  // wins.
  std::ifstream in(ProcFile(pid, "maps"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    if (SameText(ImageFileName(path), name) && FileExists(path)) return path;
  }
  return {};
}

// A Windows path "X:\dir\file.exe" of a Wine process, through the drive
// links in its prefix ($WINEPREFIX of the process, else $HOME/.wine).
std::string WindowsPathToFile(pid_t pid, const std::string& winPath) {
  // Only drive-letter paths are taken: "C:\x.exe" passes, while "\\server\x" or "C:x" give "".
  if (winPath.size() < 3 || !std::isalpha(static_cast<unsigned char>(winPath[0])) || winPath[1] != ':' ||
      winPath[2] != '\\') {
    return {};
  }
  std::string environ;
  ReadWhole(ProcFile(pid, "environ"), environ);
  std::string prefix, home;
  for (const auto& entry : SplitNul(environ)) {
    // rfind at position 0 is a prefix test; 11 and 5 are the lengths of the two prefixes.
    if (entry.rfind("WINEPREFIX=", 0) == 0) prefix = entry.substr(11);
    if (entry.rfind("HOME=", 0) == 0) home = entry.substr(5);
  }
  if (prefix.empty() && !home.empty()) prefix = home + "/.wine";
  if (prefix.empty()) return {};
  // With prefix "/home/u/.wine", "C:\Games\a.exe" becomes
  // "/home/u/.wine/dosdevices/c:/Games/a.exe", and RealPath resolves it through the drive link.
  std::string rest = winPath.substr(2);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  const std::string drive(1, static_cast<char>(std::tolower(static_cast<unsigned char>(winPath[0]))));
  const std::string path = prefix + "/dosdevices/" + drive + ":" + rest;
  return FileExists(path) ? RealPath(path) : std::string();
}

}  // namespace

std::string ImageFileName(const std::string& path) {
  // Both separators count: "C:\a\b.exe" gives "b.exe", "/usr/bin/x" gives "x", and "x" stays "x".
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::vector<TProcessEntry> ProcessSnapshot() {
  std::vector<TProcessEntry> list;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return list;
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Only positive all-digit names are processes; "self" and other entries fail the end check.
    if (end == e->d_name || *end != '\0' || pid <= 0) continue;
    TProcessEntry p;
    p.Pid = static_cast<pid_t>(pid);
    // A process that ended between readdir and this read is dropped.
    if (!ReadWhole(ProcFile(p.Pid, "comm"), p.Name)) continue;  // gone meanwhile
    // comm ends in a newline, which is stripped.
    if (!p.Name.empty() && p.Name.back() == '\n') p.Name.pop_back();
    ReadLink(ProcFile(p.Pid, "exe"), p.ExePath);
    p.CommandName = FirstWord(p.Pid);
    list.push_back(std::move(p));
  }
  ::closedir(dir);
  // readdir returns entries in no set order, hence the sort.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.Pid < b.Pid; });
  return list;
}

bool ProcessMatchesImage(const TProcessEntry& p, const std::string& imageName) {
  if (imageName.empty()) return false;
  // Each field counts whole or by its file part, so ExePath "/usr/bin/Foo" matches "foo".
  for (const std::string* s : {&p.Name, &p.ExePath, &p.CommandName}) {
    if (s->empty()) continue;
    if (SameText(*s, imageName) || SameText(ImageFileName(*s), imageName)) return true;
  }
  return false;
}

int ProcessImagePath(pid_t pid, std::string& path) {
  if (pid <= 0) return ESRCH;
  std::string exe;
  if (const int err = ReadLink(ProcFile(pid, "exe"), exe); err != 0) return err;
  const std::string command = FirstWord(pid);
  const std::string name = ImageFileName(command);
  // When argv[0]'s file part names the executable itself, the exe link is the answer. Otherwise
  // the named program is looked for, first as a file mapped into the process, then as a Wine drive
  // path, then as an absolute path on disk.
  if (!name.empty() && !SameText(name, ImageFileName(exe))) {
    std::string image = MappedFile(pid, name);
    if (image.empty()) image = WindowsPathToFile(pid, command);
    // command is not empty here, since its file part is not.
    if (image.empty() && command[0] == '/' && FileExists(command)) image = command;
    if (!image.empty()) {
      path = image;
      return 0;
    }
  }
  // Without another file found, the executable is returned, so once the exe link is readable the
  // result is 0.
  path = exe;
  return 0;
}

}  // namespace lumbro
