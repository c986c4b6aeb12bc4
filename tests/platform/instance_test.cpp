#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "plInstance.h"
#include "testServices.h"

namespace lumbro {
namespace {

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstGoes) {
  test::TempDir dir;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  {
    TSingleInstance first("LumbroTest");
    ASSERT_TRUE(first.Acquired());
    TSingleInstance second("LumbroTest");
    EXPECT_FALSE(second.Acquired());
    first.Release();
    TSingleInstance third("LumbroTest");
    EXPECT_TRUE(third.Acquired());
  }
  unsetenv("XDG_RUNTIME_DIR");
}

TEST(SingleInstance, LockIsReleasedWhenTheHolderDies) {
  test::TempDir dir;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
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
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace lumbro
