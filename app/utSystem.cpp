// Version of the running program, and the running processes.
#include "app/utSystem.h"

#include "platform/plProcess.h"

namespace lumbro {

std::string FormatVersion(unsigned major, unsigned minor, unsigned release, unsigned /*build*/) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release);
}

std::string GetVersion() {
  return FormatVersion(LUMBRO_VERSION_MAJOR, LUMBRO_VERSION_MINOR, LUMBRO_VERSION_PATCH, LUMBRO_VERSION_TWEAK);
}

bool processExists(const std::string& exeFileName) {
  for (const TProcessEntry& p : ProcessSnapshot()) {
    if (ProcessMatchesImage(p, exeFileName)) return true;
  }
  return false;
}

uint32_t getProcessId(const std::string& exeFileName) {
  // The same match as processExists, so that a process found there has an id.
  for (const TProcessEntry& p : ProcessSnapshot()) {
    if (ProcessMatchesImage(p, exeFileName)) return static_cast<uint32_t>(p.Pid);
  }
  return 0;
}

int GetProcessFileName(uint32_t processId, std::string& fileName) {
  std::string path;
  const int err = ProcessImagePath(static_cast<pid_t>(processId), path);
  if (err == 0) fileName = path;
  return err;
}

}  // namespace lumbro
