// Value assignments into the columns of a live buffered dataset on a UTF8 connection: an integer and a
// text column written again and again while one row is in edit, and cached edits started by a write in
// browse and posted, row after row; on the server over TCP and on the embedded engine ("Local").
//
// The rows are a table of the run's database ("field_writes": an INTEGER primary key, an INTEGER and
// a UTF8 VARCHAR column), filled once per size; the dataset is opened and its rows fetched outside the
// timing, and the edit or the cached changes are cancelled outside it too, so nothing is written.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

enum class Work { Integer, Text, CachedEditPosts };

// The table with n rows.
void FillRows(TBenchDatabase& db, int64_t n) {
  static int64_t rows[2] = {-1, -1};
  int64_t& have = rows[db.Local() ? 1 : 0];
  if (have == n) return;
  if (have < 0) {
    try {
      db.Execute("DROP TABLE field_writes");
    } catch (const std::exception&) {
      // Not there yet.
    }
    db.Execute("CREATE TABLE field_writes (ID INTEGER NOT NULL PRIMARY KEY, GRP INTEGER, "
               "NAME VARCHAR(24) CHARACTER SET UTF8)");
  }
  db.RefillRows("field_writes", n);
  have = n;
}

// Integer, Text: n assignments into one row in edit. CachedEditPosts: n rows each written in browse
// (the write starts the edit) and posted into the cache.
template <Work W, bool Local>
void BM_FieldWrite(benchmark::State& state) {
  Guarded(state, [&] {
    const int64_t n = state.range(0);
    TBenchDatabase& bdb = TBenchDatabase::Get(Local);
    FillRows(bdb, W == Work::CachedEditPosts ? n : 1);
    TLumbroSetup db(Local);
    db.con->Disconnect();
    db.con->SetCharSet("UTF8");
    db.con->Connect();
    // Texts made before the timing: the work times the assignments, not the making of their values.
    std::vector<std::string> texts;
    for (int64_t i = 0; i < 64; ++i) texts.push_back("Wert \xC3\xA9\xC3\x9F\xE2\x82\xAC " + std::to_string(i));
    int64_t writes = 0;
    for (auto _ : state) {
      state.PauseTiming();
      auto* ds = db.New<TIB_BDataset>("SELECT ID, GRP, NAME FROM field_writes ORDER BY ID");
      std::unique_ptr<TIB_BDataset, TComponentDeleter> owned(ds);
      ds->KeyLinks().SetText("ID");
      ds->SetRequestLive(true);
      if (W == Work::CachedEditPosts) ds->SetCachedUpdates(true);
      db.tr->StartTransaction();
      ds->Open();
      ds->Last();
      ds->First();
      TIB_Column* grp = ds->FieldByName("GRP");
      TIB_Column* name = ds->FieldByName("NAME");
      if (W != Work::CachedEditPosts) ds->Edit();
      state.ResumeTiming();
      {
        TCountedScope counted;
        switch (W) {
          case Work::Integer:
            for (int64_t i = 0; i < n; ++i) grp->SetAsInteger(static_cast<int32_t>(i));
            break;
          case Work::Text:
            for (int64_t i = 0; i < n; ++i) name->SetAsString(texts[static_cast<size_t>(i % 64)]);
            break;
          case Work::CachedEditPosts:
            for (int64_t i = 0; i < n; ++i, ds->Next()) {
              name->SetAsString(texts[static_cast<size_t>(i % 64)]);
              grp->SetAsInteger(static_cast<int32_t>(i));
              ds->Post();
            }
            break;
        }
      }
      state.PauseTiming();
      if (W == Work::CachedEditPosts) {
        if (ds->CachedEditCount() != n) throw std::runtime_error("Not every row's edit was cached");
        ds->CancelUpdates();
      } else {
        if (grp->AsInteger() != static_cast<int32_t>(n - 1) && W == Work::Integer)
          throw std::runtime_error("The last assignment is not shown");
        ds->Cancel();
      }
      db.tr->Rollback();
      writes += n;
      owned.reset();
      state.ResumeTiming();
    }
    state.SetItemsProcessed(writes);
  });
}

}  // namespace

LUMBRO_BENCHMARKS(RegisterFieldWrite) {
  const int64_t writes = Smoke() ? 50 : 100000;
  const int64_t rows = Smoke() ? 50 : 2000;
  Register("FieldWrite/integer", BM_FieldWrite<Work::Integer, false>, {writes});
  Register("FieldWrite/text", BM_FieldWrite<Work::Text, false>, {writes});
  Register("FieldWrite/cachedEditPosts", BM_FieldWrite<Work::CachedEditPosts, false>, {rows});
  Register("FieldWriteLocal/integer", BM_FieldWrite<Work::Integer, true>, {writes});
  Register("FieldWriteLocal/text", BM_FieldWrite<Work::Text, true>, {writes});
  Register("FieldWriteLocal/cachedEditPosts", BM_FieldWrite<Work::CachedEditPosts, true>, {rows});
}

}  // namespace lumbro::bench
