// The buffered dataset against the real Firebird server: 10,000 rows with
// a primary key and without one (DB_KEY), walked both ways and compared
// with a plain ORDER BY; keys-only against whole rows; bookmarks across a
// re-open; locating; and the binding cursor's fetch of a row that another
// connection deleted or changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/buffered/IB_DataSource.h"
#include "db/buffered/IB_LocateCursor.h"
#include "db/buffered/IB_InternalCursor.h"
#include "db/client/IB_Error.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Cursor.h"
#include "rtl/rtlComponent.h"
#include "rtl/rtlText.h"
#include "tests/db/buffered/shuffledRows.h"
#include "tests/support/testConnection.h"
#include "tests/support/testFbClient.h"
#include "tests/support/testServices.h"

namespace lumbro {
namespace {

constexpr int kRows = 10000;

class BDatasetServerTest : public test::ShuffledRowsTest {
 protected:
  std::vector<std::pair<std::string, bool>> Tables() const override { return {{"PK", true}, {"NK", false}}; }

  TIB_BDataset* Dataset(const std::string& sql, const std::string& keyLinks, bool wholeRows = true) {
    return NewDataset(sql, keyLinks, wholeRows);
  }

 public:
  static std::string Row(TIB_Row& r) { return test::RowText(r); }
};

// The cases over the keyed table, with key links defined by the dataset and
// set by hand.
class BDatasetKeyLinksTest : public test::UnderKeyLinkSetups<BDatasetServerTest> {};
LUMBRO_KEY_LINK_SETUPS(BDatasetKeyLinksTest);

// Walks from the middle to the end, back to the start and forward to the
// middle again, comparing every row.
void WalkBothWays(TIB_BDataset* ds, const std::vector<std::string>& want) {
  const int n = static_cast<int>(want.size());
  ds->Open();
  ASSERT_TRUE(ds->Active());
  ds->SetRowNum(n / 2);
  ASSERT_EQ(ds->RowNum(), n / 2);
  EXPECT_FALSE(ds->BufferHasEof());  // opened in the middle: the rest is not fetched yet
  for (int r = n / 2; r <= n; ++r) {
    ASSERT_EQ(ds->RowNum(), r);
    ASSERT_EQ(BDatasetServerTest::Row(ds->Fields()), want[static_cast<size_t>(r - 1)]) << r;
    ds->Next();
  }
  EXPECT_TRUE(ds->Eof());
  EXPECT_THROW(ds->Next(), EIB_DatasetError);
  for (int r = n; r >= 1; --r) {
    ds->Prior();
    ASSERT_EQ(ds->RowNum(), r);
    ASSERT_EQ(BDatasetServerTest::Row(ds->Fields()), want[static_cast<size_t>(r - 1)]) << r;
  }
  ds->Prior();
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->RecordCount(), n);
}

TEST_P(BDatasetKeyLinksTest, PrimaryKeyWholeRowsScrollBothWays) {
  const std::string sql = "SELECT ID, GRP, NAME FROM PK ORDER BY GRP, ID";
  WalkBothWays(Keyed(sql), Plain(sql));
}

TEST_P(BDatasetKeyLinksTest, KeysOnlyReadsEachRowByKey) {
  const std::string sql = "SELECT ID, GRP, NAME FROM PK ORDER BY NAME, ID";
  TIB_BDataset* ds = Keyed(sql, false);
  ds->Prepare();
  EXPECT_TRUE(ds->CursorIsKeyFields());
  // The key as the links name it: the links the dataset defines qualify it by its table.
  EXPECT_EQ(ds->KeySQLSelect(), GetParam().keyLinks == test::KeyLinksBy::Automatic ? "SELECT PK.ID" : "SELECT ID");
  EXPECT_EQ(ds->CursorFields().ColumnCount(), 1);
  WalkBothWays(ds, Plain(sql));
  EXPECT_GE(ds->FieldsCursor()->QuickFetchGen(), kRows);
}

TEST_F(BDatasetServerTest, TableWithoutKeyUsesDBKeyAndKeysOnlyFallsBack) {
  const std::string sql = "SELECT ID, GRP, NAME FROM NK ORDER BY ID";
  TIB_BDataset* ds = Dataset(sql, "NK.RDB$DB_KEY");
  WalkBothWays(ds, Plain(sql));
  EXPECT_EQ(ds->KeyFields().ColumnCount(), 1);
  // Without key links the synthetic key numbers the rows from 1 at every open.
  TIB_BDataset* plain = Dataset(sql, "");
  WalkBothWays(plain, Plain(sql));
  EXPECT_EQ(plain->LastAllocatedKeyVal(), kRows);
  plain->Close();
  plain->Open();
  EXPECT_EQ(plain->LastAllocatedKeyVal(), 1);
}

TEST_P(BDatasetKeyLinksTest, BookmarksFindTheirRowsAfterAReopen) {
  const std::string sql = "SELECT ID, GRP, NAME FROM PK ORDER BY ID";
  for (bool whole : {true, false}) {
    TIB_BDataset* ds = Keyed(sql, whole);
    ds->Open();
    ds->SetRowNum(4321);
    const std::string mark = ds->Bookmark();
    const std::string row = Row(ds->Fields());
    ds->SetRowNum(10);
    const std::string early = ds->Bookmark();
    ds->Close();
    EXPECT_EQ(ds->Bookmark(), "");
    ds->Open();
    ds->SetBookmark(mark);
    EXPECT_EQ(ds->RowNum(), 4321);
    EXPECT_EQ(Row(ds->Fields()), row);
    ds->SetBookmark(early);
    EXPECT_EQ(ds->RowNum(), 10);
    // Bookmark text from outside is checked before it is used.
    std::string bad = mark;
    bad[0] = '7';
    EXPECT_THROW(ds->SetBookmark(bad), EIB_Error);
    EXPECT_THROW(ds->SetBookmark("XYZ"), EIB_Error);
  }
}

TEST_P(BDatasetKeyLinksTest, LocateExactPartialCaseInsensitiveNearest) {
  const std::string sql = "SELECT ID, GRP, NAME FROM PK ORDER BY ID";
  const std::vector<std::string> want = Plain(sql);
  TIB_BDataset* ds = Keyed(sql);
  ds->Open();
  EXPECT_TRUE(ds->Locate("NAME", Variant("nAME5001"), 0));
  EXPECT_EQ(ds->Fields().ByName("NAME")->AsString(), "nAME5001");
  EXPECT_FALSE(ds->Locate("NAME", Variant("name5001"), 0));
  EXPECT_TRUE(ds->Locate("NAME", Variant("name5001"), lopCaseInsensitive));
  EXPECT_EQ(ds->Fields().ByName("NAME")->AsString(), "nAME5001");
  EXPECT_TRUE(ds->Locate("NAME", Variant("Name400"), lopPartialKey));
  EXPECT_EQ(ds->Fields().ByName("NAME")->AsString().rfind("Name400", 0), 0u);
  EXPECT_TRUE(ds->Locate("GRP;NAME", Variant::FromArray({Variant(int32_t{0}), Variant::Null()}), 0));
  EXPECT_TRUE(ds->Fields().ByName("NAME")->IsNull());
  // Nearest on the ordering column: the first id at or above the value.
  EXPECT_TRUE(ds->Locate("ID", Variant(int32_t{10006}), lopFindNearest));
  const int at = ds->RowNum();
  EXPECT_GE(ds->Fields().ByName("ID")->GetAsInteger(), 10006);
  EXPECT_LT(std::stoi(want[static_cast<size_t>(at - 2)]), 10006);
  EXPECT_THROW(ds->Locate("ID;GRP", Variant::FromArray({Variant(int32_t{1})}), 0), EIB_Error);
  // Lookup leaves the buffer row where it was.
  ds->SetBufferRowNum(3);
  const std::string buf = ds->BufferBookmark();
  EXPECT_EQ(ds->Lookup("ID", Variant(int32_t{42}), "NAME").kind(), Variant::Kind::Text);
  EXPECT_EQ(ds->BufferBookmark(), buf);
}

TEST_P(BDatasetKeyLinksTest, KeyLocateOnAFullyBufferedDatasetAsksNoServer) {
  TIB_BDataset* ds = Keyed("SELECT ID, GRP, NAME FROM PK ORDER BY ID");
  ds->Open();
  ds->Last();
  ASSERT_TRUE(ds->BufferHasEof());
  const int64_t fetches = ds->FieldsCursor()->QuickFetchGen();
  const bool prepared = ds->FieldsCursor()->Prepared();
  EXPECT_TRUE(ds->Locate("ID", Variant(int32_t{77}), 0));
  EXPECT_EQ(ds->Fields().ByName("ID")->GetAsInteger(), 77);
  EXPECT_FALSE(ds->Locate("ID", Variant(int32_t{-5}), 0));
  EXPECT_EQ(ds->FieldsCursor()->QuickFetchGen(), fetches);
  EXPECT_EQ(ds->FieldsCursor()->Prepared(), prepared);
  EXPECT_FALSE(ds->FieldsCursor()->Prepared());  // the row select was never prepared
}

TEST_P(BDatasetKeyLinksTest, QuickFetchOfARowDeletedOrChangedElsewhere) {
  TIB_BDataset* ds = Keyed("SELECT ID, GRP, NAME FROM PK ORDER BY ID", false);
  ds->Open();
  ds->SetRowNum(5);
  TIB_Node* node = ds->NodeList().CurRef().Node;
  const int id = ds->Fields().ByName("ID")->GetAsInteger();
  const int next = (ds->MoveBy(1), ds->Fields().ByName("ID")->GetAsInteger());
  ds->SetRowNum(5);
  ASSERT_EQ(ds->NodeList().CurRef().Node, node);
  // Another connection changes NAME and GRP; here GRP is changed too.
  ASSERT_EQ(scratch->Execute("UPDATE PK SET NAME = 'server', GRP = 99 WHERE ID = " + std::to_string(id)), "");
  ds->Fields().ByName("GRP")->SetAsInteger(55);
  const int64_t gen = ds->FieldsCursor()->QuickFetchGen();
  node->RowFlags.Include(rfNeedServerSync);
  EXPECT_TRUE(ds->FieldsCursor()->QuickFetch(node, false, false));
  EXPECT_EQ(ds->FieldsCursor()->QuickFetchGen(), gen + 1);
  EXPECT_EQ(ds->Fields().ByName("NAME")->AsString(), "server");  // taken over
  EXPECT_EQ(ds->Fields().ByName("GRP")->GetAsInteger(), 55);       // kept, and in conflict
  ASSERT_GE(node->ConflictHead.size(), 3u);
  const TIB_ConflictNode* grp = node->ConflictHead[1];
  ASSERT_NE(grp, nullptr);
  EXPECT_EQ(grp->ConflictType, cntHardValue);
  EXPECT_TRUE(ds->NodeList().CheckConflicts());
  // A cursor left open on the statement is closed and the fetch repeated.
  ASSERT_TRUE(ds->FieldsCursor()->HavePrepare());
  ISC_STATUS_ARRAY st = {};
  TIB_Row& p = ds->FieldsCursor()->Params();
  ASSERT_EQ(api.execute(st, transaction->GetPtrHandle(), ds->FieldsCursor()->PstHandle(), 3, p.PSQLDA()), 0);
  const int64_t before = ds->FieldsCursor()->QuickFetchGen();
  node->RowFlags.Include(rfNeedServerSync);
  EXPECT_TRUE(ds->FieldsCursor()->QuickFetch(node, false, false));
  EXPECT_EQ(ds->FieldsCursor()->QuickFetchGen(), before + 2);
  // A row whose key was fetched is deleted elsewhere before it is shown.
  ds->SetRowNum(8);
  ASSERT_EQ(scratch->Execute("DELETE FROM PK WHERE ID = " + std::to_string(next)), "");
  TIB_Node* gone = node->Next;
  ASSERT_NE(gone, nullptr);
  ASSERT_NE(gone->RecordData, nullptr);
  const std::string record(static_cast<const char*>(gone->RecordData), static_cast<size_t>(gone->RecordLen));
  gone->RowFlags.Include(rfNeedServerSync);
  EXPECT_FALSE(ds->BufferCursor()->QuickFetch(gone, false, false));  // code 100: no row, no error
  EXPECT_EQ(std::string(static_cast<const char*>(gone->RecordData), static_cast<size_t>(gone->RecordLen)), record);
  // Moving there drops the vanished row and shows the one after it.
  const int rows = ds->BufferRowCount();
  ds->SetRowNum(6);
  EXPECT_NE(ds->Fields().ByName("ID")->GetAsInteger(), next);
  EXPECT_EQ(ds->BufferRowCount(), rows - 1);
}

TEST_F(BDatasetServerTest, AKeyThatIsNotUniqueIsAMultipleRowSingleton) {
  // GRP repeats: reading one row by it finds several.
  TIB_BDataset* ds = Dataset("SELECT ID, GRP, NAME FROM NK ORDER BY ID", "GRP", false);
  ds->Prepare();
  ASSERT_TRUE(ds->CursorIsKeyFields());
  try {
    ds->Open();
    ADD_FAILURE() << "the first row loaded";
  } catch (const EIB_DatasetError& e) {
    EXPECT_STREQ(e.what(), "Multiple rows in singleton fetch");
  }
}

TEST_P(BDatasetKeyLinksTest, ScanForKeyChecksTheKeyLength) {
  TIB_BDataset* ds = Keyed("SELECT ID, GRP, NAME FROM PK ORDER BY ID");
  ds->Open();
  const std::string key(3, '\0');
  EXPECT_THROW(ds->ScanForKey(key.data(), 3, 0), EIB_Error);
  // Without a row limit the scan runs to the end of the rows.
  const std::string none(static_cast<size_t>(ds->KeyFields().BufferLength()), '\x7f');
  EXPECT_EQ(ds->ScanForKey(none.data(), static_cast<int>(none.size()), 0), 1);
  EXPECT_EQ(ds->BufferRowCount(), kRows);
}

// ---- Locating rows that are not buffered yet --------------------------------------------------------

struct ServerLocateCase {
  const char* name;
  const char* order;  // ORDER BY of the dataset
  const char* fields;
  Variant values;
  TIB_LocateOptions options;
  // The first row of the plain ORDER BY that the locate must reach.
  std::function<bool(const std::vector<std::string>& row)> wanted;
};

std::vector<std::string> Split(const std::string& row) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = row.find('|', from)) != std::string::npos; from = at + 1) parts.push_back(row.substr(from, at - from));
  parts.push_back(row.substr(from));
  return parts;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const auto IdOf = [](const std::vector<std::string>& r) { return std::stoi(r[0]); };

