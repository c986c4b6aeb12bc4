// Text arrays of a UTF8 table against the real Firebird server over a UTF8
// and a NONE connection: rows written through a statement's array
// parameters are stored element by element as written, and rows read
// through a cursor (also rows the client library stored by itself) come
// back whole.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Cursor.h"
#include "db/statement/IB_Statement.h"
#include "rtl/rtlComponent.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"
#include "tests/support/textArrayCases.h"

namespace lumbro {
namespace {

// Fixture behind every test in this file: each subclass supplies the connection character set,
// SetUp opens the scratch session and creates the table, then makes the connection under test and
// a transaction, and Statement and Rows hand out objects bound to both.
class ArrayTextServerBase : public ::testing::Test, protected test::ServerSession {
 protected:
  // The character set the fixture gives the connection before any statement or cursor runs on it.
  virtual const char* CharSet() const = 0;

  void SetUp() override {
    // Without a server SetUp returns at once and leaves con and tr null; each test calls
    // LUMBRO_REQUIRE_FIREBIRD before it uses them.
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    // An empty result means success; the table is created through the scratch session before the
    // connection under test exists.
    ASSERT_EQ(Open("arrtext"), "");
    ASSERT_EQ(scratch->Execute(test::TextArrayTableDDL()), "");
    con = NewConnection();
    con->SetCharSet(CharSet());
    tr = NewTransaction(con);
  }

  void TearDown() override { Close(); }

  TIB_DSQL* Statement(const std::string& sql) {
    auto* s = new TIB_DSQL(session);
    s->SetConnection(con);
    s->SetTransaction(tr);
    s->SetSQLText(sql);
    return s;
  }

  // The cursor is already on the first row ordered by ID, so row i of the result lines up with
  // case i of TextArrayCases.
  TIB_Cursor* Rows() {
    auto* cur = new TIB_Cursor(session);
    cur->SetConnection(con);
    cur->SetTransaction(tr);
    cur->SetSQLText("SELECT ID, T, C FROM A ORDER BY ID");
    cur->First();
    return cur;
  }

  // Each row of the cases read back through a cursor, the first at firstId.
  void ExpectReadBack(int firstId) {
    TIB_Cursor* cur = Rows();
    const auto& cases = test::TextArrayCases();
    for (size_t i = 0; i < cases.size(); ++i) {
      const test::TextArrayCase& c = cases[i];
      ASSERT_FALSE(cur->Eof()) << c.name;
      EXPECT_EQ(cur->FieldByName("ID")->AsInteger(), firstId + static_cast<int>(i)) << c.name;
      // T is NULL exactly when the case has no T list; its text is then the literal
      // TextArrayLiteral gives for a missing list.
      EXPECT_EQ(cur->FieldByName("T")->IsNull(), !c.t) << c.name;
      EXPECT_EQ(cur->FieldByName("T")->AsString(), test::TextArrayLiteral(c.t)) << c.name;
      // C is compared with the literal built with kTextArrayCharBytes, while writers pass the
      // plain literal, so the read text differs from what was written.
      EXPECT_EQ(cur->FieldByName("C")->AsString(), test::TextArrayLiteral(c.c, test::kTextArrayCharBytes))
          << c.name;
      if (c.t) {
        // Beyond the text form, the variant must be an array of exactly three elements, each equal
        // to the case's element.
        const Variant v = cur->FieldByName("T")->AsVariant();
        ASSERT_TRUE(v.IsArray()) << c.name;
        ASSERT_EQ(v.AsArray().size(), 3u) << c.name;
        // The message numbers elements from 1, while e counts from 0.
        for (size_t e = 0; e < 3; ++e) EXPECT_EQ(v.AsArray()[e].AsText(), (*c.t)[e]) << c.name << " T[" << e + 1 << "]";
      }
      cur->Next();
    }
    // Reaching the end after the last case proves no extra row was stored.
    EXPECT_TRUE(cur->Eof());
    tr->Commit();
  }

