// The rows that the buffered dataset's server tests walk and locate: ids in
// a shuffled order (MOD(I * 7919, 10007)), thirteen groups, names of mixed
// case ("Name" for even, "nAME" for odd I) and every 97th name NULL; the
// rows of a plain select to compare with; and a fixture that gives each
// test a database of its own with such tables.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Cursor.h"
#include "rtl/rtlComponent.h"
#include "tests/support/testConnection.h"
#include "tests/support/keyLinksSetup.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro::test {

// Fills Table (ID, GRP, NAME) with Rows rows.
inline std::string ShuffledRowsSQL(const std::string& Table, int Rows) {
  return "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(Rows) +
         ") DO BEGIN INSERT INTO " + Table +
         " (ID, GRP, NAME) VALUES (MOD(:I * 7919, 10007), MOD(:I, 13), IIF(MOD(:I, 97) = 0, "
         "NULL, IIF(MOD(:I, 2) = 0, 'Name', 'nAME') || :I)); I = I + 1; END END";
}

// A row as "ID|GRP|NAME", "<null>" for NULL.
inline std::string RowText(TIB_Row& Row) {
  const auto v = [&](const char* n) { return Row.ByName(n)->IsNull() ? std::string("<null>") : Row.ByName(n)->AsString(); };
  return v("ID") + "|" + v("GRP") + "|" + v("NAME");
}

// A locate of the tests: the columns and values sought, the options, and
// which of a plain select's rows (as RowText) is the one to find; without
// it no row is.
struct LocateCase {
  const char* name;
  const char* fields;
  Variant value;
  TIB_LocateOptions options;
  std::function<bool(const std::string& row)> wanted;
};

// The index of the first of Rows that the case wants; Rows.size() when it
// wants none, or no row is one it wants.
inline size_t WantedRow(const std::vector<std::string>& Rows, const LocateCase& Case) {
  size_t at = 0;
  while (Case.wanted && at < Rows.size() && !Case.wanted(Rows[at])) ++at;
  return Case.wanted ? at : Rows.size();
}

// Each test on a database of its own holding the tables of Tables() (name,
// with a primary key on ID or without), filled with Rows() rows each; a
// test that needs other rows gives its own Schema().
class ShuffledRowsTest : public ::testing::Test {
 protected:
  virtual std::vector<std::pair<std::string, bool>> Tables() const { return {{"PK", true}}; }
  virtual int Rows() const { return 10000; }
  // The statements that make and fill the test's tables.
  virtual std::vector<std::string> Schema() const {
    std::vector<std::string> sql;
    for (const auto& [table, primaryKey] : Tables()) {
      sql.push_back("CREATE TABLE " + table + " (ID INTEGER NOT NULL" + (primaryKey ? " PRIMARY KEY" : "") +
                    ", GRP INTEGER, NAME VARCHAR(20))");
      sql.push_back(ShuffledRowsSQL(table, Rows()));
    }
    return sql;
  }

  void SetUp() override {
    LUMBRO_REQUIRE_FIREBIRD();
    ASSERT_TRUE(api.Loaded());
    const auto& fb = test::Firebird();
    const std::string file = test::ScratchFileName("bds");
    scratch = std::make_unique<test::FbScratchDatabase>(api, fb, file);
    ASSERT_EQ(scratch->Error(), "");
    for (const std::string& sql : Schema()) ASSERT_EQ(scratch->Execute(sql), "") << sql;
    session = new TIB_Session(nullptr);
    path = fb.dir + "/" + file;
    connection = test::NewTestConnection(session, path);
    transaction = new TIB_Transaction(session);
    transaction->SysAddConnection(connection);
  }

  void TearDown() override {
    datasets.clear();
    if (session) TComponent::Free(session);
    scratch.reset();
  }

  // A dataset of the test (freed with it) of class T on the connection.
  template <class T = TIB_BDataset>
  T* NewDataset(const std::string& sql, const std::string& keyLinks, bool wholeRows) {
    T* ds = new T(nullptr);
    datasets.emplace_back(ds);
    ds->SetConnection(connection);
    ds->SetTransaction(transaction);
    ds->SetSQLText(sql);
    if (!keyLinks.empty()) ds->KeyLinks().SetText(keyLinks);
    ds->SetFetchWholeRows(wholeRows);
    return ds;
  }

  // How the datasets of Keyed() get their key links; a fixture run under
  // both set-ups answers its parameter.
  virtual KeyLinksBy KeyLinksSetup() const { return KeyLinksBy::Hand; }

  // A dataset over a table keyed on ID whose key links come by the set-up.
  template <class T = TIB_BDataset>
  T* Keyed(const std::string& sql, bool wholeRows = true) {
    T* ds = NewDataset<T>(sql, "", wholeRows);
    ApplyKeyLinks(ds, KeyLinksSetup(), "ID");
    return ds;
  }

  // The columns of row Id of Table as the server's own text, from the test's second attachment.
  std::vector<std::optional<std::string>> ServerTexts(const std::string& Table, const std::vector<std::string>& Columns,
                                                      int Id) {
    std::string sql = "SELECT ";
    for (size_t i = 0; i < Columns.size(); ++i) sql += std::string(i ? ", " : "") + "CAST(" + Columns[i] + " AS VARCHAR(40))";
    int64_t rows = 0;
    std::vector<std::optional<std::string>> row;
    EXPECT_EQ(scratch->QueryTexts(sql + " FROM " + Table + " WHERE ID = " + std::to_string(Id), rows, row), "");
    EXPECT_EQ(rows, 1) << Id;
    return row;
  }

  // Every row of a plain select, as RowText.
  std::vector<std::string> Plain(const std::string& sql) {
    std::unique_ptr<TIB_Cursor, TComponentDeleter> cur(new TIB_Cursor(nullptr));
    cur->SetConnection(connection);
    cur->SetTransaction(transaction);
    cur->SetSQLText(sql);
    std::vector<std::string> rows;
    for (cur->First(); !cur->Eof(); cur->Next()) rows.push_back(RowText(cur->Fields()));
    return rows;
  }

  test::FbClient api;
  std::unique_ptr<test::FbScratchDatabase> scratch;
  std::string path;  // of the test's database, in the server's folder
  TIB_Session* session = nullptr;
  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
  std::vector<std::unique_ptr<TIB_BDataset, TComponentDeleter>> datasets;
};

}  // namespace lumbro::test