TEST_P(BDatasetKeyLinksTest, LocateFindsTheFirstMatchOnTheServer) {
  const std::vector<ServerLocateCase> cases = {
      {"exact", "ID", "NAME", Variant("nAME5001"), 0,
       [](const std::vector<std::string>& r) { return r[2] == "nAME5001"; }},
      {"case-insensitive", "ID", "NAME", Variant("name5001"), lopCaseInsensitive,
       [](const std::vector<std::string>& r) { return Upper(r[2]) == "NAME5001"; }},
      {"partial", "ID", "NAME", Variant("Name400"), lopPartialKey,
       [](const std::vector<std::string>& r) { return r[2].rfind("Name400", 0) == 0; }},
      {"partial, case-insensitive", "ID", "NAME", Variant("name400"), lopPartialKey | lopCaseInsensitive,
       [](const std::vector<std::string>& r) { return Upper(r[2]).rfind("NAME400", 0) == 0; }},
      {"nearest", "ID", "ID", Variant(int32_t{9000}), lopFindNearest,
       [](const std::vector<std::string>& r) { return IdOf(r) >= 9000; }},
      // (1, NULL): one equality and one IS NULL.
      {"value and NULL", "ID", "GRP;NAME", Variant::FromArray({Variant(int32_t{1}), Variant::Null()}), 0,
       [](const std::vector<std::string>& r) { return r[1] == "1" && r[2] == "<null>"; }},
      // At or after (3, 5000) in the order GRP ascending, ID descending.
      {"nearest, ascending then descending", "GRP ASC, ID DESC", "GRP;ID",
       Variant::FromArray({Variant(int32_t{3}), Variant(int32_t{5000})}), lopFindNearest,
       [](const std::vector<std::string>& r) {
         const int grp = std::stoi(r[1]);
         return grp > 3 || (grp == 3 && IdOf(r) <= 5000);
       }},
  };
  for (const ServerLocateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sql = std::string("SELECT ID, GRP, NAME FROM PK ORDER BY ") + c.order;
    const std::vector<std::string> want = Plain(sql);
    size_t at = 0;
    while (at < want.size() && !c.wanted(Split(want[at]))) ++at;
    ASSERT_LT(at, want.size());
    for (bool whole : {true, false}) {
      SCOPED_TRACE(whole ? "whole rows" : "keys only");
      TIB_BDataset* ds = Keyed(sql, whole);
      ds->Open();
      ASSERT_LT(ds->BufferRowCount(), 100);  // the row is not buffered yet
      ASSERT_TRUE(ds->Locate(c.fields, c.values, c.options));
      ASSERT_NE(ds->LocateCursor(), nullptr);
      EXPECT_TRUE(ds->LocateCursor()->Prepared());  // the server was asked
      EXPECT_EQ(ds->RowNum(), static_cast<int>(at) + 1);
      EXPECT_EQ(Row(ds->Fields()), want[at]);
    }
  }
}

