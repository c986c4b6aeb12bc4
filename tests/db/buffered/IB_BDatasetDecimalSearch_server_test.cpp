// Decimal values sought in a buffered dataset against the real Firebird server: the in-memory filter
// and Locate/Lookup over exact numerics of several scales on SMALLINT, INTEGER and BIGINT storage and
// over DOUBLE PRECISION find the rows that the server's own WHERE of the same literal finds (read
// through a second attachment), and changed filter options test the rows again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "tests/db/buffered/shuffledRows.h"
#include "tests/support/keyLinksSetup.h"

namespace lumbro {
namespace {

// The searched columns: NUMERIC and DECIMAL on each integer storage, and doubles.
const std::vector<std::string> kColumns = {"S0", "S2", "I0", "I2", "DI3", "I8", "B2", "B9", "DB0", "D", "F"};
const char* const kTypes[] = {"NUMERIC(4,0)",  "NUMERIC(4,2)", "NUMERIC(9,0)",  "NUMERIC(9,2)",
                              "DECIMAL(9,3)",  "NUMERIC(9,8)", "NUMERIC(18,2)", "NUMERIC(18,9)",
                              "DECIMAL(18,0)", "DOUBLE PRECISION", "FLOAT"};

// Each row stores one literal in every column (as the server rounds it there); row 12 is NULL.
const char* const kRowValues[] = {"1",     "1.01",        "1.005",        "2.5", "-1.01", "0.123456789",
                                  "0.0000000005", "2", "-2.5", "0.1", "1.00"};
constexpr int kNullRow = 12;

// Names for the filter options: text beyond ASCII in mixed case.
const char* const kNames[] = {"Birne", "birne", "Cr\xC3\xA8me", "CR\xC3\x88ME", "Stra\xC3\x9F\x65"};

class BDatasetDecimalSearchTest : public test::UnderKeyLinkSetups<test::ShuffledRowsTest> {
 protected:
  std::vector<std::string> Schema() const override {
    std::string create = "CREATE TABLE DN (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) CHARACTER SET UTF8";
    for (size_t i = 0; i < kColumns.size(); ++i) create += ", " + kColumns[i] + " " + kTypes[i];
    std::vector<std::string> sql = {create + ")"};
    int id = 1;
    for (const char* v : kRowValues) {
      std::string insert = "INSERT INTO DN VALUES (" + std::to_string(id) + ", _UTF8 '" +
                           kNames[static_cast<size_t>(id - 1) % std::size(kNames)] + "'";
      for (size_t i = 0; i < kColumns.size(); ++i) insert += std::string(", ") + v;
      sql.push_back(insert + ")");
      ++id;
    }
    std::string nulls = "INSERT INTO DN (ID) VALUES (" + std::to_string(kNullRow) + ")";
    sql.push_back(nulls);
    return sql;
  }

  void SetUp() override {
    test::ShuffledRowsTest::SetUp();
    if (connection) connection->SetCharSet("UTF8");
  }

  TIB_BDataset* Dataset() {
    TIB_BDataset* ds = Keyed("SELECT * FROM DN ORDER BY ID", GetParam().wholeRows);
    return ds;
  }

  // The ids of the rows the server's WHERE finds, ascending, as "1,2".
  std::string ServerIds(const std::string& condition) {
    int64_t rows = 0;
    std::vector<std::optional<std::string>> first;
    const std::string sql = "SELECT CAST(LIST(ID, ',') AS VARCHAR(2000)) FROM (SELECT ID FROM DN WHERE " + condition +
                            " ORDER BY ID)";
    EXPECT_EQ(scratch->QueryTexts(sql, rows, first), "") << sql;
    return first.empty() || !first[0] ? std::string() : *first[0];
  }

  // The ids of the rows the dataset shows, ascending.
  static std::string ShownIds(TIB_BDataset* ds) {
    std::string ids;
    for (ds->First(); !ds->Eof(); ds->Next())
      ids += (ids.empty() ? "" : ",") + ds->FieldByName("ID")->AsString();
    return ids;
  }

