// Data sources and data links without a server: the class and circle
// checks that keep the old binding, the data changes held while controls
// are disabled, the search-criteria entries and actions, and the key
// link's entry name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/buffered/IB_DataSource.h"
#include "db/client/IB_Error.h"
#include "db/connection/IB_ComponentSession.h"
#include "rtl/rtlComponent.h"

namespace lumbro {
namespace {

// A link whose criteria are written under a name of its own.
class NamedLink : public TIB_DataLink {
 public:
  // The name passed in is what GetSearchEntryName returns, so WriteSearch writes this link's
  // criteria under it: "N" gives "N=abc", "N.Where=…".
  NamedLink(TComponent* owner, std::string name) : TIB_DataLink(owner), name_(std::move(name)) {}
  // A link that does not return a name of its own, like the plain TIB_DataLink in the criteria
  // test, has its search buffer left out of WriteSearch.
  std::string GetSearchEntryName() const override { return name_; }

 protected:
  // The destructor is protected, so no code outside the class can delete a NamedLink directly;
  // these links are made with the session as owner.
  ~NamedLink() override = default;

 private:
  std::string name_;
};

// A dataset that answers the questions of a buffered one with cached
// updates, and records what it is asked to synchronise.
class CachedStandIn : public TIB_Dataset {
 public:
  using TIB_Dataset::TIB_Dataset;
  bool CachedUpdates() const override { return cached; }
  bool CurrentRowIsCachedInsert() const override { return cachedInsert; }
  bool CancellingCachedInsert() const override { return cancellingInsert; }
  bool PostingDelete() const override { return postingDelete; }
  // Every mode asked for is recorded in order; the detail test compares the list with what it
  // expects, such as {0} or nothing.
  void SynchronizeCachedUpdates(int Mode, TIB_Column*) override { modes.push_back(Mode); }

  bool cached = false, cachedInsert = false, cancellingInsert = false, postingDelete = false;
  std::vector<int> modes;

 protected:
  ~CachedStandIn() override = default;
};

// Each test gets a new session, which TearDown frees; Dataset and Source make their components
// with that session as owner unless another owner is passed.
class DataSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { session = new TIB_Session(nullptr); }
  void TearDown() override { TComponent::Free(session); }

  // The name matters later: the focus log prints it and the key link's entry name is built from
  // it.
  TIB_Dataset* Dataset(const std::string& name, TComponent* owner = nullptr) {
    auto* d = new TIB_Dataset(owner ? owner : session);
    d->SetName(name);
    return d;
  }
  TIB_DataSource* Source(TIB_Dataset* d) {
    auto* s = new TIB_DataSource(session);
    s->SetDataset(d);
    return s;
  }

