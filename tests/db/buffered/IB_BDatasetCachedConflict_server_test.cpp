// Cached updates against what other users do meanwhile, on the real Firebird server, on a keyed table
// and on one without a key (rows keyed by their DB_KEY): an apply writes only the columns the user
// changed, keeps another user's change of another column, refuses a row another user changed under
// it, and never writes a pending change onto another row that took its record slot. Every
// expectation is read from a second attachment.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/client/IB_Constants.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_UpdateSQL.h"
#include "tests/db/buffered/cachedRows.h"

namespace lumbro {
namespace {

using Table = test::CachedTable;
constexpr const auto& kTables = test::kKeyedAndUnkeyed;

// Text beyond ASCII, as the server holds it and in the bytes of a connection's character set.
const std::string kCafe = "caf\xC3\xA9 \xC3\x9F \xE2\x82\xAC";  // café ß €
const std::string kEuro = "\xE2\x82\xAC\xC3\x9F";                // €ß
struct CharSetCase {
  const char* charSet;
  std::string cafe, euro;  // kCafe and kEuro in the connection's bytes
};
const CharSetCase kCharSets[] = {
    {"UTF8", kCafe, kEuro},
    {"WIN1252", "caf\xE9 \xDF \x80", "\x80\xDF"},
    // A connection without a character set passes the column's own bytes.
    {"NONE", kCafe, kEuro},
};

class BDatasetCachedConflictTest : public test::CachedRowsTest {
 protected:
  // K keyed on ID, U without a key; V holds text in UTF8; the server refuses a negative W.
  std::vector<std::string> Schema() const override {
    std::vector<std::string> sql;
    for (const Table& t : kTables)
      sql.push_back(std::string("CREATE TABLE ") + t.name + " (ID INTEGER" + (t.keyed ? " NOT NULL PRIMARY KEY" : "") +
                    ", V VARCHAR(20) CHARACTER SET UTF8, W INTEGER CHECK (W >= 0))");
    return sql;
  }

  void SetUp() override {
    test::ShuffledRowsTest::SetUp();
    if (transaction) transaction->SetIsolation(tiCommitted);
  }

  // Rows 1..5, each V "café ß €" and its ID, W 0. In the table without a key they stand in the
  // record slots a new table gives them, so that the slot a test frees later is the first free one
  // (the engine stores a new row in the first free slot): on a busy server the earlier rows' slots
  // can be collected late, so the rows are put in again until they are there.
  void ResetRows(const Table& t) {
    if (transaction->Started()) transaction->Commit();
    for (int attempt = 0;; ++attempt) {
      ASSERT_EQ(scratch->Execute(std::string("DELETE FROM ") + t.name), "");
      // A select from a new transaction collects the deleted rows.
      Count(t, "ID > 0");
      for (int i = 1; i <= 5; ++i)
        ASSERT_EQ(scratch->Execute(std::string("INSERT INTO ") + t.name + " VALUES (" + std::to_string(i) +
                                   ", _UTF8 '" + kCafe + "' || " + std::to_string(i) + ", 0)"),
                  "");
      if (t.keyed) return;
      std::vector<std::string> slots;
      for (int i = 1; i <= 5; ++i) slots.push_back(DBKeyOf(t, i));
      if (firstSlots_.empty()) firstSlots_ = slots;
      if (slots == firstSlots_) return;
      ASSERT_LT(attempt, 50) << "the deleted rows' record slots were never collected";
    }
  }
  std::vector<std::string> firstSlots_;

  // A live cached dataset over the table, keyed by the set-up (the DB_KEY when the table has none).
  TIB_BDataset* Cached(const Table& t) {
    return LiveCached(std::string("SELECT ID, V, W FROM ") + t.name + " ORDER BY ID", KeyOf(t), caInvalidateCursor);
  }

