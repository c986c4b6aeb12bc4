// Paths and the environment: a folder with its delimiter, environment
// variables, the process's search path and the file of the module that
// holds the layer.
#pragma once

#include <string>

namespace lumbro {

// Path with a trailing "/" (an empty path stays empty).
std::string AppendPathDelim(const std::string& path);

std::string GetEnvVariable(const std::string& name);
// False when the name is empty or holds "=".
bool SetEnvVariable(const std::string& name, const std::string& value);

// Puts aPath into the process's PATH at list position aPos (0-based; below 1
// means the front). PATH is split at ":" into trimmed items; every item equal
// to aPath is removed (the first removal before aPos moves aPos down by one);
// aPath is inserted and the list is written back joined with ":".
void AmendSystemSearchPath(const std::string& aPath, int aPos);

// File name of the module that holds this code (the program, or the shared
// object it was linked into).
std::string GetCurrent_DLL_EXE_Name();

}  // namespace lumbro
