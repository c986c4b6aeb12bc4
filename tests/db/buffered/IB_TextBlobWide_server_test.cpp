// Wide text through text blobs (WIN1252 and UTF8), and a UTF8 VARCHAR beside them, over UTF8,
// ISO8859_1, WIN1252 and NONE connections, against the real Firebird server: written through a statement's parameters and a live buffered
// dataset (insert and edit), read through a cursor and a buffered dataset. The bytes the server stores
// are read from a second attachment, and what each value must become is the server's own answer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/client/IB_HexText.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Cursor.h"
#include "db/statement/IB_Statement.h"
#include "rtl/rtlComponent.h"
#include "tests/support/keyLinksSetup.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

struct TextValue {
  const char* label;
  std::u16string wide;
  std::string utf8;  // the same text as UTF-8, for the server's literal
  bool null = false;
};

const std::vector<TextValue>& Values() {
  static const std::vector<TextValue> values = {
      {"e acute", u"\u00E9", "\xC3\xA9"},
      {"sharp s", u"\u00DF", "\xC3\x9F"},
      {"euro", u"\u20AC", "\xE2\x82\xAC"},
      {"OE", u"\u0152", "\xC5\x92"},
      // 20 characters of two and three bytes in UTF-8; Latin-1 holds only some.
      {"20 multi-byte", u"\u00E4\u00F6\u00FC\u00C4\u00D6\u00DC\u00DF\u00E9\u00E8\u00EA\u00E0\u00E7\u00F1\u20AC\u0152\u0153"
                        u"\u0161\u017E\u0178\u2026",
       "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xA0\xC3\xA7\xC3\xB1"
       "\xE2\x82\xAC\xC5\x92\xC5\x93\xC5\xA1\xC5\xBE\xC5\xB8\xE2\x80\xA6"},
      {"20 Latin-1", u"\u00E4\u00F6\u00FC\u00C4\u00D6\u00DC\u00DF\u00E9\u00E8\u00EA\u00E0\u00E7\u00F1\u00E5\u00F8"
                     u"\u00E6\u00F0\u00FE\u00FD\u00FF",
       "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xA0\xC3\xA7\xC3\xB1"
       "\xC3\xA5\xC3\xB8\xC3\xA6\xC3\xB0\xC3\xBE\xC3\xBD\xC3\xBF"},
      {"empty", u"", ""},
      {"NULL", u"", "", true},
  };
  return values;
}

struct TextColumn {
  const char* name;
  const char* charSet;
};
constexpr TextColumn kColumns[] = {{"BW", "WIN1252"}, {"BU", "UTF8"}, {"V", "UTF8"}};
constexpr const char* kConnectionSets[] = {"UTF8", "ISO8859_1", "WIN1252", "NONE"};

std::string Hex(const std::optional<std::string>& bytes) {
  return bytes ? "x'" + RawStringToHexText(*bytes) + "'" : std::string("NULL");
}

// The row id of one case: connection set, column, value.
int CaseId(size_t conn, size_t column, size_t value) {
  return static_cast<int>(1000 * (conn + 1) + 100 * column + value);
}