  static std::string FirstId(const std::string& ids) { return ids.substr(0, ids.find(',')); }
};

LUMBRO_KEY_LINK_AND_FETCH_SETUPS(BDatasetDecimalSearchTest);

// Literals of the filter: exact ones of more and fewer decimals than a column keeps, ties, tiny and
// negative values, and a double literal.
const char* const kFilterLiterals[] = {"1.01", "1.0100", "1.005", "2.5", "0.123456789", "0.0000000005",
                                       "-1.01", "1", "0.1", "-2.5", "1.01E0", "1.005E0", "25E-1"};

TEST_P(BDatasetDecimalSearchTest, TheMemoryFilterFindsTheRowsOfTheServersWhere) {
  TIB_BDataset* ds = Dataset();
  ds->Open();
  for (const std::string& column : kColumns) {
    for (const char* literal : kFilterLiterals) {
      for (const char* op : {" = ", " < ", " >= ", " <> "}) {
        const std::string condition = column + op + literal;
        SCOPED_TRACE(condition);
        ds->SetFilterInMemText(condition);
        ds->SetFiltered(true);
        EXPECT_EQ(ShownIds(ds), ServerIds(condition));
      }
    }
    const std::string between = column + " BETWEEN 1.005 AND 2.5";
    ds->SetFilterInMemText(between);
    EXPECT_EQ(ShownIds(ds), ServerIds(between)) << between;
  }
  // Two conditions joined, each on its own column.
  for (const char* condition : {"I2 = 1.01 OR I0 = 2.5", "B9 = 0.123456789 OR D = 1.005", "S2 = 1.0100 AND B2 = 1.01"}) {
    ds->SetFilterInMemText(condition);
    EXPECT_EQ(ShownIds(ds), ServerIds(condition)) << condition;
  }
}

// Values sought: texts with more decimals than a column keeps, equal texts written longer, ties, and
// doubles; each as the server compares the column with the literal (a double as a double literal).
TEST_P(BDatasetDecimalSearchTest, LocateAndLookupFindOnlyRowsHoldingTheValue) {
  struct Sought {
    Variant value;
    std::string literal;  // the server's literal of the same value
  };
  const Sought sought[] = {
      {Variant("1.005"), "1.005"},   {Variant("1.010"), "1.010"},     {Variant("1.01"), "1.01"},
      {Variant("2.5"), "2.5"},       {Variant("0.0000000005"), "0.0000000005"},
      {Variant("0.123456789"), "0.123456789"}, {Variant("-1.01"), "-1.01"}, {Variant("1.5E-1"), "0.15"},
      {Variant("1E0"), "1"},         {Variant(1.005), "1.005E0"},      {Variant(1.01), "1.01E0"},
      {Variant(2.5), "2.5E0"},       {Variant(0.1), "0.1E0"},
  };
  TIB_BDataset* ds = Dataset();
  ds->Open();
  for (const std::string& column : kColumns) {
    for (const Sought& s : sought) {
      // A FLOAT column takes a double at its own precision: not compared here.
      if (column == "F" && s.value.kind() == Variant::Kind::Double) continue;
      const std::string condition = column + " = " + s.literal;
      const std::string wanted = FirstId(ServerIds(condition));
      for (const TIB_LocateOptions options : {TIB_LocateOptions{0}, TIB_LocateOptions{lopCheckOnServer}}) {
        SCOPED_TRACE(condition + (options ? ", checked on the server" : ""));
        ds->First();
        EXPECT_EQ(ds->Locate(column, s.value, options), !wanted.empty());
        if (!wanted.empty()) {
          EXPECT_EQ(ds->FieldByName("ID")->AsString(), wanted);
        }
      }
      ds->First();
      const Variant looked = ds->Lookup(column, s.value, "ID");
      EXPECT_EQ(looked.IsEmptyOrNull() ? std::string() : std::to_string(looked.AsInt()), wanted)
          << condition << " (Lookup)";
    }
  }
}

// The in-memory filter NAME = 'birne' applied, then the options changed on the open dataset: the
// rows are tested again at once, and again when the options change back; the same with the filter on
// the server.
TEST_P(BDatasetDecimalSearchTest, ChangedFilterOptionsTestTheRowsAgain) {
  for (const bool onServer : {false, true}) {
    for (const std::string& name : {std::string("birne"), std::string("cr\xC3\xA8me")}) {
      SCOPED_TRACE(name + (onServer ? " on the server" : " in memory"));
      TIB_BDataset* ds = Dataset();
      const std::string condition = "NAME = '" + name + "'";
      if (onServer)
        ds->SetFilterInSQLText(condition);
      else
        ds->SetFilterInMemText(condition);
      ds->SetFiltered(true);
      ds->Open();
      EXPECT_EQ(ShownIds(ds), ServerIds(condition));
      ds->SetFilterOptions(foCaseInsensitive);
      const std::string upper = ServerIds("UPPER(NAME) = UPPER(_UTF8 '" + name + "')");
      EXPECT_EQ(ShownIds(ds), upper);
      ds->Refresh();
      EXPECT_EQ(ShownIds(ds), upper) << "after a refresh";
      ds->SetFilterOptions(0);
      EXPECT_EQ(ShownIds(ds), ServerIds(condition)) << "case-sensitive again";
      ds->Close();
    }
  }
}

}  // namespace
}  // namespace lumbro