  // What a second attachment counts in the table.
  int64_t Count(const Table& t, const std::string& where) {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(scratch->Query(std::string("SELECT COUNT(*) FROM ") + t.name + " WHERE " + where, rows, value), "");
    return value;
  }
  // The row ID holds V (as UTF8 text) and W, and it is the only row of that ID.
  void ExpectRow(const Table& t, int id, const std::string& v, int w) {
    const std::string ids = "ID = " + std::to_string(id);
    EXPECT_EQ(Count(t, ids), 1) << ids;
    EXPECT_EQ(Count(t, ids + " AND V = _UTF8 '" + v + "' AND W = " + std::to_string(w)), 1) << ids;
  }
  // The row's DB_KEY as a second attachment reads it ("" when there is no such row).
  std::string DBKeyOf(const Table& t, int id) {
    return ServerText(std::string("SELECT RDB$DB_KEY FROM ") + t.name + " WHERE ID = " + std::to_string(id));
  }
  // Another user deletes row Gone of the table without a key, the engine collects it, and row Taker,
  // with the same V, takes its record slot.
  void TakeSlot(int Gone, int Taker) {
    const Table& t = kTables[1];
    const std::string slot = DBKeyOf(t, Gone);
    ASSERT_EQ(slot.size(), 8u);
    ASSERT_EQ(scratch->Execute("DELETE FROM U WHERE ID = " + std::to_string(Gone)), "");
    // The dataset's transaction, started again since, would keep the deleted row from being collected.
    if (transaction->Started()) transaction->Commit();
    // A select through the deleted row from a new transaction collects it. On a busy server the
    // collection can come late, so the new row is put in again until it takes the freed slot.
    for (int attempt = 0; attempt < 20; ++attempt) {
      Count(t, "ID > 0");
      EXPECT_EQ(Count(t, "ID = " + std::to_string(Gone)), 0);
      ASSERT_EQ(scratch->Execute("INSERT INTO U VALUES (" + std::to_string(Taker) + ", _UTF8 '" + kCafe +
                                 std::to_string(Gone) + "', 0)"),
                "");
      if (DBKeyOf(t, Taker) == slot) break;
      ASSERT_EQ(scratch->Execute("DELETE FROM U WHERE ID = " + std::to_string(Taker)), "");
    }
    ASSERT_EQ(DBKeyOf(t, Taker), slot) << "row " << Taker << " is not in row " << Gone << "'s old record slot";
  }
  // A cached edit of row 2 of the table without a key (V "e2", W as given) kept over a commit, then,
  // when SlotTaken, row 99 in row 2's slot; after a refresh the user looks at every row (the pending
  // one is found among them) and stands on row 2.
  TIB_BDataset* PendingEditOverAnEndedStart(int W, bool SlotTaken) {
    const Table& t = kTables[1];
    ResetRows(t);
    TIB_BDataset* ds = Cached(t);
    ds->SetCommitAction(caRefresh);
    ds->Open();
    GoTo(ds, 2);
    ds->Edit();
    ds->FieldByName("V")->SetAsString("e2");
    ds->FieldByName("W")->SetAsInteger(W);
    ds->Post();
    transaction->Commit();
    EXPECT_EQ(ds->CachedEditCount(), 1);
    if (SlotTaken) TakeSlot(2, 99);
    ds->Refresh();
    Shown(ds, "V");
    EXPECT_TRUE(ds->Locate("ID", Variant(int32_t{2}), 0));
    return ds;
  }

