// Live datasets over selects that name their relation by an alias (D X, D AS X, a join of two
// aliased relations) or by its name, against the real Firebird server: edits, inserts and deletes
// through the buffered dataset and the plain cursor, and a detail whose master links name the
// aliases taking its master's key into a new row; every change read from a second attachment.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "db/buffered/IB_BDataset.h"
#include "db/buffered/IB_DataSource.h"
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

// One select over D: its text, the key relation it needs (a join has two
// relations), and the key links a user sets by hand for it.
struct AliasedSelect {
  const char* name;
  const char* sql;
  const char* keyRelation;
  const char* handKeyLinks;
};

void PrintTo(const AliasedSelect& s, std::ostream* os) { *os << s.name; }

const AliasedSelect kSelects[] = {
    {"Alias", "SELECT X.ID, X.K1 FROM D X ORDER BY X.ID", "", "X.ID"},
    {"AsAlias", "SELECT X.ID, X.K1 FROM D AS X ORDER BY X.ID", "", "X.ID"},
    {"NoAlias", "SELECT ID, K1 FROM D ORDER BY ID", "", "ID"},
    {"QualifiedByName", "SELECT D.ID, D.K1 FROM D ORDER BY D.ID", "", "D.ID"},
    // The key relation by its alias and by its name.
    {"JoinKeyRelationByAlias",
     "SELECT X.ID, X.K1, Y.NOTE FROM D X LEFT JOIN E Y ON Y.D_ID = X.ID ORDER BY X.ID", "X", "X.ID"},
    {"JoinKeyRelationByName",
     "SELECT X.ID, X.K1, Y.NOTE FROM D X LEFT JOIN E Y ON Y.D_ID = X.ID ORDER BY X.ID", "D", "X.ID"},
    // An alias written in lower case without quotes is the upper-case name, wherever it is named;
    // a quoted one keeps its case.
    {"LowerAlias", "SELECT x.ID, x.K1 FROM D x ORDER BY x.ID", "", "X.ID"},
    {"LowerAliasLowerKeyLinks", "select x.id, x.k1 from d x order by x.id", "", "x.id"},
    {"LowerAliasKeyRelationUpper", "SELECT x.ID, x.K1 FROM D x ORDER BY x.ID", "X", "X.ID"},
    {"LowerAliasKeyRelationLower", "SELECT x.ID, x.K1 FROM D x ORDER BY x.ID", "x", "x.ID"},
    {"UpperAliasKeyRelationLower", "SELECT X.ID, X.K1 FROM D X ORDER BY X.ID", "x", "x.ID"},
    {"QuotedLowerAlias", "SELECT \"x\".ID, \"x\".K1 FROM D \"x\" ORDER BY \"x\".ID", "\"x\"", "\"x\".ID"},
    {"JoinLowerAliasesKeyRelationUpper",
     "SELECT x.ID, x.K1, y.NOTE FROM D x LEFT JOIN E y ON y.D_ID = x.ID ORDER BY x.ID", "X", "X.ID"},
    {"JoinLowerAliasesKeyRelationLower",
     "select x.id, x.k1, y.note from d x left join e y on y.d_id = x.id order by x.id", "x", "x.id"},
    {"JoinQuotedLowerAliases",
     "SELECT \"x\".ID, \"x\".K1, \"y\".NOTE FROM D \"x\" LEFT JOIN E \"y\" ON \"y\".D_ID = \"x\".ID "
     "ORDER BY \"x\".ID",
     "\"x\"", "\"x\".ID"},
};

