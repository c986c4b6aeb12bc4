#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/prctl.h>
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
    // Dies with the test process, should that end before it kills this one.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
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

// Without a runtime folder the lock lives in a folder of the user's own
// under the home folder, never in a shared one such as /tmp, where another
// user could make the file first.
TEST(SingleInstance, WithoutARuntimeFolderTheLockIsTheUsersOwn) {
  test::TempDir home;
  test::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", nullptr);
  test::ScopedEnv homeDir("HOME", home.path().c_str());
  const auto folder = home.path() / ".cache" / "lumbro";
  {
    TSingleInstance lock("LumbroTest");
    ASSERT_TRUE(lock.Acquired());
    EXPECT_EQ(lock.LockPath(), (folder / "LumbroTest.lock").string());
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(TSingleInstance("LumbroTest").Acquired());
  }
  // A folder that others may write to is not the user's own.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  EXPECT_FALSE(TSingleInstance("LumbroTest").Acquired());
}

// One user's lock (or the file it leaves behind) must not stop another
// user's start.
TEST(SingleInstance, UsersWithoutARuntimeFolderDoNotBlockEachOther) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  test::TempDir myHome;
  test::TempDir otherHome;
  ASSERT_EQ(::chown(otherHome.path().c_str(), 65534, 65534), 0);
  test::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", nullptr);
  test::ScopedEnv homeDir("HOME", myHome.path().c_str());
  const std::string name = "LumbroTest" + std::to_string(getpid());
  TSingleInstance mine(name);
  ASSERT_TRUE(mine.Acquired());
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    ::setenv("HOME", otherHome.path().c_str(), 1);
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
