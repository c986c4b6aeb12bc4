// Datasets that hear of each other's changes through the transaction's DML cache, against the real
// Firebird server: a receiver, whether it has fetched the changed row already or not yet, shows what a
// fresh dataset of the transaction shows, after a post, a retaining commit or an apply of another
// dataset, and so never writes a row it shows stale back over the change; an edit of the key shows the
// row under its new key everywhere. Each receiver runs under every key-link and fetch set-up.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/buffered/IB_BDataset.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Cursor.h"
#include "tests/db/buffered/shuffledRows.h"

namespace lumbro {
namespace {

constexpr int kRows = 1000;
constexpr unsigned kAllFlags =
    dcfAnnounceEdit | dcfAnnounceInsert | dcfAnnounceDelete | dcfReceiveEdit | dcfReceiveInsert | dcfReceiveDelete;
const char* const kSelect = "SELECT ID, V, W FROM R ORDER BY ID";

// How the writer's change reaches the server.
enum class Source { Post, PostThenCommitRetaining, Apply };

const char* SourceName(Source s) {
  switch (s) {
    case Source::Post: return "post";
    case Source::PostThenCommitRetaining: return "post, then a retaining commit";
    case Source::Apply: return "cached update applied";
  }
  return "?";
}

class BDatasetReceiversTest : public test::UnderKeyLinkSetups<test::ShuffledRowsTest> {
 protected:
  std::vector<std::string> Schema() const override {
    return {"CREATE TABLE R (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER, W INTEGER)",
            "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(kRows) +
                ") DO BEGIN INSERT INTO R VALUES (:I, :I, 0); I = I + 1; END END"};
  }

  // A receiver of the set-up, opened: with only its first rows fetched, or all of them.
  TIB_BDataset* Receiver(bool fetchAll) {
    TIB_BDataset* ds = Keyed(kSelect, GetParam().wholeRows);
    ds->SetRequestLive(true);
    ds->SetDMLCacheFlags(kAllFlags);
    ds->Open();
    if (fetchAll) ds->FetchAll();
    return ds;
  }

  // The dataset that writes: key links by hand, whole rows.
  TIB_BDataset* Writer(bool cached) {
    TIB_BDataset* ds = NewDataset(kSelect, "ID", true);
    ds->SetRequestLive(true);
    ds->SetDMLCacheFlags(kAllFlags);
    ds->SetCachedUpdates(cached);
    ds->Open();
    return ds;
  }

  // One round of a case: how the change reaches the server, a receiver partly or fully fetched, a
  // row it fetched before the change and one it has not fetched yet, and the writer.
  struct Round {
    Source source;
    bool fetchAll;
    int early, late;
    TIB_BDataset* receiver;
    TIB_BDataset* writer;
  };

  // Runs Body for every source and receiver, each round on rows of its own.
  void EachRound(const std::function<void(const Round&)>& Body) {
    int n = 0;
    for (const Source source : {Source::Post, Source::PostThenCommitRetaining, Source::Apply}) {
      for (const bool fetchAll : {false, true}) {
        SCOPED_TRACE(std::string(SourceName(source)) +
                     (fetchAll ? ", receiver fully fetched" : ", receiver partly fetched"));
        ++n;
        Round r{source, fetchAll, n, 200 + 50 * n, Receiver(fetchAll), nullptr};
        if (!fetchAll) {
          ASSERT_LT(r.receiver->BufferRowCount(), r.early + 10);
        }
        r.writer = Writer(source == Source::Apply);
        Body(r);
      }
    }
  }

  // Changes row id of the round's writer (V, or the key) and lets the change reach the server.
  void Change(const Round& r, int id, const char* column, int value) {
    GoTo(r.writer, id);
    r.writer->FieldByName(column)->SetAsInteger(value);
    r.writer->Post();
    if (r.source == Source::Apply) r.writer->ApplyUpdates();
    if (r.source == Source::PostThenCommitRetaining) transaction->CommitRetaining();
  }

  static void GoTo(TIB_BDataset* ds, int id) {
    ds->First();
    while (!ds->Eof() && ds->FieldByName("ID")->AsInteger() != id) ds->Next();
    ASSERT_FALSE(ds->Eof()) << id;
  }

  // Every row a dataset shows, by key: "V|W".
  static std::map<int, std::string> Shown(TIB_BDataset* ds) {
    std::map<int, std::string> rows;
    for (ds->First(); !ds->Eof(); ds->Next())
      rows[ds->FieldByName("ID")->AsInteger()] = ds->FieldByName("V")->AsString() + "|" + ds->FieldByName("W")->AsString();
    return rows;
  }

