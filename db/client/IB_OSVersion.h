// The operating-system version record, read from uname() when the layer
// starts (see IB_SharedState.h for the start order).
#pragma once

#include <cstdint>
#include <string>

namespace lumbro {

// The operating-system version, filled from uname() when the layer starts.
struct TOSVersionInfo {
  uint32_t dwMajorVersion = 0;
  uint32_t dwMinorVersion = 0;
  uint32_t dwBuildNumber = 0;  // the third number of the release, if any
  std::string szSysName;       // "Linux"
  std::string szRelease;       // "6.1.0-18-amd64"
  std::string szVersion;       // the kernel's build text
  std::string szMachine;       // "x86_64"
};
const TOSVersionInfo& OSVersionInfo();
// Fills a record from uname() (what the layer does at start-up).
TOSVersionInfo ReadOSVersionInfo();
// Whether the platform has the current system's integer handling. Every
// system this program runs on does.
inline bool Is_Win2Kplus() { return true; }

}  // namespace lumbro
