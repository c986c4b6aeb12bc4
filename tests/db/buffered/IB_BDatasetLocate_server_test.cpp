// Locating rows of the buffered dataset against the real Firebird server:
// a dataset read from the middle of its ordering re-opens at the located
// row, the locate cursor's errors reach the dataset's handlers, its
// statements are made again after a reallocation, calculated columns of
// located rows, and a column with an encoding of its own.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/buffered/IB_LocateCursor.h"
#include "db/client/IB_Error.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlComponent.h"
#include "rtl/rtlText.h"
#include "tests/db/buffered/shuffledRows.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

// Opens the reallocation step to the test.
class ReallocDataset : public TIB_BDataset {
 public:
  using TIB_BDataset::TIB_BDataset;
  using TIB_BDataset::SysReallocate;

 protected:
  ~ReallocDataset() override = default;
};

// Each case with key links defined by the dataset and set by hand.
class BDatasetLocateTest : public test::UnderKeyLinkSetups<test::ShuffledRowsTest> {
 protected:
  ReallocDataset* Dataset(const std::string& sql, bool wholeRows = true) { return Keyed<ReallocDataset>(sql, wholeRows); }
  static std::string Row(TIB_Row& r) { return test::RowText(r); }
  static std::string NameOf(const std::string& row) { return row.substr(row.rfind('|') + 1); }
};

LUMBRO_KEY_LINK_SETUPS(BDatasetLocateTest);

// ---- A dataset read from the middle of its ordering ------------------------------------------------

