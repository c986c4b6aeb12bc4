// A master and its details writing to the real Firebird server, with a
// foreign key between them: a new master row and its new detail row reach
// the server whichever dataset was made first and however the datasets are
// listed, deleted details go before their deleted master, a master's key
// edited over pending detail rows takes them along, and a fully fetched
// dataset shows what the server holds after a rollback. Every expectation
// is read through a second attachment.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/buffered/IB_DataSource.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlComponent.h"
#include "tests/support/keyLinksSetup.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

// How the form was built: which dataset was made first, and whether the
// details' table has a primary key.
struct Shape {
  bool detailFirst;
  bool keyedDetails;
};

using Param = std::tuple<test::DatasetSetup, Shape>;

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
  const Shape& s = std::get<1>(info.param);
  return test::DatasetSetupName({std::get<0>(info.param), info.index}) + (s.detailFirst ? "_DetailFirst" : "_MasterFirst") +
         (s.keyedDetails ? "" : "_KeylessDetails");
}

// How the changes are sent: a commit of rows still being typed, or an
// apply of cached changes with no list, the master listed first, or the
// detail listed first.
enum class Route { Commit, Apply, ApplyMasterListedFirst, ApplyDetailListedFirst };

const char* RouteName(Route r) {
  switch (r) {
    case Route::Commit: return "commit";
    case Route::Apply: return "apply";
    case Route::ApplyMasterListedFirst: return "apply, master listed first";
    case Route::ApplyDetailListedFirst: return "apply, detail listed first";
  }
  return "?";
}

