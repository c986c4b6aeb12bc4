#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/plInstance.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstGoes) {
  test::TempDir dir;
  test::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", dir.path().c_str());
  {
    TSingleInstance first("LumbroTest");
    ASSERT_TRUE(first.Acquired());
    TSingleInstance second("LumbroTest");
    EXPECT_FALSE(second.Acquired());
    first.Release();
    TSingleInstance third("LumbroTest");
    EXPECT_TRUE(third.Acquired());
  }
}

TEST(SingleInstance, LockIsReleasedWhenTheHolderDies) {
  test::TempDir dir;
  test::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", dir.path().c_str());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    TSingleInstance held("LumbroTest");
    const char c = held.Acquired() ? '1' : '0';
    (void)!write(ready[1], &c, 1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  EXPECT_FALSE(TSingleInstance("LumbroTest").Acquired());
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(TSingleInstance("LumbroTest").Acquired());
  close(ready[0]);
  close(ready[1]);
}

TEST(SingleInstance, ALinkInPlaceOfTheLockFileIsNotFollowed) {
  test::TempDir dir;
  test::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", dir.path().c_str());
  const auto target = dir.path() / "elsewhere";
  std::filesystem::create_symlink(target, dir.path() / "LumbroTest.lock");
  EXPECT_FALSE(TSingleInstance("LumbroTest").Acquired());
  EXPECT_FALSE(std::filesystem::exists(target));
}

// Without a runtime folder the locks live in /tmp; one user's lock (or the
// file it leaves behind) must not stop another user's start.
TEST(SingleInstance, UsersWithoutARuntimeFolderDoNotBlockEachOther) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  test::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", nullptr);
  const std::string name = "LumbroTest" + std::to_string(getpid());
  TSingleInstance mine(name);
  ASSERT_TRUE(mine.Acquired());
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    TSingleInstance other(name);
    const bool acquired = other.Acquired();
    const std::string path = other.LockPath();
    other.Release();
    ::unlink(path.c_str());
    _exit(acquired ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(TSingleInstance(name).Acquired());
  const std::string path = mine.LockPath();
  mine.Release();
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace lumbro
