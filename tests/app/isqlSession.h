// An isql-fb session left open on a database while a test goes on: the
// test sends it statements one at a time and reads its answers.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/testProcess.h"
#include "tests/support/testUtil.h"

namespace lumbro::test {

class IsqlSession {
 public:
  // command: a shell command that starts isql-fb attached to the database
  // and reading its standard input; output: where its answers go.
  IsqlSession(const std::string& command, const std::filesystem::path& output) : output_(output) {
    pipe_ = ::popen((command + " >'" + output.string() + "' 2>&1").c_str(), "w");
  }
  ~IsqlSession() { Quit(); }
  IsqlSession(const IsqlSession&) = delete;
  IsqlSession& operator=(const IsqlSession&) = delete;

  // The value of a one-row SQL expression, read through the session ("" when
  // no answer came: the session is not attached, or it ended).
  std::string Ask(const std::string& expression) {
    if (!pipe_) return "";
    const std::string marker = "answer" + std::to_string(++asked_) + "=";
    std::fputs(("SELECT '" + marker + "' || (" + expression + ") FROM rdb$database;\n").c_str(), pipe_);
    std::fflush(pipe_);
    std::string value;
    WaitUntil([&] {
      const std::string out = ReadFile(output_);
      const size_t at = out.find(marker);
      if (at == std::string::npos) return false;
      const size_t end = out.find_first_of(" \r\n", at);
      if (end == std::string::npos) return false;
      value = out.substr(at + marker.size(), end - at - marker.size());
      return true;
    });
    return value;
  }

  // Ends the transaction the session reads in: a later Ask sees what was
  // committed meanwhile.
  void Commit() {
    if (!pipe_) return;
    std::fputs("COMMIT;\n", pipe_);
    std::fflush(pipe_);
  }

  // Ends the session; idempotent.
  void Quit() {
    if (!pipe_) return;
    std::fputs("QUIT;\n", pipe_);
    ::pclose(pipe_);
    pipe_ = nullptr;
  }

  std::string Output() const { return ReadFile(output_); }

 private:
  std::filesystem::path output_;
  FILE* pipe_ = nullptr;
  int asked_ = 0;
};

}  // namespace lumbro::test
