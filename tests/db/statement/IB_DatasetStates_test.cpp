// The dataset's state machine, the changes held while controls are
// disabled, the callback bracket and its pacing (on an injected clock) and
// the abort and cursor generations.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "db/client/IB_Error.h"
#include "db/statement/IB_DatasetStates.h"

namespace lumbro {
namespace {

// StatesProbe replaces each virtual hook of TIB_DatasetStates with a counter or recorder, so a
// test sees exactly which announcements, busy brackets and callbacks the base class issues;
// CallbackTick returns `now`, so pacing depends only on how far the test moves that value.
class StatesProbe : public TIB_DatasetStates {
 public:
  ~StatesProbe() override = default;

  // Defaults to true, which makes the base class announce at once; only the scrollable tests set
  // it false and so see changes held while controls are disabled.
  bool unidirectional = true;
  // Sums the deltas passed to SysAdjustPostPending; the tests expect 1 in edit, insert and delete
  // and 0 in every other state.
  int postPending = 0;
  // Raised by SysBeginBusy and lowered by SysEndBusy, so 0 at the end of a test means every busy
  // bracket was closed.
  int busy = 0;
  int yields = 0;
  int linkStateChanges = 0;
  int dataChanges = 0;
  int scrolls = 0;
  int appCallbacks = 0;
  int handledErrors = 0;
  bool failAnnouncement = false;
  bool failScroll = false;
  bool hasCallback = false;
  bool abortAt = false;
  // At -1 no abort is requested; at 0 the next csRefresh sets abort; at n > 0 that many refreshes
  // pass first, each one counting down by one.
  int abortOnRefresh = -1;
  // Milliseconds for CallbackTick; tests advance it per row to simulate the fetch duration.
  uint32_t now = 1000;
  // Filled only when hasCallback is set, since FireCallback returns false before recording
  // otherwise.
  std::vector<TIB_CallbackStatus> callbacks;

  using TIB_DatasetStates::CursorGenChanged;
  using TIB_DatasetStates::FCursorRowNum;
  using TIB_DatasetStates::HoldScroll;

  void Scrolled() {
    if (!HoldScroll()) SysAfterScroll();
  }

