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

}  // namespace
}  // namespace lumbro