class MasterDetailOrderTest : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    const auto& fb = test::Firebird();
    file = test::ScratchFileName("mdorder");
    scratch = std::make_unique<test::FbScratchDatabase>(api, fb, file);
    ASSERT_EQ(scratch->Error(), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE masters (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20))"), "");
    ASSERT_EQ(scratch->Execute(std::string("CREATE TABLE details (id INTEGER NOT NULL") +
                               (Form().keyedDetails ? " PRIMARY KEY" : "") +
                               ", m_id INTEGER NOT NULL REFERENCES masters (id) ON UPDATE CASCADE, amount INTEGER)"),
              "");
    // Masters 1..6, each with details 10m+1 and 10m+2.
    for (int m = 1; m <= 6; ++m) {
      ASSERT_EQ(scratch->Execute("INSERT INTO masters VALUES (" + std::to_string(m) + ", 'M" + std::to_string(m) + "')"),
                "");
      for (int d = 1; d <= 2; ++d)
        ASSERT_EQ(scratch->Execute("INSERT INTO details VALUES (" + std::to_string(10 * m + d) + ", " +
                                   std::to_string(m) + ", " + std::to_string(d) + ")"),
                  "");
    }
  }

  void TearDown() override {
    if (session) TComponent::Free(session);
    scratch.reset();
  }

  const test::DatasetSetup& DatasetSetup() const { return std::get<0>(GetParam()); }
  const Shape& Form() const { return std::get<1>(GetParam()); }

  // A new session with the master and its detail, made in the form's
  // order, both open on their first rows.
  void OpenForm(bool cached) {
    if (session) TComponent::Free(session);
    session = new TIB_Session(nullptr);
    connection = test::NewTestConnection(session, test::Firebird().dir + "/" + file);
    transaction = new TIB_Transaction(session);
    transaction->SysAddConnection(connection);
    const auto make = [&](const std::string& name, const std::string& sql) {
      auto* d = new TIB_BDataset(session);
      d->SetName(name);
      d->SetConnection(connection);
      d->SetTransaction(transaction);
      d->SetSQLText(sql);
      test::ApplyKeyLinks(d, DatasetSetup().keyLinks, "ID");
      d->SetFetchWholeRows(DatasetSetup().wholeRows);
      d->SetRequestLive(true);
      d->SetCachedUpdates(cached);
      return d;
    };
    const auto makeDetail = [&] { detail = make("qryDetails", "SELECT id, m_id, amount FROM details ORDER BY id"); };
    if (Form().detailFirst) makeDetail();
    master = make("qryMasters", "SELECT id, name FROM masters ORDER BY id");
    if (!Form().detailFirst) makeDetail();
    auto* source = new TIB_DataSource(session);
    source->SetDataset(master);
    TIB_StringList links;
    links.Add("M_ID=ID");
    detail->SetMasterLinks(links);
    detail->SetMasterSource(source);
    master->First();
    detail->First();
  }

  void Send(Route r) {
    switch (r) {
      case Route::Commit: transaction->Commit(); break;
      case Route::Apply: transaction->ApplyUpdates(); break;
      case Route::ApplyMasterListedFirst: transaction->ApplyUpdates({master, detail}); break;
      case Route::ApplyDetailListedFirst: transaction->ApplyUpdates({detail, master}); break;
    }
  }

  void GoToMaster(int id) {
    master->First();
    while (!master->Eof() && master->FieldByName("ID")->AsInteger() != id) master->Next();
    ASSERT_FALSE(master->Eof()) << id;
  }

  void TypeDetail(int id, int amount) {
    detail->Insert();
    detail->FieldByName("ID")->SetAsInteger(id);
    detail->FieldByName("AMOUNT")->SetAsInteger(amount);
  }

  // The master's first detail row gets Amount, and a new row 10m+5 (amount
  // 5) is typed under it; both posted into the cache.
  void ChangeDetailsOf(int m, int Amount) {
    detail->First();
    detail->FieldByName("AMOUNT")->SetAsInteger(Amount);
    detail->Post();
    TypeDetail(10 * m + 5, 5);
    detail->Post();
  }

  // "id:m_id:amount" of every detail row the dataset shows under its master.
  std::string ShownDetails() {
    std::string text;
    detail->First();
    while (detail->Active() && !detail->Eof()) {
      if (!text.empty()) text += ",";
      text += detail->FieldByName("ID")->AsString() + ":" + detail->FieldByName("M_ID")->AsString() + ":" +
              detail->FieldByName("AMOUNT")->AsString();
      detail->Next();
    }
    return text;
  }

  // The server's rows as a second attachment reads them.
  std::string Server(const std::string& select) {
    int64_t rows = 0;
    std::vector<std::optional<std::string>> first;
    const std::string error =
        scratch->QueryTexts("SELECT CAST(LIST(r, ',') AS VARCHAR(4000)) FROM (" + select + ")", rows, first);
    EXPECT_EQ(error, "");
    return first.empty() || !first[0] ? std::string() : *first[0];
  }
  std::string ServerDetailsOf(int m) {
    return Server("SELECT id || ':' || m_id || ':' || COALESCE(amount, '') AS r FROM details WHERE m_id = " +
                  std::to_string(m) + " ORDER BY id");
  }
  std::string ServerMaster(int m) {
    return Server("SELECT id || ':' || name AS r FROM masters WHERE id = " + std::to_string(m));
  }

  test::FbClient api;
  std::string file;
  std::unique_ptr<test::FbScratchDatabase> scratch;
  TIB_Session* session = nullptr;
  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
  TIB_BDataset* master = nullptr;
  TIB_BDataset* detail = nullptr;
};

TEST_P(MasterDetailOrderTest, ANewMasterRowAndItsNewDetailRowReachTheServer) {
  LUMBRO_REQUIRE_FIREBIRD();
  // Rows still being typed go with a commit; cached rows with an apply.
  const Route routes[] = {Route::Commit, Route::Apply, Route::ApplyMasterListedFirst, Route::ApplyDetailListedFirst};
  int m = 100;
  for (Route r : routes) {
    SCOPED_TRACE(RouteName(r));
    const bool cached = r != Route::Commit;
    OpenForm(cached);
    ++m;
    master->Insert();
    master->FieldByName("ID")->SetAsInteger(m);
    master->FieldByName("NAME")->SetAsString("New");
    if (cached) master->Post();
    TypeDetail(10 * m + 1, 7);
    if (cached) detail->Post();
    ASSERT_NO_THROW(Send(r));
    EXPECT_EQ(ServerMaster(m), std::to_string(m) + ":New");
    EXPECT_EQ(ServerDetailsOf(m), std::to_string(10 * m + 1) + ":" + std::to_string(m) + ":7");
    EXPECT_FALSE(master->UpdatesPending());
    EXPECT_FALSE(detail->UpdatesPending());
  }
}