class TextBlobWideTest : public ::testing::Test, protected test::ServerSession {
 protected:
  void SetUp() override {
    if (!test::Firebird().available) return;
    ASSERT_TRUE(api.Loaded());
    ASSERT_EQ(Open("blobw"), "");
    ASSERT_EQ(scratch->Execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, "
                               "BW BLOB SUB_TYPE TEXT CHARACTER SET WIN1252, "
                               "BU BLOB SUB_TYPE TEXT CHARACTER SET UTF8, V VARCHAR(40) CHARACTER SET UTF8)"),
              "");
  }
  void TearDown() override { Close(); }

  virtual test::KeyLinksBy KeyLinksSetup() const { return test::KeyLinksBy::Hand; }

  // The server's bytes of the value in a character set; nothing when the
  // set cannot hold it.
  std::optional<std::string> ServerBytes(const TextValue& v, const std::string& set) {
    if (v.null) return std::string();
    int64_t rows = 0;
    std::vector<std::optional<std::string>> row;
    const std::string error = scratch->QueryTexts(
        "SELECT CAST(CAST(_UTF8 x'" + RawStringToHexText(v.utf8) + "' AS VARCHAR(100) CHARACTER SET " + set +
            ") AS VARCHAR(400) CHARACTER SET OCTETS) FROM RDB$DATABASE",
        rows, row);
    if (!error.empty()) return std::nullopt;
    EXPECT_EQ(rows, 1);
    return row.empty() || !row[0] ? std::string() : *row[0];
  }

  // Whether text in a connection's set holds the value (NONE carries the
  // column's own bytes).
  bool TravelsIn(const TextValue& v, const std::string& connectionSet) {
    return connectionSet == "NONE" || ServerBytes(v, connectionSet).has_value();
  }

  // The bytes a column must hold after the value was written over a
  // connection in `connectionSet`: nothing when either set cannot hold it
  // (the write must be refused); NULL as the text "NULL".
  std::optional<std::string> Expected(const TextValue& v, const std::string& connectionSet, const TextColumn& blob) {
    if (!TravelsIn(v, connectionSet)) return std::nullopt;
    if (v.null) return std::string("NULL");
    const auto bytes = ServerBytes(v, blob.charSet);
    if (!bytes) return std::nullopt;
    return Hex(bytes);
  }

  // The stored bytes of the row's column as hex ("NULL" for NULL), or
  // "no row".
  std::string Stored(int id, const char* column) {
    int64_t rows = 0;
    std::vector<std::optional<std::string>> row;
    const std::string error = scratch->QueryTexts(std::string("SELECT CAST(") + column +
                                                      " AS VARCHAR(400) CHARACTER SET OCTETS) FROM T WHERE ID = " +
                                                      std::to_string(id),
                                                  rows, row);
    EXPECT_EQ(error, "");
    if (rows == 0) return "no row";
    return Hex(row.empty() ? std::nullopt : row[0]);
  }

  TIB_Connection* ConnectionIn(const std::string& set) {
    TIB_Connection* c = NewConnection();
    c->SetCharSet(set);
    c->Connect();
    return c;
  }

  // Seeds a row per column and value holding the value (written by the
  // second attachment, the server converting the text into the column's
  // set); values a column's set cannot hold get no row.
  void SeedValues() {
    for (size_t b = 0; b < std::size(kColumns); ++b) {
      for (size_t i = 0; i < Values().size(); ++i) {
        const TextValue& v = Values()[i];
        if (!ServerBytes(v, kColumns[b].charSet)) continue;
        const std::string literal = v.null ? "NULL" : "_UTF8 x'" + RawStringToHexText(v.utf8) + "'";
        ASSERT_EQ(scratch->Execute("INSERT INTO T (ID, " + std::string(kColumns[b].name) + ") VALUES (" +
                                   std::to_string(100 * b + i) + ", " + literal + ")"),
                  "");
      }
    }
  }

  // Reads each seeded row alone through `open` (which opens a dataset
  // over the given row and answers it) over each connection set: the value
  // itself, or an error when the connection's set cannot carry it; never
  // other text.
  void ExpectReads(const std::function<TIB_Dataset*(TIB_Connection*, TIB_Transaction*, int)>& open) {
    for (const std::string set : kConnectionSets) {
      TIB_Connection* c = ConnectionIn(set);
      TIB_Transaction* t = NewTransaction(c);
      for (size_t b = 0; b < std::size(kColumns); ++b) {
        for (size_t i = 0; i < Values().size(); ++i) {
          const TextValue& v = Values()[i];
          if (!ServerBytes(v, kColumns[b].charSet)) continue;  // not seeded
          const std::string where = set + " connection, " + kColumns[b].name + " (" + kColumns[b].charSet + "), " + v.label;
          std::u16string text;
          bool null = false, refused = false;
          try {
            TIB_Dataset* ds = open(c, t, static_cast<int>(100 * b + i));
            ASSERT_FALSE(ds->Eof()) << where;
            TIB_Column* column = ds->FieldByName(kColumns[b].name);
            text = column->GetAsWideString();
            null = column->IsNull();
          } catch (const std::exception& e) {
            refused = true;
            if (TravelsIn(v, set)) ADD_FAILURE() << where << ": " << e.what();
          }
          if (t->Started()) t->Rollback();
          EXPECT_EQ(refused, !TravelsIn(v, set)) << where;
          if (refused) continue;
          EXPECT_TRUE(text == v.wide) << where << ": read "
                                      << Hex(std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
          EXPECT_EQ(null, v.null) << where;
        }
      }
    }
  }

  std::unique_ptr<TIB_BDataset, TComponentDeleter> LiveDataset(TIB_Connection* c, TIB_Transaction* t) {
    std::unique_ptr<TIB_BDataset, TComponentDeleter> ds(new TIB_BDataset(nullptr));
    ds->SetConnection(c);
    ds->SetTransaction(t);
    ds->SetSQLText("SELECT ID, BW, BU, V FROM T ORDER BY ID");
    test::ApplyKeyLinks(ds.get(), KeyLinksSetup(), "ID");
    ds->SetRequestLive(true);
    return ds;
  }
};

class TextBlobWideSetupTest : public test::UnderKeyLinkSetups<TextBlobWideTest> {};
LUMBRO_KEY_LINK_SETUPS(TextBlobWideSetupTest);

