// State rules and time-out arithmetic of transactions.
#include <gtest/gtest.h>

#include "db/connection/IB_TimeoutProps.h"
#include "db/connection/IB_TransactionTypes.h"

namespace lumbro {
namespace {

// Of the states tested, the seven in the loop are pending. tsLosePointPending and
// tsInactivePending are not, despite their names, and neither is tsActive.
TEST(TransactionStates, PendingSetLeavesOutTheLosePoint) {
  EXPECT_FALSE(IsPendingTransactionState(tsLosePointPending));
  EXPECT_FALSE(IsPendingTransactionState(tsActive));
  EXPECT_FALSE(IsPendingTransactionState(tsInactivePending));
  for (auto s : {tsSavePointPending, tsCommitRetainingPending, tsCommitPending, tsCommitRefreshPending,
                 tsRollbackRetainingPending, tsRollbackPending, tsRollbackRefreshPending}) {
    EXPECT_TRUE(IsPendingTransactionState(s)) << s;
  }
}

// Each row is one call of ResetTransactionStateFrom. It gives the state before, whether the
// transaction is started, whether work is pending, whether this is a logical end, and the state
// expected after.
TEST(TransactionStates, ResetTable) {
  struct Case {
    TIB_TransactionState from;
    bool started, pending, logicalEnd;
    TIB_TransactionState to;
  };
  const Case cases[] = {
      // Retaining ends keep a started transaction inactive.
      {tsSavePointPending, true, false, true, tsInactive},
      {tsLosePointPending, false, false, true, tsNone},
      {tsCommitRetainingPending, true, false, true, tsInactive},
      {tsRollbackRetainingPending, false, false, true, tsNone},
      // Hard ends go to none.
      {tsCommitPending, false, false, true, tsNone},
      {tsCommitRefreshPending, false, false, true, tsNone},
      {tsRollbackPending, false, false, true, tsNone},
      {tsRollbackRefreshPending, false, false, true, tsNone},
      {tsInactivePending, false, false, true, tsNone},
      // ... but a started one with nothing pending is inactive.
      {tsInactivePending, true, false, true, tsInactive},
      // Pending work makes none and inactive active-pending.
      {tsCommitPending, false, true, true, tsActivePending},
      {tsInactive, true, true, true, tsActivePending},
      {tsActive, true, true, true, tsActive},
      // Other states stay.
      {tsActive, true, false, true, tsActive},
      {tsActivePending, true, false, true, tsActivePending},
      // Not a logical end: none becomes inactive.
      {tsNone, false, false, false, tsInactive},
      {tsRollbackPending, false, false, false, tsInactive},
      {tsNone, false, false, true, tsNone},
  };
  // The failure message prints every input, since several rows share the same starting state.
  for (const Case& c : cases) {
    EXPECT_EQ(ResetTransactionStateFrom(c.from, c.started, c.pending, c.logicalEnd), c.to)
        << c.from << " started " << c.started << " pending " << c.pending << " logical end " << c.logicalEnd;
  }
}

// From none, inactive or active-pending the step also notifies, while an already active
// transaction is only set again. Pending ends ignore the call, and the lose-point and
// inactive-pending states refuse it.
TEST(TransactionStates, ActivateSteps) {
  EXPECT_EQ(ActivateStepFrom(tsNone), TIB_ActivateStep::SetActiveAndNotify);
  EXPECT_EQ(ActivateStepFrom(tsInactive), TIB_ActivateStep::SetActiveAndNotify);
  EXPECT_EQ(ActivateStepFrom(tsActivePending), TIB_ActivateStep::SetActiveAndNotify);
  EXPECT_EQ(ActivateStepFrom(tsActive), TIB_ActivateStep::SetActive);
  EXPECT_EQ(ActivateStepFrom(tsCommitPending), TIB_ActivateStep::Nothing);
  EXPECT_EQ(ActivateStepFrom(tsSavePointPending), TIB_ActivateStep::Nothing);
  EXPECT_EQ(ActivateStepFrom(tsLosePointPending), TIB_ActivateStep::Invalid);
  EXPECT_EQ(ActivateStepFrom(tsInactivePending), TIB_ActivateStep::Invalid);
}

// A day has 88400 counts rather than 86400 seconds, so one count is about 0.977 s and 120 counts
// are about 117.3 s. A full 120 seconds has passed the time-out, while exactly 120 counts has not,
// and neither has zero elapsed against a zero time-out.
TEST(TimeoutProps, CountsAreDividedBy88400) {
  EXPECT_DOUBLE_EQ(TimeoutAsDays(88400), 1.0);
  EXPECT_DOUBLE_EQ(TimeoutAsDays(120), 120 / 88400.0);
  // 120 counts are a little less than 120 seconds.
  EXPECT_TRUE(TimeoutPassed(120 / 86400.0, 120));
  EXPECT_FALSE(TimeoutPassed(120 / 88400.0, 120));
  EXPECT_FALSE(TimeoutPassed(0.0, 0));
}

// IsAllowCheckOATStored is false at the default of 120 and true once 60 is set.
TEST(TimeoutProps, DefaultsAndStoredTest) {
  TIB_TimeoutProps p;
  EXPECT_EQ(p.AllowCheckOAT(), 120);
  EXPECT_EQ(p.Attempt(), 1200);
  EXPECT_EQ(p.AttemptMaxRows(), 5000);
  EXPECT_EQ(p.AttemptTicks(), 150);
  EXPECT_EQ(p.AttemptRetry(), 5);
  EXPECT_EQ(p.NextAttempt(), 900);
  EXPECT_EQ(p.PromptUser(), 0u);
  EXPECT_EQ(p.PromptUserDuration(), 15);
  EXPECT_EQ(p.PromptUserRetry(), 60);
  EXPECT_EQ(p.ForceClosed(), 0u);
  EXPECT_FALSE(p.IsAllowCheckOATStored());
  p.SetAllowCheckOAT(60);
  EXPECT_TRUE(p.IsAllowCheckOATStored());
}

// Assign copies settings such as Attempt and ForceClosed but leaves the target's
// DisableCheckOATFromError as it was. False stays false against a true source, and true stays true
// against a default one.
TEST(TimeoutProps, AssignCopiesAllButTheErrorFlag) {
  TIB_TimeoutProps a, b;
  a.SetAttempt(7);
  a.SetForceClosed(99);
  a.SetDisableCheckOATFromError(true);
  b.Assign(a);
  EXPECT_EQ(b.Attempt(), 7);
  EXPECT_EQ(b.ForceClosed(), 99u);
  EXPECT_FALSE(b.DisableCheckOATFromError());
  b.SetDisableCheckOATFromError(true);
  b.Assign(TIB_TimeoutProps{});
  EXPECT_TRUE(b.DisableCheckOATFromError());
}

// ResetForStart copies Attempt into NextAttempt and PromptUser into NextPromptUser, clamping 70000
// to 65535, and it clears the error flag. Each advance moves its value up but stops at 65535
// instead of wrapping: from 65530 or from 65500 it lands on 65535 and stays there.
TEST(TimeoutProps, NextTimesStartAgainAndSaturate) {
  TIB_TimeoutProps p;
  p.SetAttempt(65530);
  p.SetPromptUser(70000);
  p.SetDisableCheckOATFromError(true);
  p.ResetForStart();
  EXPECT_EQ(p.NextAttempt(), 65530);
  EXPECT_EQ(p.NextPromptUser(), 65535);
  EXPECT_FALSE(p.DisableCheckOATFromError());
  p.AdvanceNextAttempt();
  EXPECT_EQ(p.NextAttempt(), 65535);
  p.AdvanceNextAttempt();
  EXPECT_EQ(p.NextAttempt(), 65535);
  p.SetNextPromptUser(65500);
  p.AdvanceNextPromptUser();
  EXPECT_EQ(p.NextPromptUser(), 65535);
}

}  // namespace
}  // namespace lumbro