TEST_P(MasterDetailOrderTest, DeletedDetailsGoBeforeTheirDeletedMaster) {
  LUMBRO_REQUIRE_FIREBIRD();
  const Route routes[] = {Route::Apply, Route::ApplyMasterListedFirst, Route::ApplyDetailListedFirst};
  int m = 1;
  for (Route r : routes) {
    SCOPED_TRACE(RouteName(r));
    OpenForm(true);
    ++m;
    GoToMaster(m);
    // An edit and a new row under the master go with its delete; the
    // deletes the user asked for stay.
    detail->First();
    detail->FieldByName("AMOUNT")->SetAsInteger(99);
    detail->Post();
    TypeDetail(10 * m + 5, 5);
    detail->Post();
    for (int d = 1; d <= 2; ++d) {
      detail->First();
      while (!detail->Eof() && detail->FieldByName("ID")->AsInteger() != 10 * m + d) detail->Next();
      ASSERT_FALSE(detail->Eof());
      detail->Delete();
    }
    ASSERT_EQ(detail->CachedDeleteCount(), 2);
    master->Delete();
    EXPECT_EQ(detail->CachedDeleteCount(), 2);
    EXPECT_EQ(detail->CachedEditCount(), 0);
    EXPECT_EQ(detail->CachedInsertCount(), 0);
    ASSERT_NO_THROW(Send(r));
    EXPECT_EQ(ServerMaster(m), "");
    EXPECT_EQ(ServerDetailsOf(m), "");
    EXPECT_EQ(Server("SELECT id AS r FROM details WHERE id = " + std::to_string(10 * m + 5)), "");
    EXPECT_FALSE(detail->UpdatesPending());
    // The other masters keep their details.
    EXPECT_EQ(ServerDetailsOf(m + 1), std::to_string(10 * m + 11) + ":" + std::to_string(m + 1) + ":1," +
                                          std::to_string(10 * m + 12) + ":" + std::to_string(m + 1) + ":2");
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, MasterDetailOrderTest,
                         ::testing::Combine(::lumbro::test::KeyLinkAndFetchSetups(),
                                            ::testing::Values(Shape{false, true}, Shape{true, true},
                                                              Shape{false, false}, Shape{true, false})),
                         ParamName);

// A master's key edited while detail rows typed under it are pending: the
// details' table follows the key on the server (ON UPDATE CASCADE), and
// the pending rows follow it here. Only keyed details: a keyless row is
// found by its old values, which the cascade changed.
class MasterKeyEditTest : public MasterDetailOrderTest {};

TEST_P(MasterKeyEditTest, PendingDetailRowsFollowTheMastersNewKey) {
  LUMBRO_REQUIRE_FIREBIRD();
  const Route routes[] = {Route::Apply, Route::ApplyMasterListedFirst, Route::ApplyDetailListedFirst};
  int m = 1;
  for (Route r : routes) {
    SCOPED_TRACE(RouteName(r));
    OpenForm(true);
    ++m;
    const int moved = 50 + m;
    const std::string first = std::to_string(10 * m + 1), second = std::to_string(10 * m + 2),
                      typed = std::to_string(10 * m + 5);
    GoToMaster(m);
    ChangeDetailsOf(m, 77);
    master->Edit();
    master->FieldByName("ID")->SetAsInteger(moved);
    master->Post();
    // The new row shows under the new key; the edited row goes there
    // with the apply.
    EXPECT_EQ(ShownDetails(), typed + ":" + std::to_string(moved) + ":5");
    ASSERT_NO_THROW(Send(r));
    EXPECT_FALSE(master->UpdatesPending());
    EXPECT_FALSE(detail->UpdatesPending());
    EXPECT_EQ(ServerMaster(m), "");
    EXPECT_EQ(ServerMaster(moved), std::to_string(moved) + ":M" + std::to_string(m));
    EXPECT_EQ(ServerDetailsOf(m), "");
    EXPECT_EQ(ServerDetailsOf(moved), first + ":" + std::to_string(moved) + ":77," + second + ":" +
                                          std::to_string(moved) + ":2," + typed + ":" + std::to_string(moved) + ":5");
  }
}

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> items;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) items.push_back(item);
  return items;
}

