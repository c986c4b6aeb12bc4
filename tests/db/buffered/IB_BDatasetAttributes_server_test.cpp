// Column attributes with parameters on a buffered dataset that reads from
// the middle of its ordering against the real Firebird server: the
// positioning cursors see the dataset's MINVAL and MAXVAL with their
// numbers, a malformed number names its column and attribute, and an open
// that fails leaves the dataset closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/client/IB_Error.h"
#include "tests/db/buffered/shuffledRows.h"
#include "tests/support/keyLinksSetup.h"

namespace lumbro {
namespace {

constexpr int kRows = 300;

class BDatasetAttributesTest : public test::UnderKeyLinkSetups<test::ShuffledRowsTest> {
 protected:
  std::vector<std::string> Schema() const override {
    return {
        "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), V INTEGER)",
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(kRows) +
            ") DO BEGIN INSERT INTO T VALUES (:I, 'n' || :I, MOD(:I, 50)); I = I + 1; END END",
    };
  }

  // SELECT ID, NAME, V FROM T ordered by ordering item 1 on ID, which reads
  // from a position both ways, with the column attributes `attributes`.
  TIB_BDataset* Refined(const std::string& attributes) {
    TIB_BDataset* ds = Keyed("SELECT ID, NAME, V FROM T", GetParam().wholeRows);
    ds->OrderingItems().SetText("O=ID;ID DESC");
    ds->OrderingLinks().SetText("ID=1;POS");
    ds->SetOrderingItemNo(1);
    ds->ColumnAttributes().SetText(attributes);
    return ds;
  }

  static int Id(TIB_BDataset* ds) { return ds->Fields().ByName("ID")->AsInteger(); }
};
LUMBRO_KEY_LINK_AND_FETCH_SETUPS(BDatasetAttributesTest);

// The attribute qualified by its table or not, with either word, on a
// value column or on the key column.
const char* const kAttributes[] = {"T.V=MINVAL=0", "T.V=MAXVAL=100", "V=MINVAL=0", "V=MAXVAL=100",
                                   "T.ID=MINVAL=0", "ID=MAXVAL=1000", "T.V=MINVAL=-1.5\nT.V=MAXVAL=1e3"};

TEST_P(BDatasetAttributesTest, PositioningCursorsTakeTheNumbersOfMinValAndMaxVal) {
  for (const char* attributes : kAttributes) {
    SCOPED_TRACE(attributes);
    // Open at the start, then to the end from there: the end is read backwards.
    TIB_BDataset* ds = Refined(attributes);
    ds->Open();
    ASSERT_TRUE(ds->Active());
    EXPECT_EQ(Id(ds), 1);
    ds->Last();
    EXPECT_EQ(Id(ds), kRows);
    ds->Prior();
    EXPECT_EQ(Id(ds), kRows - 1);
    ds->Close();
    // Open in the middle of the ordering, then both ways.
    ds->Open(std::string(), "'150'", IB_NoRowNum);
    ASSERT_TRUE(ds->Active());
    EXPECT_EQ(Id(ds), 150);
    ds->Prior();
    EXPECT_EQ(Id(ds), 149);
    ds->Last();
    EXPECT_EQ(Id(ds), kRows);
    ds->First();
    EXPECT_EQ(Id(ds), 1);
    ds->Close();
  }
}

TEST_P(BDatasetAttributesTest, TheNumbersReachTheColumns) {
  TIB_BDataset* ds = Refined("T.V=MINVAL=-1.5\nV=MAXVAL=1e3");
  ds->Open(std::string(), "'150'", IB_NoRowNum);
  ds->Last();
  const auto* v = dynamic_cast<const TIB_ColumnNumBase*>(ds->Fields().ByName("V"));
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->CheckMinVal());
  EXPECT_EQ(v->MinVal(), -1.5);
  EXPECT_TRUE(v->CheckMaxVal());
  EXPECT_EQ(v->MaxVal(), 1000.0);
}

// A number that is none stops the prepare with an error of the column that
// says which column and which word.
TEST_P(BDatasetAttributesTest, AMalformedNumberNamesItsColumnAndAttribute) {
  const struct {
    const char* attributes;
    const char* word;
    const char* column;
  } cases[] = {{"T.V=MINVAL=abc", "MINVAL", "T.V"}, {"V=MAXVAL=1,5.0", "MAXVAL", "T.V"}, {"T.ID=MINVAL", "MINVAL", "T.ID"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    TIB_BDataset* ds = Refined(c.attributes);
    try {
      ds->Open();
      ADD_FAILURE() << "opened";
    } catch (const EIB_ColumnError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.word), std::string::npos) << message;
      EXPECT_NE(message.find(c.column), std::string::npos) << message;
    }
    EXPECT_FALSE(ds->Active());
  }
}

// An open in the middle of the ordering that fails after the cursor opened
// (a position that is no value of the column) closes again: the dataset
// neither stays open on a half-read buffer nor raises at every move.
TEST_P(BDatasetAttributesTest, AnOpenThatFailsLeavesTheDatasetClosed) {
  TIB_BDataset* ds = Refined("T.V=MINVAL=0");
  EXPECT_ANY_THROW(ds->Open(std::string(), "'abc'", IB_NoRowNum));
  EXPECT_FALSE(ds->Active());
  // It opens again as it should.
  ds->Open(std::string(), "'150'", IB_NoRowNum);
  ASSERT_TRUE(ds->Active());
  EXPECT_EQ(Id(ds), 150);
  ds->Last();
  EXPECT_EQ(Id(ds), kRows);
}

}  // namespace
}  // namespace lumbro
