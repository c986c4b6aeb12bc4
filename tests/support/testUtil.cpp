/*
 * Reads a whole file in binary mode; a file that cannot be opened yields an empty string.
 */
#include "tests/support/testUtil.h"

#include <fstream>
#include <sstream>

namespace lumbro::test {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace lumbro::test
