// Version of the running program.
#pragma once

#include <string>

namespace lumbro {

// "major.minor.release" of the build's version; the build number is not shown.
std::string GetVersion();
std::string FormatVersion(unsigned major, unsigned minor, unsigned release, unsigned build);

}  // namespace lumbro
