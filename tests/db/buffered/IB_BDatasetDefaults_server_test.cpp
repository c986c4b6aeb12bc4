// Defaults of a new row of a live buffered dataset against the real Firebird
// server: BIGINT and NUMERIC(18,x) defaults of every width, positive and
// negative, arrive with every digit, and defaults written with more
// decimals than their column keeps, or in exponent form, are rounded as the
// server rounds them, read from the column's schema or from the server's
// defaults; the row posted holds what the server's own default gives, as a
// second attachment sees it.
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

// Defaults that the server rounds to their column: more decimals than the
// scale (ties above all), exponent forms, a blank after the sign, into
// SMALLINT, INTEGER and BIGINT storage, and floating columns.
const std::vector<DefaultColumn> kRoundedColumns = {
    {"R1", "NUMERIC(9,2) DEFAULT 1.005"},
    {"R2", "NUMERIC(9,2) DEFAULT 2.675"},
    {"R3", "NUMERIC(9,2) DEFAULT -0.125"},
    {"R4", "NUMERIC(9,2) DEFAULT 0.015"},
    {"R5", "NUMERIC(9,2) DEFAULT 1.005e0"},
    {"R6", "NUMERIC(9,2) DEFAULT 1.0049999999999999e0"},
    {"R7", "NUMERIC(9,2) DEFAULT -1.005E+0"},
    {"R8", "NUMERIC(9,2) DEFAULT 100.5e-2"},
    {"R9", "NUMERIC(9,2) DEFAULT - 0.125"},
    {"R10", "NUMERIC(9,2) DEFAULT .125"},
    {"R11", "NUMERIC(9,2) DEFAULT 5e-3"},
    {"R12", "NUMERIC(9,2) DEFAULT 4.35e0"},
    {"R13", "ROUNDED_DEFAULT"},
    {"R14", "NUMERIC(18,2) DEFAULT 1234567890123456.785"},
    {"R15", "NUMERIC(18,2) DEFAULT 1000000000000000.125"},
    {"R16", "NUMERIC(18,2) DEFAULT 922337203685477.585"},
    {"R17", "NUMERIC(18,2) DEFAULT -1234567890123456.785"},
    {"R18", "NUMERIC(18,2) DEFAULT 1234567890123456.785e0"},
    {"R19", "NUMERIC(18,4) DEFAULT 1.00005e0"},
    {"R20", "NUMERIC(18,2) DEFAULT 88002686999030.66e0"},
    {"R21", "NUMERIC(4,1) DEFAULT 0.05"},
    {"R22", "NUMERIC(9,6) DEFAULT -1.0000005"},
    {"R23", "INTEGER DEFAULT 2.5"},
    {"R24", "INTEGER DEFAULT -2.5"},
    {"R25", "INTEGER DEFAULT 2.5e0"},
    {"R26", "BIGINT DEFAULT 7512243180921393.5e0"},
    {"R27", "BIGINT DEFAULT 12.5"},
    {"R28", "SMALLINT DEFAULT 0.5"},
    {"R29", "DOUBLE PRECISION DEFAULT 1234567890123456.785"},
    {"R30", "DOUBLE PRECISION DEFAULT 1234567890123456.785e0"},
    {"R31", "DOUBLE PRECISION DEFAULT 0.1"},
    {"R32", "DOUBLE PRECISION DEFAULT -2.675"},
    {"R33", "FLOAT DEFAULT 2.675"},
    {"R34", "FLOAT DEFAULT 16777217"},
};

std::string TableSQL(const std::string& Table, const std::vector<DefaultColumn>& Columns) {
  std::string sql = "CREATE TABLE " + Table + " (ID INTEGER NOT NULL PRIMARY KEY";
  for (const DefaultColumn& c : Columns) sql += std::string(", ") + c.name + " " + c.declaration;
  return sql + ")";
}

class BDatasetDefaultsTest : public test::UnderKeyLinkSetups<test::ShuffledRowsTest> {
 protected:
  std::vector<std::string> Schema() const override {
    return {"CREATE DOMAIN BIG_DEFAULT AS BIGINT DEFAULT 1234567890123456789",
            "CREATE DOMAIN ROUNDED_DEFAULT AS NUMERIC(9,2) DEFAULT 2.675", TableSQL("N", kColumns),
            TableSQL("R", kRoundedColumns)};
  }

