// The converter's cycle without its mailbox, through the default cycle
// factory's workers: the import of generated mails (their decoding and the
// storing of every value, one transaction per mail) on the server and on
// the embedded engine; and one cycle of 1,000 new values stored and
// exported on a table that holds a long history of exported values beside
// the same on an empty table, with and without the open-values index.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/klCycle.h"
#include "app/klGSM2Mail.h"
#include "bench/benchSupport.h"
#include "bench/dbBench.h"

namespace lumbro::bench {
namespace {

std::vector<T_GSM2Mail> Inbox(const std::vector<TCycleMail>& mails) {
  std::vector<T_GSM2Mail> inbox;
  for (const TCycleMail& m : mails) {
    T_GSM2Mail mail;
    mail.fFrom = m.from;
    mail.fSubject = m.subject;
    mail.fBody = m.body;
    inbox.push_back(std::move(mail));
  }
  return inbox;
}

// Stores the mails as the cycle does, one decoder for each.
void ImportMails(TCycleParts& cycle, std::vector<T_GSM2Mail>& inbox) {
  for (T_GSM2Mail& mail : inbox) {
    std::unique_ptr<TCycleDecoder> decoder = cycle.factory->CreateDecoder(cycle.settings);
    if (!decoder->SaveGSM2DataToDB(mail)) throw std::runtime_error("A mail was not stored: " + cycle.LastLine());
  }
}

template <bool Local>
void BM_ImportCycle_Lumbro(benchmark::State& state) {
  Guarded(state, [&] {
    TConverterSetup& setup = ImportCycleSetup(Local);
    const std::vector<TCycleMail>& mails = CycleMails(state.range(0));
    std::vector<T_GSM2Mail> inbox = Inbox(mails);
    TCycleParts cycle(setup.IniFile());
    for (auto _ : state) {
      {
        const TCountedScope counted;
        ImportMails(cycle, inbox);
      }
      state.PauseTiming();
      cycle.module->Disconnect();
      CheckAndEmptyImport(setup, mails);
      cycle.log.Clear();
      cycle.Connect();
      state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * CycleValueCount(mails));
  });
}

// ---------------------------------------------------------------- history

constexpr const char* kNewJob = "1001";
constexpr int kNewMails = 5;  // of 200 values each

// The rows of exported history: LUMBRO_BENCH_HISTORY_ROWS, else ten
// million (a smoke run: ten thousand).
int64_t HistoryRows() {
  if (Smoke()) return 10000;
  if (const char* rows = std::getenv("LUMBRO_BENCH_HISTORY_ROWS"); rows && *rows) return std::atoll(rows);
  return 10000000;
}

// 1,000 new values of the job, later than every value of the history.
std::vector<T_GSM2Mail> NewValueMails() {
  std::vector<T_GSM2Mail> inbox;
  uint32_t start = 800000000;
  for (int m = 0; m < kNewMails; ++m) {
    std::vector<TSampleValue> values;
    for (uint32_t k = 0; k < 50; ++k) {
      for (int channel = 0; channel < 4; ++channel) values.push_back({channel, start + k * 600, 1.5f * channel + k});
    }
    T_GSM2Mail mail;
    mail.fFrom = "GSM-2 unit <gsm2-unit@localhost>";
    mail.fSubject = std::string("GSM data job ") + kNewJob;
    mail.fBody = T_GSM2Encoder::DataBody(start, values, TSampleUnitInfo{});
    inbox.push_back(std::move(mail));
    start += 50 * 600;
  }
  return inbox;
}

// The database of a history of rows exported values of the jobs 1001 to
// 1010, before 2010; a long one is built once and kept for later runs.
TConverterSetup& HistorySetup(bool index, int64_t rows) {
  static std::unique_ptr<TConverterSetup> setups[2][2];
  std::unique_ptr<TConverterSetup>& setup = setups[index][rows > 0];
  if (setup) return *setup;
  const bool kept = rows >= 1000000;
  setup = std::make_unique<TConverterSetup>(
      false, index && rows == 0,
      kept ? "lumbro_bench_history_" + std::to_string(rows) + (index ? "_index" : "_noindex") : std::string());
  TBenchDatabase& db = setup->Db();
  if (rows > 0 && db.QueryInt("SELECT COUNT(*) FROM measures") != rows) {
    db.Execute("DELETE FROM measures");
    db.Collect("measures");
    // In parts of a million, each its own transaction.
    for (int64_t first = 0; first < rows; first += 1000000) {
      const int64_t last = std::min(rows, first + 1000000);
      db.Execute("EXECUTE BLOCK AS DECLARE i BIGINT = " + std::to_string(first) + "; BEGIN WHILE (i < " +
                 std::to_string(last) +
                 ") DO BEGIN INSERT INTO measures (m_job, m_channel_nr, m_time, m_value, exp2toa5) VALUES ("
                 "1001 + MOD(:i / 4, 10), MOD(:i, 4), DATEADD(MINUTE, (:i / 40) * 10, TIMESTAMP '2000-01-01 "
                 "00:00:00'), :i * 0.25, 1); i = i + 1; END END");
    }
    if (index) db.Execute("CREATE INDEX measures_open ON measures (exp2toa5, m_job)");
  }
  return *setup;
}

// One cycle: the mails of 1,000 new values stored, the connection
// closed, then the export of the open values (which attaches again).
template <bool Index>
void BM_History(benchmark::State& state) {
  Guarded(state, [&] {
    const int64_t rows = state.range(0);
    TConverterSetup& setup = HistorySetup(Index, rows);
    std::vector<T_GSM2Mail> inbox = NewValueMails();
    TCycleParts cycle(setup.IniFile());
    const std::string newRows = std::string("m_job = '") + kNewJob + "' AND m_time >= '2025-01-01'";
    for (auto _ : state) {
      {
        const TCountedScope counted;
        ImportMails(cycle, inbox);
        cycle.module->Disconnect();
        std::unique_ptr<TCycleExporter> exporter = cycle.factory->CreateExporter(cycle.settings);
        if (exporter->OpenJobCount() > 0) exporter->exportMeasuringValues();
      }
      state.PauseTiming();
      cycle.module->Disconnect();
      TBenchDatabase& db = setup.Db();
      if (db.QueryInt("SELECT COUNT(*) FROM measures WHERE exp2toa5 = 1 AND " + newRows) != kNewMails * 200) {
        throw std::runtime_error("The cycle did not store and export the new values: " + cycle.LastLine());
      }
      db.Execute("DELETE FROM measures WHERE " + newRows);
      db.QueryInt("SELECT COUNT(*) FROM measures WHERE " + newRows);
      std::filesystem::remove(setup.Toa5File(kNewJob));
      cycle.log.Clear();
      cycle.Connect();
      state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kNewMails * 200);
  });
}

}  // namespace

LUMBRO_BENCHMARKS(RegisterCycle) {
  Register("ImportCycle/lumbro", BM_ImportCycle_Lumbro<false>, {CycleMailCount()});
  Register("ImportCycleLocal/lumbro", BM_ImportCycle_Lumbro<true>, {CycleMailCount()});
  // Each size on its own, so that a smoke run has both.
  for (const int64_t rows : {int64_t{0}, HistoryRows()}) {
    Register("History/index", BM_History<true>, {rows});
    Register("History/noindex", BM_History<false>, {rows});
  }
}

}  // namespace lumbro::bench