TEST_P(BDatasetKeyLinksTest, TheLocateCursorWritesItsConditionForTheServer) {
  TIB_BDataset* ds = Keyed("SELECT ID, GRP, NAME FROM PK ORDER BY GRP ASC, ID DESC");
  ds->Open();
  ASSERT_TRUE(ds->Locate("GRP;NAME", Variant::FromArray({Variant(int32_t{1}), Variant::Null()}), 0));
  ASSERT_NE(ds->LocateCursor(), nullptr);
  const std::string exact = ds->LocateCursor()->PreparedSQLList().Text();
  EXPECT_NE(exact.find("NAME IS NULL"), std::string::npos) << exact;
  EXPECT_EQ(ds->LocateCursor()->Params().ColumnCount(), 1) << exact;  // only the first value travels
  const std::string keysOnly = GetParam().keyLinks == test::KeyLinksBy::Automatic ? "SELECT PK.ID\r\n" : "SELECT ID\r\n";
  EXPECT_NE(exact.find(keysOnly), std::string::npos) << exact;  // keys only
  ASSERT_TRUE(ds->Locate("GRP;ID", Variant::FromArray({Variant(int32_t{3}), Variant(int32_t{5000})}), lopFindNearest));
  const std::string nearest = ds->LocateCursor()->PreparedSQLList().Text();
  EXPECT_NE(nearest.find("GRP > ?"), std::string::npos) << nearest;
  EXPECT_NE(nearest.find("ID <= ?"), std::string::npos) << nearest;
  EXPECT_NE(nearest.find("ORDER BY GRP ASC"), std::string::npos) << nearest;
  EXPECT_NE(nearest.find("ID DESC"), std::string::npos) << nearest;
  // NULL has no nearest row.
  EXPECT_THROW(ds->Locate("GRP;ID", Variant::FromArray({Variant(int32_t{3}), Variant::Null()}), lopFindNearest),
               EIB_DatasetError);
  // A column under another name is compared by its own.
  TIB_BDataset* aliased = Keyed("SELECT ID, CAST(GRP AS INTEGER) AS G, NAME N FROM PK ORDER BY ID");
  aliased->Open();
  ASSERT_TRUE(aliased->Locate("G;N", Variant::FromArray({Variant(int32_t{0}), Variant("nAME9997")}), 0));
  EXPECT_EQ(aliased->Fields().ByName("N")->AsString(), "nAME9997");
  ASSERT_NE(aliased->LocateCursor(), nullptr);
  const std::string text = aliased->LocateCursor()->PreparedSQLList().Text();
  EXPECT_NE(text.find("(CAST(GRP AS INTEGER) = ?"), std::string::npos) << text;
  EXPECT_NE(text.find("(NAME = ?"), std::string::npos) << text;
}

