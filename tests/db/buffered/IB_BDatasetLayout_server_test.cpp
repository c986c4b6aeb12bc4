// The column-property lists and the default trimming of text columns on the fields users read and
// edit, against the real Firebird server over UTF8, WIN1252 and NONE connections: a trimming entry
// with a length check refusing a longer value of a buffered dataset's field, other lists (letter case,
// labels, read-only) reaching the Fields and buffer rows before and after the prepare, and text
// columns of cursors and buffered datasets trimmed on the right unless the connection says otherwise.
// What the server holds is read from a second attachment.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/client/IB_Error.h"
#include "db/client/IB_HexText.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Cursor.h"
#include "rtl/rtlComponent.h"
#include "tests/support/keyLinksSetup.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

constexpr const char* kConnectionSets[] = {"UTF8", "WIN1252", "NONE"};

std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }
std::string RepeatUtf8(const std::string& c, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += c;
  return s;
}

class BDatasetLayoutTest : public ::testing::Test,
                           public ::testing::WithParamInterface<test::DatasetSetup>,
                           protected test::ServerSession {
 protected:
  test::KeyLinksBy KeyLinksSetup() const { return GetParam().keyLinks; }

  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    ASSERT_EQ(Open("blay"), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE X (ID INTEGER NOT NULL PRIMARY KEY, U VARCHAR(20) CHARACTER SET UTF8, "
                               "V VARCHAR(10) CHARACTER SET WIN1252, C CHAR(5) CHARACTER SET UTF8)"),
              "");
    // Text with blanks at its end, as the server keeps it.
    ASSERT_EQ(scratch->Execute("INSERT INTO X VALUES (1, _UTF8 x'C3A9C39FE282AC2020', 'abc  ', _UTF8 x'C3A9C39FE282AC')"),
              "");
  }
  void TearDown() override { Close(); }

  TIB_Connection* ConnectionIn(const std::string& set) {
    TIB_Connection* c = NewConnection();
    c->SetCharSet(set);
    c->Connect();
    return c;
  }

  std::unique_ptr<TIB_BDataset, TComponentDeleter> Dataset(TIB_Connection* c, TIB_Transaction* t) {
    std::unique_ptr<TIB_BDataset, TComponentDeleter> ds(new TIB_BDataset(nullptr));
    ds->SetConnection(c);
    ds->SetTransaction(t);
    ds->SetSQLText("SELECT ID, U, V, C FROM X ORDER BY ID");
    test::ApplyKeyLinks(ds.get(), KeyLinksSetup(), "ID");
    ds->SetFetchWholeRows(GetParam().wholeRows);
    ds->SetRequestLive(true);
    return ds;
  }

  int64_t Count(const std::string& where) {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(scratch->Query("SELECT COUNT(*) FROM X WHERE " + where, rows, value), "");
    return value;
  }

  // The server's bytes of a text expression, as OCTETS.
  std::string ServerBytes(const std::string& expression) {
    int64_t rows = 0;
    std::vector<std::optional<std::string>> row;
    EXPECT_EQ(scratch->QueryTexts("SELECT CAST(" + expression + " AS VARCHAR(100) CHARACTER SET OCTETS) FROM X WHERE ID = 1",
                                  rows, row),
              "");
    return row.empty() || !row[0] ? std::string() : *row[0];
  }
};
LUMBRO_KEY_LINK_AND_FETCH_SETUPS(BDatasetLayoutTest);

