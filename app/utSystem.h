// Version of the running program, and the running processes.
#pragma once

#include <cstdint>
#include <string>

namespace lumbro {

// "major.minor.release" of the build's version; the build number is not shown.
std::string GetVersion();
std::string FormatVersion(unsigned major, unsigned minor, unsigned release, unsigned build);

// Running processes by image name, without regard to case (see
// platform/plProcess.h for what is matched).
bool processExists(const std::string& exeFileName);
// Id of the first matching process, 0 when none.
uint32_t getProcessId(const std::string& exeFileName);
// 0 and the full path of the process's program image, or the system's error
// code with fileName left unchanged.
int GetProcessFileName(uint32_t processId, std::string& fileName);

}  // namespace lumbro
