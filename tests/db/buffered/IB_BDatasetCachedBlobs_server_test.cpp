// Blob and array contents of cached changes of a live buffered dataset,
// against the real Firebird server: every row shows its own text blob,
// binary blob and integer array, pending or stored, whichever way a change
// is taken back (a revert, the dataset's or the transaction's cancel of the
// cached updates, a rollback, a retaining rollback, a lost savepoint, a lost
// attachment); a change that is pending again stores its contents once at
// the next apply, as a second attachment reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/db/buffered/idNameTable.h"

namespace lumbro {
namespace {

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : bytes) s += std::string{digits[c >> 4], digits[c & 15]};
  return s;
}

// The values a row is given: a text blob, binary bytes and an INTEGER[3] as
// the array column writes it.
struct RowValues {
  std::string memo, bin, arr;
};

// Row Id's stored values, or those a case gives it.
RowValues StoredValues(int Id) {
  const std::string i = std::to_string(Id);
  return {"mémo " + i + " ß", std::string("\x01\xFF\x80", 3) + static_cast<char>(Id), "(" + i + ", " + i + "0, " + i + "00)"};
}
RowValues CaseValues(int Case, const char* What) {
  const std::string i = std::to_string(Case);
  return {std::string(What) + " " + i + " €é", std::string("\xFE\x00\x7F", 3) + static_cast<char>(Case) + What[0],
          "(9" + i + ", -9" + i + ", 0)"};
}

enum class Back { RevertRecord, CancelDataset, CancelTransaction, Rollback, RollbackRetaining, LosePoint, LostAttachment };

struct BackCase {
  const char* name;
  Back back;
  bool applied;  // the changes were applied before the server undid them; else they are taken back
  int rounds = 1;  // applies undone in a row
};

const BackCase kBackCases[] = {
    {"revert", Back::RevertRecord, false},
    {"dataset cancel", Back::CancelDataset, false},
    {"transaction cancel", Back::CancelTransaction, false},
    {"rollback", Back::Rollback, true},
    {"rollback retaining", Back::RollbackRetaining, true},
    {"rollback retaining twice", Back::RollbackRetaining, true, 2},
    {"lose point", Back::LosePoint, true},
    {"lost attachment", Back::LostAttachment, true},
};

class CachedBlobsTest : public test::IdNameTableTest {
 protected:
  void SetUp() override {
    MakeTable("cachedblobs", 2);
    if (!scratch) return;
    ASSERT_EQ(scratch->Execute("ALTER TABLE t ADD memo BLOB SUB_TYPE TEXT CHARACTER SET UTF8, "
                               "ADD bin BLOB SUB_TYPE BINARY, ADD arr INTEGER[3]"),
              "");
    connection->SetCharSet("UTF8");
    ds->SetSQLText("SELECT id, name, memo, bin, arr FROM t ORDER BY id");
    // The stored rows get their values through a plain post: an array takes
    // no literal in SQL.
    ds->Open();
    for (ds->First(); !ds->Eof(); ds->Next()) {
      ds->Edit();
      Give(StoredValues(ds->FieldByName("ID")->AsInteger()));
      ds->Post();
    }
    transaction->Commit();
    ASSERT_EQ(ServerRows(), Row(1, StoredValues(1)) + "," + Row(2, StoredValues(2)));
    ds->SetCachedUpdates(true);
  }

  void Give(const RowValues& v) {
    ds->FieldByName("MEMO")->SetAsString(v.memo);
    ds->FieldByName("BIN")->SetAsRawString(v.bin);
    ds->FieldByName("ARR")->SetAsString(v.arr);
  }

  static std::string Row(int Id, const RowValues& v) {
    return std::to_string(Id) + ":" + v.memo + "|" + Hex(v.bin) + "|" + v.arr;
  }

