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
  // K keyed on ID, U without a key; V holds text in UTF8.
  std::vector<std::string> Schema() const override {
    std::vector<std::string> sql;
    for (const Table& t : kTables)
      sql.push_back(std::string("CREATE TABLE ") + t.name + " (ID INTEGER" + (t.keyed ? " NOT NULL PRIMARY KEY" : "") +
                    ", V VARCHAR(20) CHARACTER SET UTF8, W INTEGER)");
    return sql;
  }

  void SetUp() override {
    test::ShuffledRowsTest::SetUp();
    if (transaction) transaction->SetIsolation(tiCommitted);
  }

  // Rows 1..5, each V "café ß €" and its ID, W 0.
  void ResetRows(const Table& t) {
    if (transaction->Started()) transaction->Commit();
    ASSERT_EQ(scratch->Execute(std::string("DELETE FROM ") + t.name), "");
    for (int i = 1; i <= 5; ++i)
      ASSERT_EQ(scratch->Execute(std::string("INSERT INTO ") + t.name + " VALUES (" + std::to_string(i) + ", _UTF8 '" +
                                 kCafe + "' || " + std::to_string(i) + ", 0)"),
                "");
  }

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
    const std::string slot2 = DBKeyOf(t, 2), slot3 = DBKeyOf(t, 3);
    ASSERT_EQ(slot2.size(), 8u);
    ASSERT_EQ(scratch->Execute("DELETE FROM U WHERE ID IN (2, 3)"), "");
    // The dataset's transaction, started again since, would keep the deleted rows from being collected.
    if (transaction->Started()) transaction->Commit();
    // A select through the deleted rows from a new transaction collects them.
    EXPECT_EQ(Count(t, "ID > 0"), 3);
    ASSERT_EQ(scratch->Execute("INSERT INTO U VALUES (99, _UTF8 '" + kCafe + "2', 0)"), "");
    ASSERT_EQ(scratch->Execute("INSERT INTO U VALUES (98, _UTF8 '" + kCafe + "3', 0)"), "");
    ASSERT_EQ(DBKeyOf(t, 99), slot2) << "row 99 is not in row 2's old record slot";
    ASSERT_EQ(DBKeyOf(t, 98), slot3) << "row 98 is not in row 3's old record slot";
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
