#include "utSystem.h"

namespace lumbro {

std::string FormatVersion(unsigned major, unsigned minor, unsigned release, unsigned /*build*/) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release);
}

std::string GetVersion() {
  return FormatVersion(LUMBRO_VERSION_MAJOR, LUMBRO_VERSION_MINOR, LUMBRO_VERSION_PATCH, LUMBRO_VERSION_TWEAK);
}

}  // namespace lumbro