TEST_P(BDatasetKeyLinksTest, AMissIsAnsweredByTheServerWithoutReadingEveryRow) {
  TIB_BDataset* ds = Keyed("SELECT ID, GRP, NAME FROM PK ORDER BY ID");
  ds->Open();
  const int buffered = ds->BufferRowCount();
  EXPECT_FALSE(ds->Locate("NAME", Variant("nobody"), 0));
  EXPECT_FALSE(ds->Locate("NAME", Variant("NOBODY"), lopCaseInsensitive | lopPartialKey));
  EXPECT_EQ(ds->BufferRowCount(), buffered);
  // A lookup of a far row reads that row alone; the buffer row comes back.
  ds->SetBufferRowNum(1);
  const std::string buf = ds->BufferBookmark();
  const Variant id = ds->Lookup("NAME", Variant("nAME9999"), "ID");
  ASSERT_EQ(id.kind(), Variant::Kind::Integer);
  EXPECT_EQ(id.AsInt(), (9999LL * 7919) % 10007);
  EXPECT_EQ(ds->BufferBookmark(), buf);
  EXPECT_EQ(ds->BufferRowCount(), buffered);
}

TEST_P(BDatasetKeyLinksTest, ABookmarkFarBeyondTheBufferIsSoughtByKey) {
  const std::string sql = "SELECT ID, GRP, NAME FROM PK ORDER BY ID";
  TIB_BDataset* ds = Keyed(sql);
  ds->Open();
  ds->SetRowNum(9000);
  const std::string far = ds->Bookmark();
  const int farId = ds->Fields().ByName("ID")->GetAsInteger();
  ds->SetRowNum(9500);
  const std::string gone = ds->Bookmark();
  const int goneId = ds->Fields().ByName("ID")->GetAsInteger();
  ds->Close();
  ASSERT_EQ(scratch->Execute("DELETE FROM PK WHERE ID = " + std::to_string(goneId)), "");
  if (transaction->Started()) transaction->Commit();
  ds->Open();
  // A key that the server no longer has is not searched for row by row.
  ds->SetBookmark(gone);
  EXPECT_TRUE(ds->Bof());
  EXPECT_LT(ds->BufferRowCount(), 100);
  // The buffer row alone goes to a far key without reading the rows before it.
  ds->KeyFields().SetRowData(far);
  ASSERT_TRUE(ds->LookupKeyForBufferFields());
  EXPECT_EQ(ds->BufferFields().ByName("ID")->GetAsInteger(), farId);
  EXPECT_LT(ds->BufferRowCount(), 100);
  // The current row reaches it by reading forward.
  ds->SetBookmark(far);
  EXPECT_EQ(ds->RowNum(), 9000);
  EXPECT_EQ(ds->Fields().ByName("ID")->GetAsInteger(), farId);
}

TEST_P(BDatasetKeyLinksTest, TheKeySeekHonoursTheConditionsTheDatasetAdds) {
  TIB_BDataset* ds = Keyed("SELECT ID, GRP, NAME FROM PK ORDER BY ID");
  ds->SetAssignedSQLWhere("ID < 100");
  ds->Open();
  for (const auto& [id, found] : std::vector<std::pair<int, bool>>{{50, true}, {5000, false}, {60, true}}) {
    ds->KeyFields().ByName("ID")->SetAsInteger(id);
    EXPECT_EQ(ds->LookupKeyForBufferFields(), found) << id;
    if (found) {
      EXPECT_EQ(ds->BufferFields().ByName("ID")->GetAsInteger(), id);
    }
  }
  EXPECT_EQ(ds->SeekStatementPrepares(), 1);  // prepared once, run for each key
}

