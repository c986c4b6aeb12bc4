// Stop requests: the flag, the descriptor a wait polls, and forgetting them.
#include "platform/plStop.h"

#include <poll.h>

#include <gtest/gtest.h>

namespace lumbro {
namespace {

bool FdReadable() {
  pollfd fd{StopEventFd(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN) != 0;
}

// A forgotten request leaves nothing readable behind: a wait that polls the
// descriptor would otherwise wake at once, again and again.
TEST(Stop, ARequestIsSeenByTheFlagAndTheDescriptorUntilForgotten) {
  ASSERT_FALSE(StopRequested());
  EXPECT_FALSE(FdReadable());
  EXPECT_NO_THROW(CheckStop());
  RequestStop();
  RequestStop();
  EXPECT_TRUE(StopRequested());
  EXPECT_TRUE(FdReadable());
  EXPECT_THROW(CheckStop(), EStopRequested);
  ClearStopRequest();
  EXPECT_FALSE(StopRequested());
  EXPECT_FALSE(FdReadable());
}

}  // namespace
}  // namespace lumbro