  static void GoTo(TIB_BDataset* ds, int id) {
    ds->First();
    while (!ds->Eof() && ds->FieldByName("ID")->AsInteger() != id) ds->Next();
    ASSERT_FALSE(ds->Eof()) << id;
  }
  // The message of what f raised, "" when nothing.
  template <class F>
  static std::string ErrorOf(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return std::string();
  }
};

LUMBRO_KEY_LINK_AND_FETCH_SETUPS(BDatasetCachedConflictTest);

// The cached-update modes a dataset starts with, and the update statements take them only while
// cached updates are on.
TEST_P(BDatasetCachedConflictTest, CachedUpdatesWriteUnderTheirOwnModes) {
  TIB_BDataset* ds = Cached(kTables[0]);
  EXPECT_EQ(ds->CachedUpdateModeEdit(), umModWhereMod);
  EXPECT_EQ(ds->CachedUpdateModeDelete(), umModWhereMod);
  EXPECT_EQ(ds->CachedUpdateModeInsert(), umModWhereMod);
  EXPECT_EQ(ds->UpdateSQL().UpdateModeEdit(), umModWhereMod);
  EXPECT_EQ(ds->UpdateSQL().UpdateModeDelete(), umModWhereMod);
  EXPECT_EQ(ds->UpdateSQL().UpdateModeInsert(), umModWhereMod);
  ds->SetCachedUpdateModeEdit(umModWhereKey);
  EXPECT_EQ(ds->UpdateSQL().UpdateModeEdit(), umModWhereKey);
  ds->SetCachedUpdates(false);
  EXPECT_EQ(ds->UpdateSQL().UpdateModeEdit(), ds->UpdateModeEdit());
  EXPECT_EQ(ds->UpdateSQL().UpdateModeDelete(), ds->UpdateModeDelete());
  EXPECT_EQ(ds->UpdateSQL().UpdateModeInsert(), ds->UpdateModeInsert());
  ds->SetCachedUpdates(true);
  EXPECT_EQ(ds->UpdateSQL().UpdateModeEdit(), umModWhereKey);
}

// Another user commits a change of W of rows 1 and 3 and of V of row 2 while the user's cached
// changes wait: the user's change of V of row 1 is written beside the other's W; the user's change
// of V of row 2 and delete of row 3 are refused with a clear error, overwrite nothing and stay
// pending; the edit of row 4, the delete of row 5 and a new row 6 are written. Text beyond ASCII is
// the old value the rows are found by, over connections in each kind of character set.
TEST_P(BDatasetCachedConflictTest, AnApplyWritesWhatTheUserChangedAndRefusesWhatAnotherChanged) {
  for (const Table& t : kTables) {
    for (const CharSetCase& cs : kCharSets) {
      SCOPED_TRACE(std::string(t.name) + ", " + cs.charSet);
      ResetRows(t);
      connection->Disconnect();
      connection->SetCharSet(cs.charSet);
      TIB_BDataset* ds = Cached(t);
      std::vector<std::string> refused;
      ds->OnUpdateError = [&](TIB_Dataset&, const std::exception& e, TIB_UpdateKind kind, TIB_UpdateAction& action) {
        refused.push_back(std::string(kind == ukiDelete ? "delete: " : "edit: ") + e.what());
        action = uacSkip;
      };
      ds->Open();
      // Every row read before the other user changes any (a dataset of keys reads a row when shown).
      for (ds->First(); !ds->Eof(); ds->Next()) ds->FieldByName("V")->AsString();
      const std::string n = t.name;
      ASSERT_EQ(scratch->Execute("UPDATE " + n + " SET W = 77 WHERE ID IN (1, 3)"), "");
      ASSERT_EQ(scratch->Execute("UPDATE " + n + " SET V = 'other' WHERE ID = 2"), "");
      for (int id : {1, 2, 4}) {
        GoTo(ds, id);
        ds->Edit();
        ds->FieldByName("V")->SetAsString(cs.euro + std::to_string(id));
        ds->Post();
      }
      for (int id : {3, 5}) {
        GoTo(ds, id);
        ds->Delete();
      }
      ds->Insert();
      ds->FieldByName("ID")->SetAsInteger(6);
      ds->FieldByName("V")->SetAsString(cs.euro + "6");
      ds->Post();
      ds->ApplyUpdates();
      transaction->Commit();
      EXPECT_EQ(refused, (std::vector<std::string>{std::string("edit: ") + E_RecordChangedToUpdate,
                                                   std::string("delete: ") + E_RecordChangedToDelete}));
      ExpectRow(t, 1, kEuro + "1", 77);
      ExpectRow(t, 2, "other", 0);
      ExpectRow(t, 3, kCafe + "3", 77);
      ExpectRow(t, 4, kEuro + "4", 0);
      EXPECT_EQ(Count(t, "ID = 5"), 0);
      EXPECT_EQ(Count(t, "ID = 6 AND V = _UTF8 '" + kEuro + "6' AND W IS NULL"), 1);
      EXPECT_EQ(Count(t, "ID > 0"), 5);
      // The refused changes wait for the user.
      EXPECT_EQ(ds->CachedEditCount(), 1);
      EXPECT_EQ(ds->CachedDeleteCount(), 1);
      ds->CancelUpdates();
      EXPECT_FALSE(ds->UpdatesPending());
      ds->Close();
    }
  }
}

// A table without a key: a cached edit of row 2 and delete of row 3 wait while the transaction
// start that read their DB_KEYs ends (a rollback after an apply, or a plain commit). Another user
// deletes both rows, the engine collects them, and rows 99 and 98 take their record slots, each with
// the V of the row it replaces (so the key and the changed columns alone would find them). After a
// refresh the apply refuses both changes and writes nothing onto the new rows; after the remedy
// (cancel, refresh, edit again) the user's change reaches its row.
TEST_P(BDatasetCachedConflictTest, APendingChangeOnAnEndedDBKeyNeverLandsOnAnotherRow) {
  const Table& t = kTables[1];
  for (const bool rollbackAfterApply : {true, false}) {
    SCOPED_TRACE(rollbackAfterApply ? "a rollback after an apply" : "a plain commit");
    ResetRows(t);
    TIB_BDataset* ds = Cached(t);
    ds->Open();
    GoTo(ds, 2);
    ds->Edit();
    ds->FieldByName("V")->SetAsString("e2");
    ds->Post();
    GoTo(ds, 3);
    ds->Delete();
    if (rollbackAfterApply) {
      ds->ApplyUpdates();
      transaction->Rollback();
    } else {
      transaction->Commit();
    }
    ASSERT_EQ(ds->CachedEditCount(), 1);
    ASSERT_EQ(ds->CachedDeleteCount(), 1);
    TakeSlot(2, 99);
    TakeSlot(3, 98);
    ds->Refresh();
    std::vector<std::string> refused;
    ds->OnUpdateError = [&](TIB_Dataset&, const std::exception& e, TIB_UpdateKind kind, TIB_UpdateAction& action) {
      refused.push_back(std::string(kind == ukiDelete ? "delete: " : "edit: ") + e.what());
      action = uacSkip;
    };
    ds->ApplyUpdates();
    transaction->Commit();
    EXPECT_EQ(refused, (std::vector<std::string>{std::string("edit: ") + E_RecordChangedToUpdate,
                                                 std::string("delete: ") + E_RecordChangedToDelete}));
    ExpectRow(t, 99, kCafe + "2", 0);
    ExpectRow(t, 98, kCafe + "3", 0);
    EXPECT_EQ(Count(t, "ID IN (2, 3) OR V = 'e2'"), 0);
    EXPECT_EQ(Count(t, "ID > 0"), 5);
    // The remedy.
    ds->OnUpdateError = nullptr;
    ds->CancelUpdates();
    EXPECT_FALSE(ds->UpdatesPending());
    ds->Refresh();
    GoTo(ds, 99);
    ds->Edit();
    ds->FieldByName("V")->SetAsString("e99");
    ds->Post();
    ds->ApplyUpdates();
    transaction->Commit();
    ExpectRow(t, 99, "e99", 0);
    ExpectRow(t, 98, kCafe + "3", 0);
    EXPECT_EQ(Count(t, "ID > 0"), 5);
    ds->Close();
  }
}

// A change kept pending over the end of the start that read its DB_KEY reaches its row when nothing
// else happened to it: a refused apply under a hard auto-commit (which ends that start) is mended in
// place and applied, and a row another user changed in a column the user did not touch is refused.
TEST_P(BDatasetCachedConflictTest, APendingChangeOnAnEndedDBKeyReachesItsRowByItsOldValues) {
  const Table& t = kTables[1];
  ResetRows(t);
  TIB_BDataset* ds = Cached(t);
  ds->Open();
  for (int id : {2, 4}) {
    GoTo(ds, id);
    ds->Edit();
    ds->FieldByName("V")->SetAsString("e" + std::to_string(id));
    ds->Post();
  }
  transaction->Commit();
  ASSERT_EQ(scratch->Execute("UPDATE U SET W = 77 WHERE ID = 4"), "");
  ds->Refresh();
  std::vector<std::string> refused;
  ds->OnUpdateError = [&](TIB_Dataset&, const std::exception& e, TIB_UpdateKind, TIB_UpdateAction& action) {
    refused.push_back(e.what());
    action = uacSkip;
  };
  ds->ApplyUpdates();
  transaction->Commit();
  EXPECT_EQ(refused, std::vector<std::string>{E_RecordChangedToUpdate});
  ExpectRow(t, 2, "e2", 0);
  ExpectRow(t, 4, kCafe + "4", 77);
  EXPECT_EQ(Count(t, "ID > 0"), 5);
  EXPECT_EQ(ds->CachedEditCount(), 1);
  ds->CancelUpdates();
  ds->Close();
}

// A table without a key: a cached edit of row 2 that the server refuses (a negative W) waits while
// the start that read its DB_KEY ends, and, in one case, row 99 takes row 2's record slot. After a
// refresh the apply is refused (by the check, or because the row is gone), also when the error
// handler first asks for a retry; the user, still on the refused row, corrects it there and applies
// again: the correction reaches row 2 when it is still there, and never lands on row 99.
TEST_P(BDatasetCachedConflictTest, ARefusedRowOnAnEndedDBKeyIsCorrectedInPlaceAndNeverLandsOnAnotherRow) {
  const Table& t = kTables[1];
  for (const bool slotTaken : {false, true}) {
    for (const bool retried : {false, true}) {
      SCOPED_TRACE(std::string(slotTaken ? "row 99 in row 2's slot" : "row 2 still there") +
                   (retried ? ", retried" : ""));
      TIB_BDataset* ds = PendingEditOverAnEndedStart(-1, slotTaken);
      int calls = 0;
      if (retried)
        ds->OnUpdateError = [&](TIB_Dataset&, const std::exception&, TIB_UpdateKind, TIB_UpdateAction& action) {
          action = ++calls == 1 ? uacRetry : uacFail;
        };
      const std::string refused = ErrorOf([&] { ds->ApplyUpdates(); });
      EXPECT_NE(refused.find(slotTaken ? E_RecordChangedToUpdate : "CHECK"), std::string::npos) << refused;
      EXPECT_EQ(calls, retried ? 2 : 0);
      ds->OnUpdateError = nullptr;
      // Still on the user's row, with the values typed.
      EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 2);
      EXPECT_EQ(ds->FieldByName("V")->AsString(), "e2");
      ds->Edit();
      ds->FieldByName("W")->SetAsInteger(5);
      ds->Post();
      const std::string second = ErrorOf([&] { ds->ApplyUpdates(); });
      transaction->Commit();
      if (slotTaken) {
        EXPECT_NE(second.find(E_RecordChangedToUpdate), std::string::npos) << second;
        ExpectRow(t, 99, kCafe + "2", 0);
        EXPECT_EQ(Count(t, "ID = 2 OR V = 'e2' OR W = 5"), 0);
        EXPECT_EQ(ds->CachedEditCount(), 1);
        ds->CancelUpdates();
      } else {
        EXPECT_EQ(second, "");
        ExpectRow(t, 2, "e2", 5);
        EXPECT_FALSE(ds->UpdatesPending());
      }
      EXPECT_EQ(Count(t, "ID > 0"), 5);
      EXPECT_EQ(Count(t, "W <> 0"), slotTaken ? 0 : 1);
      ds->Close();
    }
  }
}

// A table without a key: a cached edit of row 2 waits over the end of the start that read its
// DB_KEY, and row 99 takes row 2's record slot. The user asks for the pending row to be read again
// (by its row number or its bookmark) and looks at it: it keeps the user's values, and the apply is
// refused, leaving row 99 as it is; with row 2 still there, the apply writes the user's change.
TEST_P(BDatasetCachedConflictTest, APendingRowOnAnEndedDBKeyReadAgainKeepsItsOwnValues) {
  const Table& t = kTables[1];
  for (const bool slotTaken : {false, true}) {
    for (const bool byBookmark : {false, true}) {
      SCOPED_TRACE(std::string(slotTaken ? "row 99 in row 2's slot" : "row 2 still there") +
                   (byBookmark ? ", by its bookmark" : ", by its row number"));
      TIB_BDataset* ds = PendingEditOverAnEndedStart(0, slotTaken);
      if (byBookmark)
        ds->InvalidateBookmark(ds->Bookmark());
      else
        ds->InvalidateRowNum(ds->RowNum());
      const std::string shown = Shown(ds, "V");
      EXPECT_NE(("," + shown + ",").find(",2=e2,"), std::string::npos) << shown;
      const std::string error = ErrorOf([&] { ds->ApplyUpdates(); });
      transaction->Commit();
      if (slotTaken) {
        EXPECT_NE(error.find(E_RecordChangedToUpdate), std::string::npos) << error;
        ExpectRow(t, 99, kCafe + "2", 0);
        EXPECT_EQ(Count(t, "ID = 2 OR V = 'e2'"), 0);
        ds->CancelUpdates();
      } else {
        EXPECT_EQ(error, "");
        ExpectRow(t, 2, "e2", 0);
      }
      EXPECT_EQ(Count(t, "ID > 0"), 5);
      EXPECT_FALSE(ds->UpdatesPending());
      ds->Close();
    }
  }
}

// New rows of the table without a key, each with a DB_KEY of its own until the server gives it one,
// are written once; after the commit and a refresh an edit of one, found by its DB_KEY and its
// changed column's old value, reaches that row and not another row alike to it in that column.
TEST_P(BDatasetCachedConflictTest, ANewRowOfATableWithoutAKeyIsEditedAfterItsApply) {
  const Table& t = kTables[1];
  ResetRows(t);
  // Another row alike to the new one in the column the edit changes.
  ASSERT_EQ(scratch->Execute("INSERT INTO U VALUES (7, 'n', 0)"), "");
  TIB_BDataset* ds = Cached(t);
  ds->Open();
  for (const int id : {6, 8}) {
    ds->Insert();
    ds->FieldByName("ID")->SetAsInteger(id);
    ds->FieldByName("V")->SetAsString("n");
    ds->FieldByName("W")->SetAsInteger(0);
    ds->Post();
  }
  ds->ApplyUpdates();
  transaction->Commit();
  ds->Refresh();
  ASSERT_TRUE(ds->Locate("ID", Variant(int32_t{6}), 0));
  ds->Edit();
  ds->FieldByName("W")->SetAsInteger(66);
  ds->Post();
  ds->ApplyUpdates();
  transaction->Commit();
  ExpectRow(t, 6, "n", 66);
  ExpectRow(t, 7, "n", 0);
  ExpectRow(t, 8, "n", 0);
  EXPECT_EQ(Count(t, "ID > 0"), 8);
  EXPECT_FALSE(ds->UpdatesPending());
  ds->Close();
}

// An error handler that answers uacRetry to a refusal because another user changed the row: each
// retry writes nothing over the other's change and is refused again; the handler's skip then keeps
// the change pending. On the keyed table and the one without a key, with its DB_KEY in the start and
// kept over the end of that start.
TEST_P(BDatasetCachedConflictTest, ARetriedRefusalOfAChangedRowWritesNothing) {
  for (const Table& t : kTables) {
    for (const bool startEnded : {false, true}) {
      SCOPED_TRACE(std::string(t.name) + (startEnded ? ", over the end of the start" : ", in the start"));
      ResetRows(t);
      TIB_BDataset* ds = Cached(t);
      std::vector<std::string> errors;
      ds->OnUpdateError = [&](TIB_Dataset&, const std::exception& e, TIB_UpdateKind, TIB_UpdateAction& action) {
        errors.push_back(e.what());
        action = errors.size() <= 2 ? uacRetry : uacSkip;
      };
      ds->Open();
      GoTo(ds, 2);
      ds->FieldByName("V")->AsString();
      ds->Edit();
      ds->FieldByName("V")->SetAsString("e2");
      ds->Post();
      if (startEnded) {
        transaction->Commit();
        ds->Refresh();
      }
      ASSERT_EQ(scratch->Execute(std::string("UPDATE ") + t.name + " SET V = 'other' WHERE ID = 2"), "");
      ds->ApplyUpdates();
      transaction->Commit();
      EXPECT_EQ(errors, std::vector<std::string>(3, E_RecordChangedToUpdate));
      ExpectRow(t, 2, "other", 0);
      EXPECT_EQ(Count(t, "V = 'e2'"), 0);
      EXPECT_EQ(ds->CachedEditCount(), 1);
      ds->CancelUpdates();
      ds->Close();
    }
  }
}

}  // namespace
}  // namespace lumbro
