// Posts beside a dataset that hears of them through the transaction's DML cache: a writer posts 100
// edits of rows a receiver has not fetched (its select holds them, or does not), with no receiver, a
// receiver that fetched its first 100 rows, or one that fetched every row.
//
// The rows are a table of the run's database ("receiver_rows": an INTEGER primary key and two value
// columns, 100,000 rows), filled once; the datasets are opened outside the timing, and the round's
// transaction is rolled back outside it, so every round edits the same rows. The counter "held" tells
// how many rows the receiver holds at the end of a round.
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/benchSupport.h"
#include "bench/dbBench.h"
#include "bench/dbLumbroSetup.h"
#include "db/buffered/IB_BDataset.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "rtl/rtlComponent.h"

namespace lumbro::bench {
namespace {

constexpr unsigned kAllFlags =
    dcfAnnounceEdit | dcfAnnounceInsert | dcfAnnounceDelete | dcfReceiveEdit | dcfReceiveInsert | dcfReceiveDelete;
constexpr int64_t kPosts = 100;

enum class Receiver { None, PartlyHolding, PartlyNotHolding, FullyFetched };

// The table with exactly n rows.
void FillRows(TBenchDatabase& db, int64_t n) {
  static int64_t rows = -1;
  if (rows == n) return;
  if (rows < 0) {
    try {
      db.Execute("DROP TABLE receiver_rows");
    } catch (const std::exception&) {
      // Not there yet.
    }
    db.Execute("CREATE TABLE receiver_rows (ID INTEGER NOT NULL PRIMARY KEY, GRP INTEGER, NAME VARCHAR(20))");
  }
  db.RefillRows("receiver_rows", n);
  rows = n;
}

template <Receiver R>
void BM_ReceiverPosts(benchmark::State& state) {
  Guarded(state, [&] {
    const int64_t n = state.range(0);
    TBenchDatabase& bdb = TBenchDatabase::Get();
    FillRows(bdb, n);
    TLumbroSetup db;
    int64_t posts = 0, held = 0;
    for (auto _ : state) {
      state.PauseTiming();
      db.tr->StartTransaction();
      std::unique_ptr<TIB_BDataset, TComponentDeleter> receiver;
      if (R != Receiver::None) {
        // Holding: every row; not holding: the lower half, while the writer edits rows of the upper one.
        receiver.reset(db.New<TIB_BDataset>(
            std::string("SELECT ID, GRP, NAME FROM receiver_rows ") +
            (R == Receiver::PartlyNotHolding ? "WHERE ID < " + std::to_string(n / 2) + " " : "") + "ORDER BY ID"));
        receiver->KeyLinks().SetText("ID");
        receiver->SetRequestLive(true);
        receiver->SetDMLCacheFlags(kAllFlags);
        receiver->Open();
        if (R == Receiver::FullyFetched) {
          receiver->Last();
        } else {
          for (int i = 1; i < 100 && !receiver->Eof(); ++i) receiver->Next();
        }
      }
      auto* writer = db.New<TIB_BDataset>("SELECT ID, GRP, NAME FROM receiver_rows WHERE ID >= " +
                                          std::to_string(n / 2) + " ORDER BY ID");
      std::unique_ptr<TIB_BDataset, TComponentDeleter> ownedWriter(writer);
      writer->KeyLinks().SetText("ID");
      writer->SetRequestLive(true);
      writer->SetDMLCacheFlags(kAllFlags);
      writer->Open();
      TIB_Column* name = writer->FieldByName("NAME");
      state.ResumeTiming();
      {
        TCountedScope counted;
        for (int64_t i = 0; i < kPosts; ++i, writer->Next()) {
          writer->Edit();
          name->SetAsString("posted " + std::to_string(i));
          writer->Post();
        }
      }
      state.PauseTiming();
      held = receiver ? receiver->BufferRowCount() : 0;
      if (R == Receiver::PartlyHolding || R == Receiver::PartlyNotHolding) {
        if (held > 100 + kPosts) throw std::runtime_error("The receiver holds more rows than it fetched and heard of");
      }
      ownedWriter.reset();
      receiver.reset();
      db.tr->Rollback();
      posts += kPosts;
      state.ResumeTiming();
    }
    state.counters["held"] = static_cast<double>(held);
    state.SetItemsProcessed(posts);
  });
}

}  // namespace

LUMBRO_BENCHMARKS(RegisterReceiverPosts) {
  const int64_t rows = Smoke() ? 1000 : 100000;
  Register("ReceiverPosts/none", BM_ReceiverPosts<Receiver::None>, {rows});
  Register("ReceiverPosts/partlyHolding", BM_ReceiverPosts<Receiver::PartlyHolding>, {rows});
  Register("ReceiverPosts/partlyNotHolding", BM_ReceiverPosts<Receiver::PartlyNotHolding>, {rows});
  Register("ReceiverPosts/fullyFetched", BM_ReceiverPosts<Receiver::FullyFetched>, {rows});
}

}  // namespace lumbro::bench
