// Defaults of a new row of a live buffered dataset against the real Firebird
// server: BIGINT and NUMERIC(18,x) defaults of every width, positive and
// negative, arrive with every digit, read from the column's schema or from
// the server's defaults, and the row posted holds what the server's own
// default gives, as a second attachment sees it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/connection/IB_Transaction.h"
#include "tests/db/buffered/shuffledRows.h"

namespace lumbro {
namespace {

// The column and its declaration (type and default).
struct DefaultColumn {
  const char* name;
  const char* declaration;
};

const std::vector<DefaultColumn> kColumns = {
    {"B16", "BIGINT DEFAULT 1234567890123456"},
    {"B15ZEROS", "BIGINT DEFAULT 1000000000000000"},
    {"BMAX", "BIGINT DEFAULT 9223372036854775807"},
    {"BMIN", "BIGINT DEFAULT -9223372036854775808"},
    {"BNEG", "BIGINT DEFAULT -1234567890123456789"},
    {"BDOMAIN", "BIG_DEFAULT"},
    {"BSMALL", "BIGINT DEFAULT 42"},
    {"N0", "NUMERIC(18,0) DEFAULT 999999999999999999"},
    {"N2", "NUMERIC(18,2) DEFAULT 1234567890123456.78"},
    {"N2MAX", "NUMERIC(18,2) DEFAULT 92233720368547758.07"},
    {"N2NEG", "NUMERIC(18,2) DEFAULT -12345678901234567.89"},
    {"N2WHOLE", "NUMERIC(18,2) DEFAULT 12345678901234567"},
    {"N2SMALL", "NUMERIC(18,2) DEFAULT -2.5"},
    {"N6", "NUMERIC(18,6) DEFAULT -123456789012.345678"},
    {"N4", "NUMERIC(9,4) DEFAULT 12345.6789"},
    {"I", "INTEGER DEFAULT -2147483648"},
};

class BDatasetDefaultsTest : public test::UnderKeyLinkSetups<test::ShuffledRowsTest> {
 protected:
  std::vector<std::string> Schema() const override {
    std::string table = "CREATE TABLE N (ID INTEGER NOT NULL PRIMARY KEY";
    for (const DefaultColumn& c : kColumns) table += std::string(", ") + c.name + " " + c.declaration;
    return {"CREATE DOMAIN BIG_DEFAULT AS BIGINT DEFAULT 1234567890123456789", table + ")"};
  }

  // Every column of row Id as the server's own text, from its own attachment.
  std::vector<std::optional<std::string>> ServerRow(int Id) {
    std::string sql = "SELECT ";
    for (size_t i = 0; i < kColumns.size(); ++i)
      sql += std::string(i ? ", " : "") + "CAST(" + kColumns[i].name + " AS VARCHAR(40))";
    int64_t rows = 0;
    std::vector<std::optional<std::string>> row;
    EXPECT_EQ(scratch->QueryTexts(sql + " FROM N WHERE ID = " + std::to_string(Id), rows, row), "");
    EXPECT_EQ(rows, 1) << Id;
    return row;
  }
};

LUMBRO_KEY_LINK_AND_FETCH_SETUPS(BDatasetDefaultsTest);

// A new row takes each column's default, read from the column's schema or
// (GetServerDefaults) from the server's list of defaults; posted, the row
// holds what the server stores for a row that names no column but its key.
TEST_P(BDatasetDefaultsTest, ANewRowTakesEveryDigitOfItsDefaults) {
  ASSERT_EQ(scratch->Execute("INSERT INTO N (ID) VALUES (100)"), "");
  const std::vector<std::optional<std::string>> server = ServerRow(100);
  ASSERT_EQ(server.size(), kColumns.size());
  int id = 0;
  for (bool serverDefaults : {false, true}) {
    SCOPED_TRACE(serverDefaults ? "the server's defaults" : "the columns' defaults");
    TIB_BDataset* ds = Keyed("SELECT * FROM N ORDER BY ID", GetParam().wholeRows);
    ds->SetRequestLive(true);
    ds->SetGetServerDefaults(serverDefaults);
    ds->Open();
    // A second row takes them again (the server's defaults are kept for it).
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      ds->Insert();
      for (size_t i = 0; i < kColumns.size(); ++i) {
        const TIB_Column* col = ds->FieldByName(kColumns[i].name);
        ASSERT_NE(col, nullptr);
        ASSERT_TRUE(server[i]);
        EXPECT_EQ(col->AsString(), *server[i]) << kColumns[i].name;
      }
      ds->FieldByName("ID")->SetAsInteger(++id);
      ds->Post();
    }
  }
  transaction->Commit();
  for (int row = 1; row <= id; ++row) EXPECT_EQ(ServerRow(row), server) << row;
}

}  // namespace
}  // namespace lumbro
