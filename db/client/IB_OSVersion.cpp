// The operating-system version record.
#include "db/client/IB_OSVersion.h"

#include <sys/utsname.h>

#include <cstdlib>

namespace lumbro {

// When uname() fails, the record keeps its defaults: empty texts and zero version numbers.
TOSVersionInfo ReadOSVersionInfo() {
  TOSVersionInfo info;
  utsname u{};
  if (::uname(&u) != 0) return info;
  info.szSysName = u.sysname;
  info.szRelease = u.release;
  info.szVersion = u.version;
  info.szMachine = u.machine;
  // Reads up to three dot-separated numbers from the start of the release: "6.1.0-18-amd64" gives
  // 6, 1 and 0. A part that doesn't start with a digit, or a number not followed by '.', ends the
  // loop, and later parts stay zero.
  uint32_t* parts[3] = {&info.dwMajorVersion, &info.dwMinorVersion, &info.dwBuildNumber};
  const char* p = u.release;
  for (uint32_t* part : parts) {
    if (*p < '0' || *p > '9') break;
    char* end = nullptr;
    *part = static_cast<uint32_t>(std::strtoul(p, &end, 10));
    p = end;
    if (*p != '.') break;
    ++p;
  }
  return info;
}

}  // namespace lumbro
