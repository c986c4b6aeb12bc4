// The TOA5 exporter's tests share this: table measures stood in for by a
// source of the test's own, jobs 4711 and 4712 with their files in a folder
// of the test's own, and the values of a file's data lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/decoder/klLogList.h"
#include "app/klSettings.h"
#include "app/klTOA5.h"
#include "platform/plPaths.h"
#include "rtl/rtlDateTime.h"
#include "tests/support/testUtil.h"

namespace lumbro::toa5test {

namespace fs = std::filesystem;

inline TDateTime At(int y, int mo, int d, int h, int mi, int s) { return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, 0); }

inline void WriteFile(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

// The unexported rows of table measures, by job; records what is marked.
// Rows whose marks were committed are no longer open.
class TFakeSource final : public TMeasuresSource {
 public:
  void Add(const std::string& job, int channel, double value, TDateTime time) {
    rows[job].push_back({++lastId, channel, value, time});
  }
  std::vector<std::string> OpenJobs() override {
    std::vector<std::string> jobs;
    for (const auto& [job, list] : rows) {
      if (OpenCount(job) > 0) jobs.push_back(job);
    }
    return jobs;
  }
  int64_t OpenCount(const std::string& job) override {
    int64_t count = 0;
    OpenRows(job, [&](const TMeasureRow&) { ++count; });
    return count;
  }
  void OpenRows(const std::string& job, const std::function<void(const TMeasureRow&)>& row) override {
    const auto it = rows.find(job);
    if (it == rows.end()) return;
    for (const TMeasureRow& r : it->second) {
      if (committed.count(r.m_id) == 0) row(r);
    }
  }
  // The marks made count once they are committed; those dropped without
  // a commit are rolled back.
  class TFakeMarks final : public TExportMarks {
   public:
    TFakeMarks(TFakeSource& source, std::string job, std::vector<int64_t> ids)
        : source_(source), job_(std::move(job)), ids_(std::move(ids)) {}
    ~TFakeMarks() override {
      if (!committed_) source_.rolledBack.push_back(job_);
    }
    void Commit() override {
      if (source_.beforeCommit) source_.beforeCommit();
      if (source_.failCommit) throw std::runtime_error("Error reading data from the connection.");
      std::vector<int64_t>& marked = source_.marked[job_];
      marked.insert(marked.end(), ids_.begin(), ids_.end());
      source_.committed.insert(ids_.begin(), ids_.end());
      committed_ = true;
      // The server committed; its answer was lost on the way.
      if (source_.loseCommitAnswer) throw std::runtime_error("Error reading data from the connection.");
    }

   private:
    TFakeSource& source_;
    std::string job_;
    std::vector<int64_t> ids_;
    bool committed_ = false;
  };
  std::unique_ptr<TExportMarks> MarkExported(const std::string& job, const std::vector<int64_t>& ids) override {
    if (failMarks) throw std::runtime_error("update conflicts with concurrent update");
    return std::make_unique<TFakeMarks>(*this, job, ids);
  }

  int64_t OpenCountOf(const std::string& job, const std::vector<int64_t>& ids) override {
    int64_t count = 0;
    OpenRows(job, [&](const TMeasureRow& r) { count += std::binary_search(ids.begin(), ids.end(), r.m_id) ? 1 : 0; });
    return count;
  }

  std::map<std::string, std::vector<TMeasureRow>> rows;
  std::map<std::string, std::vector<int64_t>> marked;  // committed, in the order of the commits
  std::set<int64_t> committed;
  std::vector<std::string> rolledBack;  // jobs whose marks were rolled back
  bool failMarks = false;
  bool failCommit = false;        // as a connection lost, or a kill, after the write
  bool loseCommitAnswer = false;  // the commit made, its answer lost
  std::function<void()> beforeCommit;
  int64_t lastId = 0;
};

// The values of a TOA5 file's data lines ("channel|time"), with how often
// each is there.
inline std::map<std::string, int> ValuesIn(const std::string& text) {
  std::map<std::string, int> values;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 22 || line[0] != '"' || line[20] != '"' || line[21] != ',') continue;
    std::istringstream cells(line.substr(22));
    std::string cell;
    std::getline(cells, cell, ',');  // the record number
    for (int channel = 0; std::getline(cells, cell, ','); ++channel) {
      if (cell.rfind("\"NAN\"", 0) != 0) ++values[std::to_string(channel) + "|" + line.substr(1, 19)];
    }
  }
  return values;
}

inline const std::string TwoChannelHeaders =
    "\"TOA5\",\"Station\",\"Lumbro\",\"\",\"\",\"\",\"\",\"Table\" \r\n"
    "\"TIMESTAMP\",\"RECORD\",\"a\",\"b\"\r\n"
    "\"TS\",\"RN\",\"m\",\"bar\"\r\n"
    "\"\",\"\",\"\",\"\"\r\n";

// Job 4711 (type T2: a|m, b|bar) and job 4712 (type T3: three channels),
// their TOA5 files in a folder of the test's own, times written in UTC.
class TOA5 : public ::testing::Test {
 protected:
  void SetUp() override {
    OverrideExecutablePath((root_ / "lumbro").string());
    WriteIni("");
    settings_ = std::make_unique<TSettings>((root_ / "lumbro.ini").string());
    settings_->fLoggList = &memo_;
  }
  void TearDown() override { OverrideExecutablePath(""); }

  void WriteIni(const std::string& site4711) {
    WriteFile(root_ / "lumbro.ini",
              "[Jobs]\n4711=\n4712=\n1=\n[4711]\nActive=Yes\nType=T2\nToa5FileName=" + file4711_.string() +
                  "\nZPKSiteName=" + site4711 + "\n[4712]\nActive=yes\nType=T3\nToa5FileName=" + file4712_.string() +
                  "\n[1]\nActive=No\n[T2]\nChannels=2\nCH0=a|m\nCH1=b|bar\n[T3]\nChannels=3\nCH0=x|V\nCH1=y|V\nCH2=z|V\n");
  }

  void Export() {
    T_TOA5 toa5(*settings_, source_);
    if (toa5.fOpenJobs.Count() > 0) toa5.exportMeasuringValues();
  }

  test::ScopedEnv tz_{"TZ", "UTC0"};
  test::TempDir dir_;
  const fs::path root_ = dir_.path();
  const fs::path file4711_ = root_ / "toa5" / "4711.dat";
  const fs::path file4712_ = root_ / "toa5" / "4712.dat";
  TMemoryLogList memo_;
  std::unique_ptr<TSettings> settings_;
  TFakeSource source_;
};

}  // namespace lumbro::toa5test
