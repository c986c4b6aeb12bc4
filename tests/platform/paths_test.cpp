#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/plPaths.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

namespace fs = std::filesystem;

TEST(Paths, SiblingsReplaceTheExtension) {
  const struct {
    const char* exe;
    const char* ext;
    const char* expected;
  } cases[] = {
      {"/opt/lumbro/lumbro", ".ini", "/opt/lumbro/lumbro.ini"},
      {"/opt/lumbro/lumbro.exe", ".log", "/opt/lumbro/lumbro.log"},
      {"/opt/lumbro.d/lumbro", ".ini", "/opt/lumbro.d/lumbro.ini"},
  };
  for (const auto& c : cases) {
    OverrideExecutablePath(c.exe);
    EXPECT_EQ(ExecutableSibling(c.ext), c.expected) << c.exe;
  }
  OverrideExecutablePath("/opt/lumbro/lumbro");
  EXPECT_EQ(ExecutableDir(), "/opt/lumbro");
  OverrideExecutablePath("");
  EXPECT_EQ(ExecutablePath(), fs::canonical("/proc/self/exe").string());
}

// A new build installed over the running program must not move its settings
// and logs: the path stays the one the program was started from. The test
// runs a copy of this binary that removes its own file.
TEST(Paths, StayWhenTheRunningFileIsReplaced) {
  if (const char* out = std::getenv("LUMBRO_PATHS_CHILD_OUT")) {
    const std::string before = ExecutablePath();
    ::unlink(before.c_str());
    std::ofstream(before) << "new build";
    std::ofstream(out) << (ExecutablePath() == before ? "same" : "moved:" + ExecutablePath());
    return;
  }
  test::TempDir dir;
  const fs::path copy = dir.path() / "platform_copy";
  fs::copy_file(fs::canonical("/proc/self/exe"), copy);
  const fs::path out = dir.path() / "out";
  const pid_t child = fork();
  if (child == 0) {
    setenv("LUMBRO_PATHS_CHILD_OUT", out.c_str(), 1);
    execl(copy.c_str(), copy.c_str(), "--gtest_filter=Paths.StayWhenTheRunningFileIsReplaced",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(out);
  std::string result;
  std::getline(in, result);
  EXPECT_EQ(result, "same");
}

}  // namespace
}  // namespace lumbro