  // "id:memo|bin in hex|array" of every row the dataset shows, by id (a new
  // row stays where it was inserted).
  std::string ShownRows() {
    if (!ds->Active()) ds->Open();
    std::vector<std::pair<int, std::string>> rows;
    for (ds->First(); !ds->Eof(); ds->Next()) {
      const int id = ds->FieldByName("ID")->AsInteger();
      rows.emplace_back(id, Row(id, {ds->FieldByName("MEMO")->AsString(), ds->FieldByName("BIN")->AsRawString(),
                                     ds->FieldByName("ARR")->AsString()}));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string s;
    for (const auto& r : rows) s += (s.empty() ? "" : ",") + r.second;
    return s;
  }

  // The same as a second attachment reads it (the text's UTF-8 bytes, the
  // binary bytes, the array element by element).
  std::string ServerRows() {
    int64_t rows = 0;
    std::vector<std::optional<std::string>> ids;
    EXPECT_EQ(scratch->QueryTexts("SELECT CAST(LIST(id, ',') AS VARCHAR(2000)) FROM (SELECT id FROM t ORDER BY id)",
                                  rows, ids),
              "");
    const std::string list = ids.empty() || !ids[0] ? std::string() : *ids[0];
    std::string s;
    for (size_t from = 0; from < list.size();) {
      const size_t at = std::min(list.find(',', from), list.size());
      const std::string id = list.substr(from, at - from);
      from = at + 1;
      std::vector<std::optional<std::string>> r;
      EXPECT_EQ(scratch->QueryTexts("SELECT CAST(memo AS VARCHAR(200) CHARACTER SET OCTETS), "
                                    "CAST(bin AS VARCHAR(200) CHARACTER SET OCTETS), "
                                    "CAST(arr[1] AS VARCHAR(12)), CAST(arr[2] AS VARCHAR(12)), CAST(arr[3] AS VARCHAR(12)) FROM t WHERE id = " + id,
                                    rows, r),
                "");
      const auto text = [&](size_t i) { return i < r.size() && r[i] ? *r[i] : std::string(); };
      const bool hasArray = r.size() > 2 && r[2];
      s += (s.empty() ? "" : ",") +
           Row(std::stoi(id), {text(0), text(1), hasArray ? "(" + text(2) + ", " + text(3) + ", " + text(4) + ")" : ""});
    }
    return s;
  }

  static std::string Rows(const std::map<int, RowValues>& Values) {
    std::string s;
    for (const auto& [id, v] : Values) s += (s.empty() ? "" : ",") + Row(id, v);
    return s;
  }

  void GoTo(int Id) {
    for (ds->First(); !ds->Eof(); ds->Next())
      if (ds->FieldByName("ID")->AsInteger() == Id) return;
    FAIL() << "no row " << Id;
  }

  // The server ends the dataset's attachment, as an administrator does.
  void LoseTheAttachment() {
    ASSERT_EQ(scratch->Execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                               "AND MON$SYSTEM_FLAG = 0"),
              "");
  }
};