  TIB_Session* session = nullptr;
};

// A plain TIB_Statement is rejected with "Invalid class type", and the rejected value is never
// stored, so Statement stays null.
TEST_F(DataSourceTest, OnlyADatasetIsAccepted) {
  auto* source = new TIB_DataSource(session);
  auto* statement = new TIB_Statement(session);
  try {
    source->SetStatement(statement);
    FAIL() << "a plain statement was accepted";
  } catch (const EIB_DatasetError& e) {
    EXPECT_STREQ(e.what(), "Invalid class type");
  }
  EXPECT_EQ(source->Statement(), nullptr);
}

// This builds the chain b -> sa (a) -> s2 (x). Binding s2 to b would make that chain loop, and
// after the refusal s2 must still be bound to x.
TEST_F(DataSourceTest, ACircleThroughMasterSourcesKeepsTheOldBinding) {
  TIB_Dataset* a = Dataset("a");
  TIB_Dataset* b = Dataset("b");
  TIB_Dataset* x = Dataset("x");
  TIB_DataSource* sa = Source(a);
  TIB_DataSource* s2 = Source(x);
  b->SetMasterSource(sa);  // b follows a
  a->SetMasterSource(s2);  // a follows s2
  // s2 on b would make b's chain (b -> a -> s2) come back to s2.
  try {
    s2->SetDataset(b);
    FAIL() << "circle accepted";
  } catch (const EIB_DatasetError& e) {
    EXPECT_STREQ(e.what(), "Circular reference not allowed");
  }
  EXPECT_EQ(s2->Dataset(), x);

  // A dataset as the key source of its own master.
  TIB_DataSource* sb = Source(b);
  try {
    // b follows a, so making b's source the key source of a would make a depend on its own detail;
    // the refusal leaves KeySource null and the master link unchanged.
    a->SetKeySource(sb);
    FAIL() << "circle accepted";
  } catch (const EIB_DatasetError& e) {
    EXPECT_STREQ(e.what(), "Circular reference not allowed");
  }
  EXPECT_EQ(a->KeySource(), nullptr);
  EXPECT_EQ(b->MasterDataset(), a);
  // This is true where the given source's dataset follows this dataset: b follows a, so a is
  // linked to sb, while a does not follow b, so b is not linked to sa.
  EXPECT_TRUE(a->IsMasterLinkedTo(sb));
  EXPECT_FALSE(b->IsMasterLinkedTo(sa));
  EXPECT_EQ(a->DetailDatasets(), std::vector<TIB_Dataset*>{b});
}

// Disabling nests: after two DisableControls the first EnableControls still holds every change.
// The second one delivers the ten held changes as a single event to both the source and its link.
TEST_F(DataSourceTest, DataChangesHeldWhileDisabledComeOnceAtEnable) {
  TIB_Dataset* d = Dataset("d");
  TIB_DataSource* source = Source(d);
  auto* link = new TIB_DataLink(session);
  link->SetDataSource(source);
  int sourceChanges = 0, linkChanges = 0;
  source->OnDataChange = [&](TIB_DataSource&, TIB_Dataset*, TIB_Column*) { ++sourceChanges; };
  link->OnDataChange = [&](TIB_DataLink&, TIB_DataSource*, TIB_Column*) { ++linkChanges; };
  source->DisableControls();
  source->DisableControls();
  for (int i = 0; i < 10; ++i) d->ProcessLinkEvent(setFieldsDataChange, nullptr);
  source->EnableControls();
  EXPECT_EQ(sourceChanges, 0);
  EXPECT_EQ(linkChanges, 0);
  source->EnableControls();
  EXPECT_EQ(sourceChanges, 1);
  EXPECT_EQ(linkChanges, 1);
  // Once controls are enabled, each change goes straight through, one event per change.
  d->ProcessLinkEvent(setFieldsDataChange, nullptr);
  EXPECT_EQ(sourceChanges, 2);
  EXPECT_EQ(linkChanges, 2);
  // Enabled toggles the same level.
  source->SetEnabled(false);
  d->ProcessLinkEvent(setFieldsDataChange, nullptr);
  EXPECT_EQ(sourceChanges, 2);
  source->SetEnabled(true);
  EXPECT_EQ(sourceChanges, 3);
}

// The first link's handler attaches the late link while SysStateChanged is broadcasting; the late
// link must still get at least one state change from that same broadcast.
TEST_F(DataSourceTest, ALinkAttachedDuringAStateBroadcastStillGetsIt) {
  TIB_Dataset* d = Dataset("d");
  TIB_DataSource* source = Source(d);
  auto* first = new TIB_DataLink(session);
  auto* late = new TIB_DataLink(session);
  first->SetDataSource(source);
  int lateStates = 0;
  first->OnStateChanged = [&](TIB_DataLink&, TIB_DataSource* s) {
    if (late->DataSource() != s) late->SetDataSource(s);
  };
  late->OnStateChanged = [&](TIB_DataLink&, TIB_DataSource*) { ++lateStates; };
  lateStates = 0;
  source->SysStateChanged();
  EXPECT_GE(lateStates, 1);
}

TEST_F(DataSourceTest, CriteriaAreWrittenReadSavedRecalledAndCleared) {
  TIB_Dataset* d = Dataset("d");
  TIB_DataSource* source = Source(d);
  auto* link = new NamedLink(session, "N");
  auto* plain = new TIB_DataLink(session);
  link->SetDataSource(source);
  plain->SetDataSource(source);
  link->SetSearchBuffer("abc");
  link->SetAdvSearchWhere("AMOUNT > 100");
  link->SetAdvSearchData("data");
  link->SetAdvSearchDisplay("more than 100");
  plain->SetSearchBuffer("ignored");

  // The stale entry must be gone afterwards, so WriteSearch does not simply add to what the list
  // already holds.
  TStringList written;
  written.Add("stale");
  d->WriteSearch(written);
  EXPECT_EQ(written.ToVector(), (std::vector<std::string>{"N=abc", "N.Where=AMOUNT > 100", "N.Data=data",
                                                          "N.Display=more than 100"}));

  // SaveSearch keeps a copy that RecallSearch puts back. ClearSearch empties every link's criteria
  // in between, the plain link's included.
  d->SaveSearch();
  d->ClearSearch();  // code 0: the criteria go
  EXPECT_EQ(link->GetSearchBuffer(), "");
  EXPECT_EQ(link->AdvSearchWhere(), "");
  EXPECT_EQ(link->AdvSearchData(), "");
  EXPECT_EQ(link->AdvSearchDisplay(), "");
  EXPECT_EQ(plain->GetSearchBuffer(), "");
  d->RecallSearch();
  EXPECT_EQ(link->GetSearchBuffer(), "abc");
  EXPECT_EQ(link->AdvSearchWhere(), "AMOUNT > 100");

  d->ClearSearch();
  TStringList stored;
  stored.Add("N=xyz");
  stored.Add("N.Where=AMOUNT < 5");
  stored.Add("N.Display=small");
  // Entries are matched by the link's name; N.Data is missing from the list, so AdvSearchData
  // stays empty. Reading the entries leaves SearchCriteria null.
  d->ReadSearch(stored);
  EXPECT_EQ(link->GetSearchBuffer(), "xyz");
  EXPECT_EQ(link->AdvSearchWhere(), "AMOUNT < 5");
  EXPECT_EQ(link->AdvSearchData(), "");
  EXPECT_EQ(link->AdvSearchDisplay(), "small");
  EXPECT_EQ(d->SearchCriteria(), nullptr);
}

// The entry name is "KLNK." plus the key dataset's owner name plus the dataset's own name: qryCust
// on frmMain gives "KLNK.frmMain.qryCust".
TEST_F(DataSourceTest, KeyLinkEntryNameNamesTheKeyDatasetAndItsOwner) {
  auto* form = new TComponent(nullptr);
  form->SetName("frmMain");
  TIB_Dataset* cust = Dataset("qryCust", form);
  TIB_DataSource* source = Source(cust);
  TIB_Dataset* lookup = Dataset("qryLookup");
  lookup->SetKeySource(source);
  // Setting a key source gives the lookup a TIB_KeyDataLink, reachable through KeyLinkRef; its
  // child dataset is the lookup itself.
  auto* keyLink = dynamic_cast<TIB_KeyDataLink*>(lookup->KeyLinkRef());
  ASSERT_NE(keyLink, nullptr);
  EXPECT_EQ(keyLink->GetSearchEntryName(), "KLNK.frmMain.qryCust");
  EXPECT_EQ(&keyLink->ChildDataset(), lookup);
  // Clearing the key source detaches the link from the source, and the link object is still read
  // afterwards.
  lookup->SetKeySource(nullptr);
  EXPECT_EQ(keyLink->DataSource(), nullptr);
  TComponent::Free(form);
}

TEST_F(DataSourceTest, FreeingASourceDetachesItsLinks) {
  TIB_Dataset* master = Dataset("m");
  TIB_Dataset* detail = Dataset("d");
  TIB_DataSource* source = Source(master);
  detail->SetMasterSource(source);
  ASSERT_EQ(detail->MasterDataset(), master);
  // Freeing the source clears the detail's MasterSource, and freeing the master then leaves
  // MasterDataset null too.
  TComponent::Free(source);
  EXPECT_EQ(detail->MasterSource(), nullptr);
  TComponent::Free(master);
  EXPECT_EQ(detail->MasterDataset(), nullptr);
  // A master that goes leaves its source, which the detail keeps.
  TIB_Dataset* other = Dataset("m2");
  TIB_DataSource* otherSource = Source(other);
  detail->SetMasterSource(otherSource);
  // A master dataset that is freed leaves its source with no dataset; the detail keeps that source
  // but has no master dataset.
  TComponent::Free(other);
  EXPECT_EQ(otherSource->Dataset(), nullptr);
  EXPECT_EQ(detail->MasterSource(), otherSource);
  EXPECT_EQ(detail->MasterDataset(), nullptr);
  // And a detail that goes leaves the source's links.
  TComponent::Free(detail);
  EXPECT_EQ(otherSource->GetDataLinkCount(), 0);
}

// The detail has cached updates and the master's flags change from case to case. When the master
// gets setCheckBrowseMode, the detail synchronises with mode 0 only if the master is cancelling a
// cached insert or posting a delete.
TEST_F(DataSourceTest, ADetailsCachedChangesGoOnlyWithItsMasterRow) {
  auto* master = new CachedStandIn(session);
  auto* detail = new CachedStandIn(session);
  detail->cached = true;
  detail->SetMasterSource(Source(master));
  struct Case {
    bool cachedInsert, cancellingInsert, postingDelete;
    std::vector<int> modes;
  };
  const Case cases[] = {
      {false, false, false, {}},
      // A master row that is a cached insert keeps its details' changes.
      {true, false, false, {}},
      {true, true, false, {0}},
      {false, false, true, {0}},
  };
  for (const Case& c : cases) {
    master->cachedInsert = c.cachedInsert;
    master->cancellingInsert = c.cancellingInsert;
    master->postingDelete = c.postingDelete;
    // The modes are cleared for each case, so every case is checked only against what its own
    // event produced.
    detail->modes.clear();
    master->ProcessLinkEvent(setCheckBrowseMode, nullptr);
    EXPECT_EQ(detail->modes, c.modes) << c.cachedInsert << c.cancellingInsert << c.postingDelete;
  }
}

TEST_F(DataSourceTest, LinksThatFollowTheFocusTakeTheFocusedSource) {
  TIB_Dataset* a = Dataset("a");
  TIB_Dataset* b = Dataset("b");
  TIB_DataSource* sa = Source(a);
  TIB_DataSource* sb = Source(b);
  std::vector<std::string> log;
  for (TIB_DataSource* s : {sa, sb}) {
    s->OnGainFocus = [&](TIB_DataSource&, TIB_Dataset* d) { log.push_back("gain " + d->Name()); };
    s->OnLoseFocus = [&](TIB_DataSource&, TIB_Dataset* d) { log.push_back("lose " + d->Name()); };
  }
  auto* follower = new TIB_DataLink(session);
  follower->SetReceiveFocus(true);
  auto* asker = new TIB_DataLink(session);
  asker->SetReceiveFocus(true);
  TIB_DataSource* offered = nullptr;
  asker->OnReceiveFocus = [&](TIB_DataLink&, TIB_DataSource* s) { offered = s; };
  auto* fixed = new TIB_DataLink(session);
  fixed->SetDataSource(sb);

  // Without AllowFocus a source does not take the focus.
  sa->SetFocus();
  EXPECT_EQ(session->FocusedDataSource(), nullptr);
  // Focus without announcing: the session knows it, the links do not.
  sa->SetAllowFocus(true);
  sa->SetFocus();
  EXPECT_EQ(session->FocusedDataSource(), sa);
  EXPECT_EQ(session->FocusedDataset(), a);
  EXPECT_EQ(follower->DataSource(), nullptr);
  // Announcing: the following link attaches, the asking one is asked.
  sb->SetAnnounceFocus(true);
  EXPECT_TRUE(sb->AllowFocus());
  sb->SetFocus();
  EXPECT_EQ(follower->DataSource(), sb);
  EXPECT_EQ(asker->DataSource(), nullptr);
  EXPECT_EQ(offered, sb);
  EXPECT_EQ(fixed->DataSource(), sb);
  // sa gained the focus at its own SetFocus and lost it when sb took the focus.
  EXPECT_EQ(log, (std::vector<std::string>{"gain a", "lose a", "gain b"}));
  // A link joining the session later takes the focused source.
  TIB_Session* other = new TIB_Session(nullptr);
  auto* late = new TIB_DataLink(nullptr);
  late->SetSession(other);
  late->SetReceiveFocus(true);
  // A link that already has ReceiveFocus on and then moves into this session attaches to the
  // session's focused source, sb.
  late->SetSession(session);
  EXPECT_EQ(late->DataSource(), sb);
  TComponent::Free(late);
  TComponent::Free(other);
  // A freed focused source leaves the session's focus.
  TComponent::Free(sb);
  EXPECT_EQ(session->FocusedDataSource(), nullptr);
  EXPECT_EQ(follower->DataSource(), nullptr);
  // Turning AllowFocus off also turns AnnounceFocus off.
  sa->SetAllowFocus(false);
  EXPECT_FALSE(sa->GetAnnounceFocus());
}

// Each session colour gets its own number, so every case can tell which one a link reports; a link
// with no source reports the invalid colour, 8.
TEST_F(DataSourceTest, ColoursFollowTheStateAndTheReadOnlyFlag) {
  session->SetPreparedColor(1);
  session->SetBrowsingColor(2);
  session->SetEditingColor(3);
  session->SetInsertingColor(4);
  session->SetDeletingColor(5);
  session->SetSearchingColor(6);
  session->SetReadOnlyColor(7);
  session->SetInvalidColor(8);
  auto* d = new CachedStandIn(session);
  auto* link = new TIB_DataLink(session);
  EXPECT_EQ(link->GetColor(), 8u);  // no source
  link->SetDataSource(Source(d));
  struct Case {
    TIB_DatasetState state;
    bool readOnly, cachedInsert;
    TColor color;
  };
  // Browse gives the prepared colour (1), but a row that is a cached insert shows the inserting
  // colour (4). Read-only turns edit into 7 but leaves search at 6.
  const Case cases[] = {
      {dssInactive, false, false, 8}, {dssSearch, false, false, 6}, {dssBrowse, false, false, 1},
      {dssBrowse, false, true, 4},    {dssEdit, false, false, 3},   {dssEdit, true, false, 7},
      {dssInsert, false, false, 4},   {dssDelete, false, false, 5}, {dssSearch, true, false, 6},
  };
  for (const Case& c : cases) {
    d->SetState(c.state);
    d->SetReadOnly(c.readOnly);
    d->cachedInsert = c.cachedInsert;
    EXPECT_EQ(link->GetColor(), c.color) << int(c.state) << c.readOnly << c.cachedInsert;
  }
  d->SetReadOnly(false);
  link->SetSearchAlways(true);
  EXPECT_EQ(link->GetColor(), 6u);
  // The session may have the last word.
  session->OnGetDataLinkColor = [](TObject&, TIB_Component*, TColor& color) { color = 42; };
  EXPECT_EQ(link->GetColor(), 42u);
  d->SetState(dssInactive);
}

}  // namespace
}  // namespace lumbro