class AliasedSelectServerTest : public ::testing::Test, public test::ServerSession {
 protected:
  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    ASSERT_EQ(Open("alias"), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE D (ID INTEGER NOT NULL PRIMARY KEY, K1 VARCHAR(20))"), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE E (ID INTEGER NOT NULL PRIMARY KEY, D_ID INTEGER, NOTE VARCHAR(20))"),
              "");
    ASSERT_EQ(scratch->Execute("INSERT INTO D SELECT 1, 'a' FROM RDB$DATABASE UNION ALL "
                               "SELECT 2, 'b' FROM RDB$DATABASE UNION ALL SELECT 3, 'c' FROM RDB$DATABASE"),
              "");
    ASSERT_EQ(scratch->Execute("INSERT INTO E VALUES (1, 2, 'note2')"), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE MST (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))"), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE DET (ID INTEGER NOT NULL PRIMARY KEY, MST_ID INTEGER, K1 VARCHAR(20))"),
              "");
    ASSERT_EQ(scratch->Execute("INSERT INTO MST SELECT 1, 'm1' FROM RDB$DATABASE UNION ALL "
                               "SELECT 2, 'm2' FROM RDB$DATABASE"),
              "");
    ASSERT_EQ(scratch->Execute("INSERT INTO DET SELECT 1, 1, 'd1' FROM RDB$DATABASE UNION ALL "
                               "SELECT 2, 2, 'd2' FROM RDB$DATABASE UNION ALL "
                               "SELECT 3, 2, 'd3' FROM RDB$DATABASE"),
              "");
    connection = NewConnection();
    transaction = NewTransaction(connection);
  }

  void TearDown() override { Close(); }

  // A live dataset of class T over sql, keyed by the set-up.
  template <class T>
  T* Live(const std::string& name, const std::string& sql, const std::string& keyRelation, test::KeyLinksBy by,
          const std::string& handKeyLinks) {
    auto* d = new T(session);
    d->SetName(name);
    d->SetConnection(connection);
    d->SetTransaction(transaction);
    d->SetSQLText(sql);
    if (!keyRelation.empty()) d->SetKeyRelation(keyRelation);
    test::ApplyKeyLinks(d, by, handKeyLinks);
    d->SetRequestLive(true);
    return d;
  }

  int64_t Count(const std::string& table, const std::string& where) {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(scratch->Query("SELECT COUNT(*) FROM " + table + " WHERE " + where, rows, value), "");
    return value;
  }

  // Moves a forward-only or buffered dataset to the row whose first column is id.
  static void GoTo(TIB_Dataset* d, int id, bool fromFirst) {
    if (fromFirst) d->First();
    while (!d->Eof() && d->Fields().GetColumns(0)->AsInteger() != id) d->Next();
    ASSERT_FALSE(d->Eof()) << id;
  }

  // The edit of row 2, the delete of row 3 and the insert of row 10 as the
  // second attachment sees them after the commit; row 1 and E untouched.
  void ExpectTheThreeChanges() {
    EXPECT_EQ(Count("D", "ID = 2 AND K1 = 'edited'"), 1);
    EXPECT_EQ(Count("D", "ID = 3"), 0);
    EXPECT_EQ(Count("D", "ID = 10 AND K1 = 'new'"), 1);
    EXPECT_EQ(Count("D", "ID = 1 AND K1 = 'a'"), 1);
    EXPECT_EQ(Count("D", "1 = 1"), 3);
    EXPECT_EQ(Count("E", "ID = 1 AND D_ID = 2 AND NOTE = 'note2'"), 1);
  }

  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
};

// ---- One relation, or the key relation of a join ------------------------------------------------------

// A case of the table Case run under a key-link set-up.
template <class Case>
class UnderSetup : public AliasedSelectServerTest,
                   public ::testing::WithParamInterface<std::tuple<Case, test::DatasetSetup>> {
 protected:
  const Case& TheCase() const { return std::get<0>(this->GetParam()); }
  const test::DatasetSetup& SetupUnderTest() const { return std::get<1>(this->GetParam()); }
};

template <class Case>
std::string CaseAndSetupName(const ::testing::TestParamInfo<std::tuple<Case, test::DatasetSetup>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" +
         test::DatasetSetupName({std::get<1>(info.param), info.index});
}

class AliasedSelectBufferedTest : public UnderSetup<AliasedSelect> {
 protected:
  const AliasedSelect& Select() const { return TheCase(); }
};

TEST_P(AliasedSelectBufferedTest, EditInsertAndDeleteReachTheServer) {
  LUMBRO_REQUIRE_FIREBIRD();
  auto* ds = Live<TIB_BDataset>("DS", Select().sql, Select().keyRelation, SetupUnderTest().keyLinks,
                                Select().handKeyLinks);
  ds->SetFetchWholeRows(SetupUnderTest().wholeRows);
  ds->Open();
  GoTo(ds, 2, true);
  EXPECT_FALSE(ds->FieldByName("K1")->GetReadOnly());
  ds->FieldByName("K1")->SetAsString("edited");
  ASSERT_EQ(ds->State(), dssEdit);
  ds->Post();
  EXPECT_EQ(ds->State(), dssBrowse);
  EXPECT_EQ(ds->FieldByName("K1")->AsString(), "edited");

  ds->Insert();
  ASSERT_EQ(ds->State(), dssInsert);
  ds->FieldByName("ID")->SetAsInteger(10);
  ds->FieldByName("K1")->SetAsString("new");
  ds->Post();
  EXPECT_EQ(ds->State(), dssBrowse);
  EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 10);

  GoTo(ds, 3, true);
  ds->Delete();
  EXPECT_EQ(ds->State(), dssBrowse);
  transaction->Commit();
  ExpectTheThreeChanges();
}

INSTANTIATE_TEST_SUITE_P(KeyLinks, AliasedSelectBufferedTest,
                         ::testing::Combine(::testing::ValuesIn(kSelects), test::KeyLinkAndFetchSetups()),
                         CaseAndSetupName<AliasedSelect>);

class AliasedSelectCursorTest : public UnderSetup<AliasedSelect> {
 protected:
  const AliasedSelect& Select() const { return TheCase(); }
  test::KeyLinksBy KeyLinksBy() const { return SetupUnderTest().keyLinks; }
};