TEST_F(BDatasetServerTest, ALookupDatasetFollowsItsKeySourceByKey) {
  TIB_BDataset* source = Dataset("SELECT ID, GRP, NAME FROM NK ORDER BY ID DESC", "NK.RDB$DB_KEY");
  TIB_BDataset* lookup = Dataset("SELECT ID, GRP, NAME FROM PK ORDER BY NAME", "ID=ID");
  auto* link = new TIB_DataSource(session);
  link->SetDataset(source);
  lookup->Open();
  source->Open();
  lookup->SetKeySource(link);
  lookup->SetKeySeeking(true);
  const auto sourceId = [&] { return source->Fields().ByName("ID")->GetAsInteger(); };
  // Seeking: the lookup's current row is the source's key.
  for (int r : {1, 2, 6000}) {
    source->SetRowNum(r);
    ASSERT_FALSE(lookup->Bof()) << r;
    EXPECT_EQ(lookup->Fields().ByName("ID")->GetAsInteger(), sourceId()) << r;
  }
  // Not seeking: only the buffer row follows, and no row is read to get there.
  lookup->SetKeySeeking(false);
  const int current = lookup->RowNum();
  const int buffered = lookup->BufferRowCount();
  source->SetRowNum(9000);
  EXPECT_EQ(lookup->BufferFields().ByName("ID")->GetAsInteger(), sourceId());
  EXPECT_EQ(lookup->RowNum(), current);
  EXPECT_EQ(lookup->BufferRowCount(), buffered);
}

// ---- Opening in the middle of the ordering --------------------------------------------------------------

// A dataset ordered by ordering item 1 (Ascending;Descending texts) whose
// link on LinkColumn has POS: it reads from a position both ways.
TIB_BDataset* Refined(TIB_BDataset* ds, const std::string& order, const std::string& linkColumn) {
  ds->OrderingItems().SetText("O=" + order);
  ds->OrderingLinks().SetText(linkColumn + "=1;POS");
  ds->SetOrderingItemNo(1);
  return ds;
}

// Rows from the open position to the end, back to the first row and
// forward to the position again, each compared with the plain ORDER BY.
void WalkFromTheMiddle(TIB_BDataset* ds, const std::vector<std::string>& want, size_t at) {
  const size_t n = want.size();
  ASSERT_LT(at, n);
  EXPECT_FALSE(ds->BufferHasBof());
  for (size_t r = at; r < n; ++r) {
    ASSERT_FALSE(ds->Eof()) << r;
    ASSERT_EQ(BDatasetServerTest::Row(ds->Fields()), want[r]) << r;
    ds->Next();
  }
  EXPECT_TRUE(ds->Eof());
  EXPECT_FALSE(ds->BufferHasBof());
  for (size_t r = n; r-- > 0;) {
    ds->Prior();
    ASSERT_FALSE(ds->Bof()) << r;
    ASSERT_EQ(BDatasetServerTest::Row(ds->Fields()), want[r]) << r;
  }
  ds->Prior();
  EXPECT_TRUE(ds->Bof());
  EXPECT_TRUE(ds->BufferHasBof());
  EXPECT_EQ(ds->BufferRowCount(), static_cast<int>(n));
  for (size_t r = 0; r <= at; ++r) {
    ds->Next();
    ASSERT_EQ(BDatasetServerTest::Row(ds->Fields()), want[r]) << r;
  }
}

int Field(const std::string& row, int index) {
  size_t from = 0;
  for (int i = 0; i < index; ++i) from = row.find('|', from) + 1;
  return std::stoi(row.substr(from));
}

