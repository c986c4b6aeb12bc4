// The real program: first cycle after start, and the single-instance guard.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/testProcess.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace {

using lumbro::test::ReadFile;
using lumbro::test::WaitUntil;

namespace fs = std::filesystem;

// Starts exe with its standard error going to errFile.
pid_t Start(const fs::path& exe, const fs::path& runtimeDir, const fs::path& errFile) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    FILE* err = std::freopen(errFile.c_str(), "w", stderr);
    (void)err;
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

TEST(Program, RunsItsFirstCycleAndRefusesASecondInstance) {
  lumbro::test::TempDir dir;
  const fs::path exe = dir.path() / "lumbro";
  fs::copy_file(LUMBRO_EXE, exe);
  std::ofstream(dir.path() / "lumbro.ini") << "[Jobs]\n";

  const pid_t first = Start(exe, dir.path(), dir.path() / "first.err");
  ASSERT_GT(first, 0);
  const bool cycled = WaitUntil(
      [&] {
        const std::string memo = ReadFile(dir.path() / "lumbro.log");
        return memo.size() >= 7 && memo.substr(memo.size() - 7) == "DONE!\r\n";
      },
      30);
  EXPECT_TRUE(cycled);

  std::string daily;
  for (const auto& e : fs::directory_iterator(dir.path() / "log")) daily += ReadFile(e.path());
  EXPECT_NE(daily.find(":   ***** LUMBRO START *****\r\n"), std::string::npos);
  EXPECT_NE(daily.find(": Starting Loop 1\r\n"), std::string::npos);

  const pid_t second = Start(exe, dir.path(), dir.path() / "second.err");
  int status = 0;
  const bool ended = WaitUntil([&] { return waitpid(second, &status, WNOHANG) == second; }, 30);
  EXPECT_TRUE(ended);
  if (!ended) kill(second, SIGKILL);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(ReadFile(dir.path() / "second.err").find("Lumbro is already running!"), std::string::npos);

  kill(first, SIGTERM);
  waitpid(first, nullptr, 0);
}

}  // namespace