TEST_P(AliasedSelectCursorTest, EditInsertAndDeleteReachTheServer) {
  LUMBRO_REQUIRE_FIREBIRD();
  auto* ds = Live<TIB_Cursor>("DS", Select().sql, Select().keyRelation, KeyLinksBy(), Select().handKeyLinks);
  if (*Select().keyRelation) {
    // The server updates no joined row through its cursor: by key instead.
    ds->SetUpdateModeEdit(umAllWhereKey);
    ds->SetUpdateModeDelete(umAllWhereKey);
  }
  ds->Open();
  GoTo(ds, 2, false);
  EXPECT_FALSE(ds->FieldByName("K1")->GetReadOnly());
  ds->FieldByName("K1")->SetAsString("edited");
  ASSERT_EQ(ds->State(), dssEdit);
  ds->Post();
  EXPECT_EQ(ds->State(), dssBrowse);
  GoTo(ds, 3, false);
  ds->Delete();
  EXPECT_EQ(ds->State(), dssBrowse);
  ds->Insert();
  ASSERT_EQ(ds->State(), dssInsert);
  ds->FieldByName("ID")->SetAsInteger(10);
  ds->FieldByName("K1")->SetAsString("new");
  ds->Post();
  transaction->Commit();
  ExpectTheThreeChanges();
}

INSTANTIATE_TEST_SUITE_P(KeyLinks, AliasedSelectCursorTest,
                         ::testing::Combine(::testing::ValuesIn(kSelects), test::KeyLinkSetups()),
                         CaseAndSetupName<AliasedSelect>);

// ---- A detail whose master links name the aliases -------------------------------------------------------

// The detail's master-link text, and whether the detail is buffered or a
// plain cursor.
struct DetailCase {
  const char* name;
  const char* masterLinks;
  bool buffered;
};

void PrintTo(const DetailCase& c, std::ostream* os) { *os << c.name; }

class AliasedDetailTest : public UnderSetup<DetailCase> {
 protected:
  const DetailCase& Case() const { return TheCase(); }
};

TEST_P(AliasedDetailTest, ANewDetailRowTakesTheMastersKey) {
  LUMBRO_REQUIRE_FIREBIRD();
  auto* master = Live<TIB_BDataset>("MASTER", "SELECT M.ID, M.NAME FROM MST M ORDER BY M.ID", "",
                                    SetupUnderTest().keyLinks, "M.ID");
  master->SetFetchWholeRows(SetupUnderTest().wholeRows);
  auto* source = new TIB_DataSource(session);
  source->SetDataset(master);
  const std::string detailSQL = "SELECT X.ID, X.MST_ID, X.K1 FROM DET X ORDER BY X.ID";
  TIB_Dataset* detail = nullptr;
  if (Case().buffered) {
    auto* b = Live<TIB_BDataset>("DETAIL", detailSQL, "", SetupUnderTest().keyLinks, "X.ID");
    b->SetFetchWholeRows(SetupUnderTest().wholeRows);
    detail = b;
  } else {
    detail = Live<TIB_Cursor>("DETAIL", detailSQL, "", SetupUnderTest().keyLinks, "X.ID");
  }
  TIB_StringList links;
  links.Add(Case().masterLinks);
  detail->SetMasterLinks(links);
  detail->SetMasterSource(source);
  master->Open();
  GoTo(master, 2, true);
  detail->First();
  ASSERT_FALSE(detail->Eof());
  EXPECT_EQ(detail->FieldByName("ID")->AsInteger(), 2);
  detail->FieldByName("K1")->SetAsString("edited");
  detail->Post();
  EXPECT_EQ(detail->State(), dssBrowse);
  detail->Next();
  ASSERT_FALSE(detail->Eof());
  EXPECT_EQ(detail->FieldByName("ID")->AsInteger(), 3);
  detail->Delete();
  EXPECT_EQ(detail->State(), dssBrowse);

  detail->Insert();
  ASSERT_EQ(detail->State(), dssInsert);
  EXPECT_EQ(detail->FieldByName("MST_ID")->AsInteger(), 2);
  detail->FieldByName("ID")->SetAsInteger(20);
  detail->FieldByName("K1")->SetAsString("new");
  detail->Post();
  transaction->Commit();
  EXPECT_EQ(Count("DET", "ID = 2 AND MST_ID = 2 AND K1 = 'edited'"), 1);
  EXPECT_EQ(Count("DET", "ID = 3"), 0);
  EXPECT_EQ(Count("DET", "ID = 20 AND MST_ID = 2 AND K1 = 'new'"), 1);
  EXPECT_EQ(Count("DET", "ID = 1 AND MST_ID = 1 AND K1 = 'd1'"), 1);
  EXPECT_EQ(Count("DET", "1 = 1"), 3);
}

INSTANTIATE_TEST_SUITE_P(
    KeyLinks, AliasedDetailTest,
    ::testing::Combine(::testing::Values(DetailCase{"BufferedBothQualified", "X.MST_ID=M.ID", true},
                                         DetailCase{"BufferedDetailQualified", "X.MST_ID=ID", true},
                                         DetailCase{"CursorBothQualified", "X.MST_ID=M.ID", false}),
                       test::KeyLinkAndFetchSetups()),
    CaseAndSetupName<DetailCase>);

}  // namespace
}  // namespace lumbro