TEST_P(BDatasetKeyLinksTest, OpensInTheMiddleByARefineString) {
  struct Case {
    const char* order;
    const char* link;
    const char* refine;
    // The first row at or after the position.
    std::function<bool(const std::string&)> from;
  } cases[] = {
      {"ID;ID DESC", "ID", "'5000'", [](const std::string& r) { return Field(r, 0) >= 5000; }},
      {"GRP, ID DESC;GRP DESC, ID", "GRP", "'6','5000'",
       [](const std::string& r) { return Field(r, 1) > 6 || (Field(r, 1) == 6 && Field(r, 0) <= 5000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    const std::vector<std::string> want = Plain(std::string("SELECT ID, GRP, NAME FROM PK ORDER BY ") +
                                                std::string(c.order).substr(0, std::string(c.order).find(';')));
    size_t at = 0;
    while (at < want.size() && !c.from(want[at])) ++at;
    for (bool whole : {true, false}) {
      TIB_BDataset* ds = Refined(Keyed("SELECT ID, GRP, NAME FROM PK", whole), c.order, c.link);
      ds->Open(std::string(), c.refine, IB_NoRowNum);
      ASSERT_TRUE(ds->Active());
      ASSERT_TRUE(ds->HorizontalRefinement());
      EXPECT_EQ(ds->RefineZone(), rzMid);
      EXPECT_EQ(ds->OrderingRefineStr(), c.refine);
      WalkFromTheMiddle(ds, want, at);
      // The refine string of a row opens there again.
      ds->SetRowNum(ds->RowNum() + 7);
      const std::string row = Row(ds->Fields());
      const std::string refine = ds->GetRefineCriteria(ds->Fields());
      ds->Close();
      ds->Open(std::string(), refine, IB_NoRowNum);
      EXPECT_EQ(Row(ds->Fields()), row);
      // So does a bookmark: its row is read by key for its ordering values.
      ds->SetRowNum(ds->RowNum() - 3);
      const std::string mark = ds->Bookmark();
      const std::string marked = Row(ds->Fields());
      ds->Close();
      ds->Open(mark, std::string(), IB_NoRowNum);
      EXPECT_EQ(ds->RefineZone(), rzMid);
      EXPECT_EQ(Row(ds->Fields()), marked);
    }
  }
}

// An ordering column that holds NULLs (about every tenth row): NULL sorts
// first ascending and last descending, and a dataset opened at a row, NULL
// or not, still reads every row of the plain ORDER BY, in its order.
class NullOrderingTest : public test::UnderKeyLinkSetups<test::ShuffledRowsTest> {
 protected:
  int Rows() const override { return 1000; }
  void SetUp() override {
    test::ShuffledRowsTest::SetUp();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(scratch->Execute("UPDATE PK SET GRP = NULL WHERE MOD(ID, 10) = 3"), "");
  }
};

LUMBRO_KEY_LINK_SETUPS(NullOrderingTest);

TEST_P(NullOrderingTest, OpensAtARowAndWalksToBothEnds) {
  struct Case {
    const char* order;
    int keyFields;  // the leading fields of RowText the order decides
  } cases[] = {
      {"GRP, ID;GRP DESC, ID DESC", 2},
      {"GRP DESC, ID;GRP, ID DESC", 2},
      {"GRP;GRP DESC", 1},
      {"GRP DESC;GRP", 1},
  };
  const auto key = [](const std::string& row, int fields) {
    // "ID|GRP|NAME": GRP first, then ID.
    const size_t a = row.find('|'), b = row.find('|', a + 1);
    const std::string grp = row.substr(a + 1, b - a - 1);
    return fields == 1 ? grp : grp + "|" + row.substr(0, a);
  };
  for (const Case& c : cases) {
    const std::string order(c.order);
    const std::vector<std::string> want =
        Plain("SELECT ID, GRP, NAME FROM PK ORDER BY " + order.substr(0, order.find(';')));
    std::vector<std::string> wantKeys, wantSorted(want);
    for (const std::string& r : want) wantKeys.push_back(key(r, c.keyFields));
    std::sort(wantSorted.begin(), wantSorted.end());
    // A NULL row amid the NULL rows and a row amid the others.
    std::vector<size_t> nulls, values;
    for (size_t i = 0; i < want.size(); ++i) (key(want[i], 1) == "<null>" ? nulls : values).push_back(i);
    ASSERT_GT(nulls.size(), 50u);
    for (size_t at : {nulls[nulls.size() / 2], values[values.size() / 2]}) {
      SCOPED_TRACE(order + " at " + want[at]);
      TIB_BDataset* ds = Refined(Keyed("SELECT ID, GRP, NAME FROM PK", true), c.order, "GRP");
      ds->Open();
      ds->SetRowNum(static_cast<int>(at) + 1);
      ASSERT_EQ(test::RowText(ds->Fields()), want[at]);
      const std::string mark = ds->Bookmark();
      ds->Close();
      ds->Open(mark, std::string(), IB_NoRowNum);
      ASSERT_TRUE(ds->Active());
      EXPECT_EQ(ds->RefineZone(), rzMid);
      EXPECT_FALSE(ds->BufferHasBof());
      // The NOT NULL column keeps its plain comparison.
      const std::vector<std::string> lines = ds->RefineCursor(5)->PositioningLines();
      ASSERT_GE(lines.size(), 3u);
      const auto starts = [](const std::string& line, const char* text) { return line.rfind(text, 0) == 0; };
      EXPECT_TRUE(starts(lines[1], "COALESCE( GRP ") || starts(lines[1], "GRP IS NOT DISTINCT FROM ")) << lines[1];
      if (c.keyFields == 2) {
        EXPECT_TRUE(starts(lines[2], "ID >") || starts(lines[2], "ID <")) << lines[2];
      }
      // Among equal keys the first one is the position.
      size_t first = at;
      while (first > 0 && wantKeys[first - 1] == wantKeys[at]) --first;
      ASSERT_EQ(key(test::RowText(ds->Fields()), c.keyFields), wantKeys[at]);
      size_t tail = 0;
      while (!ds->Eof()) {
        ++tail;
        ds->Next();
      }
      EXPECT_EQ(tail, want.size() - first);
      std::vector<std::string> got;
      for (ds->Prior(); !ds->Bof(); ds->Prior()) got.push_back(test::RowText(ds->Fields()));
      std::reverse(got.begin(), got.end());
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(key(got[i], c.keyFields), wantKeys[i]) << i;
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, wantSorted);
    }
  }
}

TEST_P(BDatasetKeyLinksTest, GotoEOFThenPriorReadsRowsNeverFetchedFromTheTop) {
  const std::vector<std::string> want = Plain("SELECT ID, GRP, NAME FROM PK ORDER BY GRP DESC, ID");
  TIB_BDataset* ds = Refined(Keyed("SELECT ID, GRP, NAME FROM PK"), "GRP DESC, ID;GRP, ID DESC", "GRP");
  ds->Open();
  EXPECT_EQ(Row(ds->Fields()), want.front());
  EXPECT_TRUE(ds->GotoEOF());
  EXPECT_EQ(ds->RefineZone(), rzBot);
  EXPECT_TRUE(ds->BufferHasEof());
  EXPECT_EQ(ds->BufferRowCount(), 1);  // the last row only
  for (size_t r = want.size(); r-- > 0;) {
    ds->Prior();
    ASSERT_FALSE(ds->Bof()) << r;
    ASSERT_EQ(Row(ds->Fields()), want[r]) << r;
  }
  ds->Prior();
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->BufferRowCount(), kRows);
  // Every row is buffered now: the ends are plain moves.
  EXPECT_TRUE(ds->GotoEOF());
  EXPECT_EQ(ds->RefineZone(), rzBot);
  ds->Prior();
  EXPECT_EQ(Row(ds->Fields()), want.back());
  // From a part of the end, the top is opened again and read forwards.
  ds->Close();
  ds->Open();
  ds->Last();
  EXPECT_EQ(Row(ds->Fields()), want.back());
  for (int i = 0; i < 10; ++i) ds->Prior();
  EXPECT_EQ(Row(ds->Fields()), want[want.size() - 11]);
  EXPECT_TRUE(ds->GotoBOF());
  EXPECT_EQ(ds->RefineZone(), rzTop);
  EXPECT_TRUE(ds->BufferHasBof());
  ds->Next();
  EXPECT_EQ(Row(ds->Fields()), want[0]);
  ds->First();
  EXPECT_EQ(Row(ds->Fields()), want[0]);
  ds->MoveBy(100);
  EXPECT_EQ(Row(ds->Fields()), want[100]);
}

// A case-insensitive second ordering column is compared and ordered as
// UPPER( ) of itself, in both directions.
TEST_P(BDatasetKeyLinksTest, NoCaseOrderingColumnAfterTheFirst) {
  const std::string sql = "SELECT ID, GRP, NAME FROM PK WHERE NAME IS NOT NULL";
  const std::vector<std::string> want = Plain(sql + " ORDER BY GRP, UPPER(NAME), ID");
  TIB_BDataset* ds = Refined(Keyed(sql), "GRP, NAME, ID;GRP DESC, NAME DESC, ID DESC", "GRP");
  ds->ColumnAttributes().SetText("PK.NAME=NOCASE");
  const std::string& middle = want[want.size() / 2];
  const std::string name = middle.substr(middle.rfind('|') + 1);
  ds->Open(std::string(), "'" + std::to_string(Field(middle, 1)) + "','" + name + "','0'", IB_NoRowNum);
  EXPECT_TRUE(ds->OrderingColumnIsNoCase(2));
  TIB_InternalCursor* eof1 = ds->RefineCursor(5);
  EXPECT_EQ(eof1->ColName(2), "UPPER( NAME )");
  EXPECT_EQ(eof1->Prm(2)->AsString(), AnsiUpperCase(name));
  EXPECT_TRUE(eof1->GetIsAttributeSet(*eof1->FieldByName("NAME"), "NOCASE"));
  WalkFromTheMiddle(ds, want, want.size() / 2);
}

// A cursor killed while reading forwards is replaced by one positioned
// after the last buffered row: no row is lost or read twice, also when
// that row was deleted meanwhile.
TEST_P(BDatasetKeyLinksTest, AKilledCursorIsRevivedAfterTheBufferedRows) {
  const std::vector<std::string> want = Plain("SELECT ID, GRP, NAME FROM PK ORDER BY GRP, ID");
  struct Case {
    bool middle, deleteLast;
  } cases[] = {{false, false}, {true, false}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.middle ? "opened in the middle" : "opened at the top") +
                 (c.deleteLast ? ", last buffered row deleted" : ""));
    TIB_BDataset* ds = Refined(Keyed("SELECT ID, GRP, NAME FROM PK"), "GRP, ID;GRP DESC, ID DESC", "GRP");
    size_t at = 0;
    if (c.middle) {
      ds->Open(std::string(), "'4','0'", IB_NoRowNum);
      while (Field(want[at], 1) < 4) ++at;
    } else {
      ds->Open();
    }
    for (int i = 0; i < 50; ++i, ++at) ds->Next();
    ASSERT_EQ(Row(ds->Fields()), want[at]);
    ASSERT_EQ(ds->NodeList().EofNode()->Prev, ds->NodeList().CurRef().Node);
    TIB_Dataset* reading = c.middle ? static_cast<TIB_Dataset*>(ds->RefineCursor(5)) : ds;
    reading->KillCursor();
    ASSERT_TRUE(reading->CursorWasKilled());
    if (c.deleteLast) {
      // Deleted in the dataset's own transaction, which its cursors see.
      std::unique_ptr<TIB_DSQL, TComponentDeleter> del(new TIB_DSQL(nullptr));
      del->SetConnection(connection);
      del->SetTransaction(transaction);
      del->SetSQLText("DELETE FROM PK WHERE ID = " + std::to_string(Field(want[at], 0)));
      del->Execute();
    }
    for (++at; at < want.size(); ++at) {
      ds->Next();
      ASSERT_EQ(Row(ds->Fields()), want[at]) << at;
    }
    ds->Next();
    EXPECT_TRUE(ds->Eof());
  }
}

