// SOCI with its Firebird backend as the contender: one prepared statement
// with bound variables for the inserts, a statement fetching into
// variables for the fetch.
#include <soci/firebird/soci-firebird.h>
#include <soci/soci.h>

#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "bench/benchSupport.h"
#include "bench/dbBench.h"

namespace lumbro::bench {
namespace {

// Builds the connect string from the benchmark database's target, user and password; with local
// set it takes the database that TBenchDatabase::Get(true) returns.
std::string ConnectString(bool local = false) {
  auto& db = TBenchDatabase::Get(local);
  return "service=" + db.Target() + " user=" + db.User() + " password=" + db.Password();
}

// Takes t as days since 1899-12-30 with the time of day as the fraction, and returns it as a UTC
// std::tm; for example, 25569.5 gives 0 + round(0.5 × 86400) = 43200 s, which is 1970-01-01
// 12:00:00.
std::tm ToTm(double t) {
  const double days = std::floor(t);
  // 1899-12-30 is 25569 days before 1970-01-01.
  const auto secs = static_cast<time_t>((days - 25569.0) * 86400.0 + std::round((t - days) * 86400.0));
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  return tm;
}

void BM_Insert_Soci(benchmark::State& state) {
  Guarded(state, [&] {
    soci::session sql(soci::firebird, ConnectString());
    const TInsertInputs in(state.range(0));
    std::vector<std::tm> times;
    // Converting the times here keeps the conversion out of the timing.
    for (double t : in.time) times.push_back(ToTm(t));
    std::string job;
    int channel = 0;
    std::tm time{};
    double value = 0;
    for (auto _ : state) {
      soci::transaction tr(sql);
      job = NextJob();
      // The statement is prepared once per round, and the use() bindings refer to the variables
      // above, so the loop only changes those variables between executions.
      soci::statement st = (sql.prepare << InsertSQL(true), soci::use(job), soci::use(channel), soci::use(time),
                            soci::use(value));
      for (size_t i = 0; i < in.channel.size(); ++i) {
        channel = in.channel[i];
        time = times[i];
        value = in.value[i];
        st.execute(true);
      }
      tr.commit();
      state.PauseTiming();
      // Emptying the insert table outside the timing makes every round insert into the same
      // starting table.
      TBenchDatabase::Get().ResetInsertTable();
      state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
  });
}

template <bool Local>
void BM_Fetch_Soci(benchmark::State& state) {
  Guarded(state, [&] {
    soci::session sql(soci::firebird, ConnectString(Local));
    int id = 0, channel = 0, flag = 0;
    std::string job;
    std::tm time{};
    double value = 0;
    int64_t rows = 0;
    // A single transaction and a single prepared statement serve every round, and the transaction
    // is committed only after the last round.
    soci::transaction tr(sql);
    soci::statement st = (sql.prepare << FetchSQL(), soci::into(id), soci::into(job), soci::into(channel),
                          soci::into(time), soci::into(value), soci::into(flag));
    for (auto _ : state) {
      const TCountedScope counted;
      st.execute();
      // Each fetch overwrites the into() variables, so DoNotOptimize keeps each row's reads, and
      // rows counts the rows of all rounds.
      while (st.fetch()) {
        benchmark::DoNotOptimize(id + channel + flag);
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(time.tm_min);
        benchmark::DoNotOptimize(job.data());
        ++rows;
      }
    }
    tr.commit();
    state.SetItemsProcessed(rows);
  });
}

}  // namespace

LUMBRO_BENCHMARKS(RegisterSoci) {
  Register("Insert/soci", BM_Insert_Soci, {Smoke() ? 100 : 20000});
  Register("Fetch/soci", BM_Fetch_Soci<false>, {FetchRows()});
  Register("FetchLocal/soci", BM_Fetch_Soci<true>, {FetchRows()});
}

}  // namespace lumbro::bench
