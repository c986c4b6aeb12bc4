// Writes into columns of a live buffered dataset that no statement can store, against the real
// Firebird server: an expression and a subquery of the select refuse a write in browse, edit and
// insert with "<column> is readonly", keep what the server gave them and leave the row's state as it
// was; the post that follows stores the other columns as a plain statement does. A column the table
// computes refuses a write in browse alike, and shows the server's value after a post that followed
// a write in an edit. A write in browse into a dataset that cannot edit the row is refused alike.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/buffered/IB_BDataset.h"
#include "db/client/IB_Constants.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlComponent.h"
#include "tests/support/keyLinksSetup.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

class BDatasetReadOnlyColumnsTest : public ::testing::TestWithParam<test::DatasetSetup>, public test::ServerSession {
 protected:
  void SetUp() override {
    LUMBRO_REQUIRE_FIREBIRD();
    ASSERT_TRUE(api.Loaded());
    ASSERT_EQ(Open("rocols"), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER, "
                               "TWICE COMPUTED BY (V * 2))"),
              "");
    ASSERT_EQ(scratch->Execute("INSERT INTO T (ID, V) SELECT 1, 10 FROM RDB$DATABASE UNION ALL "
                               "SELECT 2, 20 FROM RDB$DATABASE UNION ALL SELECT 3, 30 FROM RDB$DATABASE"),
              "");
    connection = NewConnection();
    transaction = NewTransaction(connection);
    ds.reset(new TIB_BDataset(nullptr));
    ds->SetConnection(connection);
    ds->SetTransaction(transaction);
    ds->SetSQLText("SELECT t.ID, t.V, t.V * 2 AS DBL, (SELECT COUNT(*) FROM T t2) AS N, t.TWICE FROM T t ORDER BY t.ID");
    test::ApplyKeyLinks(ds.get(), GetParam().keyLinks, "ID");
    ds->SetFetchWholeRows(GetParam().wholeRows);
    ds->SetRequestLive(true);
    // A column calculated here, from V, that the calculation writes in every state.
    ds->CalculatedFieldsList().SetText("INTEGER");
    ds->OnCalculateField = [](TIB_Statement&, TIB_Row& row, TIB_Column*) {
      TIB_Column* v = nullptr;  // (a row of keys only has no V)
      if (row.GetByName("V", v) && v) row.BySQLNo(-1)->SetAsInteger(v->IsNull() ? -1 : v->GetAsInteger() * 3);
    };
  }

  void TearDown() override {
    ds.reset();
    Close();
  }

  int64_t Scalar(const std::string& sql) {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(scratch->Query(sql, rows, value), "");
    return value;
  }

  void GoTo(int id) {
    ds->First();
    while (!ds->Eof() && ds->FieldByName("ID")->AsInteger() != id) ds->Next();
    ASSERT_FALSE(ds->Eof()) << id;
  }

  TIB_Connection* connection = nullptr;
  TIB_Transaction* transaction = nullptr;
  std::unique_ptr<TIB_BDataset, TComponentDeleter> ds;
};
LUMBRO_KEY_LINK_AND_FETCH_SETUPS(BDatasetReadOnlyColumnsTest);

TEST_P(BDatasetReadOnlyColumnsTest, AnExpressionOrSubqueryColumnRefusesAWrite) {
  enum class In { Browse, Edit, Insert };
  for (const char* column : {"DBL", "N"}) {
    for (const In in : {In::Browse, In::Edit, In::Insert}) {
      SCOPED_TRACE(std::string(column) + (in == In::Browse ? " in browse" : in == In::Edit ? " in edit" : " in insert"));
      if (transaction->Started()) transaction->Commit();
      ds->Open();
      GoTo(2);
      TIB_Column* c = ds->FieldByName(column);
      EXPECT_TRUE(c->GetReadOnly());
      EXPECT_FALSE(c->GetComputed());
      if (in == In::Edit) ds->Edit();
      if (in == In::Insert) ds->Insert();
      const TIB_DatasetState state = ds->State();
      const std::string before = c->IsNull() ? "null" : c->AsString();
      try {
        c->SetAsInteger(99);
        ADD_FAILURE() << "the write was taken";
      } catch (const EIB_DatasetError& e) {
        EXPECT_NE(std::string(e.what()).find(std::string(column) + " is readonly"), std::string::npos) << e.what();
      }
      EXPECT_EQ(ds->State(), state);
      EXPECT_EQ(c->IsNull() ? "null" : c->AsString(), before);
      // The row posts what the table can store; the column shows the server's value afterwards.
      const int id = in != In::Insert ? 2 : std::string(column) == "DBL" ? 4 : 5;
      if (in == In::Insert) ds->FieldByName("ID")->SetAsInteger(id);
      if (in != In::Browse) {
        ds->FieldByName("V")->SetAsInteger(7);
        ds->Post();
        transaction->Commit();
        EXPECT_EQ(Scalar("SELECT V FROM T WHERE ID = " + std::to_string(id)), 7);
      }
      if (!ds->Active()) ds->Open();
      GoTo(id);
      const std::string expected =
          std::string(column) == "DBL" ? "V * 2 FROM T WHERE ID = " + std::to_string(id) : "COUNT(*) FROM T";
      EXPECT_EQ(ds->FieldByName(column)->AsInteger(), Scalar("SELECT " + expected));
      EXPECT_EQ(ds->Fields().BySQLNo(-1)->AsInteger(), Scalar("SELECT V * 3 FROM T WHERE ID = " + std::to_string(id)));
      ds->Close();
    }
  }
}

