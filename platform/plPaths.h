// The running executable's path, from /proc/self/exe as it was at the first
// call (the path the program was started from). Tests may point it
// elsewhere so that files "beside the executable" land in a folder of theirs.
#pragma once

#include <string>

namespace lumbro {

std::string ExecutablePath();
std::string ExecutableDir();   // without a trailing "/"
// Path of the executable with its extension replaced by ext (".ini", ".log").
std::string ExecutableSibling(const std::string& ext);
void OverrideExecutablePath(const std::string& path);  // "" restores /proc/self/exe

// True when path names a regular file (links followed).
bool FileExists(const std::string& path);

// The user's home folder: $HOME when it is absolute, else the account's
// (services and cron jobs may run without $HOME); "" when there is none.
std::string HomeFolder();

}  // namespace lumbro