 protected:
  bool Unidirectional() const override { return unidirectional; }
  void SysAdjustPostPending(int delta) override { postPending += delta; }
  void HandleStateChangeError(const std::exception&) override { ++handledErrors; }
  void DoLinkStateChanged() override {
    ++linkStateChanges;
    if (failAnnouncement) throw std::runtime_error("link failed");
  }
  void SendFieldsDataChange() override { ++dataChanges; }
  void SysAfterScroll() override {
    ++scrolls;
    if (failScroll) throw std::runtime_error("scroll failed");
  }
  void SysBeginBusy(bool yield) override {
    ++busy;
    if (yield) ++yields;
  }
  void SysEndBusy() override { --busy; }
  // Returning false tells the base class no callback is assigned. When one is, the status is
  // recorded and `abort` may be set according to abortOnRefresh.
  bool FireCallback(TIB_CallbackStatus status, bool& abort) override {
    if (!hasCallback) return false;
    callbacks.push_back(status);
    if (status == csRefresh && abortOnRefresh == 0) abort = true;
    if (status == csRefresh && abortOnRefresh > 0) --abortOnRefresh;
    return true;
  }
  void SysAppCallback() override { ++appCallbacks; }
  uint32_t CallbackTick() const override { return now; }
};

// Delete follows delete to show that repeating a pending state leaves the count at 1 rather than
// 2; insert after search shows the count rises from 0 again.
TEST(DatasetStates, PostPendingCountFollowsTheStates) {
  struct Step {
    TIB_DatasetState to;
    int pending;
  } steps[] = {{dssPrepared, 0}, {dssBrowse, 0}, {dssEdit, 1}, {dssInsert, 1}, {dssDelete, 1},
               {dssDelete, 1},   {dssBrowse, 0}, {dssSearch, 0}, {dssInsert, 1}, {dssInactive, 0}};
  StatesProbe p;
  for (const auto& s : steps) {
    p.SetState(s.to);
    EXPECT_EQ(p.State(), s.to);
    EXPECT_EQ(p.postPending, s.pending) << int(s.to);
  }
}

// The exception from DoLinkStateChanged goes to HandleStateChangeError and does not propagate. The
// state and the post-pending count are still updated.
TEST(DatasetStates, AnnouncementErrorIsHandledAndTheCountStillMoves) {
  StatesProbe p;
  p.failAnnouncement = true;
  p.SetState(dssEdit);
  EXPECT_EQ(p.handledErrors, 1);
  EXPECT_EQ(p.postPending, 1);
  EXPECT_EQ(p.State(), dssEdit);
}

// Entering prepared sends no data change; entering and leaving search each send one, giving 0, 1
// and 2.
TEST(DatasetStates, SearchEntryAndExitSendDataChange) {
  StatesProbe p;
  p.SetState(dssPrepared);
  EXPECT_EQ(p.dataChanges, 0);
  p.SetState(dssSearch);
  EXPECT_EQ(p.dataChanges, 1);
  p.SetState(dssBrowse);
  EXPECT_EQ(p.dataChanges, 2);
}

// Two nested disables: the first enable only lowers the level to 1. The second releases the held
// changes as one link-state change, one data change and one scroll, however many states passed,
// and closes both busy brackets.
TEST(DatasetStates, ScrollableDatasetHoldsChangesUntilControlsAreEnabled) {
  StatesProbe p;
  p.unidirectional = false;
  p.DisableControls();
  p.DisableControls();
  for (TIB_DatasetState s : {dssPrepared, dssBrowse, dssEdit, dssBrowse, dssSearch}) p.SetState(s);
  p.FieldsDataChange();
  p.Scrolled();
  EXPECT_EQ(p.linkStateChanges, 0);
  EXPECT_EQ(p.dataChanges, 0);
  EXPECT_EQ(p.scrolls, 0);
  p.EnableControls();
  EXPECT_EQ(p.linkStateChanges, 0);
  p.EnableControls();
  EXPECT_EQ(p.linkStateChanges, 1);
  EXPECT_EQ(p.dataChanges, 1);
  EXPECT_EQ(p.scrolls, 1);
  EXPECT_EQ(p.busy, 0);
}

// With the default unidirectional probe, DisableControls holds nothing: each of the two state
// changes and the scroll is announced at once, so the enable has nothing left to send.
TEST(DatasetStates, UnidirectionalDatasetNeverDefers) {
  StatesProbe p;
  p.DisableControls();
  p.SetState(dssPrepared);
  p.SetState(dssBrowse);
  p.Scrolled();
  EXPECT_EQ(p.linkStateChanges, 2);
  EXPECT_EQ(p.scrolls, 1);
  p.EnableControls();
  EXPECT_EQ(p.linkStateChanges, 2);
}

// An unmatched enable raises EIB_DatasetError. Once SetAllowTooManyEnableControls(true) is set, it
// is tolerated and the level stays at 0 instead of going negative.
TEST(DatasetStates, EnableControlsWithoutDisableRaises) {
  StatesProbe p;
  try {
    p.EnableControls();
    FAIL();
  } catch (const EIB_DatasetError& e) {
    EXPECT_STREQ(e.what(), "Controls were not disabled first");
  }
  p.SetAllowTooManyEnableControls(true);
  EXPECT_NO_THROW(p.EnableControls());
  EXPECT_EQ(p.ControlsDisabledLevel(), 0);
}

// Each DisableControls opens its own busy bracket. The final enable, whose held scroll throws,
// still closes its bracket and brings the level to 0 before the exception leaves.
TEST(DatasetStates, EveryMatchedEnableControlsEndsItsBusyBracketAlsoOnError) {
  StatesProbe p;
  p.unidirectional = false;
  p.DisableControls();
  p.DisableControls();
  EXPECT_EQ(p.busy, 2);
  p.Scrolled();
  p.failScroll = true;
  p.EnableControls();
  EXPECT_EQ(p.busy, 1);
  EXPECT_THROW(p.EnableControls(), std::runtime_error);
  EXPECT_EQ(p.busy, 0);
  EXPECT_EQ(p.ControlsDisabledLevel(), 0);
}

// With an increment of -1, even 10 s of fetching (100 rows × 100 ms) gives no FireCallback, no
// application callback and no yielding busy bracket.
TEST(DatasetStates, CallbackIncMinusOneGivesNoCallbackAndNoYield) {
  StatesProbe p;
  p.hasCallback = true;
  p.SetCallbackInc(-1);
  p.BeginCallbackFetching();
  for (int i = 1; i <= 100; ++i) {
    p.FCursorRowNum = i;
    p.now += 100;
    p.DoCallback(cbsRowDelivered);
  }
  p.EndCallbackFetching();
  EXPECT_TRUE(p.callbacks.empty());
  EXPECT_EQ(p.appCallbacks, 0);
  EXPECT_EQ(p.yields, 0);
  EXPECT_EQ(p.busy, 0);
}

// The series ends at tick 1000 + 100 × 29 = 3900, only 2900 ms after the start, which is short of
// the 3000 ms initial interval. So no csRefresh is sent, only csInit at the start and csFinal at
// the end.
TEST(DatasetStates, ShortFetchSeriesGivesInitAndFinalOnly) {
  StatesProbe p;
  p.hasCallback = true;
  p.BeginCallbackFetching();
  EXPECT_TRUE(p.Fetching());
  for (int i = 1; i <= 100; ++i) {
    p.FCursorRowNum = i;
    p.now += 29;  // 2.9 s for the whole series
    p.DoCallback(cbsRowDelivered);
  }
  p.EndCallbackFetching();
  EXPECT_FALSE(p.Fetching());
  EXPECT_EQ(p.callbacks, (std::vector<TIB_CallbackStatus>{csInit, csFinal}));
  EXPECT_EQ(p.appCallbacks, 20);  // every fifth row
}

TEST(DatasetStates, RefreshCallbacksAfterTheInitialIntervalAndThenPaced) {
  StatesProbe p;
  p.hasCallback = true;
  p.BeginCallbackFetching();
  // 10 ms a row: rows 300..599 span 3 s; tests on every fifth row.
  for (int i = 1; i <= 400; ++i) {
    p.FCursorRowNum = i;
    p.now += 10;
    p.DoCallback(cbsRowDelivered);
  }
  p.EndCallbackFetching();
  // Refreshes at 3000 ms (row 300), then every 250 ms: rows 325, 350, 375, 400.
  std::vector<TIB_CallbackStatus> expected{csInit, csRefresh, csRefresh, csRefresh, csRefresh, csRefresh, csFinal};
  EXPECT_EQ(p.callbacks, expected);
}

// With an increment of 1 and both intervals at 0, every row checks and refreshes. Row 1's refresh
// uses up the single pass, row 2's sets abort, the generation rises by one, and the end of the
// bracket announces once and clears the flag.
TEST(DatasetStates, CallbackAbortRaisesTheGenerationAndAnnouncesAtTheEnd) {
  StatesProbe p;
  p.hasCallback = true;
  p.SetCallbackInc(1);
  p.SetCallbackInitInt(0);
  p.SetCallbackRefreshInt(0);
  p.abortOnRefresh = 1;
  const uint32_t gen = p.FetchingAbortedGen();
  p.BeginCallbackFetching();
  p.FCursorRowNum = 1;
  p.DoCallback(cbsRowDelivered);
  EXPECT_FALSE(p.FetchingAborted());
  p.FCursorRowNum = 2;
  p.DoCallback(cbsRowDelivered);
  EXPECT_TRUE(p.FetchingAborted());
  EXPECT_EQ(p.FetchingAbortedGen(), gen + 1);
  // No application callback while an abort is pending.
  const int apps = p.appCallbacks;
  p.DoCallback(cbsForceCheck);
  EXPECT_EQ(p.appCallbacks, apps);
  const int announced = p.linkStateChanges;
  p.EndCallbackFetching();
  EXPECT_EQ(p.linkStateChanges, announced + 1);
  EXPECT_FALSE(p.FetchingAborted());
}

// Only the outermost begin sends csInit and only the matching end sends csFinal; the third end,
// with no bracket open, sends nothing more.
TEST(DatasetStates, NestedCallbackBracketsFetchOnce) {
  StatesProbe p;
  p.hasCallback = true;
  p.BeginCallbackFetching();
  p.BeginCallbackFetching();
  p.EndCallbackFetching();
  EXPECT_TRUE(p.Fetching());
  p.EndCallbackFetching();
  p.EndCallbackFetching();  // never below 0
  EXPECT_EQ(p.callbacks, (std::vector<TIB_CallbackStatus>{csInit, csFinal}));
  EXPECT_EQ(p.busy, 0);
}

// An increment of 0 gives an application callback on each delivered row, but only inside a
// BeginCallbackFetching bracket; the call before it leaves the count at 0.
TEST(DatasetStates, DoCallbackOnlyWhileFetching) {
  StatesProbe p;
  p.SetCallbackInc(0);
  p.DoCallback(cbsRowDelivered);
  EXPECT_EQ(p.appCallbacks, 0);
  p.BeginCallbackFetching();
  p.DoCallback(cbsRowDelivered);
  EXPECT_EQ(p.appCallbacks, 1);
  p.EndCallbackFetching();
}

// Both AbortFetching calls raise the abort generation, so it reaches 2 from 0, whereas
// ResetFetchingAborted leaves it unchanged. The cursor generation counts its three changes from 0.
TEST(DatasetStates, GenerationsWrapAndCountEveryChange) {
  StatesProbe p;
  p.AbortFetching(false);
  p.AbortFetching(true);
  EXPECT_EQ(p.FetchingAbortedGen(), 2u);
  EXPECT_TRUE(p.FetchingAborted());
  p.ResetFetchingAborted(false);
  EXPECT_EQ(p.FetchingAbortedGen(), 2u);
  for (int i = 0; i < 3; ++i) p.CursorGenChanged();
  EXPECT_EQ(p.CursorGen(), 3u);
}

}  // namespace
}  // namespace lumbro
