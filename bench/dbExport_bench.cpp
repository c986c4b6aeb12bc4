// The converter's TOA5 export as the cycle runs it (the exporter of the
// default cycle factory over the data module's connection), beside a plain
// read of the same rows through the layer's cursor: what the export costs
// on top of reading its values, and how it grows with their number.
//
// ExportJobs/lumbro/<jobs> is a cycle's export of many small jobs: 200 open
// values each (four channels every ten minutes), every job's file there
// already, so each export appends; what a job's file steps cost beside its
// read and its marks. The files are cut back to their headers after each
// run, outside the timing.
//
// The run has a database of its own, "Lumbro.fdb" in a folder of the
// server's, with table measures as the converter's database defines it,
// filled with the open values of one job outside the timing; the TOA5 file
// goes to a temporary folder, removed after each export together with the
// marks of the update.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/decoder/klLogList.h"
#include "app/dmSystem.h"
#include "app/klCycle.h"
#include "app/klSettings.h"
#include "app/klTOA5.h"
#include "bench/benchSupport.h"
#include "bench/dbBench.h"
#include "db/connection/IB_Connection.h"

namespace lumbro::bench {
namespace {

namespace fs = std::filesystem;

constexpr const char* kJob = "1001";

// The values of the export and of the read: LUMBRO_BENCH_EXPORT_VALUES
// when set, else 100,000 and 1,000,000.
std::vector<int64_t> ExportSizes() {
  if (Smoke()) return {1000};
  if (const char* values = std::getenv("LUMBRO_BENCH_EXPORT_VALUES"); values && *values) return {std::atoll(values)};
  return {100000, 1000000};
}

// The run's database (with the open-values index), job settings and TOA5
// folder.
class TExportSetup {
 public:
  static TExportSetup& Get() {
    static TExportSetup setup;
    return setup;
  }

  const std::string& IniFile() const { return converter_.IniFile(); }
  TBenchDatabase& Db() { return converter_.Db(); }

  // Table measures with exactly n open values of the job: four channels
  // every ten minutes, values with three decimals of either sign.
  void Fill(int64_t n) {
    if (rows_ == n) return;
    Db().Execute("DELETE FROM measures");
    Db().Collect("measures");
    Db().Execute("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " + std::to_string(n) +
                 ") DO BEGIN INSERT INTO measures (m_job, m_channel_nr, m_time, m_value) VALUES ('" + kJob +
                 "', MOD(:i, 4), DATEADD(MINUTE, (:i / 4) * 10, TIMESTAMP '2026-01-01 00:00:00'), "
                 "(MOD(:i * 7919, 200001) - 100000) / 1000.0); i = i + 1; END END");
    rows_ = n;
  }

  // Table measures with values open for the jobs 2001 on: valuesPerJob
  // each, as Fill makes them.
  void FillJobs(int jobs, int valuesPerJob) {
    Db().Execute("DELETE FROM measures");
    Db().Collect("measures");
    Db().Execute("EXECUTE BLOCK AS DECLARE j INTEGER = 0; DECLARE i INTEGER; BEGIN WHILE (j < " +
                 std::to_string(jobs) + ") DO BEGIN i = 0; WHILE (i < " + std::to_string(valuesPerJob) +
                 ") DO BEGIN INSERT INTO measures (m_job, m_channel_nr, m_time, m_value) VALUES (2001 + :j, "
                 "MOD(:i, 4), DATEADD(MINUTE, (:i / 4) * 10, TIMESTAMP '2026-01-01 00:00:00'), "
                 "(MOD(:i * 7919, 200001) - 100000) / 1000.0); i = i + 1; END j = j + 1; END END");
    rows_ = -1;  // not Fill's
  }

  // After an export: its file written (when one is expected) and every
  // value marked; then the file removed and the values open again, the
  // old record versions collected.
  void CheckAndReset(bool file) {
    const std::string toa5File = converter_.Toa5File(kJob);
    if (file && !fs::exists(toa5File)) throw std::runtime_error("The export wrote no file " + toa5File);
    const int64_t open = Db().QueryInt("SELECT COUNT(*) FROM measures WHERE exp2toa5 = 0");
    if (open != 0) throw std::runtime_error(std::to_string(open) + " values were left open by the export");
    fs::remove(toa5File);
    Db().Execute("UPDATE measures SET exp2toa5 = 0");
    Db().Collect("measures");
  }

 private:
  TExportSetup() : converter_(false, true) {}