TEST_P(BDatasetLayoutTest, TrimmingEntryWithLengthCheckRefusesALongerValue) {
  LUMBRO_REQUIRE_FIREBIRD();
  const std::string e = "\xC3\xA9";
  int id = 10;
  for (const std::string set : kConnectionSets) {
    TIB_Connection* c = ConnectionIn(set);
    TIB_Transaction* t = NewTransaction(c);
    auto ds = Dataset(c, t);
    ds->FieldsList(TIB_Statement::flTrimming).SetText("U=CR");
    ds->Open();
    EXPECT_EQ(ds->FieldByName("U")->Trimming(), ctRightCheckLen) << set;
    EXPECT_EQ(ds->BufferFields().ByName("U")->Trimming(), ctRightCheckLen) << set;

    // 22 characters into a VARCHAR(20): refused, the row not posted.
    ds->Insert();
    ds->FieldByName("ID")->SetAsInteger(++id);
    try {
      ds->FieldByName("U")->SetAsWideString(Repeat(u'\u00E9', 22));
      ADD_FAILURE() << set << ": 22 characters taken";
    } catch (const EIB_StatementError& err) {
      EXPECT_STREQ(err.what(), "U too long: 20 characters expected but 22 characters found") << set;
    }
    if (set != "WIN1252") {
      // Program text (UTF-8) goes as it is over UTF8 and NONE.
      EXPECT_THROW(ds->FieldByName("U")->SetAsString(RepeatUtf8(e, 22)), EIB_StatementError) << set;
    }
    EXPECT_EQ(ds->State(), dssInsert) << set;
    EXPECT_TRUE(ds->FieldByName("U")->IsNull()) << set;
    ds->Cancel();
    EXPECT_EQ(Count("ID = " + std::to_string(id)), 0) << set;

    // An edit that is refused leaves the row as the server has it.
    ASSERT_TRUE(ds->Locate("ID", Variant(int32_t{1}), 0));
    ds->Edit();
    EXPECT_THROW(ds->FieldByName("U")->SetAsWideString(Repeat(u'\u00DF', 21)), EIB_StatementError) << set;
    ds->Cancel();

    // 20 characters fit.
    ds->Insert();
    ds->FieldByName("ID")->SetAsInteger(++id);
    ds->FieldByName("U")->SetAsWideString(Repeat(u'\u00E9', 20));
    ds->Post();
    t->Commit();
    EXPECT_EQ(Count("ID = " + std::to_string(id) + " AND U = _UTF8 x'" + RawStringToHexText(RepeatUtf8(e, 20)) + "'"),
              1)
        << set;
  }
  EXPECT_EQ(Count("ID = 1 AND U = _UTF8 x'C3A9C39FE282AC2020'"), 1);
}

TEST_P(BDatasetLayoutTest, ColumnListsReachTheFieldsAndTheBufferRow) {
  LUMBRO_REQUIRE_FIREBIRD();
  int id = 20;
  for (const std::string set : kConnectionSets) {
    TIB_Connection* c = ConnectionIn(set);
    TIB_Transaction* t = NewTransaction(c);
    auto ds = Dataset(c, t);
    ds->BeginLayout();
    ds->FieldsList(TIB_Statement::flCharCase).SetText("U=Upper");
    ds->FieldsDisplayLabel().SetText("U=Text");
    ds->FieldsList(TIB_Statement::flReadOnly).SetText("V=True");
    ds->EndLayout();
    ds->Open();
    for (TIB_Row* row : {&ds->Fields(), &ds->BufferFields()}) {
      EXPECT_EQ(row->ByName("U")->CharCase(), ccUpperCase) << set;
      EXPECT_EQ(row->ByName("U")->DisplayLabel(), "Text") << set;
      EXPECT_TRUE(row->ByName("V")->GetReadOnly()) << set;
      EXPECT_FALSE(row->ByName("U")->GetReadOnly()) << set;
    }

    // A read-only field does not start an edit.
    ASSERT_TRUE(ds->Locate("ID", Variant(int32_t{1}), 0));
    EXPECT_THROW(ds->FieldByName("V")->SetAsString("x"), EIB_DatasetError) << set;
    EXPECT_EQ(ds->State(), dssBrowse) << set;

    // Letter case applies to what is posted; the server's UPPER is the answer.
    ds->Insert();
    ds->FieldByName("ID")->SetAsInteger(++id);
    ds->FieldByName("U")->SetAsWideString(u"\u00E9clair \u00F6l");
    ds->Post();
    t->Commit();
    EXPECT_EQ(Count("ID = " + std::to_string(id) + " AND U = UPPER(_UTF8 x'C3A9636C61697220C3B66C') AND V IS NULL"), 1)
        << set;

    // A list changed while prepared reaches the same fields.
    if (!ds->Active()) ds->Open();
    ds->FieldsDisplayLabel().SetText("U=Renamed");
    ds->FieldsList(TIB_Statement::flTrimming).SetText("U=CR");
    for (TIB_Row* row : {&ds->Fields(), &ds->BufferFields()}) {
      EXPECT_EQ(row->ByName("U")->DisplayLabel(), "Renamed") << set;
      EXPECT_EQ(row->ByName("U")->Trimming(), ctRightCheckLen) << set;
      EXPECT_EQ(row->ByName("U")->CharCase(), ccUpperCase) << set;
    }
    ds->Close();
  }
}