  // Set in SetUp and left null when no server is available.
  TIB_Connection* con = nullptr;
  TIB_Transaction* tr = nullptr;
};

// Runs each TEST_P once per character set listed in INSTANTIATE_TEST_SUITE_P below.
class ArrayTextServerTest : public ArrayTextServerBase, public ::testing::WithParamInterface<const char*> {
 protected:
  const char* CharSet() const override { return GetParam(); }
};

class ArrayTextWin1252ServerTest : public ArrayTextServerBase {
 protected:
  const char* CharSet() const override { return "WIN1252"; }
};

// The name generator makes the character set the test's suffix, so a run reads as, for example,
// CharSets/ArrayTextServerTest.StatementWritesEveryElementAsWritten/UTF8.
INSTANTIATE_TEST_SUITE_P(CharSets, ArrayTextServerTest, ::testing::Values("UTF8", "NONE"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_P(ArrayTextServerTest, StatementWritesEveryElementAsWritten) {
  LUMBRO_REQUIRE_FIREBIRD();
  // One statement is executed once per case with new parameter values; IDs start at 1 so that
  // ExpectReadBack(1) matches.
  TIB_DSQL* s = Statement("INSERT INTO A (ID, T, C) VALUES (:ID, :A.T, :A.C)");
  const auto& cases = test::TextArrayCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    s->ParamByName("ID")->SetAsInteger(static_cast<int>(i) + 1);
    s->ParamByName("T")->SetAsString(test::TextArrayLiteral(cases[i].t));
    s->ParamByName("C")->SetAsString(test::TextArrayLiteral(cases[i].c));
    s->Execute();
  }
  // Rows must be committed before the scratch session checks them, because another transaction
  // does not see uncommitted rows.
  tr->Commit();
  for (size_t i = 0; i < cases.size(); ++i) test::ExpectStoredTextArrays(*scratch, static_cast<int>(i) + 1, cases[i]);
  ExpectReadBack(1);
}

TEST_P(ArrayTextServerTest, CursorReadsRowsTheServerStoredWhole) {
  LUMBRO_REQUIRE_FIREBIRD();
  const auto& cases = test::TextArrayCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    // Rows go in through the scratch session instead of a statement, and each is checked at once,
    // so a later failure in ExpectReadBack points at the cursor.
    test::StoreTextArraysByHand(*scratch, static_cast<int>(i) + 1, cases[i]);
    test::ExpectStoredTextArrays(*scratch, static_cast<int>(i) + 1, cases[i]);
  }
  ExpectReadBack(1);
}

// An element longer than its column, in characters or in bytes, is
// refused, and nothing of the row is stored.
TEST_P(ArrayTextServerTest, ElementLongerThanItsColumnStoresNothing) {
  LUMBRO_REQUIRE_FIREBIRD();
  struct Case {
    const char* name;
    const char* t;
    const char* c;
  };
  // In each case one column gets an element that is too long while the other column stays valid.
  const Case cases[] = {
      {"eleven characters in VARCHAR(10)", "('ééééééééééé', 'a', 'b')", "('é', 'x')"},
      {"41 bytes in VARCHAR(10)", "('abcdefghijklmnopqrstuvwxyzabcdefghijklmno', 'a', 'b')", "('é', 'x')"},
      {"five characters in CHAR(4)", "('é', 'a', 'b')", "('€€€€€', 'x')"},
  };
  TIB_DSQL* s = Statement("INSERT INTO A (ID, T, C) VALUES (:ID, :A.T, :A.C)");
  for (const Case& c : cases) {
    // A throw from any step (setting, executing or committing) passes; the test does not pin down
    // which step refuses.
    EXPECT_ANY_THROW({
      s->ParamByName("ID")->SetAsInteger(1);
      s->ParamByName("T")->SetAsString(c.t);
      s->ParamByName("C")->SetAsString(c.c);
      s->Execute();
      tr->Commit();
    }) << c.name;
    // After a refusal the transaction may still be open; rolling it back lets the count read
    // committed state and lets the next case insert ID 1 again.
    if (tr->InTransaction()) tr->Rollback();
    // count starts at -1 so a query that never fills it fails the check below.
    int64_t rows = 0, count = -1;
    ASSERT_EQ(scratch->Query("SELECT COUNT(*) FROM A", rows, count), "");
    EXPECT_EQ(count, 0) << c.name;
  }
}

// Over a single-byte connection an element's text is in that set: the
// server converts it to and from the column's UTF8, the lengths stay those
// of the column.
TEST_F(ArrayTextWin1252ServerTest, ElementsGoInTheConnectionsSet) {
  LUMBRO_REQUIRE_FIREBIRD();
  // What the UTF8 columns must hold after the write.
  const test::TextArrayCase stored = {"WIN1252 text", std::vector<std::string>{"é", "ß€", "éééééééééé"},
                                      std::vector<std::string>{"€€€€", ""}};
  // The elements exactly as the client writes and reads them over this connection.
  const test::TextElements t = std::vector<std::string>{"\xE9", "\xDF\x80", std::string(10, '\xE9')};
  const test::TextElements c = std::vector<std::string>{"\x80\x80\x80\x80", ""};
  TIB_DSQL* s = Statement("INSERT INTO A (ID, T, C) VALUES (:ID, :A.T, :A.C)");
  s->ParamByName("ID")->SetAsInteger(1);
  s->ParamByName("T")->SetAsString(test::TextArrayLiteral(t));
  s->ParamByName("C")->SetAsString(test::TextArrayLiteral(c));
  s->Execute();
  tr->Commit();
  test::ExpectStoredTextArrays(*scratch, 1, stored);
  // Row 2 is stored by the scratch session, so the read below covers both the statement path and
  // the by-hand path.
  test::StoreTextArraysByHand(*scratch, 2, stored);
  TIB_Cursor* cur = Rows();
  for (int id = 1; id <= 2; ++id) {
    ASSERT_FALSE(cur->Eof());
    EXPECT_EQ(cur->FieldByName("ID")->AsInteger(), id);
    // Both rows read back as the same bytes that were written over this connection.
    EXPECT_EQ(cur->FieldByName("T")->AsString(), test::TextArrayLiteral(t)) << id;
    EXPECT_EQ(cur->FieldByName("C")->AsString(), test::TextArrayLiteral(c, test::kTextArrayCharBytes)) << id;
    cur->Next();
  }
  EXPECT_TRUE(cur->Eof());
}

}  // namespace
}  // namespace lumbro