TEST_P(BDatasetKeyLinksTest, InMemoryFilterHidesRowsThatFailIt) {
  const std::vector<std::string> want =
      Plain("SELECT ID, GRP, NAME FROM PK WHERE GRP = 3 AND ID < 5000 AND MOD(ID, 2) = 0 ORDER BY ID");
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole rows" : "keys only");
    TIB_BDataset* ds = Keyed("SELECT ID, GRP, NAME FROM PK ORDER BY ID", whole);
    ds->SetFilterInMemText("GRP = 3 AND ID < 5000");
    ds->SetFiltered(true);
    ds->OnFilterRecord = [](TIB_BDataset&, TIB_Row& row, bool& accept) {
      accept = row.ByName("ID")->GetAsInteger() % 2 == 0;
    };
    std::vector<std::string> got;
    for (ds->First(); !ds->Eof(); ds->Next()) got.push_back(Row(ds->Fields()));
    EXPECT_EQ(got, want);
    EXPECT_EQ(ds->BufferRowCount(), static_cast<int>(want.size()));
    // A filter that names no column of the select is refused at prepare.
    ds->Close();
    ds->Unprepare();
    ds->SetFilterInMemText("NOSUCH = 1");
    EXPECT_THROW(ds->Prepare(), EIB_Error);
  }
}

