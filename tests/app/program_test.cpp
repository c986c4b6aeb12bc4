// The real program: first cycle after start, and the single-instance guard.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testProcess.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace {

using lumbro::test::ChildProcess;
using lumbro::test::ReadFile;
using lumbro::test::WaitUntil;

namespace fs = std::filesystem;

// Starts exe with its standard error going to errFile.
std::unique_ptr<ChildProcess> Start(const fs::path& exe, const fs::path& runtimeDir, const fs::path& errFile) {
  return std::make_unique<ChildProcess>(
      exe.string(), std::vector<std::string>{exe.string()},
      std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtimeDir.string(), "QT_QPA_PLATFORM=offscreen"},
      ChildProcess::Options{errFile.string(), 0});
}

TEST(Program, RunsItsFirstCycleAndRefusesASecondInstance) {
  lumbro::test::TempDir dir;
  const fs::path exe = dir.path() / "lumbro";
  // The copy sits in the folder where lumbro.ini is written next, and the test reads lumbro.log
  // and the log folder from that same folder.
  fs::copy_file(LUMBRO_EXE, exe);
  // The Jobs section is empty, so the cycle has no job to run.
  std::ofstream(dir.path() / "lumbro.ini") << "[Jobs]\n";

  const auto first = Start(exe, dir.path(), dir.path() / "first.err");
  const bool cycled = WaitUntil(
      [&] {
        const std::string memo = ReadFile(dir.path() / "lumbro.log");
        // "DONE!\r\n" is 7 bytes; the size check keeps substr from starting before the text.
        return memo.size() >= 7 && memo.substr(memo.size() - 7) == "DONE!\r\n";
      },
      30);
  EXPECT_TRUE(cycled);

  std::string daily;
  // Every daily file is read, so a cycle that crosses midnight into a second file is still found.
  for (const auto& e : fs::directory_iterator(dir.path() / "log")) daily += ReadFile(e.path());
  EXPECT_NE(daily.find(":   ***** LUMBRO START *****\r\n"), std::string::npos);
  EXPECT_NE(daily.find(": Starting Loop 1\r\n"), std::string::npos);

  const auto second = Start(exe, dir.path(), dir.path() / "second.err");
  std::string how;
  second->EndsCleanly(30, how);
  // rfind at position 0 checks that how starts with "exit status", meaning the second instance
  // exited on its own rather than being stopped by a signal or outlasting the wait.
  EXPECT_EQ(how.rfind("exit status ", 0), 0u) << how;
  EXPECT_NE(ReadFile(dir.path() / "second.err").find("Lumbro is already running!"), std::string::npos);

  // The first instance must still end cleanly after SIGTERM within the 30-second wait.
  first->Signal(SIGTERM);
  EXPECT_TRUE(first->EndsCleanly(30, how)) << how;
}

}  // namespace
