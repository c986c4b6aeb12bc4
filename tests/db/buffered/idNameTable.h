// A fixture of the buffered server tests: a scratch database with table T
// (ID, NAME 'n<ID>'), keyed or not, and a live buffered dataset over it on the
// key-link and fetch set-up of the test's parameter; what the dataset shows
// and what a second attachment reads, as "id:name" lists.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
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

namespace lumbro::test {

// The set-up, and whether the table has a primary key.
using IdNameParam = std::tuple<DatasetSetup, bool>;

inline std::string IdNameParamName(const ::testing::TestParamInfo<IdNameParam>& info) {
  return DatasetSetupName({std::get<0>(info.param), info.index}) + (std::get<1>(info.param) ? "_Keyed" : "_Keyless");
}

class IdNameTableTest : public ::testing::TestWithParam<IdNameParam> {
 protected:
  // Rows 1..Rows in a scratch database named after Name; the dataset is made
  // but not opened.
  void MakeTable(const std::string& Name, int Rows) {
    if (!Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    const auto& fb = Firebird();
    const std::string file = ScratchFileName(Name);
    scratch = std::make_unique<FbScratchDatabase>(api, fb, file);
    ASSERT_EQ(scratch->Error(), "");
    const bool keyed = std::get<1>(GetParam());
    ASSERT_EQ(scratch->Execute(std::string("CREATE TABLE t (id INTEGER NOT NULL") + (keyed ? " PRIMARY KEY" : "") +
                               ", name VARCHAR(20))"),
              "");
    for (int i = 1; i <= Rows; ++i)
      ASSERT_EQ(scratch->Execute("INSERT INTO t VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')"), "");
    session = new TIB_Session(nullptr);
    connection = NewTestConnection(session, fb.dir + "/" + file);
    transaction = new TIB_Transaction(session);
    transaction->SysAddConnection(connection);
    ds = new TIB_BDataset(session);
    ds->SetConnection(connection);
    ds->SetTransaction(transaction);
    ds->SetSQLText("SELECT id, name FROM t ORDER BY id");
    ApplyKeyLinks(ds, std::get<0>(GetParam()).keyLinks, "ID");
    ds->SetFetchWholeRows(std::get<0>(GetParam()).wholeRows);
    ds->SetRequestLive(true);
  }

  void TearDown() override {
    if (session) TComponent::Free(session);
    scratch.reset();
  }

  // "id:name" of every row the dataset shows.
  std::string Shown() {
    std::string text;
    ds->First();
    while (!ds->Eof()) {
      if (!text.empty()) text += ",";
      text += ds->FieldByName("ID")->AsString() + ":" + ds->FieldByName("NAME")->AsString();
      ds->Next();
    }
    return text;
  }

  // The same as a second attachment reads it.
  std::string Server() {
    int64_t rows = 0;
    std::vector<std::optional<std::string>> first;
    EXPECT_EQ(scratch->QueryTexts("SELECT CAST(LIST(r, ',') AS VARCHAR(4000)) FROM "
                                  "(SELECT id || ':' || name AS r FROM t ORDER BY id)",
                                  rows, first),
              "");
    return first.empty() || !first[0] ? std::string() : *first[0];
  }

  FbClient api;
  std::unique_ptr<FbScratchDatabase> scratch;
  TIB_Session* session = nullptr;
  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
  TIB_BDataset* ds = nullptr;
};

}  // namespace lumbro::test