std::string Join(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

// What a master's key edit carried, every way of taking the edit back
// carries back: the detail rows typed or changed under the master stay its
// rows, also those of a detail closed meanwhile and an edited row that was
// not shown under the typed key, and the apply stores them there.
TEST_P(MasterKeyEditTest, TakingTheKeyEditBackTakesTheDetailRowsBack) {
  LUMBRO_REQUIRE_FIREBIRD();
  enum class Way { CancelBeforePost, RevertRecord, CancelUpdates };
  struct Case {
    Way way;
    bool closeDetail;
  };
  const Case cases[] = {{Way::CancelBeforePost, false}, {Way::RevertRecord, false}, {Way::CancelUpdates, false},
                        {Way::CancelBeforePost, true},  {Way::RevertRecord, true},  {Way::CancelUpdates, true}};
  int m = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.way) << (c.closeDetail ? " closed detail" : ""));
    OpenForm(true);
    ++m;
    const int moved = 50 + m;
    const std::string ms = std::to_string(m);
    GoToMaster(m);
    ChangeDetailsOf(m, 77);
    if (c.closeDetail) detail->Close();
    master->Edit();
    master->FieldByName("ID")->SetAsInteger(moved);
    if (c.way == Way::CancelBeforePost) {
      master->Cancel();
    } else {
      master->Post();
      if (c.way == Way::RevertRecord)
        master->RevertRecord();
      else
        master->CancelUpdates();
    }
    ASSERT_EQ(master->FieldByName("ID")->AsInteger(), m);
    if (c.closeDetail) detail->Open();
    const std::string expected = std::to_string(10 * m + 1) + ":" + ms + ":77," + std::to_string(10 * m + 2) + ":" +
                                 ms + ":2," + std::to_string(10 * m + 5) + ":" + ms + ":5";
    // New rows may show before the fetched ones.
    std::vector<std::string> shown = Split(ShownDetails());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(Join(shown), expected);
    ASSERT_NO_THROW(Send(Route::Apply));
    EXPECT_FALSE(detail->UpdatesPending());
    EXPECT_EQ(ServerMaster(m), ms + ":M" + ms);
    EXPECT_EQ(ServerMaster(moved), "");
    EXPECT_EQ(ServerDetailsOf(m), expected);
    EXPECT_EQ(ServerDetailsOf(moved), "");
  }
}

// A master that writes its key edit to the server at once (the server's
// cascade moves the stored detail rows), and a rollback that undoes it: the
// detail's pending rows go back under the master's old key with it.
TEST_P(MasterKeyEditTest, ARollbackOfAMasterKeyWrittenAtOnceTakesTheDetailRowsBack) {
  LUMBRO_REQUIRE_FIREBIRD();
  OpenForm(true);
  master->SetCachedUpdates(false);
  const int m = 3, moved = 53;
  GoToMaster(m);
  ChangeDetailsOf(m, 77);
  transaction->StartTransaction();
  master->Edit();
  master->FieldByName("ID")->SetAsInteger(moved);
  master->Post();
  transaction->Rollback();
  EXPECT_EQ(ServerMaster(m), "3:M3");
  if (!master->Active()) master->Open();
  GoToMaster(m);
  const std::string expected = "31:3:77,32:3:2,35:3:5";
  std::vector<std::string> shown = Split(ShownDetails());
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(Join(shown), expected);
  ASSERT_NO_THROW(Send(Route::Apply));
  EXPECT_FALSE(detail->UpdatesPending());
  EXPECT_EQ(ServerDetailsOf(m), expected);
  EXPECT_EQ(ServerDetailsOf(moved), "");
}

INSTANTIATE_TEST_SUITE_P(Forms, MasterKeyEditTest,
                         ::testing::Combine(::lumbro::test::KeyLinkAndFetchSetups(),
                                            ::testing::Values(Shape{false, true}, Shape{true, true})),
                         ParamName);

}  // namespace
}  // namespace lumbro