TEST_P(BDatasetLayoutTest, TextColumnsTrimOnTheRightByDefault) {
  LUMBRO_REQUIRE_FIREBIRD();
  // The server's own answer: the values without their trailing blanks.
  const std::u16string u = u"\u00E9\u00DF\u20AC";
  ASSERT_EQ(ServerBytes("TRIM(TRAILING FROM U)"), "\xC3\xA9\xC3\x9F\xE2\x82\xAC");
  ASSERT_EQ(ServerBytes("TRIM(TRAILING FROM V)"), "abc");
  ASSERT_EQ(ServerBytes("TRIM(TRAILING FROM C)"), "\xC3\xA9\xC3\x9F\xE2\x82\xAC");
  ASSERT_EQ(ServerBytes("C"), "\xC3\xA9\xC3\x9F\xE2\x82\xAC  ");
  for (const std::string set : kConnectionSets) {
    TIB_Connection* c = ConnectionIn(set);
    TIB_Transaction* t = NewTransaction(c);
    std::unique_ptr<TIB_Cursor, TComponentDeleter> cur(new TIB_Cursor(nullptr));
    cur->SetConnection(c);
    cur->SetTransaction(t);
    cur->SetSQLText("SELECT ID, U, V, C FROM X WHERE ID = 1");
    cur->First();
    auto ds = Dataset(c, t);
    ds->Open();
    ASSERT_TRUE(ds->Locate("ID", Variant(int32_t{1}), 0));
    for (TIB_Row* row : {&cur->Fields(), &ds->Fields(), &ds->BufferFields()}) {
      for (const char* name : {"U", "V", "C"}) {
        TIB_Column* col = row->ByName(name);
        ASSERT_NE(col, nullptr) << name;
        EXPECT_EQ(col->Trimming(), ctRight) << set << " " << name;
        // The buffer row stands on no row here.
        if (row == &ds->BufferFields()) continue;
        EXPECT_TRUE(col->GetAsWideString() == (std::string(name) == "V" ? u"abc" : u)) << set << " " << name;
      }
      if (row != &ds->BufferFields()) {
        EXPECT_EQ(row->ByName("V")->AsString(), "abc") << set;
      }
    }
    ds->Close();
    cur->Close();
    t->Commit();
  }

  // The connection's defaults: with the length check the checking variant,
  // without trimming none.
  TIB_Connection* c = ConnectionIn("UTF8");
  TIB_Transaction* t = NewTransaction(c);
  for (const auto& [noTrimming, noLengthCheck, want] :
       {std::tuple{false, false, ctRightCheckLen}, std::tuple{true, true, ctNone}}) {
    c->SetDefaultNoTrimming(noTrimming);
    c->SetDefaultNoLengthCheck(noLengthCheck);
    auto ds = Dataset(c, t);
    ds->Open();
    EXPECT_EQ(ds->FieldByName("C")->Trimming(), want) << noTrimming << noLengthCheck;
    EXPECT_EQ(ds->FieldByName("C")->AsString(), want == ctRightCheckLen ? "\xC3\xA9\xC3\x9F\xE2\x82\xAC"
                                                                         : "\xC3\xA9\xC3\x9F\xE2\x82\xAC  ")
        << noTrimming << noLengthCheck;
    ds->Close();
  }
}

}  // namespace
}  // namespace lumbro
