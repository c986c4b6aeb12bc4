// Folders, the environment, the search path and the module's own file.
#include "db/client/IB_Paths.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "rtl/rtlText.h"

namespace lumbro {

std::string AppendPathDelim(const std::string& path) {
  // An empty path stays empty rather than becoming "/".
  if (path.empty() || path.back() == '/') return path;
  return path + '/';
}

std::string GetEnvVariable(const std::string& name) {
  // An empty name returns empty without calling getenv; an unset variable and an empty value both
  // give an empty string.
  const char* v = name.empty() ? nullptr : std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

bool SetEnvVariable(const std::string& name, const std::string& value) {
  // setenv cannot take a name holding '='; an existing value is overwritten.
  if (name.empty() || name.find('=') != std::string::npos) return false;
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

// Rebuilds PATH with aPath at the 0-based index aPos and every other copy removed. If the first
// copy sat before aPos, aPos moves back one: "a:b:c" with "a" at 2 gives "b:a:c". aPos is then
// clamped to the list.
void AmendSystemSearchPath(const std::string& aPath, int aPos) {
  std::vector<std::string> items;
  const std::string path = GetEnvVariable("PATH");
  if (!path.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = path.find(':', start);
      std::string item = Trim(std::string_view(path).substr(start, end == std::string::npos ? std::string::npos : end - start));
      // A blank entry would read as the current folder: a library planted
      // there must not be found.
      if (!item.empty()) items.push_back(std::move(item));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  bool first = true;
  for (std::size_t i = 0; i < items.size();) {
    if (items[i] == aPath) {
      if (first && static_cast<int>(i) < aPos) --aPos;
      first = false;
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  if (aPos < 1) aPos = 0;
  if (aPos > static_cast<int>(items.size())) aPos = static_cast<int>(items.size());
  items.insert(items.begin() + aPos, aPath);
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) joined += ':';
    joined += items[i];
  }
  SetEnvVariable("PATH", joined);
}

std::string GetCurrent_DLL_EXE_Name() {
  Dl_info info{};
  // dladdr on this module's own function names the shared object or program holding this code;
  // only an absolute path is accepted.
  if (::dladdr(reinterpret_cast<void*>(&GetCurrent_DLL_EXE_Name), &info) != 0 && info.dli_fname &&
      info.dli_fname[0] == '/') {
    return info.dli_fname;
  }
  // Linked into the program itself: dladdr may give the bare name.
  char buf[4096];
  // readlink writes no terminator, so its byte count sets the length; failure gives an empty
  // string.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace lumbro
