// Row writes of a live buffered dataset, one transaction each round: inserts, edits and deletes of
// every row posted one by one, and one apply of as many cached edits; on the server over TCP and on
// the embedded engine ("Local").
//
// The rows are a table of the run's database ("row_writes": an INTEGER primary key and two value
// columns), set to the round's starting rows outside the timing; the dataset is opened and its rows
// fetched outside the timing too, so that a round times the writes and their commit.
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

enum class Work { Insert, Edit, Delete, Apply };

// The table with n rows (none for the inserts), its old record versions collected.
void ResetRows(TBenchDatabase& db, int64_t n) {
  static bool made[2] = {false, false};
  bool& m = made[db.Local() ? 1 : 0];
  if (!m) {
    try {
      db.Execute("DROP TABLE row_writes");
    } catch (const std::exception&) {
      // Not there yet.
    }
    db.Execute("CREATE TABLE row_writes (ID INTEGER NOT NULL PRIMARY KEY, GRP INTEGER, NAME VARCHAR(20))");
    m = true;
  }
  db.RefillRows("row_writes", n);
}

template <Work W, bool Local>
void BM_RowWrite(benchmark::State& state) {
  Guarded(state, [&] {
    const int64_t n = state.range(0);
    TBenchDatabase& bdb = TBenchDatabase::Get(Local);
    TLumbroSetup db(Local);
    int64_t rows = 0;
    for (auto _ : state) {
      state.PauseTiming();
      ResetRows(bdb, W == Work::Insert ? 0 : n);
      auto* ds = db.New<TIB_BDataset>("SELECT ID, GRP, NAME FROM row_writes ORDER BY ID");
      std::unique_ptr<TIB_BDataset, TComponentDeleter> owned(ds);
      ds->KeyLinks().SetText("ID");
      ds->SetRequestLive(true);
      if (W == Work::Apply) ds->SetCachedUpdates(true);
      db.tr->StartTransaction();
      ds->Open();
      ds->Last();
      ds->First();
      TIB_Column* name = ds->FieldByName("NAME");
      if (W == Work::Apply) {
        // The cached edits are made before the timing: the apply sends them.
        for (int64_t i = 0; i < n; ++i, ds->Next()) {
          ds->Edit();
          name->SetAsString("applied " + std::to_string(i));
          ds->Post();
        }
      }
      state.ResumeTiming();
      switch (W) {
        case Work::Insert:
          for (int64_t i = 0; i < n; ++i) {
            ds->Insert();
            ds->FieldByName("ID")->SetAsInt64(i);
            ds->FieldByName("GRP")->SetAsInt64(i % 13);
            name->SetAsString("new " + std::to_string(i));
            ds->Post();
          }
          break;
        case Work::Edit:
          for (int64_t i = 0; i < n; ++i, ds->Next()) {
            ds->Edit();
            name->SetAsString("edited " + std::to_string(i));
            ds->Post();
          }
          break;
        case Work::Delete:
          for (int64_t i = 0; i < n; ++i) ds->Delete();
          break;
        case Work::Apply:
          ds->ApplyUpdates();
          break;
      }
      db.tr->Commit();
      state.PauseTiming();
      const int64_t left = bdb.QueryInt("SELECT COUNT(*) FROM row_writes");
      const int64_t changed =
          bdb.QueryInt(std::string("SELECT COUNT(*) FROM row_writes WHERE NAME STARTING WITH '") +
                       (W == Work::Insert ? "new " : W == Work::Edit ? "edited " : "applied ") + "'");
      if (left != (W == Work::Delete ? 0 : n) || changed != (W == Work::Delete ? 0 : n))
        throw std::runtime_error("The round did not write every row");
      rows += n;
      owned.reset();
      state.ResumeTiming();
    }
    state.SetItemsProcessed(rows);
  });
}

}  // namespace

LUMBRO_BENCHMARKS(RegisterRowWrite) {
  const int64_t rows = Smoke() ? 50 : 2000;
  Register("RowWrite/insert", BM_RowWrite<Work::Insert, false>, {rows});
  Register("RowWrite/edit", BM_RowWrite<Work::Edit, false>, {rows});
  Register("RowWrite/delete", BM_RowWrite<Work::Delete, false>, {rows});
  Register("RowWrite/apply", BM_RowWrite<Work::Apply, false>, {rows});
  Register("RowWriteLocal/insert", BM_RowWrite<Work::Insert, true>, {rows});
  Register("RowWriteLocal/edit", BM_RowWrite<Work::Edit, true>, {rows});
  Register("RowWriteLocal/delete", BM_RowWrite<Work::Delete, true>, {rows});
  Register("RowWriteLocal/apply", BM_RowWrite<Work::Apply, true>, {rows});
}

}  // namespace lumbro::bench