namespace lumbro {
namespace {

// Only the TIB_DataSource links on this dataset are counted: the statement link and the source on
// "other" are not. Indices outside 0..count-1, -1 included, give null.
TEST_F(DataSourceTest, TheDatasetCountsItsDataSourcesAmongItsLinks) {
  TIB_Dataset* d = Dataset("d");
  EXPECT_EQ(d->GetDataSourceCount(), 0);
  EXPECT_EQ(d->GetDataSources(0), nullptr);
  TIB_DataSource* first = Source(d);
  // A plain statement link follows the dataset too, but is no data source.
  auto* plain = new TIB_StatementLink(session);
  plain->SetStatement(d);
  TIB_DataSource* second = Source(d);
  Source(Dataset("other"));
  EXPECT_EQ(d->GetDataSourceCount(), 2);
  EXPECT_EQ(d->GetDataSources(0), first);
  EXPECT_EQ(d->GetDataSources(1), second);
  for (int outside : {-1, 2, 3}) EXPECT_EQ(d->GetDataSources(outside), nullptr) << outside;
  // Unbinding the first source moves the second one to index 0.
  first->SetDataset(nullptr);
  EXPECT_EQ(d->GetDataSourceCount(), 1);
  EXPECT_EQ(d->GetDataSources(0), second);
}

}  // namespace
}  // namespace lumbro
