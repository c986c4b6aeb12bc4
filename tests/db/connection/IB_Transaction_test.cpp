// TIB_Transaction without a server: its TPB, its states and the datasets'
// side of its ends (through small stand-in datasets).
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "db/client/IB_Error.h"
#include "db/connection/IB_AppHandler.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_ConComponent.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "tests/db/connection/testDatasets.h"

namespace lumbro {
namespace {

using test::TTestDataset;

// This is the same byte widening as in the TPB tests: chars pass through unsigned char so values
// above 127 stay positive.
std::vector<int> Bytes(const std::string& s) {
  std::vector<int> v;
  for (char c : s) v.push_back(static_cast<unsigned char>(c));
  return v;
}

// A transaction with a clock the test sets, and a way to pretend that the
// server transaction is open.
class TTestTransaction : public TIB_Transaction {
 public:
  using TIB_Transaction::TIB_Transaction;
  // A fixed clock in days. Tests move time by adding fractions of a day, 1/88400 per time-out
  // count.
  TDateTime now = 45000.0;
  // Writes the transaction handle directly, 1 to look started and 0 to look closed, without any
  // server call.
  void PretendStarted(bool v) { *GetPtrHandle() = v ? 1 : 0; }

 protected:
  TDateTime CurrentTime() const override { return now; }
};

class TransactionTest : public ::testing::Test {
 protected:
  // The connection, transaction and link are all created with the session as owner and freed with
  // it in TearDown. The link copies every transaction event into events for the tests to check.
  void SetUp() override {
    session = new TIB_Session(nullptr);
    connection = new TIB_Connection(session);
    t = new TTestTransaction(session);
    t->SetName("t");
    t->SysAddConnection(connection);
    link = new TIB_TransactionLink(session);
    link->SetTransaction(t);
    link->OnProcessEvent = [this](TIB_TransactionLink&, TIB_TransactionEventType e) { events.push_back(e); };
  }
  void TearDown() override {
    // Handlers of the tests may hold their locals: none runs past the test.
    link->OnProcessEvent = nullptr;
    t->OnPauseChanged = nullptr;
    t->OnGetCanPause = nullptr;
    t->OnCustomizeTPB = nullptr;
    // Zeroes the set handle first, so the transaction no longer looks started when the session
    // frees it.
    t->PretendStarted(false);
    // Datasets are unregistered before the vector destroys them, since the transaction was given
    // raw pointers to them.
    for (auto& d : datasets) t->SysRemoveDataset(d.get(), test::TTestDataset::Key());
    datasets.clear();
    TComponent::Free(session);
  }

  // Sizes a start block for all members using the transaction's own TPBLength and lets
  // BuildStartBlocks fill it. It returns member i's bytes, and any overrun error surfaces from
  // this call.
  std::string TPBFor(const std::vector<TIB_TPBMember>& members, int i = 0) {
    TIB_TransactionTEB teb(static_cast<int>(members.size()), t->TPBLength());
    t->BuildStartBlocks(members, teb);
    return teb.MemberTPBBytes(i);
  }

  // Registers a stand-in dataset with the transaction; posting or cancelling
  // it lowers the post-pending count.
  TTestDataset& Dataset(const std::string& name) {
    // Each dataset gets its own component bound to t. The session owns the component, and the
    // test's vector owns the dataset.
    auto* component = new TIB_TranComponent(session);
    component->SetTransaction(t);
    datasets.push_back(std::make_unique<TTestDataset>(*component, name, log));
    TTestDataset& d = *datasets.back();
    // Lowers the post-pending count when the dataset posts or cancels, undoing the raise made by
    // Edit.
    d.onPosted = [this] { t->SysAdjustPostPendingCount(-1, test::TTestDataset::Key()); };
    t->SysAddDataset(&d, test::TTestDataset::Key());
    return d;
  }
  // Marks the dataset as needing a post and raises the post-pending count. This moves the
  // transaction to active-pending, as ResetTransactionStateCountsPendingWork shows.
  void Edit(TTestDataset& d) {
    d.needToPost = true;
    t->SysAdjustPostPendingCount(+1, test::TTestDataset::Key());
  }

