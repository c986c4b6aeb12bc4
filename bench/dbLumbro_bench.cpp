// Lumbro's own layer as the contender: TIB_Connection, TIB_Transaction,
// TIB_DSQL for the inserts and TIB_Cursor for the fetch.
#include <string>

#include "bench/benchSupport.h"
#include "bench/dbBench.h"
#include "bench/dbLumbroSetup.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "db/statement/IB_Cursor.h"
#include "db/statement/IB_Statement.h"

namespace lumbro::bench {
namespace {

// One prepared insert runs n times per iteration inside a single transaction. The parameter
// lookups by name happen once, before the timing loop, and every iteration commits before the
// table is reset.
void BM_Insert_Lumbro(benchmark::State& state) {
  Guarded(state, [&] {
    TLumbroSetup db;
    const TInsertInputs in(state.range(0));
    TIB_DSQL* s = db.New<TIB_DSQL>(InsertSQL(true));
    s->Prepare();
    TIB_Column* job = s->ParamByName("m_job");
    // The three per-row parameters are kept as positions in Params(), so the row loop reaches them
    // through Columns(i) instead of a lookup by name for each row.
    const int channel = s->Params().IndexOfColumn(s->ParamByName("m_channel_nr"));
    const int time = s->Params().IndexOfColumn(s->ParamByName("m_time"));
    const int value = s->Params().IndexOfColumn(s->ParamByName("m_value"));
    for (auto _ : state) {
      db.tr->StartTransaction();
      // The job is set once per transaction, so all n rows of an iteration carry the same
      // NextJob() value.
      job->SetAsString(NextJob());
      for (size_t i = 0; i < in.channel.size(); ++i) {
        s->Params().Columns(channel)->SetAsInteger(in.channel[i]);
        s->Params().Columns(time)->SetAsDateTime(in.time[i]);
        s->Params().Columns(value)->SetAsDouble(in.value[i]);
        s->Execute();
      }
      db.tr->Commit();
      // The reset lies outside the timing, so each timed iteration covers just the n inserts and
      // the commit.
      state.PauseTiming();
      TBenchDatabase::Get().ResetInsertTable();
      state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
  });
}

template <bool Local>
void BM_Fetch_Lumbro(benchmark::State& state) {
  Guarded(state, [&] {
    TLumbroSetup db(Local);
    TIB_Cursor* c = db.New<TIB_Cursor>(FetchSQL());
    // The transaction starts once and is committed after the last iteration. Every pass reads
    // within that same transaction and only reopens the cursor.
    db.tr->StartTransaction();
    c->Prepare();
    int64_t rows = 0;
    for (auto _ : state) {
      const TCountedScope counted;
      // As the exporter reads: First opens the cursor (one execution of
      // the select) and fetches the first row.
      c->First();
      TIB_Row& f = c->Fields();
      while (!c->Eof()) {
        const int32_t id = f.Columns(0)->AsInteger();
        const std::string job = f.Columns(1)->AsString();
        const int32_t channel = f.Columns(2)->AsInteger();
        const double time = f.Columns(3)->AsDateTime();
        const double value = f.Columns(4)->AsDouble();
        const int32_t flag = f.Columns(5)->AsInteger();
        // DoNotOptimize keeps the compiler from dropping conversions whose results are otherwise
        // unused.
        benchmark::DoNotOptimize(id + channel + flag);
        benchmark::DoNotOptimize(time + value);
        benchmark::DoNotOptimize(job.data());
        ++rows;
        c->Next();
      }
      // Closing after each pass is what lets the next First open the cursor and run the select
      // again.
      c->Close();
    }
    db.tr->Commit();
    // rows sums over all iterations, so the reported rate is rows read across the whole run.
    state.SetItemsProcessed(rows);
  });
}

// The converter's road: the statement prepared anew for each value, its
// handle taken from the connection's cache.
void BM_Import_Lumbro(benchmark::State& state) {
  Guarded(state, [&] {
    TLumbroSetup db;
    db.con->SetCacheStatementHandles(true);
    const TInsertInputs in(state.range(0));
    TIB_DSQL* s = db.New<TIB_DSQL>(InsertSQL(true));
    for (auto _ : state) {
      const std::string job = NextJob();
      db.tr->StartTransaction();
      for (size_t i = 0; i < in.channel.size(); ++i) {
        // Unprepare at the top of each value forces a fresh preparation for every row. The
        // parameters are then looked up by name again, since no column pointer is carried across
        // an Unprepare.
        s->Unprepare();
        s->ParamByName("m_job")->SetAsString(job);
        s->ParamByName("m_channel_nr")->SetAsInteger(in.channel[i]);
        s->ParamByName("m_time")->SetAsDateTime(in.time[i]);
        s->ParamByName("m_value")->SetAsDouble(in.value[i]);
        s->Execute();
      }
      db.tr->Commit();
      state.PauseTiming();
      TBenchDatabase::Get().ResetInsertTable();
      state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
  });
}

}  // namespace

// Smoke runs shrink the insert and import counts, while both fetch variants read FetchRows() rows
// per pass.
LUMBRO_BENCHMARKS(RegisterLumbro) {
  Register("Insert/lumbro", BM_Insert_Lumbro, {Smoke() ? 100 : 20000});
  Register("Fetch/lumbro", BM_Fetch_Lumbro<false>, {FetchRows()});
  Register("FetchLocal/lumbro", BM_Fetch_Lumbro<true>, {FetchRows()});
  Register("Import/lumbro", BM_Import_Lumbro, {Smoke() ? 100 : 1500});
}

}  // namespace lumbro::bench
