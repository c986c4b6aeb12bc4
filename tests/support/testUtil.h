// Small helpers the test folders share.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace lumbro::test {

// The whole file as bytes ("" when it cannot be read).
std::string ReadFile(const std::filesystem::path& path);

// Runs f and returns the message it raised ("" when nothing was raised).
template <typename F>
std::string RaisedBy(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace lumbro::test