// A refresh opens again in the middle, at the current row's ordering
// values, with rows to move to.
TEST_P(BDatasetKeyLinksTest, RefreshOfARefinedDatasetOpensAtTheCurrentRow) {
  TIB_BDataset* ds = Refined(Keyed("SELECT ID, GRP, NAME FROM PK"), "ID;ID DESC", "ID");
  ds->Open(std::string(), "'5000'", IB_NoRowNum);
  for (int i = 0; i < 5; ++i) ds->Next();
  const std::string row = Row(ds->Fields());
  const std::string next = (ds->Next(), Row(ds->Fields()));
  ds->Prior();
  ds->RefreshAll();
  EXPECT_EQ(ds->RefineZone(), rzMid);
  EXPECT_EQ(ds->OrderingRefineStr(), "'" + std::to_string(Field(row, 0)) + "','',''");
  EXPECT_FALSE(ds->Eof());
  ds->Next();
  if (Row(ds->Fields()) == row) ds->Next();
  EXPECT_EQ(Row(ds->Fields()), next);
}

TEST_P(BDatasetKeyLinksTest, RefineStringWithAnEmptyMiddlePart) {
  const std::string sql = "SELECT ID, GRP, NAME FROM PK WHERE NAME IS NOT NULL";
  const std::vector<std::string> want = Plain(sql + " ORDER BY GRP, NAME, ID");
  TIB_BDataset* ds = Refined(Keyed(sql), "GRP, NAME, ID;GRP DESC, NAME DESC, ID DESC", "GRP");
  ds->Open(std::string(), "'3',,'500'", IB_NoRowNum);
  ASSERT_NE(ds->RefineCursor(7), nullptr);  // three ordering columns: crSyncEof3
  TIB_InternalCursor* eof1 = ds->RefineCursor(5);
  ASSERT_TRUE(eof1->Prepared());
  EXPECT_EQ(eof1->Prm(1)->GetAsInteger(), 3);
  EXPECT_FALSE(eof1->Prm(2)->IsNull());
  EXPECT_EQ(eof1->Prm(2)->AsString(), "");
  EXPECT_EQ(eof1->Prm(3)->GetAsInteger(), 500);
  // The position lies before every name of group 3: its first row.
  size_t at = 0;
  while (Field(want[at], 1) < 3) ++at;
  WalkFromTheMiddle(ds, want, at);
  // Moved to another position: opened there again.
  ds->SetOrderingRefineStr("'5','',''");
  EXPECT_EQ(ds->RefineZone(), rzMid);
  while (Field(want[at], 1) < 5) ++at;
  EXPECT_EQ(Row(ds->Fields()), want[at]);
  EXPECT_FALSE(ds->BufferHasEof());
  ds->FetchAll();
  EXPECT_TRUE(ds->BufferHasBof());
  EXPECT_TRUE(ds->BufferHasEof());
  EXPECT_EQ(ds->BufferRowCount(), static_cast<int>(want.size()));
}

// A row read by its key whose computed column fails on the server: the
// binding cursor that read it reports to the dataset's handlers.
TEST_P(BDatasetKeyLinksTest, BindingCursorErrorsReachTheDatasetsHandlers) {
  const std::vector<std::string> rows = Plain("SELECT ID, GRP, NAME FROM PK ORDER BY ID");
  const std::string second = rows[1].substr(0, rows[1].find('|'));
  const std::string sql = "SELECT ID, GRP, NAME, 100 / (ID - " + second + ") AS Q FROM PK ORDER BY ID";
  struct Case {
    const char* name;
    std::function<void(TIB_BDataset*)> read;
    std::function<TObject*(TIB_BDataset*)> sender;
  };
  const std::vector<Case> cases = {
      {"the Fields row", [](TIB_BDataset* ds) { ds->Next(); },
       [](TIB_BDataset* ds) -> TObject* { return ds->FieldsCursor(); }},
      {"the buffer row", [](TIB_BDataset* ds) { ds->SetBufferRowNum(2); },
       [](TIB_BDataset* ds) -> TObject* { return ds->BufferCursor(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIB_BDataset* ds = Keyed(sql, false);
    std::vector<TObject*> senders;
    ds->SetOnErrorEx([&](TObject* Sender, int32_t, const TIB_StatusVector&, TStringList&, TStringList&, int32_t,
                         TStringList&, TStringList&, bool&) { senders.push_back(Sender); });
    ds->Open();
    ASSERT_TRUE(ds->CursorIsKeyFields());
    EXPECT_EQ(Row(ds->Fields()).rfind(rows[0].substr(0, rows[0].find('|')) + "|", 0), 0u);
    EXPECT_THROW(c.read(ds), EIB_Error);
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_EQ(senders[0], c.sender(ds));
  }
}

// Freeing the server resources of an open dataset frees the statements of
// its binding and locate cursors too; the dataset reads again afterwards.
TEST_P(BDatasetKeyLinksTest, FreeServerResourcesFreesTheOwnedCursorsAndReopens) {
  const std::string sql = "SELECT ID, GRP, NAME FROM PK ORDER BY NAME, ID";
  const std::vector<std::string> want = Plain(sql);
  TIB_BDataset* ds = Keyed(sql, false);
  ds->Open();
  ds->SetBufferRowNum(3);
  EXPECT_FALSE(ds->Locate("GRP", Variant(int32_t{-12345}), lopCheckOnServer));
  ASSERT_NE(ds->LocateCursor(), nullptr);
  const std::vector<TIB_Statement*> owned = {ds->FieldsCursor(), ds->BufferCursor(), ds->LocateCursor()};
  for (TIB_Statement* s : owned) ASSERT_TRUE(s->HasHandle()) << s->Name();
  TIB_Statement* asStatement = ds;
  asStatement->FreeServerResources();
  for (TIB_Statement* s : owned) EXPECT_FALSE(s->HasHandle()) << s->Name();
  EXPECT_FALSE(ds->HasHandle());
  ds->Close();
  WalkBothWays(ds, want);
  ds->SetBufferRowNum(2);
  EXPECT_EQ(Row(ds->BufferFields()), want[1]);
  EXPECT_FALSE(ds->Locate("GRP", Variant(int32_t{-12345}), lopCheckOnServer));
}

}  // namespace
}  // namespace lumbro