TEST_F(TextBlobWideTest, ParametersStoreTheCharactersGiven) {
  LUMBRO_REQUIRE_FIREBIRD();
  for (size_t cs = 0; cs < std::size(kConnectionSets); ++cs) {
    const std::string set = kConnectionSets[cs];
    TIB_Connection* c = ConnectionIn(set);
    TIB_Transaction* t = NewTransaction(c);
    for (size_t b = 0; b < std::size(kColumns); ++b) {
      const TextColumn& blob = kColumns[b];
      std::unique_ptr<TIB_DSQL, TComponentDeleter> insert(new TIB_DSQL(nullptr));
      insert->SetConnection(c);
      insert->SetTransaction(t);
      insert->SetSQLText(std::string("INSERT INTO T (ID, ") + blob.name + ") VALUES (:ID, :V)");
      for (size_t i = 0; i < Values().size(); ++i) {
        const TextValue& v = Values()[i];
        const std::string where = set + " connection, " + blob.name + " (" + blob.charSet + "), " + v.label;
        const int id = CaseId(cs, b, i);
        bool refused = false;
        try {
          insert->ParamByName("ID")->SetAsInteger(id);
          if (v.null) insert->ParamByName("V")->Clear();
          else insert->ParamByName("V")->SetAsWideString(v.wide);
          insert->Execute();
          t->Commit();
        } catch (const std::exception&) {
          refused = true;
          if (t->Started()) t->Rollback();
        }
        const auto expected = Expected(v, set, blob);
        EXPECT_EQ(refused, !expected) << where;
        EXPECT_EQ(Stored(id, blob.name), expected ? *expected : "no row") << where;
      }
    }
  }
}

TEST_F(TextBlobWideTest, CursorReadsTheCharactersStored) {
  LUMBRO_REQUIRE_FIREBIRD();
  SeedValues();
  std::unique_ptr<TIB_Cursor, TComponentDeleter> cur;
  ExpectReads([&](TIB_Connection* c, TIB_Transaction* t, int id) -> TIB_Dataset* {
    cur.reset(new TIB_Cursor(nullptr));
    cur->SetConnection(c);
    cur->SetTransaction(t);
    cur->SetSQLText("SELECT ID, BW, BU, V FROM T WHERE ID = " + std::to_string(id));
    cur->First();
    return cur.get();
  });
}

TEST_P(TextBlobWideSetupTest, BufferedDatasetReadsTheCharactersStored) {
  LUMBRO_REQUIRE_FIREBIRD();
  SeedValues();
  std::unique_ptr<TIB_BDataset, TComponentDeleter> ds;
  ExpectReads([&](TIB_Connection* c, TIB_Transaction* t, int id) -> TIB_Dataset* {
    ds = LiveDataset(c, t);
    ds->SetSQLText("SELECT ID, BW, BU, V FROM T WHERE ID = " + std::to_string(id));
    ds->Open();
    return ds.get();
  });
}

TEST_P(TextBlobWideSetupTest, BufferedInsertAndEditStoreTheCharactersGiven) {
  LUMBRO_REQUIRE_FIREBIRD();
  // Rows to edit, one per case, holding plain text in every column.
  for (size_t cs = 0; cs < std::size(kConnectionSets); ++cs)
    for (size_t b = 0; b < std::size(kColumns); ++b)
      for (size_t i = 0; i < Values().size(); ++i)
        ASSERT_EQ(scratch->Execute("INSERT INTO T VALUES (" + std::to_string(CaseId(cs, b, i) + 50) +
                                   ", 'old', 'old', 'old')"),
                  "");
  const std::string old = Hex(std::string("old"));
  for (size_t cs = 0; cs < std::size(kConnectionSets); ++cs) {
    const std::string set = kConnectionSets[cs];
    TIB_Connection* c = ConnectionIn(set);
    TIB_Transaction* t = NewTransaction(c);
    auto ds = LiveDataset(c, t);
    // Only this connection's rows: those written over others may hold
    // characters its set cannot carry.
    ds->SetSQLText("SELECT ID, BW, BU, V FROM T WHERE ID BETWEEN " + std::to_string(CaseId(cs, 0, 0)) + " AND " +
                   std::to_string(CaseId(cs, 0, 999)) + " ORDER BY ID");
    ds->Open();
    for (size_t b = 0; b < std::size(kColumns); ++b) {
      const TextColumn& blob = kColumns[b];
      for (size_t i = 0; i < Values().size(); ++i) {
        const TextValue& v = Values()[i];
        const auto expected = Expected(v, set, blob);
        const int id = CaseId(cs, b, i);
        for (const bool edit : {false, true}) {
          const std::string where =
              set + " connection, " + blob.name + " (" + blob.charSet + "), " + v.label + (edit ? ", edit" : ", insert");
          const int rowId = edit ? id + 50 : id;
          bool refused = false;
          try {
            if (edit) {
              ASSERT_TRUE(ds->Locate("ID", Variant(int32_t{rowId}), 0)) << where;
              ds->Edit();
            } else {
              ds->Insert();
              ds->FieldByName("ID")->SetAsInteger(rowId);
            }
            TIB_Column* column = ds->FieldByName(blob.name);
            if (v.null) column->Clear();
            else column->SetAsWideString(v.wide);
            ds->Post();
            t->Commit();
          } catch (const std::exception& e) {
            refused = true;
            if (expected) ADD_FAILURE() << where << ": " << e.what();
            if (ds->State() != dssBrowse) ds->Cancel();
          }
          EXPECT_EQ(refused, !expected) << where;
          EXPECT_EQ(Stored(rowId, blob.name), expected ? *expected : edit ? old : "no row") << where;
          if (!ds->Active()) ds->Open();
        }
      }
    }
    ds->Close();
    if (t->Started()) t->Commit();
  }
}

}  // namespace
}  // namespace lumbro