// Each case edits row 2 and inserts a row of its own, all three values of
// each, cached; the rows kept by earlier cases stay as the server holds
// them.
TEST_P(CachedBlobsTest, EveryRowShowsItsOwnValuesAndAChangePendingAgainIsStoredOnce) {
  LUMBRO_REQUIRE_FIREBIRD();
  std::map<int, RowValues> stored{{1, StoredValues(1)}, {2, StoredValues(2)}};
  int caseNo = 0;
  for (const BackCase& c : kBackCases) {
    SCOPED_TRACE(c.name);
    ++caseNo;
    const int newId = 100 + caseNo;
    std::map<int, RowValues> pending = stored;
    pending[2] = CaseValues(caseNo, "edited");
    pending[newId] = CaseValues(caseNo, "new");
    ds->Open();
    GoTo(2);
    ds->Edit();
    Give(pending[2]);
    ds->Post();
    ds->Insert();
    ds->FieldByName("ID")->SetAsInteger(newId);
    Give(pending[newId]);
    ds->Post();
    EXPECT_EQ(ShownRows(), Rows(pending));
    if (!c.applied) {
      switch (c.back) {
        case Back::RevertRecord:
          // The edit first, then the insert: what the insert typed must not
          // stay on the rows shown after it.
          GoTo(2);
          ds->RevertRecord();
          GoTo(newId);
          ds->RevertRecord();
          break;
        case Back::CancelDataset: ds->CancelUpdates(); break;
        case Back::CancelTransaction: transaction->CancelUpdates(); break;
        default: break;
      }
      EXPECT_FALSE(ds->UpdatesPending());
      EXPECT_EQ(ShownRows(), Rows(stored));
      transaction->ApplyUpdates();
      transaction->Commit();
      EXPECT_EQ(ServerRows(), Rows(stored));
      continue;
    }
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(round);
      // Applied, not committed: the transaction holds the writes.
      ds->ApplyUpdates();
      EXPECT_EQ(ds->NodeList().cuEdtAppliedCnt() + ds->NodeList().cuInsAppliedCnt(), 2);
      switch (c.back) {
        case Back::Rollback: transaction->Rollback(); break;
        case Back::RollbackRetaining: transaction->RollbackRetaining(); break;
        case Back::LosePoint: transaction->LosePoint(); break;
        case Back::LostAttachment:
          LoseTheAttachment();
          EXPECT_ANY_THROW(transaction->Commit());
          // The attachment is gone; what the detach says of it changes nothing.
          try {
            connection->Disconnect();
          } catch (const std::exception&) {
          }
          connection->Connect();
          break;
        default: break;
      }
      EXPECT_EQ(ds->CachedEditCount(), 1);
      EXPECT_EQ(ds->CachedInsertCount(), 1);
      EXPECT_EQ(ds->NodeList().cuEdtAppliedCnt() + ds->NodeList().cuInsAppliedCnt(), 0);
      EXPECT_EQ(ServerRows(), Rows(stored));
      EXPECT_EQ(ShownRows(), Rows(pending));
    }
    EXPECT_NO_THROW(transaction->ApplyUpdates());
    EXPECT_FALSE(ds->UpdatesPending());
    transaction->Commit();
    stored = pending;
    // Stored once: each row a single time, as the server reads it.
    EXPECT_EQ(ServerRows(), Rows(stored));
    EXPECT_EQ(ShownRows(), Rows(stored));
  }
}

// The text blob as the select's first column: its pending contents are
// those of every other column, shown and stored row by row.
TEST_P(CachedBlobsTest, ABlobInTheFirstColumnKeepsEachRowsPendingContents) {
  LUMBRO_REQUIRE_FIREBIRD();
  ds->Close();
  ds->SetSQLText("SELECT memo, id, name, bin, arr FROM t ORDER BY id");
  std::map<int, RowValues> rows{{1, StoredValues(1)}, {2, StoredValues(2)}};
  rows[2] = CaseValues(1, "edited");
  rows[50] = CaseValues(1, "new");
  ds->Open();
  GoTo(2);
  ds->Edit();
  Give(rows[2]);
  ds->Post();
  ds->Insert();
  ds->FieldByName("ID")->SetAsInteger(50);
  Give(rows[50]);
  ds->Post();
  EXPECT_EQ(ShownRows(), Rows(rows));
  transaction->ApplyUpdates();
  EXPECT_FALSE(ds->UpdatesPending());
  EXPECT_EQ(ServerRows(), Rows(rows));
  EXPECT_EQ(ShownRows(), Rows(rows));
}

INSTANTIATE_TEST_SUITE_P(Tables, CachedBlobsTest,
                         ::testing::Combine(::lumbro::test::KeyLinkAndFetchSetups(), ::testing::Bool()),
                         test::IdNameParamName);

}  // namespace
}  // namespace lumbro