// A column the table computes takes no write in browse: the write is refused, no edit starts, and
// moving on writes nothing back over another user's committed change. Written in an edit, the post
// stores what the table can store and the column shows the server's value.
TEST_P(BDatasetReadOnlyColumnsTest, AComputedColumnTakesNoWriteInBrowseAndShowsTheServersValueAfterAPost) {
  ds->Open();
  GoTo(1);
  ASSERT_EQ(ds->FieldByName("TWICE")->AsInteger(), 20);
  // Another user changes the row and commits; this dataset still shows what it read.
  ASSERT_EQ(scratch->Execute("UPDATE T SET V = 11 WHERE ID = 1"), "");
  TIB_Column* twice = ds->FieldByName("TWICE");
  EXPECT_TRUE(twice->GetComputed());
  try {
    twice->SetAsInteger(77);
    ADD_FAILURE() << "the write was taken";
  } catch (const EIB_DatasetError& e) {
    EXPECT_NE(std::string(e.what()).find("TWICE is readonly"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ds->State(), dssBrowse);
  EXPECT_EQ(twice->AsInteger(), 20);
  ds->Next();
  transaction->Commit();
  EXPECT_EQ(Scalar("SELECT V FROM T WHERE ID = 1"), 11);

  ds->Open();
  GoTo(3);
  ds->Edit();
  ds->FieldByName("V")->SetAsInteger(31);
  ds->FieldByName("TWICE")->SetAsInteger(77);
  ds->Post();
  EXPECT_EQ(ds->FieldByName("TWICE")->AsInteger(), 62);
  ds->First();
  GoTo(3);
  EXPECT_EQ(ds->FieldByName("TWICE")->AsInteger(), 62);
  transaction->Commit();
  EXPECT_EQ(Scalar("SELECT TWICE FROM T WHERE ID = 3"), 62);
}

// A column of another relation of a join, read-only as the dataset writes its key relation only:
// written in an edit or an insert, the post stores the key relation's columns, and the column shows
// the server's value, also after moving away and back; the server keeps its own.
TEST_P(BDatasetReadOnlyColumnsTest, AnotherRelationsColumnShowsTheServersValueAfterAPost) {
  ASSERT_EQ(scratch->Execute("CREATE TABLE C (CID INTEGER NOT NULL PRIMARY KEY, CNAME VARCHAR(20))"), "");
  ASSERT_EQ(scratch->Execute("CREATE TABLE M (ID INTEGER NOT NULL PRIMARY KEY, CID INTEGER, MNAME VARCHAR(20))"), "");
  ASSERT_EQ(scratch->Execute("INSERT INTO C SELECT 1, 'one' FROM RDB$DATABASE UNION ALL SELECT 2, 'two' FROM RDB$DATABASE"),
            "");
  ASSERT_EQ(scratch->Execute("INSERT INTO M SELECT 1, 1, 'm1' FROM RDB$DATABASE UNION ALL SELECT 2, 2, 'm2' FROM RDB$DATABASE"),
            "");
  std::unique_ptr<TIB_BDataset, TComponentDeleter> j(new TIB_BDataset(nullptr));
  j->SetConnection(connection);
  j->SetTransaction(transaction);
  j->SetSQLText("SELECT M.ID, M.CID, M.MNAME, C.CNAME FROM M JOIN C ON C.CID = M.CID ORDER BY M.ID");
  j->SetKeyRelation("M");
  test::ApplyKeyLinks(j.get(), GetParam().keyLinks, "ID");
  j->SetFetchWholeRows(GetParam().wholeRows);
  j->SetRequestLive(true);
  j->Open();
  const auto goTo = [&](int id) {
    j->First();
    while (!j->Eof() && j->FieldByName("ID")->AsInteger() != id) j->Next();
    ASSERT_FALSE(j->Eof()) << id;
  };
  goTo(1);
  EXPECT_TRUE(j->FieldByName("CNAME")->GetReadOnly());
  j->Edit();
  j->FieldByName("MNAME")->SetAsString("edited");
  j->FieldByName("CNAME")->SetAsString("typed");
  j->Post();
  EXPECT_EQ(j->FieldByName("CNAME")->AsString(), "one");
  EXPECT_EQ(j->FieldByName("MNAME")->AsString(), "edited");
  goTo(2);
  goTo(1);
  EXPECT_EQ(j->FieldByName("CNAME")->AsString(), "one");

  j->Insert();
  j->FieldByName("ID")->SetAsInteger(3);
  j->FieldByName("CID")->SetAsInteger(2);
  j->FieldByName("MNAME")->SetAsString("m3");
  j->FieldByName("CNAME")->SetAsString("typed");
  j->Post();
  EXPECT_EQ(j->FieldByName("CNAME")->AsString(), "two");
  goTo(1);
  goTo(3);
  EXPECT_EQ(j->FieldByName("CNAME")->AsString(), "two");
  transaction->Commit();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM C WHERE CNAME = 'typed'"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM M WHERE ID = 1 AND MNAME = 'edited'"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM M WHERE ID = 3 AND CID = 2"), 1);
}

// A live join without a key relation cannot edit its rows, nor a live select that prevents editing: a write
// in browse, a number or a text beyond ASCII, is refused with "Dataset is readonly", starts no edit and
// leaves the value the server holds shown; the server keeps it.
TEST_P(BDatasetReadOnlyColumnsTest, AWriteInBrowseThatCannotBecomeAnEditIsRefused) {
  ASSERT_EQ(scratch->Execute("CREATE TABLE DEPT (ID INTEGER NOT NULL PRIMARY KEY, "
                             "DNAME VARCHAR(20) CHARACTER SET UTF8)"),
            "");
  ASSERT_EQ(scratch->Execute("CREATE TABLE EMP (ID INTEGER NOT NULL PRIMARY KEY, DEPT_ID INTEGER, "
                             "SALARY NUMERIC(9, 2))"),
            "");
  ASSERT_EQ(scratch->Execute("INSERT INTO DEPT VALUES (1, _UTF8 'Vertrieb S\xC3\xBC""d \xE2\x82\xAC')"), "");
  ASSERT_EQ(scratch->Execute("INSERT INTO EMP VALUES (7, 1, 10.00)"), "");
  connection->SetCharSet("UTF8");
  struct Case {
    const char* name;
    const char* sql;
    bool live;
  };
  const Case datasets[] = {
      {"a live join without a key relation",
       "SELECT e.ID, e.SALARY, d.DNAME FROM EMP e JOIN DEPT d ON d.ID = e.DEPT_ID ORDER BY e.ID", true},
      {"a live select with editing prevented", "SELECT e.ID, e.SALARY, e.DEPT_ID FROM EMP e ORDER BY e.ID", true},
  };
  struct Write {
    const char* column;
    const char* text;
    std::string serverHolds;  // the condition that finds the row with the value the server holds
  };
  const Write writes[] = {
      {"SALARY", "77", "SELECT COUNT(*) FROM EMP WHERE ID = 7 AND SALARY = CAST('%' AS NUMERIC(9, 2))"},
      {"DNAME", "Stra\xC3\x9F""e \xC3\xA9", "SELECT COUNT(*) FROM DEPT WHERE ID = 1 AND DNAME = _UTF8 '%'"},
  };
  for (const Case& c : datasets) {
    std::unique_ptr<TIB_BDataset, TComponentDeleter> j(new TIB_BDataset(nullptr));
    j->SetConnection(connection);
    j->SetTransaction(transaction);
    j->SetSQLText(c.sql);
    test::ApplyKeyLinks(j.get(), GetParam().keyLinks, "E.ID");
    j->SetFetchWholeRows(GetParam().wholeRows);
    j->SetRequestLive(c.live);
    j->SetPreventEditing(std::string(c.name).find("prevented") != std::string::npos);
    j->Open();
    ASSERT_FALSE(j->Eof());
    if (j->CanEdit()) {
      // Key links by hand over keys only name the relation the join writes (E): a write becomes an edit.
      EXPECT_TRUE(c.live && GetParam().keyLinks == test::KeyLinksBy::Hand && !GetParam().wholeRows) << c.name;
      j->Close();
      continue;
    }
    for (const Write& w : writes) {
      TIB_Column* col = nullptr;
      if (!j->Fields().GetByName(w.column, col) || !col) continue;
      SCOPED_TRACE(std::string(c.name) + ", " + w.column);
      const std::string before = col->AsString();
      try {
        col->SetAsString(w.text);
        ADD_FAILURE() << "the write was taken";
      } catch (const EIB_DatasetError& e) {
        EXPECT_NE(std::string(e.what()).find(E_DatasetReadOnly), std::string::npos) << e.what();
      }
      EXPECT_EQ(j->State(), dssBrowse);
      EXPECT_FALSE(col->IsModified());
      EXPECT_EQ(col->AsString(), before);
      std::string holds = w.serverHolds;
      holds.replace(holds.find('%'), 1, col->AsString());
      EXPECT_EQ(Scalar(holds), 1) << holds;
      EXPECT_THROW(j->Post(), EIB_DatasetError);
    }
    j->Close();
    transaction->Commit();
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM EMP WHERE ID = 7 AND SALARY = 10.00"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DEPT WHERE ID = 1 AND DNAME = _UTF8 'Vertrieb S\xC3\xBC""d \xE2\x82\xAC'"), 1);
}

}  // namespace
}  // namespace lumbro
