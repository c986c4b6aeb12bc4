// Text arrays of a UTF8 table through a live buffered dataset against the
// real Firebird server, over a UTF8 and a NONE connection and under both
// key-link set-ups: inserted and edited rows reach the server element by
// element as written (checked from a second attachment), and rows read
// through a buffered dataset, also rows the client library stored by
// itself, come back whole.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlComponent.h"
#include "tests/support/keyLinksSetup.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"
#include "tests/support/textArrayCases.h"

namespace lumbro {
namespace {

using Setup = std::tuple<test::DatasetSetup, const char*>;  // key links, connection character set

class BDatasetArraysServerTest : public ::testing::TestWithParam<Setup>, protected test::ServerSession {
 protected:
  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    ASSERT_EQ(Open("barrays"), "");
    ASSERT_EQ(scratch->Execute(test::TextArrayTableDDL()), "");
    con = NewConnection();
    con->SetCharSet(std::get<1>(GetParam()));
    tr = NewTransaction(con);
  }

  void TearDown() override {
    datasets.clear();
    Close();
  }

  TIB_BDataset* Dataset(bool live) {
    datasets.emplace_back(new TIB_BDataset(nullptr));
    TIB_BDataset* d = datasets.back().get();
    d->SetName("DS" + std::to_string(datasets.size()));
    d->SetConnection(con);
    d->SetTransaction(tr);
    d->SetSQLText("SELECT ID, T, C FROM A ORDER BY ID");
    test::ApplyKeyLinks(d, std::get<0>(GetParam()).keyLinks, "ID");
    d->SetRequestLive(live);
    return d;
  }

  // Row i + 1 holds case `order[i]`, read back through a dataset of its own.
  void ExpectReadBack(const std::vector<size_t>& order) {
    TIB_BDataset* d = Dataset(false);
    d->Open();
    d->First();
    const auto& cases = test::TextArrayCases();
    for (size_t i = 0; i < order.size(); ++i) {
      const test::TextArrayCase& c = cases[order[i]];
      ASSERT_FALSE(d->Eof()) << c.name;
      EXPECT_EQ(d->FieldByName("ID")->AsInteger(), static_cast<int>(i) + 1) << c.name;
      EXPECT_EQ(d->FieldByName("T")->IsNull(), !c.t) << c.name;
      EXPECT_EQ(d->FieldByName("T")->AsString(), test::TextArrayLiteral(c.t)) << c.name;
      EXPECT_EQ(d->FieldByName("C")->AsString(), test::TextArrayLiteral(c.c, test::kTextArrayCharBytes)) << c.name;
      d->Next();
    }
    EXPECT_TRUE(d->Eof());
    d->Close();
  }

  // Inserts row i + 1 with case i, each row posted on its own.
  void InsertEveryCase(TIB_BDataset* ds) {
    const auto& cases = test::TextArrayCases();
    for (size_t i = 0; i < cases.size(); ++i) {
      ds->Insert();
      ds->FieldByName("ID")->SetAsInteger(static_cast<int>(i) + 1);
      ds->FieldByName("T")->SetAsString(test::TextArrayLiteral(cases[i].t));
      ds->FieldByName("C")->SetAsString(test::TextArrayLiteral(cases[i].c));
      ds->Post();
      EXPECT_EQ(ds->FieldByName("T")->AsString(), test::TextArrayLiteral(cases[i].t)) << cases[i].name;
    }
  }

  // Row i + 1 takes case `to[i]`, each row posted on its own.
  void EditEveryRow(TIB_BDataset* ds, const std::vector<size_t>& to) {
    ds->First();
    for (size_t i = 0; i < to.size(); ++i) {
      const test::TextArrayCase& c = test::TextArrayCases()[to[i]];
      ASSERT_FALSE(ds->Eof()) << c.name;
      ds->Edit();
      ds->FieldByName("T")->SetAsVariant(AsVariant(c.t));
      ds->FieldByName("C")->SetAsString(test::TextArrayLiteral(c.c));
      ds->Post();
      ds->Next();
    }
  }

  void ExpectStored(const std::vector<size_t>& order) {
    for (size_t i = 0; i < order.size(); ++i)
      test::ExpectStoredTextArrays(*scratch, static_cast<int>(i) + 1, test::TextArrayCases()[order[i]]);
  }

  // The cases in their order, and each moved on to the next (NULL becoming
  // elements and elements becoming NULL among them).
  static std::vector<size_t> InOrder() {
    std::vector<size_t> order;
    for (size_t i = 0; i < test::TextArrayCases().size(); ++i) order.push_back(i);
    return order;
  }
  static std::vector<size_t> MovedOn() {
    std::vector<size_t> order = InOrder();
    for (size_t& i : order) i = (i + 1) % order.size();
    return order;
  }

  static Variant AsVariant(const test::TextElements& elements) {
    if (!elements) return Variant::Null();
    std::vector<Variant> items(elements->begin(), elements->end());
    return Variant::FromArray(std::move(items));
  }

  TIB_Connection* con = nullptr;
  TIB_Transaction* tr = nullptr;
  std::vector<std::unique_ptr<TIB_BDataset, TComponentDeleter>> datasets;  // freed before the session
};

INSTANTIATE_TEST_SUITE_P(KeyLinksAndCharSets, BDatasetArraysServerTest,
                         ::testing::Combine(test::KeyLinkSetups(), ::testing::Values("UTF8", "NONE")),
                         [](const ::testing::TestParamInfo<Setup>& info) {
                           return test::DatasetSetupName({std::get<0>(info.param), info.index}) + "_" +
                                  std::get<1>(info.param);
                         });

TEST_P(BDatasetArraysServerTest, InsertPostsEveryElement) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_BDataset* ds = Dataset(true);
  ds->Open();
  InsertEveryCase(ds);
  tr->Commit();
  ExpectStored(InOrder());
  ExpectReadBack(InOrder());
}

TEST_P(BDatasetArraysServerTest, EditPostsEveryElementOfRowsTheServerStored) {
  LUMBRO_REQUIRE_FIREBIRD();
  const auto& cases = test::TextArrayCases();
  for (size_t i = 0; i < cases.size(); ++i) test::StoreTextArraysByHand(*scratch, static_cast<int>(i) + 1, cases[i]);
  ExpectReadBack(InOrder());
  TIB_BDataset* ds = Dataset(true);
  ds->Open();
  EditEveryRow(ds, MovedOn());
  tr->Commit();
  ExpectStored(MovedOn());
  ExpectReadBack(MovedOn());
}

// The dataset's own insert and edit texts, their parameters named in each
// of the ways such a text may name them.
TEST_P(BDatasetArraysServerTest, CustomInsertAndEditPostEveryElement) {
  LUMBRO_REQUIRE_FIREBIRD();
  TIB_BDataset* ds = Dataset(true);
  ds->InsertSQL().SetText("INSERT INTO A (ID, T, C) VALUES (:ID, :T, :NEW.C)");
  ds->EditSQL().SetText("UPDATE A SET T = :NEW.T, C = :C WHERE ID = :OLD_ID");
  ds->Open();
  InsertEveryCase(ds);
  tr->Commit();
  ExpectStored(InOrder());
  ds->Open();
  EditEveryRow(ds, MovedOn());
  tr->Commit();
  ExpectStored(MovedOn());
  ExpectReadBack(MovedOn());
}

}  // namespace
}  // namespace lumbro
