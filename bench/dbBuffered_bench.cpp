// The buffered dataset on the server: opening a large result, walking it to
// its end and back, and going to its last row, beside the forward-only
// cursor reading the same rows once.
//
// The rows are a table of the run's database ("buffered_rows": an INTEGER
// primary key and two value columns), filled once per size outside the
// timing.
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
#include "db/statement/IB_Cursor.h"

namespace lumbro::bench {
namespace {

constexpr const char* kSQL = "SELECT ID, GRP, NAME FROM buffered_rows ORDER BY ID";

// The table with exactly n rows.
void FillRows(int64_t n) {
  static int64_t rows = -1;
  if (rows == n) return;
  TBenchDatabase& db = TBenchDatabase::Get();
  if (rows < 0) {
    try {
      db.Execute("DROP TABLE buffered_rows");
    } catch (const std::exception&) {
      // Not there yet.
    }
    db.Execute("CREATE TABLE buffered_rows (ID INTEGER NOT NULL PRIMARY KEY, GRP INTEGER, NAME VARCHAR(20))");
  }
  db.RefillRows("buffered_rows", n);
  rows = n;
}

// Open, every row forward to Eof, every row back to Bof.
void BM_Buffered_WalkBothWays(benchmark::State& state) {
  Guarded(state, [&] {
    FillRows(state.range(0));
    TLumbroSetup db;
    int64_t rows = 0;
    for (auto _ : state) {
      auto* ds = db.New<TIB_BDataset>(kSQL);
      ds->KeyLinks().SetText("ID");
      ds->Open();
      TIB_Column* id = ds->Fields().ByName("ID");
      while (!ds->Eof()) {
        benchmark::DoNotOptimize(id->AsInt64());
        ++rows;
        ds->Next();
      }
      ds->Prior();
      while (!ds->Bof()) {
        benchmark::DoNotOptimize(id->AsInt64());
        ++rows;
        ds->Prior();
      }
      TComponent::Free(ds);
    }
    if (rows != state.iterations() * state.range(0) * 2) throw std::runtime_error("The walk missed rows");
    state.SetItemsProcessed(rows);
  });
}

// Open and go to the last row (every row fetched into the buffer).
void BM_Buffered_Last(benchmark::State& state) {
  Guarded(state, [&] {
    FillRows(state.range(0));
    TLumbroSetup db;
    for (auto _ : state) {
      auto* ds = db.New<TIB_BDataset>(kSQL);
      ds->KeyLinks().SetText("ID");
      ds->Open();
      ds->Last();
      if (ds->RowNum() != state.range(0)) throw std::runtime_error("Last is not the last row");
      TComponent::Free(ds);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
  });
}

// The forward-only cursor over the same rows, each row once.
void BM_Buffered_CursorRead(benchmark::State& state) {
  Guarded(state, [&] {
    FillRows(state.range(0));
    TLumbroSetup db;
    int64_t rows = 0;
    for (auto _ : state) {
      auto* cur = db.New<TIB_Cursor>(kSQL);
      cur->First();
      TIB_Column* id = cur->Fields().ByName("ID");
      while (!cur->Eof()) {
        benchmark::DoNotOptimize(id->AsInt64());
        ++rows;
        cur->Next();
      }
      TComponent::Free(cur);
    }
    if (rows != state.iterations() * state.range(0)) throw std::runtime_error("The read missed rows");
    state.SetItemsProcessed(rows);
  });
}

}  // namespace

LUMBRO_BENCHMARKS(RegisterBuffered) {
  // Size by size, so that the table is filled once for each.
  const int64_t walk = Smoke() || Counting() ? 1000 : 100000;
  const int64_t last = Smoke() || Counting() ? 1000 : 1000000;
  Register("Buffered/cursor", BM_Buffered_CursorRead, {walk});
  Register("Buffered/walk", BM_Buffered_WalkBothWays, {walk});
  if (last != walk) Register("Buffered/cursor", BM_Buffered_CursorRead, {last});
  Register("Buffered/last", BM_Buffered_Last, {last});
}

}  // namespace lumbro::bench