  TIB_Session* session = nullptr;
  TIB_Connection* connection = nullptr;
  TTestTransaction* t = nullptr;
  TIB_TransactionLink* link = nullptr;
  std::vector<TIB_TransactionEventType> events;
  std::vector<std::string> log;
  std::vector<std::unique_ptr<TTestDataset>> datasets;
};

// Checks the default settings of a plain transaction, then those of the two preset kinds.
TEST_F(TransactionTest, Defaults) {
  EXPECT_FALSE(t->Started());
  EXPECT_EQ(t->TransactionState(), tsNone);
  EXPECT_EQ(t->Isolation(), tiCommitted);
  EXPECT_TRUE(t->RecVersion());
  EXPECT_FALSE(t->LockWait());
  EXPECT_FALSE(t->AutoCommit());
  EXPECT_TRUE(t->AutoCommitRetains());
  EXPECT_EQ(t->TPBLength(), 1024);
  EXPECT_EQ(t->TimeoutProps().AllowCheckOAT(), 120);

  auto* d = new TIB_TransactionDefault(session);
  EXPECT_TRUE(d->AutoCommit());
  EXPECT_TRUE(d->IsAutoCommitStored());
  EXPECT_TRUE(d->AnnounceFocus());
  EXPECT_FALSE(d->ReadOnly());
  auto* i = new TIB_TransactionInternal(session);
  EXPECT_TRUE(i->ReadOnly());
  EXPECT_TRUE(i->AutoCommit());
  // For the internal kind, server auto-commit keeps AutoCommit true, but AutoCommit is then no
  // longer reported as stored.
  i->SetServerAutoCommit(true);
  EXPECT_TRUE(i->AutoCommit());
  EXPECT_FALSE(i->IsAutoCommitStored());
}

TEST_F(TransactionTest, ConverterTransactionTPBAndActivate) {
  t->SetIsolation(tiCommitted);
  t->SetServerAutoCommit(true);
  // These are the same bytes as in the settings-only converter test, for a Firebird member with
  // read committed and server auto-commit.
  EXPECT_EQ(Bytes(TPBFor({{nullptr, nullptr, false, true}})), (std::vector<int>{3, 9, 15, 17, 16, 7}));
  // Server auto-commit: Activate on a started transaction changes nothing.
  t->PretendStarted(true);
  t->Activate();
  EXPECT_EQ(t->TransactionState(), tsNone);
  t->Activate();
  EXPECT_EQ(t->TransactionState(), tsNone);
}

// A four-byte area cannot hold the five bytes of ReadOnly plus LockWait, and the error carries the
// transaction as its Sender.
TEST_F(TransactionTest, TPBOverrunThroughTheTransaction) {
  t->SetTPBLength(4);
  t->SetReadOnly(true);
  t->SetLockWait(true);
  try {
    TPBFor({{nullptr, nullptr, false, true}});
    FAIL() << "no overrun";
  } catch (const EIB_Error& e) {
    EXPECT_STREQ(e.what(), "TPB buffer overrun: Increase TPBLength setting to at least 5.");
    EXPECT_EQ(e.Sender, t);
  }
}

// A non-zero time-out turns LockWait on, and only a member whose last field is true gets the
// time-out bytes. Turning LockWait off sets the time-out back to 0.
TEST_F(TransactionTest, LockTimeoutOnlyForFirebird) {
  t->SetLockTimeout(10);
  EXPECT_TRUE(t->LockWait());
  EXPECT_EQ(Bytes(TPBFor({{nullptr, nullptr, false, true}})), (std::vector<int>{3, 9, 15, 17, 6, 21, 4, 10, 0, 0, 0}));
  EXPECT_EQ(Bytes(TPBFor({{nullptr, nullptr, false, false}})), (std::vector<int>{3, 9, 15, 17, 6}));
  t->SetLockWait(false);
  EXPECT_EQ(t->LockTimeout(), 0);
}

TEST_F(TransactionTest, TwoMembersEachWithTheirOwnWaitItems) {
  t->SetLockTimeout(10);
  // A read-only member database makes the whole transaction read.
  const std::vector<TIB_TPBMember> members = {{nullptr, nullptr, false, true}, {nullptr, nullptr, true, false}};
  // Second byte 8 instead of 9 appears in both members, while the time-out bytes go only to the
  // first member.
  EXPECT_EQ(Bytes(TPBFor(members, 0)), (std::vector<int>{3, 8, 15, 17, 6, 21, 4, 10, 0, 0, 0}));
  EXPECT_EQ(Bytes(TPBFor(members, 1)), (std::vector<int>{3, 8, 15, 17, 6}));
}

// The hook runs once with a null connection for the common part and then once per member, and the
// length is checked after each call returns. With an 8-byte area, the first member's length of 9
// fails and the error asks for 9, so the second member is never reached.
TEST_F(TransactionTest, CustomizedTPBIsCheckedAfterTheHook) {
  t->SetTPBLength(8);
  std::vector<TIB_Connection*> asked;
  t->OnCustomizeTPB = [&](TIB_Transaction&, TIB_Connection* c, ISC_LONG& length, char* buffer) {
    asked.push_back(c);
    if (c == nullptr) {
      buffer[length++] = static_cast<char>(isc_tpb_no_auto_undo);
    } else {
      length = 9;  // more than the area holds
    }
  };
  try {
    TPBFor({{connection, nullptr, false, true}, {connection, nullptr, false, true}});
    FAIL() << "no overrun";
  } catch (const EIB_Error& e) {
    EXPECT_STREQ(e.what(), "TPB buffer overrun: Increase TPBLength setting to at least 9.");
  }
  EXPECT_EQ(asked.size(), 2u);  // the common part, then the first member
  t->OnCustomizeTPB = [](TIB_Transaction&, TIB_Connection* c, ISC_LONG& length, char* buffer) {
    if (c == nullptr) buffer[length++] = static_cast<char>(isc_tpb_no_auto_undo);
  };
  // A byte the hook appends to the common part shows up in every member, in the same place the
  // NoAutoUndo setting puts it.
  EXPECT_EQ(Bytes(TPBFor({{connection, nullptr, false, true}, {connection, nullptr, false, true}}, 1)),
            (std::vector<int>{3, 9, 15, 17, 20, 7}));
}

// Each setter of a start setting throws once the handle is set. The time-out setter reports the
// LockWait message, and NoAutoUndo reports a different text.
TEST_F(TransactionTest, SettersWhileStarted) {
  t->PretendStarted(true);
  struct Case {
    const char* message;
    std::function<void()> set;
  };
  const Case cases[] = {
      {"Cannot change Isolation when started", [&] { t->SetIsolation(tiConcurrency); }},
      {"Cannot change ReadOnly when started", [&] { t->SetReadOnly(true); }},
      {"Cannot change RecVersion when started", [&] { t->SetRecVersion(false); }},
      {"Cannot change LockWait when started", [&] { t->SetLockWait(true); }},
      {"Cannot change LockWait when started", [&] { t->SetLockTimeout(5); }},
      {"Transaction has already been started", [&] { t->SetNoAutoUndo(true); }},
  };
  for (const Case& c : cases) {
    try {
      c.set();
      ADD_FAILURE() << c.message;
    } catch (const EIB_TransactionError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(t->Isolation(), tiCommitted);
  // Setting the value it already has is no change.
  EXPECT_NO_THROW(t->SetIsolation(tiCommitted));
}

TEST_F(TransactionTest, NoConnections) {
  // A session with two connections offers none to a transaction without
  // members.
  new TIB_Connection(session);
  // Clearing the default and removing the only member leave the transaction no connection to use.
  // Starting therefore fails, and Started stays false.
  session->SetDefaultConnection(nullptr);
  t->SysRemoveConnection(connection);
  try {
    t->StartTransaction();
    t->SetStarted(true);
    FAIL() << "started without a connection";
  } catch (const EIB_TransactionError& e) {
    EXPECT_STREQ(e.what(), "Transaction has no connections");
  }
  EXPECT_FALSE(t->Started());
}

// With read committed, StartTransaction marks an explicit transaction (InTransaction) without
// starting it on the server. A second call throws, and Commit ends it.
TEST_F(TransactionTest, ExplicitTransactionRules) {
  t->StartTransaction();
  EXPECT_TRUE(t->InTransaction());
  EXPECT_FALSE(t->Started());  // read committed starts on first use
  EXPECT_THROW(t->StartTransaction(), EIB_TransactionError);
  t->Commit();
  EXPECT_FALSE(t->InTransaction());
  t->SetServerAutoCommit(true);
  try {
    t->StartTransaction();
    FAIL();
  } catch (const EIB_TransactionError& e) {
    EXPECT_STREQ(e.what(), "Explicit trans. not allowed with ServerAutoCommit");
  }
}

// With nothing started, each of the six ends still fires exactly one status change and nothing
// else.
TEST_F(TransactionTest, IdleEndsOnlyReportTheStatus) {
  for (auto end : {&TIB_Transaction::Commit, &TIB_Transaction::Rollback, &TIB_Transaction::CommitRetaining,
                   &TIB_Transaction::RollbackRetaining, &TIB_Transaction::SavePoint, &TIB_Transaction::Close}) {
    events.clear();
    (t->*end)();
    EXPECT_EQ(events, (std::vector<TIB_TransactionEventType>{tetOnStatusChanged}));
  }
}

// Every call raises ActivateSequence by one. ActivateCount starts at the lowest int64 value, so
// two calls leave it at min + 2.
TEST_F(TransactionTest, ActivateMovesTheState) {
  t->Activate();
  EXPECT_EQ(t->TransactionState(), tsActive);
  EXPECT_TRUE(t->TransactionIsActive());
  const int64_t sequence = t->ActivateSequence();
  t->Activate();
  EXPECT_EQ(t->ActivateSequence(), sequence + 1);
  EXPECT_EQ(t->ActivateCount(), std::numeric_limits<int64_t>::min() + 2);
}

TEST_F(TransactionTest, ActivateIsNotReentrant) {
  std::string message;
  // Calls Activate from inside the status event of the outer Activate. The message check lets only
  // the first such event try.
  link->OnProcessEvent = [&](TIB_TransactionLink&, TIB_TransactionEventType e) {
    if (e != tetOnStatusChanged || !message.empty()) return;
    try {
      t->Activate();
      message = "no error";
    } catch (const EIB_Error& err) {
      message = err.what();
    }
  };
  t->Activate();
  EXPECT_EQ(message, "Activate has already been called.");
  EXPECT_EQ(t->TransactionState(), tsActive);
}

// From tsLosePointPending, Activate throws; from tsCommitPending it does nothing and leaves the
// state as it was.
TEST_F(TransactionTest, ActivateFromALosePointIsInvalid) {
  t->SetTransactionState(tsLosePointPending);
  EXPECT_THROW(t->Activate(), EIB_TransactionError);
  t->SetTransactionState(tsCommitPending);
  EXPECT_NO_THROW(t->Activate());
  EXPECT_EQ(t->TransactionState(), tsCommitPending);
}

// A logical end from commit-pending goes to none, and a non-logical one goes to inactive. A raised
// post count or a non-zero activate-pending count turns the reset into active-pending, and
// dropping the post count to zero settles the state on inactive.
TEST_F(TransactionTest, ResetTransactionStateCountsPendingWork) {
  t->SetTransactionState(tsCommitPending);
  t->ResetTransactionState(true);
  EXPECT_EQ(t->TransactionState(), tsNone);
  t->SetTransactionState(tsCommitPending);
  t->ResetTransactionState(false);
  EXPECT_EQ(t->TransactionState(), tsInactive);
  TTestDataset& d = Dataset("d");
  Edit(d);
  EXPECT_EQ(t->TransactionState(), tsActivePending);
  t->SetTransactionState(tsRollbackPending);
  t->ResetTransactionState(true);
  EXPECT_EQ(t->TransactionState(), tsActivePending);
  t->SysAdjustPostPendingCount(-1, test::TTestDataset::Key());
  EXPECT_EQ(t->TransactionState(), tsInactive);
  t->SetActivatePendingCount(1);
  t->SetTransactionState(tsCommitPending);
  t->ResetTransactionState(true);
  EXPECT_EQ(t->TransactionState(), tsActivePending);
}

// With both Want counters set to 1, raising the post count fires the status change and then the
// post-pending event. Flagging the same dataset twice as having cached updates counts it once and
// fires one event.
TEST_F(TransactionTest, PendingCountEvents) {
  TTestDataset& d = Dataset("d");
  t->WantPostPendingChanged() = 1;
  t->WantCachedUpdatePendingChanged() = 1;
  events.clear();
  t->SysAdjustPostPendingCount(1, test::TTestDataset::Key());
  t->SysAdjustCachedUpdatePendingCount(&d, true, test::TTestDataset::Key());
  t->SysAdjustCachedUpdatePendingCount(&d, true, test::TTestDataset::Key());  // no change, no event
  EXPECT_EQ(t->GetCachedUpdatePendingCount(), 1);
  EXPECT_EQ(events, (std::vector<TIB_TransactionEventType>{tetOnStatusChanged, tetOnPostPendingChanged,
                                                            tetOnCachedUpdatePendingChanged}));
  t->SysAdjustCachedUpdatePendingCount(&d, false, test::TTestDataset::Key());
  t->SysAdjustPostPendingCount(-1, test::TTestDataset::Key());
  EXPECT_EQ(t->TransactionState(), tsInactive);
}

// Commit posts the master before its detail and kills the cursors of detail and other. It then
// refreshes detail by keys, refreshes the dataset whose commit action is caRefresh, and clears
// that dataset's edit-was-posted flag.
TEST_F(TransactionTest, CommitPostsAndActsOnTheDatasets) {
  TTestDataset& master = Dataset("master");
  TTestDataset& detail = Dataset("detail");
  TTestDataset& other = Dataset("other");
  detail.master = &master;
  Edit(master);
  master.inserting = true;
  Edit(detail);
  master.active = detail.active = other.active = true;
  detail.cursorOpen = true;
  other.commitAction = caRefresh;
  other.flags = dsfEditWasPosted;
  t->Commit();
  EXPECT_EQ(log, (std::vector<std::string>{"master.Post", "detail.Post", "detail.KillCursor", "other.KillCursor",
                                           "detail.RefreshKeysKeepBookmark", "other.Refresh"}));
  EXPECT_EQ(other.flags, 0u);
  EXPECT_EQ(t->PostPendingCount(), 0);
  EXPECT_EQ(t->TransactionState(), tsNone);
}

// A failing post aborts the commit with its own error. The state stays active-pending, so a second
// Commit goes through to none once the post works.
TEST_F(TransactionTest, FailedPostStopsTheCommit) {
  TTestDataset& d = Dataset("d");
  Edit(d);
  d.failPost = true;
  try {
    t->Commit();
    FAIL();
  } catch (const EIB_TransactionError& e) {
    EXPECT_STREQ(e.what(), "Failed to post all datasets");
  }
  // The commit did not happen and can be retried once the row posts.
  EXPECT_EQ(t->TransactionState(), tsActivePending);
  d.failPost = false;
  t->Commit();
  EXPECT_EQ(t->TransactionState(), tsNone);
}

// The edit is cancelled rather than posted, which lowers the count and leaves the state at none.
TEST_F(TransactionTest, RollbackRetainingCancels) {
  TTestDataset& d = Dataset("d");
  Edit(d);
  t->RollbackRetaining();
  EXPECT_EQ(log, (std::vector<std::string>{"d.Cancel"}));
  EXPECT_EQ(t->TransactionState(), tsNone);
}

// Close cancels the buffered dataset's cached updates; the flag is cleared afterwards by hand.
TEST_F(TransactionTest, CloseCancelsCachedUpdates) {
  TTestDataset& d = Dataset("d");
  d.buffered = true;
  t->SysAdjustCachedUpdatePendingCount(&d, true, test::TTestDataset::Key());
  t->Close();
  EXPECT_EQ(log, (std::vector<std::string>{"d.CancelUpdates"}));
  t->SysAdjustCachedUpdatePendingCount(&d, false, test::TTestDataset::Key());
}

TEST_F(TransactionTest, CancelUpdatesOnlyOfOwnDatasets) {
  TTestDataset& d = Dataset("d");
  // Its component has no transaction set, so the dataset is not one of t's. The error names both
  // the dataset and the transaction.
  TTestDataset stranger(*new TIB_TranComponent(session), "stranger", log);
  try {
    t->CancelUpdates({&stranger});
    FAIL();
  } catch (const EIB_Error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot update, stranger is not owned by " + t->Name());
  }
  t->CancelUpdates({&d});
  EXPECT_EQ(log, (std::vector<std::string>{"d.CancelUpdates"}));
}

TEST_F(TransactionTest, ApplyUpdatesRefusesPendingChanges) {
  // Activate alone counts as pending changes for ApplyUpdates.
  t->Activate();
  try {
    t->ApplyUpdates();
    FAIL();
  } catch (const EIB_TransactionError& e) {
    EXPECT_STREQ(e.what(), "Transaction has pending changes");
  }
}

TEST_F(TransactionTest, DMLCacheAnnouncesToOtherActiveDatasets) {
  TTestDataset& a = Dataset("a");
  TTestDataset& b = Dataset("b");
  TTestDataset& c = Dataset("c");
  a.active = b.active = c.active = true;
  // Dataset a sends an edit: b takes edits and is announced to, c takes only inserts, and a, as
  // the sender, gets nothing.
  b.dmlFlags = dcfReceiveEdit;
  c.dmlFlags = dcfReceiveInsert;
  t->AddDMLCacheItem(nullptr, &a, ditEdit, {int64_t{1}}, "ID");
  EXPECT_EQ(log, (std::vector<std::string>{"b.Receive ID"}));
  EXPECT_EQ(t->DMLCache().Count(), 1);
  t->Activate();
  t->Rollback();  // a rollback drops the items
  EXPECT_EQ(t->DMLCache().Count(), 0);
}

TEST_F(TransactionTest, DMLCacheItemsThatReachTheConnectionFireItsEvent) {
  std::vector<std::string> received;
  connection->OnReceiveDMLCache = [&](TIB_Connection& Sender, const TIB_DMLCacheItem& Item) {
    received.push_back((&Sender == connection ? "" : "other ") + Item.KeyFieldNames);
  };
  TTestDataset& a = Dataset("a");
  a.active = true;
  // An item of a dataset waits for the commit; one without a dataset
  // reaches the connection at once.
  t->AddDMLCacheItem(connection, &a, ditEdit, {int64_t{1}}, "ID");
  EXPECT_TRUE(received.empty());
  t->AddDMLCacheItem(connection, nullptr, ditInsert, {int64_t{2}}, "NEW");
  EXPECT_EQ(received, (std::vector<std::string>{"NEW"}));
  t->StartTransaction();
  // Commit delivers the item that waited, after the one already sent.
  t->Commit();
  EXPECT_EQ(received, (std::vector<std::string>{"NEW", "ID"}));
  // A rollback drops its items unannounced.
  t->AddDMLCacheItem(connection, &a, ditDelete, {int64_t{3}}, "GONE");
  t->StartTransaction();
  t->Rollback();
  EXPECT_EQ(received, (std::vector<std::string>{"NEW", "ID"}));
  connection->OnReceiveDMLCache = nullptr;
}

TEST_F(TransactionTest, CheckOATWaitsForTheIdleTime) {
  t->PretendStarted(true);
  t->SetTransactionState(tsInactive);
  // A fresh transaction is left alone; AllowCheckOAT counts are 1/88400 day.
  t->CheckOAT();
  EXPECT_TRUE(t->Started());
  // An open cursor holds it too, however long it idles.
  t->SysAdjustOpenCursors(1, test::TTestDataset::Key());
  // 121 counts is one past the default AllowCheckOAT of 120.
  t->now += 121 / 88400.0;
  t->CheckOAT();
  EXPECT_TRUE(t->Started());
  t->SysAdjustOpenCursors(-1, test::TTestDataset::Key());
}

}  // namespace
}  // namespace lumbro

namespace lumbro {
namespace {

TEST_F(TransactionTest, FailedApplyRollsBackAndKeepsTheUpdates) {
  TTestDataset& a = Dataset("a");
  TTestDataset& b = Dataset("b");
  a.buffered = b.buffered = true;
  // The second dataset's apply throws after the first dataset has applied.
  b.onApply = [] { throw EIB_Error("apply failed"); };
  try {
    t->ApplyUpdates();
    FAIL() << "no error";
  } catch (const EIB_Error& e) {
    EXPECT_STREQ(e.what(), "apply failed");
  }
  // Neither committed nor cancelled: the cached updates are still there.
  EXPECT_EQ(log, (std::vector<std::string>{"a.ApplyUpdates", "b.ApplyUpdates"}));
  // The failed apply leaves no explicit transaction behind, and neither dataset's updates were
  // committed or cancelled.
  EXPECT_FALSE(t->InTransaction());
  b.onApply = nullptr;
  log.clear();
  // With the failure gone, both datasets apply and then both commit their updates, in registration
  // order.
  t->ApplyUpdates();
  EXPECT_EQ(log, (std::vector<std::string>{"a.ApplyUpdates", "b.ApplyUpdates", "a.CommitUpdates", "b.CommitUpdates"}));
}

TEST_F(TransactionTest, ApplyWritesMastersNewRowsFirstAndTheirDeletesLast) {
  // Made and listed details first; "lone" has neither master nor detail.
  TTestDataset& item = Dataset("item");
  TTestDataset& detail = Dataset("detail");
  TTestDataset& lone = Dataset("lone");
  TTestDataset& master = Dataset("master");
  item.master = &detail;
  detail.master = &master;
  for (TTestDataset* d : {&item, &detail, &lone, &master}) d->buffered = true;
  const std::vector<std::string> expected = {
      "lone.ApplyUpdates",         "master.ApplyUpdates changes", "detail.ApplyUpdates changes",
      "item.ApplyUpdates changes", "item.ApplyUpdates deletes",   "detail.ApplyUpdates deletes",
      "master.ApplyUpdates deletes"};
  // The same order must come out whether ApplyUpdates takes all datasets or is handed the list.
  // The order therefore follows the master links, not the order of registration or of the list.
  for (const bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "listed" : "all");
    log.clear();
    if (listed)
      t->ApplyUpdates({&item, &detail, &lone, &master});
    else
      t->ApplyUpdates();
    // Only the first seven entries are the applies; later entries are not compared.
    const std::vector<std::string> applies(log.begin(), log.begin() + static_cast<long>(expected.size()));
    EXPECT_EQ(applies, expected);
  }
}

TEST_F(TransactionTest, PausedCommitEndsOnResume) {
  // The hook allows pausing, so Commit stops at commit-pending without AfterCommit until Resume
  // finishes it. OnPauseChanged fires once on pause and once on resume.
  t->OnGetCanPause = [](TIB_Transaction&, bool& canPause) { canPause = true; };
  int pauseChanges = 0;
  t->OnPauseChanged = [&](TIB_Transaction&) { ++pauseChanges; };
  t->Activate();
  events.clear();
  t->Commit();
  EXPECT_TRUE(t->GetIsPaused());
  EXPECT_EQ(t->TransactionState(), tsCommitPending);
  EXPECT_THROW(t->IsPausedError(), EIB_TransactionError);
  EXPECT_EQ(std::count(events.begin(), events.end(), tetAfterCommit), 0);
  EXPECT_TRUE(t->Resume());
  EXPECT_EQ(std::count(events.begin(), events.end(), tetAfterCommit), 1);
  EXPECT_EQ(t->TransactionState(), tsNone);
  EXPECT_EQ(pauseChanges, 2);
}

}  // namespace
}  // namespace lumbro

namespace lumbro {
namespace {

// An application handler that answers confirmations as told.
class TConfirmingHandler : public TIB_AppHandler {
 public:
  int answer = 1;
  std::vector<std::string> prompts;
  // Records each prompt text, ignores the second argument and returns answer.
  int Confirm(const std::string& prompt, bool) override {
    prompts.push_back(prompt);
    return answer;
  }
};

TEST_F(TransactionTest, EndWithConfirm) {
  // With no application handler set, EndWithConfirm throws.
  try {
    t->EndWithConfirm(true);
    FAIL() << "no handler, no confirmation";
  } catch (const EIB_Error& e) {
    EXPECT_STREQ(e.what(), "EndWithConfirm() unsupported.");
  }
  TConfirmingHandler handler;
  SetIB_AppHandler(&handler);
  // Removes the handler on every way out of the test, so no later test reaches this local object.
  struct Guard {
    ~Guard() { SetIB_AppHandler(nullptr); }
  } guard;
  struct Case {
    int answer;
    int result;
    TIB_TransactionEventType end;
  };
  // Answer 6 ends with a retaining commit and answer 7 with a retaining rollback, and both return
  // 1.
  const Case cases[] = {
      {6, 1, tetAfterCommitRetaining},
      {7, 1, tetAfterRollbackRetaining},
  };
  for (const Case& c : cases) {
    t->Activate();
    handler.answer = c.answer;
    events.clear();
    EXPECT_EQ(t->EndWithConfirm(true), c.result) << c.answer;
    EXPECT_NE(std::find(events.begin(), events.end(), c.end), events.end()) << c.answer;
    t->SetTransactionState(tsNone);
  }
  // Cancel: nothing ends.
  t->Activate();
  // Answer 2 returns 2 and ends nothing, so the transaction stays active.
  handler.answer = 2;
  events.clear();
  EXPECT_EQ(t->EndWithConfirm(true), 2);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(t->TransactionState(), tsActive);
  EXPECT_EQ(handler.prompts.front(), "Save changes?");
  // The confirmation text comes from ConfirmClosePrompt; before this it was "Save changes?".
  t->ConfirmClosePrompt().SetText("Keep the new rows?");
  handler.answer = 1;
  t->Activate();
  t->EndWithConfirm(false);
  EXPECT_EQ(handler.prompts.back(), "Keep the new rows?");
  // Idle: nothing to ask.
  const size_t asked = handler.prompts.size();
  // Returns 1 without a prompt, the same value as a confirmed end.
  EXPECT_EQ(t->EndWithConfirm(true), 1);
  EXPECT_EQ(handler.prompts.size(), asked);
}

}  // namespace
}  // namespace lumbro