// Ordered by NAME (case-sensitive, so "Name..." comes before "nAME...") and
// read from a position of that ordering; a located row far from the rows
// read is reached by reading again from its own position, not row by row.
TEST_P(BDatasetLocateTest, ARefinedDatasetReadsAgainFromTheLocatedRow) {
  const std::string sql = "SELECT ID, GRP, NAME FROM PK WHERE NAME IS NOT NULL";
  const std::vector<std::string> want = Plain(sql + " ORDER BY NAME");
  using Case = test::LocateCase;
  const std::string farName = NameOf(want[want.size() - 10]);
  const std::string farId = want[want.size() - 10].substr(0, want[want.size() - 10].find('|'));
  const std::vector<Case> cases = {
      // The first row read matches, but "Name50" comes earlier in the ordering.
      {"partial, case-insensitive: the first row read is not the first match", "NAME", Variant("name5"),
       lopPartialKey | lopCaseInsensitive, [](const std::string& r) { return AnsiUpperCase(NameOf(r)).rfind("NAME5", 0) == 0; }},
      {"partial: the first row read is the first match", "NAME", Variant("nAME5"), lopPartialKey,
       [](const std::string& r) { return NameOf(r).rfind("nAME5", 0) == 0; }},
      {"a far row by its name", "NAME", Variant(farName), 0, [&](const std::string& r) { return NameOf(r) == farName; }},
      {"a far row by its key", "ID", Variant(int32_t{std::stoi(farId)}), 0,
       [&](const std::string& r) { return r.rfind(farId + "|", 0) == 0; }},
      {"a far row by its key, checked on the server", "ID", Variant(int32_t{std::stoi(farId)}), lopCheckOnServer,
       [&](const std::string& r) { return r.rfind(farId + "|", 0) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t at = 0;
    while (at < want.size() && !c.wanted(want[at])) ++at;
    ASSERT_LT(at, want.size());
    for (bool whole : {true, false}) {
      SCOPED_TRACE(whole ? "whole rows" : "keys only");
      ReallocDataset* ds = Dataset(sql, whole);
      ds->OrderingItems().SetText("O=NAME;NAME DESC");
      ds->OrderingLinks().SetText("NAME=1;POS");
      ds->SetOrderingItemNo(1);
      ds->Open(std::string(), "'nAME5'", IB_NoRowNum);
      ASSERT_TRUE(ds->HorizontalRefinement());
      ASSERT_EQ(NameOf(Row(ds->Fields())), "nAME5");
      ASSERT_TRUE(ds->Locate(c.fields, c.value, c.options));
      EXPECT_EQ(Row(ds->Fields()), want[at]);
      EXPECT_LT(ds->BufferRowCount(), 100);  // read from there, not up to there
      // The rows around it are the ordering's.
      ds->Next();
      if (at + 1 < want.size()) {
        EXPECT_EQ(Row(ds->Fields()), want[at + 1]);
      }
      ds->Prior();
      ds->Prior();
      if (at > 0) {
        EXPECT_EQ(Row(ds->Fields()), want[at - 1]);
      }
    }
  }
}

// Many rows share a position of the ordering: the key is read for among
// the rows that follow the position.
TEST_P(BDatasetLocateTest, ARefinedDatasetFindsAKeyAmongRowsOfTheSamePosition) {
  const std::string sql = "SELECT ID, GRP, NAME FROM PK";
  const std::vector<std::string> want = Plain(sql + " WHERE GRP = 11 ORDER BY GRP");
  ASSERT_GT(want.size(), 500u);
  ReallocDataset* ds = Dataset(sql);
  ds->OrderingItems().SetText("O=GRP;GRP DESC");
  ds->OrderingLinks().SetText("GRP=1;POS");
  ds->SetOrderingItemNo(1);
  ds->Open(std::string(), "'3'", IB_NoRowNum);
  // The last row that the server gives in group 11.
  const std::string& last = want.back();
  ds->KeyFields().ByName("ID")->SetAsInteger(std::stoi(last));
  ASSERT_TRUE(ds->LookupKeyForFields(false));
  EXPECT_EQ(Row(ds->Fields()), last);
  EXPECT_EQ(ds->Fields().ByName("GRP")->GetAsInteger(), 11);
  EXPECT_EQ(ds->RefineZone(), rzMid);
  // A key that no row has: not found, and no error.
  for (bool onServer : {false, true}) {
    ds->KeyFields().ByName("ID")->SetAsInteger(-1);
    EXPECT_FALSE(ds->LookupKeyForFields(onServer)) << onServer;
  }
}

// ---- Errors of the locate cursor --------------------------------------------------------------------

TEST_P(BDatasetLocateTest, LocateCursorErrorsReachTheDatasetsHandlers) {
  const std::vector<std::string> rows = Plain("SELECT ID, GRP, NAME FROM PK ORDER BY ID DESC");
  const std::string last = rows.front().substr(0, rows.front().find('|'));
  // The last row in the ordering divides by zero: only the server's locate
  // meets it, when it reads every row for a value no row has.
  ReallocDataset* ds =
      Dataset("SELECT ID, GRP, NAME, 100 / (ID - " + last + ") AS Q FROM PK ORDER BY ID");
  std::vector<TObject*> senders;
  ds->SetOnErrorEx([&](TObject* Sender, int32_t, const TIB_StatusVector&, TStringList&, TStringList&, int32_t,
                       TStringList&, TStringList&, bool&) { senders.push_back(Sender); });
  ds->Open();
  ASSERT_LT(ds->BufferRowCount(), 100);
  EXPECT_THROW(ds->Locate("Q", Variant(int32_t{1}), 0), EIB_Error);
  ASSERT_NE(ds->LocateCursor(), nullptr);
  ASSERT_EQ(senders.size(), 1u);
  EXPECT_EQ(senders[0], ds->LocateCursor());
  EXPECT_FALSE(ds->LocateCursor()->Prepared());  // left for a fresh start
  // The dataset still locates afterwards.
  EXPECT_TRUE(ds->Locate("NAME", Variant("nAME9997"), 0));
  EXPECT_EQ(ds->Fields().ByName("ID")->GetAsInteger(), (9997 * 7919) % 10007);
  EXPECT_EQ(senders.size(), 1u);
}

// ---- Reallocation -------------------------------------------------------------------------------------

TEST_P(BDatasetLocateTest, ReallocationFreesTheLocateCursorAndTheSeekStatement) {
  ReallocDataset* ds = Dataset("SELECT ID, GRP, NAME FROM PK ORDER BY ID");
  // A condition of the assembly: a key is looked for through the seek statement.
  ds->SetAssignedSQLWhere("ID < 5000");
  ds->Open();
  const auto lookups = [&] {
    for (const auto& [id, found] : std::vector<std::pair<int, bool>>{{4000, true}, {6000, false}}) {
      ds->KeyFields().ByName("ID")->SetAsInteger(id);
      EXPECT_EQ(ds->LookupKeyForBufferFields(), found) << id;
    }
    const Variant id = ds->Lookup("NAME", Variant("nAME9997"), "ID");
    ASSERT_EQ(id.kind(), Variant::Kind::Integer);
    EXPECT_EQ(id.AsInt(), (9997LL * 7919) % 10007);
  };
  lookups();
  EXPECT_LT(ds->BufferRowCount(), 100);  // the rows were read by key, not up to them
  EXPECT_EQ(ds->SeekStatementPrepares(), 1);
  ASSERT_NE(ds->LocateCursor(), nullptr);
  ds->SysReallocate();
  EXPECT_EQ(ds->LocateCursor(), nullptr);
  // Both are made again on their next use.
  lookups();
  EXPECT_EQ(ds->SeekStatementPrepares(), 2);
  ASSERT_NE(ds->LocateCursor(), nullptr);
  EXPECT_TRUE(ds->LocateCursor()->Prepared());
}

// ---- Calculated columns ---------------------------------------------------------------------------------

TEST_P(BDatasetLocateTest, CalculatedColumnsOfLocatedRows) {
  const std::string sql = "SELECT ID, GRP, NAME FROM PK ORDER BY ID";
  const std::vector<std::string> want = Plain(sql);
  size_t at = 9000;
  while (NameOf(want[at]) == "<null>") ++at;
  const std::string& far = want[at];
  const int farId = std::stoi(far);
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole rows" : "keys only");
    ReallocDataset* ds = Dataset(sql, whole);
    ds->CalculatedFieldsList().SetText("INTEGER");
    int factor = 2;
    ds->OnCalculateField = [&](TIB_Statement&, TIB_Row& row, TIB_Column*) {
      TIB_Column* id = row.ByName("ID");
      row.BySQLNo(-1)->SetAsInteger(id->IsNull() ? -1 : id->GetAsInteger() * factor);
    };
    ds->Open();
    const auto calc = [](TIB_Row& row) { return row.BySQLNo(-1)->GetAsInteger(); };
    // The current row, found on the server.
    ASSERT_TRUE(ds->Locate("NAME", Variant(NameOf(far)), 0));
    EXPECT_EQ(calc(ds->Fields()), farId * 2);
    // The buffer row, read by its key.
    ASSERT_TRUE(ds->LocateRecord("ID", Variant(int32_t{std::stoi(want[20])}), 0, false));
    EXPECT_EQ(calc(ds->BufferFields()), std::stoi(want[20]) * 2);
    // Calculated again: so is the buffer row standing on the same row.
    ds->SetBufferRowNum(ds->RowNum());
    factor = 3;
    ds->CalculateFields();
    EXPECT_EQ(calc(ds->Fields()), farId * 3);
    EXPECT_EQ(calc(ds->BufferFields()), farId * 3);
    // Each row shown is calculated anew.
    factor = 5;
    const int row = ds->RowNum();
    ds->SetBufferRowNum(row - 1);
    ds->SetBufferRowNum(row);
    EXPECT_EQ(calc(ds->BufferFields()), farId * 5);
    ds->Prior();
    ds->Next();
    EXPECT_EQ(calc(ds->Fields()), farId * 5);
  }
}

// ---- A column with an encoding of its own ------------------------------------------------------------

// A comparison on the server cannot decode such a column: a locate that
// would compare it otherwise than byte for byte reads the rows here.
TEST_P(BDatasetLocateTest, AColumnWithItsOwnEncodingIsComparedHere) {
  TStringList coding;
  coding.SetText("PK.NAME=ROT13");
  connection->SetColumnSetting(TIB_Connection::csColumnCoding, coding);
  const std::string sql = "SELECT ID, GRP, NAME FROM PK ORDER BY ID";
  const std::vector<std::string> want = Plain(sql);
  struct Case {
    const char* name;
    Variant value;
    TIB_LocateOptions options;
    bool onServer;
    std::function<bool(const std::string& row)> wanted;
  };
  const std::vector<Case> cases = {
      {"exact", Variant("nAME9997"), 0, true, [](const std::string& r) { return NameOf(r) == "nAME9997"; }},
      {"case-insensitive", Variant("name9997"), lopCaseInsensitive, false,
       [](const std::string& r) { return NameOf(r) == "nAME9997"; }},
      {"partial", Variant("Name998"), lopPartialKey, false,
       [](const std::string& r) { return NameOf(r).rfind("Name998", 0) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t at = 0;
    while (at < want.size() && !c.wanted(want[at])) ++at;
    ASSERT_LT(at, want.size());
    ReallocDataset* ds = Dataset(sql);
    ds->Open();
    ASSERT_TRUE(ds->Locate("NAME", c.value, c.options));
    EXPECT_EQ(Row(ds->Fields()), want[at]);
    ASSERT_NE(ds->LocateCursor(), nullptr);
    EXPECT_EQ(ds->LocateCursor()->CodingFailure(), !c.onServer);
  }
}

}  // namespace
}  // namespace lumbro