  TConverterSetup converter_;
  int64_t rows_ = -1;
};

void BM_Export_Lumbro(benchmark::State& state) {
  Guarded(state, [&] {
    TExportSetup& setup = TExportSetup::Get();
    setup.Fill(state.range(0));
    TCycleParts cycle(setup.IniFile());
    for (auto _ : state) {
      {
        const TCountedScope counted;
        std::unique_ptr<TCycleExporter> exporter = cycle.factory->CreateExporter(cycle.settings);
        if (exporter->OpenJobCount() > 0) exporter->exportMeasuringValues();
      }
      state.PauseTiming();
      // Detached, the module's transaction ends, so that the server can
      // collect the old record versions now and not in the next export.
      cycle.module->Disconnect();
      setup.CheckAndReset(true);
      cycle.log.Clear();
      cycle.Connect();
      state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
  });
}

// The settings of jobs 2001 on, their files in a folder of their own: the
// run's database and channels as the setup's settings give them.
class TManyJobs {
 public:
  TManyJobs(const std::string& iniFile, int jobs) : jobs_(jobs) {
    std::string tmpl = (fs::temp_directory_path() / "lumbro-bench-jobs-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("Cannot make a temporary folder");
    folder_ = tmpl;
    const std::string setup = [&] {
      std::ifstream in(iniFile, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    std::ostringstream ini;
    ini << setup.substr(0, setup.find("[Jobs]")) << "[Jobs]\n";
    for (int j = 0; j < jobs; ++j) ini << 2001 + j << "=\n";
    for (int j = 0; j < jobs; ++j) {
      ini << "[" << 2001 + j << "]\nActive=Yes\nType=GSM2\nToa5FileName=" << File(j) << "\n";
    }
    ini << setup.substr(setup.find("[GSM2]"));
    std::ofstream(IniFile(), std::ios::binary) << ini.str();
    AgeSettingsFile(IniFile());
  }
  ~TManyJobs() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  TManyJobs(const TManyJobs&) = delete;
  TManyJobs& operator=(const TManyJobs&) = delete;

  std::string IniFile() const { return (folder_ / "lumbro.ini").string(); }
  std::string File(int j) const { return (folder_ / (std::to_string(2001 + j) + ".dat")).string(); }
  // Each file as long as its headers, or (size 0) the sizes kept.
  void CutBack() {
    if (sizes_.empty()) {
      for (int j = 0; j < jobs_; ++j) sizes_.push_back(HeaderSize(File(j)));
    }
    for (int j = 0; j < jobs_; ++j) fs::resize_file(File(j), sizes_[static_cast<size_t>(j)]);
  }

 private:
  // The length of the file's four header lines.
  static uintmax_t HeaderSize(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    uintmax_t size = 0;
    std::string line;
    for (int i = 0; i < 4 && std::getline(in, line); ++i) size += line.size() + 1;
    return size;
  }

  int jobs_;
  fs::path folder_;
  std::vector<uintmax_t> sizes_;
};

void BM_ExportJobs_Lumbro(benchmark::State& state) {
  Guarded(state, [&] {
    constexpr int ValuesPerJob = 200;
    const int jobs = static_cast<int>(state.range(0));
    TExportSetup& setup = TExportSetup::Get();
    setup.FillJobs(jobs, ValuesPerJob);
    TManyJobs many(setup.IniFile(), jobs);
    TCycleParts cycle(many.IniFile());
    const auto exportAll = [&] {
      std::unique_ptr<TCycleExporter> exporter = cycle.factory->CreateExporter(cycle.settings);
      if (exporter->OpenJobCount() != jobs) throw std::runtime_error("Not every job has open values");
      exporter->exportMeasuringValues();
    };
    // The files made once: each export of the run appends.
    exportAll();
    const auto reset = [&] {
      cycle.module->Disconnect();
      const int64_t open = setup.Db().QueryInt("SELECT COUNT(*) FROM measures WHERE exp2toa5 = 0");
      if (open != 0) throw std::runtime_error(std::to_string(open) + " values were left open by the export");
      setup.Db().Execute("UPDATE measures SET exp2toa5 = 0");
      setup.Db().Collect("measures");
      many.CutBack();
      cycle.log.Clear();
      cycle.Connect();
    };
    reset();
    for (auto _ : state) {
      exportAll();
      state.PauseTiming();
      reset();
      state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * jobs * ValuesPerJob);
  });
}

// The rows of the export's read as the exporter reads them (its data
// source's OpenRows: the rows query on a cursor of the module's connection,
// executed once, every column read as its type), nothing more.
void BM_Export_Read(benchmark::State& state) {
  Guarded(state, [&] {
    TExportSetup::Get().Fill(state.range(0));
    TCycleParts cycle(TExportSetup::Get().IniFile());
    TDBMeasuresSource source(dynamic_cast<TdaSystem&>(*cycle.module));
    int64_t rows = 0;
    for (auto _ : state) {
      const TCountedScope counted;
      source.OpenRows(kJob, [&](const TMeasureRow& row) {
        benchmark::DoNotOptimize(row.m_id + row.m_channel_nr);
        benchmark::DoNotOptimize(row.m_value + row.m_time);
        ++rows;
      });
    }
    if (rows != state.iterations() * state.range(0)) throw std::runtime_error("The read missed rows");
    state.SetItemsProcessed(rows);
  });
}

// The server's own update of the same rows, as one statement: with the
// read, the floor that marking every exported row sets.
void BM_Export_Update(benchmark::State& state) {
  Guarded(state, [&] {
    TExportSetup& setup = TExportSetup::Get();
    setup.Fill(state.range(0));
    for (auto _ : state) {
      setup.Db().Execute(std::string("UPDATE measures SET exp2toa5=1 WHERE exp2toa5=0 AND m_job='") + kJob + "'");
      state.PauseTiming();
      setup.CheckAndReset(false);
      state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
  });
}

}  // namespace

LUMBRO_BENCHMARKS(RegisterExport) {
  // Size by size, so that the table is filled once for each.
  for (const int64_t n : ExportSizes()) {
    Register("Export/read", BM_Export_Read, {n});
    Register("Export/update", BM_Export_Update, {n});
    Register("Export/lumbro", BM_Export_Lumbro, {n});
  }
  Register("ExportJobs/lumbro", BM_ExportJobs_Lumbro, {Smoke() ? 5 : 50});
}

}  // namespace lumbro::bench