  // Inserts rows through a live dataset over Table, two with the columns'
  // defaults and two with the server's (GetServerDefaults), checking each
  // new row's text of every column against the server's own text (Server);
  // the ids of the rows posted.
  std::vector<int> InsertWithDefaults(const std::string& Table, const std::vector<DefaultColumn>& Columns,
                                      const std::vector<std::optional<std::string>>& Server) {
    std::vector<int> ids;
    for (bool serverDefaults : {false, true}) {
      SCOPED_TRACE(serverDefaults ? "the server's defaults" : "the columns' defaults");
      TIB_BDataset* ds = Keyed("SELECT * FROM " + Table + " ORDER BY ID", GetParam().wholeRows);
      ds->SetRequestLive(true);
      ds->SetGetServerDefaults(serverDefaults);
      ds->Open();
      // A second row takes them again (the server's defaults are kept for it).
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ds->Insert();
        for (size_t i = 0; i < Columns.size(); ++i) {
          const TIB_Column* col = ds->FieldByName(Columns[i].name);
          if (!col || i >= Server.size() || !Server[i]) {
            ADD_FAILURE() << Columns[i].name;
            continue;
          }
          if (!Server[i]->empty()) {
            EXPECT_EQ(col->AsString(), *Server[i]) << Columns[i].name;
          }
        }
        ids.push_back(static_cast<int>(ids.size()) + 1);
        ds->FieldByName("ID")->SetAsInteger(ids.back());
        ds->Post();
      }
    }
    return ids;
  }

  // Every column of row Id as the server's own text, from its own attachment.
  std::vector<std::optional<std::string>> ServerRow(int Id) {
    std::vector<std::string> names;
    for (const DefaultColumn& c : kColumns) names.push_back(c.name);
    return ServerTexts("N", names, Id);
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
  const std::vector<int> ids = InsertWithDefaults("N", kColumns, server);
  transaction->Commit();
  for (int row : ids) EXPECT_EQ(ServerRow(row), server) << row;
}

// A default that the server rounds to its column is rounded alike: the new
// row shows what the server stores for a row that names only its key, and
// the row posted holds the same values, compared on the server itself
// (floating columns by their bits, not their text).
TEST_P(BDatasetDefaultsTest, ANewRowTakesItsDefaultsRoundedAsTheServerRoundsThem) {
  ASSERT_EQ(scratch->Execute("INSERT INTO R (ID) VALUES (100)"), "");
  std::string sql = "SELECT ";
  for (size_t i = 0; i < kRoundedColumns.size(); ++i) {
    // Floating columns: their text is the server's rounding for display.
    const bool floating = std::string(kRoundedColumns[i].declaration).find("DOUBLE") != std::string::npos ||
                          std::string(kRoundedColumns[i].declaration).find("FLOAT") != std::string::npos;
    sql += std::string(i ? ", " : "") + (floating ? "''" : "CAST(" + std::string(kRoundedColumns[i].name) + " AS VARCHAR(40))");
  }
  int64_t rows = 0;
  std::vector<std::optional<std::string>> server;
  ASSERT_EQ(scratch->QueryTexts(sql + " FROM R WHERE ID = 100", rows, server), "");
  ASSERT_EQ(rows, 1);
  const std::vector<int> ids = InsertWithDefaults("R", kRoundedColumns, server);
  transaction->Commit();
  for (int row : ids) {
    std::string same = "SELECT ";
    for (size_t i = 0; i < kRoundedColumns.size(); ++i) {
      const std::string c = kRoundedColumns[i].name;
      same += std::string(i ? ", " : "") + "TRIM(IIF(A." + c + " IS NOT DISTINCT FROM B." + c + ", '', '" + c + "'))";
    }
    std::vector<std::optional<std::string>> differing;
    ASSERT_EQ(scratch->QueryTexts(same + " FROM R A JOIN R B ON A.ID = 100 AND B.ID = " + std::to_string(row), rows,
                                  differing),
              "");
    ASSERT_EQ(rows, 1) << row;
    for (const std::optional<std::string>& d : differing) EXPECT_EQ(d.value_or("?"), "") << "row " << row;
  }
}

}  // namespace
}  // namespace lumbro
