// Settings over an INI file of n jobs, each with a job type of 64 channels,
// beside a plain read of the same file.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/klJob.h"
#include "app/klSettings.h"
#include "bench/benchSupport.h"
#include "platform/plPaths.h"

namespace lumbro::bench {
namespace {

constexpr int ChannelsPerJob = 64;

// A folder with lumbro.ini of n jobs (a pretend executable beside it, so
// that the daily log would go there too). The file's time lies an hour
// back: a settings file as it is between two edits.
class TIniFolder {
 public:
  explicit TIniFolder(int jobs) {
    std::string templ = (std::filesystem::temp_directory_path() / "lumbro-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    OverrideExecutablePath((dir_ / "lumbro").string());
    std::ofstream f(IniPath(), std::ios::binary);
    f << "[DB]\r\nServer=fbhost\r\nPath=/data\r\n[Mail]\r\nPOP3 Server=pop\r\nUsername=u\r\nPassword=p\r\n"
         "DeleteImportedEMail=No\r\n[Jobs]\r\n";
    for (int j = 0; j < jobs; ++j) f << "Job" << j << "=\r\n";
    for (int j = 0; j < jobs; ++j) {
      f << "[Job" << j << "]\r\nActive=" << (j % 10 == 9 ? "No" : "Yes") << "\r\nType=Type" << j
        << "\r\nToa5FileName=/data/toa5/job" << j << ".dat\r\nZPKSiteName=Site " << j << "\r\n";
      f << "[Type" << j << "]\r\nChannels=" << ChannelsPerJob << "\r\n";
      for (int c = 0; c < ChannelsPerJob; ++c) f << "CH" << c << "=Channel " << c << "|mbar\r\n";
    }
    f.close();
    const timespec hourAgo{::time(nullptr) - 3600, 0};
    const timespec times[2] = {hourAgo, hourAgo};
    ::utimensat(AT_FDCWD, IniPath().c_str(), times, 0);
  }
  ~TIniFolder() {
    OverrideExecutablePath("");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string IniPath() const { return (dir_ / "lumbro.ini").string(); }

 private:
  std::filesystem::path dir_;
};

// getJobsList over n jobs.
void BM_Settings_JobsList(benchmark::State& state) {
  const TIniFolder folder(static_cast<int>(state.range(0)));
  TSettings settings(folder.IniPath());
  for (auto _ : state) benchmark::DoNotOptimize(settings.getJobsList().Count());
}

// A T_Job for every job of the file, as the exporter builds them.
void BM_Settings_AllJobs(benchmark::State& state) {
  const int jobs = static_cast<int>(state.range(0));
  const TIniFolder folder(jobs);
  TSettings settings(folder.IniPath());
  for (auto _ : state) {
    for (int j = 0; j < jobs; ++j) {
      T_Job job(settings, "Job" + std::to_string(j));
      benchmark::DoNotOptimize(job.fChannelList.get());
    }
  }
}

// Baseline: the file read once and split into lines.
void BM_Baseline_ReadIni(benchmark::State& state) {
  const TIniFolder folder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::ifstream in(folder.IniPath(), std::ios::binary);
    std::string line;
    size_t lines = 0;
    while (std::getline(in, line)) ++lines;
    benchmark::DoNotOptimize(lines);
  }
}

}  // namespace

LUMBRO_BENCHMARKS(RegisterSettingsBenchmarks) {
  Register("Settings/JobsList", BM_Settings_JobsList, {5, 50, 500});
  Register("Settings/AllJobs", BM_Settings_AllJobs, {5, 50});
  Register("Baseline/ReadIni", BM_Baseline_ReadIni, {5, 50, 500});
}

}  // namespace lumbro::bench
