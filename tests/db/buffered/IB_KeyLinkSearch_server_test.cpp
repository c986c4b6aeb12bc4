// A search through a key link against the real Firebird server: a lookup
// dataset whose key source searches takes the lookup row's values as the
// search's condition, and the key source then holds the rows that match
// that row exactly, for every kind of value, even where two values show the
// same text (timestamps a tenth of a millisecond apart, doubles one unit in
// the last place apart).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/buffered/IB_DataSource.h"
#include "db/client/IB_Error.h"
#include "tests/db/buffered/shuffledRows.h"
#include "tests/support/keyLinksSetup.h"

namespace lumbro {
namespace {

// LK holds the values to look up; ORD holds, for each LK row r, its exact
// copy (r * 10 + 1) and a value just below (r * 10 + 2) and just above
// (r * 10 + 3) it in every column.
class KeyLinkSearchTest : public test::UnderKeyLinkSetups<test::ShuffledRowsTest> {
 protected:
  std::vector<std::string> Schema() const override {
    const std::string columns =
        " (ID INTEGER NOT NULL PRIMARY KEY, TS TIMESTAMP, TM TIME, D DOUBLE PRECISION, F FLOAT, "
        "N NUMERIC(18,4), B BIGINT, S VARCHAR(20) CHARACTER SET UTF8)";
    return {
        "CREATE TABLE LK" + columns,
        "CREATE TABLE ORD" + columns,
        "INSERT INTO LK VALUES (1, '2024-03-05 10:11:12.3456', '10:11:12.3456', 0.1e0 + 0.2e0, 0.1, "
        "12345678901234.5678, 9007199254740993, 'O''Hara')",
        "INSERT INTO LK VALUES (2, '1901-01-01 00:00:00.0001', '23:59:59.9998', 1e0 / 3e0, 3.1415927, -0.0001, "
        "-9223372036854775807, 'Grüße €')",
        "INSERT INTO LK VALUES (3, '2099-12-31 23:59:59.9998', '00:00:00.0001', 1e300 / 7e0, 1e-30, "
        "922337203685477.5806, 9223372036854775806, 'a''b''''c')",
        "INSERT INTO LK VALUES (4, '2000-02-29 12:00:00.5000', '12:00:00.5000', -1e-300 / 7e0, 123456.79, "
        "0.5, 0, '')",
        "INSERT INTO ORD SELECT ID * 10 + 1, TS, TM, D, F, N, B, S FROM LK",
        "INSERT INTO ORD SELECT ID * 10 + 2, DATEADD(MILLISECOND, -0.1, TS), DATEADD(MILLISECOND, -0.1, TM), "
        "D * (1e0 - POWER(2e0, -52)), F * (1e0 - POWER(2e0, -23)), N - 0.0001, B - 1, S || ' ' || 'x' FROM LK",
        "INSERT INTO ORD SELECT ID * 10 + 3, DATEADD(MILLISECOND, 0.1, TS), DATEADD(MILLISECOND, 0.1, TM), "
        "D * (1e0 + POWER(2e0, -52)), F * (1e0 + POWER(2e0, -23)), N + 0.0001, B + 1, 'x' || S FROM LK",
    };
  }

  // The ORD ids the server pairs with LK row `row` on `column`.
  std::vector<int64_t> ServerMatches(const std::string& column, int row) {
    std::vector<int64_t> ids;
    int64_t rows = 0, first = 0;
    EXPECT_EQ(scratch->Query("SELECT ORD.ID FROM ORD JOIN LK ON ORD." + column + " = LK." + column +
                                 " WHERE LK.ID = " + std::to_string(row),
                             rows, first),
              "");
    if (rows == 1) ids.push_back(first);
    EXPECT_LE(rows, 1) << column << " " << row;
    return ids;
  }
};
LUMBRO_KEY_LINK_AND_FETCH_SETUPS(KeyLinkSearchTest);

TEST_P(KeyLinkSearchTest, TheKeySourceFindsOnlyTheRowOfTheExactValue) {
  const std::vector<std::string> columns = {"TS", "TM", "D", "F", "N", "B", "S"};
  for (const std::string& column : columns) {
    for (int row = 1; row <= 4; ++row) {
      SCOPED_TRACE(column + " of LK row " + std::to_string(row));
      // The server's own answer: the exact copy and nothing else.
      const std::vector<int64_t> want = ServerMatches(column, row);
      ASSERT_EQ(want, std::vector<int64_t>{row * 10 + 1});

      auto* ord = Keyed("SELECT ID, TS, TM, D, F, N, B, S FROM ORD ORDER BY ID", GetParam().wholeRows);
      auto* source = new TIB_DataSource(session);
      source->SetDataset(ord);
      auto* lookup = NewDataset("SELECT ID, TS, TM, D, F, N, B, S FROM LK WHERE ID = " + std::to_string(row),
                                "", true);
      ord->Search();
      lookup->KeyLinks().SetText(column + "=" + column);
      lookup->SetKeySource(source);
      lookup->First();
      ASSERT_FALSE(lookup->Eof());
      std::vector<int64_t> got;
      try {
        ord->PostSearch();
        for (ord->First(); !ord->Eof(); ord->Next()) got.push_back(ord->Fields().ByName("ID")->AsInteger());
      } catch (const EIB_Error& e) {
        ADD_FAILURE() << e.what();
        ord->CancelSearch();
      }
      EXPECT_EQ(got, want) << ord->PreparedSQLList().Text();
      lookup->SetKeySource(nullptr);
      ord->Close();
      lookup->Close();
    }
  }
}

}  // namespace
}  // namespace lumbro
