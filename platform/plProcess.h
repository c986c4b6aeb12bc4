// The running processes, read from /proc. See docs/design.md for what a
// process's image name is matched against and how its image path is found.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumbro {

struct TProcessEntry {
  pid_t Pid = 0;
  std::string Name;         // /proc/<pid>/comm (at most 15 bytes)
  std::string ExePath;      // target of /proc/<pid>/exe; "" when not readable
  std::string CommandName;  // the first word of /proc/<pid>/cmdline
};

// All processes, in ascending id order.
std::vector<TProcessEntry> ProcessSnapshot();

// The file-name part of a path with "/" or "\" separators.
std::string ImageFileName(const std::string& path);

// True when the process's name, executable or command name, whole or its
// file-name part, equals imageName without regard to case.
bool ProcessMatchesImage(const TProcessEntry& process, const std::string& imageName);

// The path of the program image the process runs: the executable, or, for a
// program run by a loader or compatibility layer (its command name names
// another file than the executable), that program's file. 0 and the path, or
// the errno value when the process cannot be looked at.
int ProcessImagePath(pid_t pid, std::string& path);

}  // namespace lumbro
