// The memo's cost per line as the cycle's workers log: the main window
// shown (offscreen unless QT_QPA_PLATFORM names another platform), lines
// added through the shared log as a worker's addToLogg adds them (the line,
// then pending window messages), the daily log written, the memo read at
// the end as the memo copy reads it.
#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/fmMain.h"
#include "bench/benchSupport.h"
#include "platform/plPaths.h"

#include <QTimer>

namespace lumbro::bench {
namespace {

namespace fs = std::filesystem;

// A window without workers: the lines come from the benchmark.
class TNoModule final : public TCycleDataModule {
 public:
  void Connect() override {}
  void Disconnect() override {}
};

class TNoWorkers final : public TCycleFactory {
 public:
  std::unique_ptr<TCycleDataModule> CreateDataModule(TSettings&, TLogList&) override {
    return std::make_unique<TNoModule>();
  }
  std::unique_ptr<TCycleMailBox> CreateMailBox(TSettings&) override { throw std::logic_error("no mailbox"); }
  std::unique_ptr<TCycleDecoder> CreateDecoder(TSettings&) override { throw std::logic_error("no decoder"); }
  std::unique_ptr<TCycleExporter> CreateExporter(TSettings&) override { throw std::logic_error("no exporter"); }
};

// The lines of one mail as the import logs them.
const std::vector<std::string>& MailLines() {
  static const std::vector<std::string> lines = {
      "***** MAIL No.: 17 *****", "GSM2Data.SaveGSM2DataToDB: decoding Job: 1007",
      "From:GSM-2 unit <gsm2-unit@localhost>", "Subject: GSM data job 1007", "Battery voltage: 3.6 V",
      "Signal quality: -71 dBm", "Inserted values:  612", "Duplicate values: 0"};
  return lines;
}

void BM_Memo(benchmark::State& state) {
  NeedQtApplication();
  // The window's settings and daily log in a folder of the run's own.
  std::string tmpl = (fs::temp_directory_path() / "lumbro-bench-memo-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    state.SkipWithError("Cannot make a temporary folder");
    return;
  }
  OverrideExecutablePath(tmpl + "/lumbro");
  {
    TfrmMain form(std::make_unique<TNoWorkers>());
    form.tmrMain()->stop();  // no cycle of its own
    form.show();
    const std::vector<std::string>& lines = MailLines();
    const auto n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
      {
        const TCountedScope counted;
        for (size_t i = 0; i < n; ++i) AddToLog(&form.LogLines(), lines[i % lines.size()]);
        benchmark::DoNotOptimize(form.LogLines().Lines());
      }
      state.PauseTiming();
      form.LogLines().Clear();
      QCoreApplication::processEvents();
      state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
  }
  OverrideExecutablePath("");
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}

}  // namespace

LUMBRO_BENCHMARKS(RegisterMemo) {
  // 800 lines: what the cycle of 100 mails logs.
  Register("Memo/lumbro", BM_Memo, {Smoke() ? 10 : 800});
}

}  // namespace lumbro::bench