  // What a fresh dataset of the transaction shows.
  std::map<int, std::string> Fresh() {
    std::unique_ptr<TIB_Cursor, TComponentDeleter> cur(new TIB_Cursor(nullptr));
    cur->SetConnection(connection);
    cur->SetTransaction(transaction);
    cur->SetSQLText(kSelect);
    std::map<int, std::string> rows;
    for (cur->First(); !cur->Eof(); cur->Next())
      rows[cur->FieldByName("ID")->AsInteger()] = cur->FieldByName("V")->AsString() + "|" + cur->FieldByName("W")->AsString();
    return rows;
  }

  // A value that a second attachment reads.
  int64_t Scalar(const std::string& sql) {
    int64_t rows = 0, value = -1;
    EXPECT_EQ(scratch->Query(sql, rows, value), "");
    return value;
  }
};

LUMBRO_KEY_LINK_AND_FETCH_SETUPS(BDatasetReceiversTest);

// Another dataset edits a row the receiver fetched before and one it fetches after the change: the
// receiver shows the new values of both, and its own edit of the later row keeps the other's change.
TEST_P(BDatasetReceiversTest, AReceiverShowsAnAnnouncedEditAndDoesNotWriteTheOldRowBack) {
  EachRound([&](const Round& r) {
    Change(r, r.early, "V", 5000 + r.early);
    Change(r, r.late, "V", 5000 + r.late);
    GoTo(r.receiver, r.early);
    EXPECT_EQ(r.receiver->FieldByName("V")->AsInteger(), 5000 + r.early);
    GoTo(r.receiver, r.late);
    EXPECT_EQ(r.receiver->FieldByName("V")->AsInteger(), 5000 + r.late);
    r.receiver->FieldByName("W")->SetAsInteger(77);
    r.receiver->Post();
    EXPECT_EQ(Shown(r.receiver), Fresh());
    transaction->Commit();
    EXPECT_EQ(Scalar("SELECT V FROM R WHERE ID = " + std::to_string(r.early)), 5000 + r.early);
    EXPECT_EQ(Scalar("SELECT V FROM R WHERE ID = " + std::to_string(r.late)), 5000 + r.late);
    EXPECT_EQ(Scalar("SELECT W FROM R WHERE ID = " + std::to_string(r.late)), 77);
  });
}

// Another dataset changes the key of a row the receiver fetched before and of one it has not fetched
// yet: the receiver shows each under its new key (none under the old one), as a fresh dataset does,
// and writes it by the new key.
TEST_P(BDatasetReceiversTest, AKeyEditShowsTheRowUnderItsNewKeyInEveryReceiver) {
  EachRound([&](const Round& r) {
    const int early = r.early, late = r.late, earlyKey = 10000 + early, lateKey = 10000 + late;
    TIB_BDataset* receiver = r.receiver;
    Change(r, early, "ID", earlyKey);
    Change(r, late, "ID", lateKey);
    const std::map<int, std::string> shown = Shown(receiver);
    EXPECT_EQ(shown.count(early), 0u);
    EXPECT_EQ(shown.count(late), 0u);
    EXPECT_EQ(shown.count(earlyKey), 1u);
    EXPECT_EQ(shown.count(lateKey), 1u);
    EXPECT_EQ(shown, Fresh());
    GoTo(receiver, lateKey);
    EXPECT_EQ(receiver->FieldByName("V")->AsInteger(), late);
    receiver->FieldByName("W")->SetAsInteger(77);
    receiver->Post();
    transaction->Commit();
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM R WHERE ID IN (" + std::to_string(early) + ", " + std::to_string(late) + ")"), 0);
    EXPECT_EQ(Scalar("SELECT W FROM R WHERE ID = " + std::to_string(lateKey)), 77);
    EXPECT_EQ(Scalar("SELECT V FROM R WHERE ID = " + std::to_string(earlyKey)), early);
  });
}

// A receiver that fetched its first rows hears of edits of rows it has not fetched without reading on
// to them: it holds no more rows than it fetched and heard of, also when its select does not hold the
// rows. A sorted result, formed before the edits, brings the rows as they were: each shows as a fresh
// dataset shows it once it comes, a key edited twice under its last key, and a write keeps the edits.
TEST_P(BDatasetReceiversTest, AReceiverHoldsOnlyTheRowsItFetchedAndHeardOf) {
  struct Case {
    const char* select;
    bool holdsTheRows;
  };
  for (const Case& c : {Case{"SELECT ID, V, W FROM R ORDER BY ID + 0", true},
                        Case{"SELECT ID, V, W FROM R WHERE ID > 600 AND ID < 10000 ORDER BY ID", false}}) {
    SCOPED_TRACE(c.select);
    TIB_BDataset* receiver = Keyed(c.select, GetParam().wholeRows);
    receiver->SetRequestLive(true);
    receiver->SetDMLCacheFlags(kAllFlags);
    receiver->Open();
    const int fetched = receiver->BufferRowCount();
    ASSERT_LT(fetched, 100);
    TIB_BDataset* writer = Writer(false);
    const Round r{Source::Post, false, 1, 0, receiver, writer};
    Change(r, 300, "V", 5300);
    Change(r, 400, "V", 5400);
    Change(r, 500, "ID", 10500);
    Change(r, 10500, "ID", 20500);
    EXPECT_LE(receiver->BufferRowCount(), fetched + 4);
    const std::map<int, std::string> shown = Shown(receiver);
    std::map<int, std::string> fresh = Fresh();
    if (!c.holdsTheRows) std::erase_if(fresh, [](const auto& row) { return row.first <= 600 || row.first >= 10000; });
    EXPECT_EQ(shown, fresh);
    if (c.holdsTheRows) {
      GoTo(receiver, 20500);
      receiver->FieldByName("W")->SetAsInteger(77);
      receiver->Post();
      GoTo(receiver, 300);
      receiver->FieldByName("W")->SetAsInteger(77);
      receiver->Post();
    }
    transaction->Commit();
    EXPECT_EQ(Scalar("SELECT V FROM R WHERE ID = 300"), 5300);
    EXPECT_EQ(Scalar("SELECT V FROM R WHERE ID = 400"), 5400);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM R WHERE ID IN (500, 10500)"), 0);
    EXPECT_EQ(Scalar("SELECT V FROM R WHERE ID = 20500"), 500);
    // The next round's rows start as the table's.
    ASSERT_EQ(scratch->Execute("UPDATE R SET V = ID, W = 0 WHERE ID IN (300, 400)"), "");
    ASSERT_EQ(scratch->Execute("UPDATE R SET ID = 500, W = 0 WHERE ID = 20500"), "");
  }
}

// Writer and receiver on transactions of their own, both read committed (the default): the writer's
// commit reaches the receiver, which then shows the committed value of a row it fetched before and of
// one it fetches after, and its own edit of W (every column written, umAllWhereKey) keeps the change.
TEST_P(BDatasetReceiversTest, AReadCommittedReceiverOfAnotherTransactionShowsACommittedEdit) {
  for (const bool fetchAll : {false, true}) {
    SCOPED_TRACE(fetchAll ? "receiver fully fetched" : "receiver partly fetched");
    const int early = fetchAll ? 6 : 5, late = fetchAll ? 251 : 250;
    TIB_Transaction* other = new TIB_Transaction(session);
    other->SysAddConnection(connection);
    TIB_BDataset* receiver = Receiver(fetchAll);
    ASSERT_EQ(receiver->UpdateModeEdit(), umAllWhereKey);
    ASSERT_EQ(transaction->Isolation(), tiCommitted);
    ASSERT_EQ(other->Isolation(), tiCommitted);
    GoTo(receiver, early);
    EXPECT_EQ(receiver->FieldByName("V")->AsInteger(), early);
    if (!fetchAll) {
      ASSERT_LT(receiver->BufferRowCount(), late);
    }
    TIB_BDataset* writer = Writer(false);
    writer->SetTransaction(other);
    writer->Open();
    for (const int id : {early, late}) {
      GoTo(writer, id);
      writer->FieldByName("V")->SetAsInteger(5000 + id);
      writer->Post();
    }
    other->Commit();
    for (const int id : {early, late}) {
      GoTo(receiver, id);
      EXPECT_EQ(receiver->FieldByName("V")->AsInteger(), Scalar("SELECT V FROM R WHERE ID = " + std::to_string(id)));
      receiver->FieldByName("W")->SetAsInteger(77);
      receiver->Post();
    }
    transaction->Commit();
    for (const int id : {early, late}) {
      EXPECT_EQ(Scalar("SELECT V FROM R WHERE ID = " + std::to_string(id)), 5000 + id);
      EXPECT_EQ(Scalar("SELECT W FROM R WHERE ID = " + std::to_string(id)), 77);
    }
  }
}

}  // namespace
}  // namespace lumbro
