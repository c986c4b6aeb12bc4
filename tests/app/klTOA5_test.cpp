#include "app/klTOA5.h"

#include "app/klExportRecord.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "app/utSystem.h"
#include "platform/plPaths.h"
#include "platform/plStop.h"
#include "tests/app/programRun.h"
#include "tests/support/testProcess.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

namespace fs = std::filesystem;

TDateTime At(int y, int mo, int d, int h, int mi, int s) { return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, 0); }

void WriteFile(const fs::path& file, const std::string& text) {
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
std::map<std::string, int> ValuesIn(const std::string& text) {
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

const std::string TwoChannelHeaders =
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

TEST_F(TOA5, MissingFileGetsHeadersAndRows) {
  fs::create_directories(file4711_.parent_path());
  source_.Add("4711", 0, 1.23, At(2024, 1, 15, 12, 0, 0));
  source_.Add("4711", 0, 2.5, At(2024, 1, 15, 12, 0, 10));
  source_.Add("4711", 1, -0.25, At(2024, 1, 15, 12, 0, 10));
  Export();

  EXPECT_EQ(test::ReadFile(file4711_), TwoChannelHeaders +
                                           "\"2024-01-15 12:00:00\",0,1.23000,\"NAN\"\r\n"
                                           "\"2024-01-15 12:00:10\",1,2.50000,-0.25000\r\n");
  EXPECT_FALSE(fs::exists(root_ / "toa5" / "4711.tmp"));
  EXPECT_EQ(source_.marked["4711"], (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(memo_.Lines(), (std::vector<std::string>{"Jobs waiting for export to TOA5: 1", "Job [4711]",
                                                     "Exporting measuring values to TOA5",
                                                     "TOA5File.write2File: Values to export: 2"}));
}

TEST_F(TOA5, ExistingFileWithoutSiteGetsRowsAppended) {
  fs::create_directories(file4711_.parent_path());
  WriteFile(file4711_, TwoChannelHeaders + "\"2024-01-15 11:00:00\",0,1.00000,\"NAN\"\r\n");
  source_.Add("4711", 1, 7, At(2024, 1, 15, 12, 0, 0));
  source_.Add("4711", 0, 999999999.0, At(2024, 1, 15, 12, 1, 0));
  Export();

  EXPECT_EQ(test::ReadFile(file4711_), TwoChannelHeaders +
                                           "\"2024-01-15 11:00:00\",0,1.00000,\"NAN\"\r\n"
                                           "\"2024-01-15 12:00:00\",0,\"NAN\",7.00000\r\n"
                                           "\"2024-01-15 12:01:00\",1,999999999.00000,\"NAN\"\r\n");
  EXPECT_EQ(source_.marked["4711"].size(), 2u);
}

TEST_F(TOA5, ChannelOutsideTheTypeIsLoggedAndSkipped) {
  fs::create_directories(file4712_.parent_path());
  source_.Add("4712", 0, 1, At(2024, 1, 15, 12, 0, 0));
  source_.Add("4712", 3, 4, At(2024, 1, 15, 12, 0, 0));
  source_.Add("4712", 2, 3, At(2024, 1, 15, 12, 0, 30));
  Export();

  EXPECT_EQ(test::ReadFile(file4712_),
            "\"TOA5\",\"Station\",\"Lumbro\",\"\",\"\",\"\",\"\",\"Table\" \r\n"
            "\"TIMESTAMP\",\"RECORD\",\"x\",\"y\",\"z\"\r\n"
            "\"TS\",\"RN\",\"V\",\"V\",\"V\"\r\n"
            "\"\",\"\",\"\",\"\",\"\"\r\n"
            "\"2024-01-15 12:00:00\",0,1.00000,\"NAN\",\"NAN\"\r\n"
            "\"2024-01-15 12:00:30\",1,\"NAN\",\"NAN\",3.00000\r\n");
  const auto lines = memo_.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "T_TOA5File.write2File Error: List index out of bounds (3)"),
            lines.end());
  // Every row read is marked: the skipped value has no column to go to.
  EXPECT_EQ(source_.marked["4712"].size(), 3u);
}

// The file's data lines stay in its row list after the write, and resetting
// the current row's cells leaves each of them NAN.
TEST_F(TOA5, TheRowListHoldsTheDataLinesWritten) {
  fs::create_directories(file4711_.parent_path());
  source_.Add("4711", 1, 2, At(2024, 1, 15, 12, 0, 0));
  source_.Add("4711", 0, 3, At(2024, 1, 15, 12, 0, 5));
  T_TOA5File file(*settings_, source_, "4711");
  ASSERT_TRUE(file.fExportApproved);
  ASSERT_TRUE(file.write2File());
  EXPECT_EQ(file.fRowList.Text(), "\"2024-01-15 12:00:00\",0,\"NAN\",2.00000\r\n"
                                  "\"2024-01-15 12:00:05\",1,3.00000,\"NAN\"\r\n");
  EXPECT_EQ(file.fChannelValueList.Text(), "3.00000\r\n\"NAN\"\r\n");
  file.resetChannelValueList();
  EXPECT_EQ(file.fChannelValueList.Text(), "\"NAN\"\r\n\"NAN\"\r\n");
}

TEST_F(TOA5, TimesAreWrittenInLocalTime) {
  test::ScopedEnv cet("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  fs::create_directories(file4711_.parent_path());
  source_.Add("4711", 0, 1, At(2024, 1, 15, 12, 0, 0));
  source_.Add("4711", 0, 1, At(2024, 7, 1, 12, 0, 0));
  Export();
  const std::string text = test::ReadFile(file4711_);
  EXPECT_NE(text.find("\"2024-01-15 13:00:00\",0,"), std::string::npos);
  EXPECT_NE(text.find("\"2024-07-01 14:00:00\",1,"), std::string::npos);
}

TEST_F(TOA5, OpenJobsAreTheActiveOnes) {
  fs::create_directories(file4711_.parent_path());
  source_.Add("1", 0, 1, At(2024, 1, 15, 12, 0, 0));
  source_.Add("4711", 0, 1, At(2024, 1, 15, 12, 0, 0));
  source_.Add("5", 0, 1, At(2024, 1, 15, 12, 0, 0));
  T_TOA5 toa5(*settings_, source_);
  // Job 1 is inactive, but its name is part of an active one ("4711"): it is
  // listed, and exports nothing.
  EXPECT_EQ(toa5.fOpenJobs.ToVector(), (std::vector<std::string>{"1", "4711"}));
  toa5.exportMeasuringValues();
  EXPECT_TRUE(fs::exists(file4711_));
  EXPECT_EQ(source_.marked.count("1"), 0u);
  EXPECT_EQ(source_.marked.count("5"), 0u);
}

TEST_F(TOA5, FileThatCannotBeCreatedEndsTheExport) {
  source_.Add("4711", 0, 1, At(2024, 1, 15, 12, 0, 0));  // the folder toa5 is missing
  EXPECT_EQ(test::RaisedBy([&] { Export(); }).rfind("Cannot create file \"" + (root_ / "toa5" / "4711.tmp").string(), 0),
            0u);
  EXPECT_TRUE(source_.marked.empty());
  EXPECT_EQ(source_.rolledBack, (std::vector<std::string>{"4711"}));
}

// The marks are made before the file is touched: when they fail, the
// export ends with their error and the file is as it was.
TEST_F(TOA5, MarksThatFailLeaveTheFileAsItWas) {
  fs::create_directories(file4711_.parent_path());
  const std::string former = TwoChannelHeaders + "\"2024-01-15 11:00:00\",0,1.00000,\"NAN\"\r\n";
  WriteFile(file4711_, former);
  source_.Add("4711", 0, 1, At(2024, 1, 15, 12, 0, 0));
  source_.failMarks = true;
  EXPECT_EQ(test::RaisedBy([&] { Export(); }), "update conflicts with concurrent update");
  EXPECT_EQ(test::ReadFile(file4711_), former);
  EXPECT_TRUE(source_.marked.empty());
}

// A write that does not fit leaves no part of itself: an existing file keeps
// its former length (the next append starts on a line of its own), a new
// one is not made; nothing is marked. Once there is room, the export runs.
// The existing file is longer than the export's record (which holds the
// append), so that the record fits where the append does not.
TEST_F(TOA5, AWriteThatDoesNotFitLeavesNoPartOfItself) {
  std::string committed = TwoChannelHeaders;
  for (int i = 0; i < 500; ++i) committed += "\"2024-01-15 11:00:00\",0,1.00000,\"NAN\"\r\n";
  for (const bool append : {true, false}) {
    SCOPED_TRACE(append ? "append" : "create");
    const std::string former = append ? committed : TwoChannelHeaders;
    fs::remove_all(file4711_.parent_path());
    fs::create_directories(file4711_.parent_path());
    if (append) WriteFile(file4711_, former);
    source_ = TFakeSource();
    for (int i = 0; i < 300; ++i) source_.Add("4711", i % 2, i, At(2024, 1, 16, 0, 0, 0) + i / 86400.0);
    {
      test::ScopedFileSizeLimit full(former.size() + 2000);
      EXPECT_EQ(test::RaisedBy([&] { Export(); }).rfind("Error writing file", 0), 0u);
    }
    EXPECT_TRUE(source_.marked.empty());
    EXPECT_EQ(source_.rolledBack, (std::vector<std::string>{"4711"}));
    EXPECT_EQ(test::ReadFile(file4711_), append ? former : "");
    EXPECT_FALSE(fs::exists(root_ / "toa5" / "4711.tmp"));

    Export();
    const std::string text = test::ReadFile(file4711_);
    EXPECT_EQ(text.rfind((append ? former : TwoChannelHeaders) + "\"2024-01-16 00:00:00\",0,0.00000,\"NAN\"\r\n", 0), 0u);
    EXPECT_EQ(source_.marked["4711"].size(), 300u);
  }
}

// How an export of a chain ends.
enum class TEnd {
  Failed,         // written, its commit failed (a kill, the connection lost)
  CutInTheWrite,  // as Failed, and a kill cut its write in the middle
  InDoubt,        // committed, its answer lost: the record stays
  RecordLeft,     // committed, and a kill came before the record's removal
};

// Exports of the job that end before (or just after) their commit, any
// number in a row, with values stored before each, then one that runs to
// its end: every value is in the file once and marked, no byte that a
// committed export (or the user) wrote is gone, and the record is gone.
TEST_F(TOA5, ExportsThatEndedBeforeTheirCommitLeaveEveryValueOnce) {
  const std::string former = TwoChannelHeaders + "\"2024-01-15 11:00:00\",0,1.00000,\"NAN\"\r\n";
  struct Case {
    const char* name;
    std::vector<TEnd> ends;
  };
  const Case cases[] = {
      {"two failures", {TEnd::Failed, TEnd::Failed}},
      {"three failures", {TEnd::Failed, TEnd::Failed, TEnd::Failed}},
      {"a kill inside the write between two failures", {TEnd::Failed, TEnd::CutInTheWrite, TEnd::Failed}},
      {"a kill inside the first write", {TEnd::CutInTheWrite, TEnd::Failed}},
      {"a commit whose answer was lost", {TEnd::InDoubt, TEnd::Failed}},
      {"records left after their commits", {TEnd::RecordLeft, TEnd::Failed, TEnd::RecordLeft}},
  };
  const std::string files[][2] = {{"a new file", ""},
                                  {"an append", former},
                                  {"an append to a line without its end", former.substr(0, former.size() - 2)}};
  const fs::path record = root_ / "exports" / "4711.pending";
  for (const auto& [fileName, before] : files) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(fileName) + ", " + c.name);
      fs::remove_all(root_ / "exports");
      fs::remove_all(file4711_.parent_path());
      fs::create_directories(file4711_.parent_path());
      if (!before.empty()) WriteFile(file4711_, before);
      source_ = TFakeSource();
      std::string committed = before;  // what the file must start with
      for (size_t step = 0; step <= c.ends.size(); ++step) {
        // Each step a new time, and the channel that the time before lacked.
        const TDateTime time = At(2024, 1, 15, 12, static_cast<int>(step), 0);
        source_.Add("4711", 0, 1.5 + static_cast<double>(step), time);
        if (step > 0) source_.Add("4711", 1, -2.25 - static_cast<double>(step), time - 1.0 / 1440);
        if (step == c.ends.size()) {
          Export();
          break;
        }
        const TEnd end = c.ends[step];
        const std::string fileBefore = test::ReadFile(file4711_);
        const bool existed = fs::exists(file4711_);
        source_.failCommit = end == TEnd::Failed || end == TEnd::CutInTheWrite;
        source_.loseCommitAnswer = end == TEnd::InDoubt;
        std::string kept;
        source_.beforeCommit = [&] { kept = test::ReadFile(record); };
        if (end == TEnd::RecordLeft) {
          Export();
          WriteFile(record, kept);
        } else {
          EXPECT_EQ(test::RaisedBy([&] { Export(); }), "Error reading data from the connection.");
        }
        source_ = [&] {
          TFakeSource next = std::move(source_);
          next.failCommit = next.loseCommitAnswer = false;
          next.beforeCommit = nullptr;
          return next;
        }();
        if (end == TEnd::CutInTheWrite) {
          TExportRecord written;
          std::string why;
          ASSERT_EQ(ReadExportRecord(record.string(), written, why), TRecordRead::Read) << why;
          if (written.mode == TExportMode::Append) {
            fs::resize_file(file4711_, (written.start + written.end) / 2);
          } else {
            // A new file's write is cut in its temporary file; the rename never came.
            if (existed) {
              WriteFile(file4711_, fileBefore);
            } else {
              fs::remove(file4711_);
            }
            WriteFile(root_ / "toa5" / "4711.tmp", "\"TOA5\",\"Sta");
          }
        }
        if (end == TEnd::InDoubt || end == TEnd::RecordLeft) committed = test::ReadFile(file4711_);
      }
      const std::string text = test::ReadFile(file4711_);
      EXPECT_EQ(text.rfind(committed, 0), 0u) << text;
      std::map<std::string, int> expected = ValuesIn(before);
      for (const TMeasureRow& row : source_.rows["4711"]) {
        ++expected[std::to_string(row.m_channel_nr) + "|" + FormatDateTime("yyyy-mm-dd hh:nn:ss", row.m_time)];
      }
      EXPECT_EQ(ValuesIn(text), expected) << text;
      EXPECT_EQ(source_.committed.size(), source_.rows["4711"].size());
      EXPECT_FALSE(fs::exists(record));
      EXPECT_FALSE(fs::exists(root_ / "toa5" / "4711.tmp"));
      if (HasFailure()) return;
    }
  }
}

// A kill while the record is written leaves the record before it (or none)
// and a temporary record, torn; a record that is itself cut or changed is
// damaged. Neither costs a value, and a damaged record cuts nothing: the
// values of the export it told of are written again, after every byte.
TEST_F(TOA5, ATornOrDamagedRecordCostsNoValue) {
  const std::string former = TwoChannelHeaders + "\"2024-01-15 11:00:00\",0,1.00000,\"NAN\"\r\n";
  const fs::path record = root_ / "exports" / "4711.pending";
  struct Case {
    const char* name;
    bool failedBefore;  // an export ended before its commit first
    bool damaged;       // the record cut in half
    int times;          // how often its values are in the file then
  };
  const Case cases[] = {
      {"a torn temporary record, no record", false, false, 1},
      {"a torn temporary record beside the record of a failed export", true, false, 1},
      {"a damaged record", true, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "exports");
    fs::create_directories(file4711_.parent_path());
    WriteFile(file4711_, former);
    source_ = TFakeSource();
    memo_.Clear();
    source_.Add("4711", 0, 1.23, At(2024, 1, 15, 12, 0, 0));
    if (c.failedBefore) {
      source_.failCommit = true;
      EXPECT_EQ(test::RaisedBy([&] { Export(); }), "Error reading data from the connection.");
      source_.failCommit = false;
    }
    fs::create_directories(record.parent_path());
    if (c.damaged) fs::resize_file(record, fs::file_size(record) / 2);
    WriteFile(record.string() + ".tmp", "Lumbro export record 1\njob 47");
    source_.Add("4711", 1, 4, At(2024, 1, 15, 12, 1, 0));
    Export();
    const std::string text = test::ReadFile(file4711_);
    EXPECT_EQ(text.rfind(former, 0), 0u);
    EXPECT_EQ(ValuesIn(text), (std::map<std::string, int>{{"0|2024-01-15 11:00:00", 1},
                                                          {"0|2024-01-15 12:00:00", c.times},
                                                          {"1|2024-01-15 12:01:00", 1}}));
    EXPECT_EQ(source_.committed.size(), 2u);
    EXPECT_FALSE(fs::exists(record));
    const auto lines = memo_.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("is damaged") != std::string::npos; }),
              c.damaged ? 1 : 0);
  }
}

// The record is on the disk before the file is touched: when it cannot be
// written, the export ends with its error, the file as it was, the marks
// rolled back.
TEST_F(TOA5, ARecordThatCannotBeWrittenLeavesTheFileAsItWas) {
  fs::create_directories(file4711_.parent_path());
  const std::string former = TwoChannelHeaders + "\"2024-01-15 11:00:00\",0,1.00000,\"NAN\"\r\n";
  WriteFile(file4711_, former);
  WriteFile(root_ / "exports", "a file where the records' folder goes");
  source_.Add("4711", 0, 1, At(2024, 1, 15, 12, 0, 0));
  EXPECT_EQ(test::RaisedBy([&] { Export(); }).rfind("Cannot write the export record", 0), 0u);
  EXPECT_EQ(test::ReadFile(file4711_), former);
  EXPECT_TRUE(source_.marked.empty());
  EXPECT_EQ(source_.rolledBack, (std::vector<std::string>{"4711"}));
}

// A file whose end is not what an export writes (another export's lines,
// or an edit by hand) keeps every byte; without a record, nothing of it is
// taken for written. The new lines start on a line of their own.
TEST_F(TOA5, AFileEndOfAnotherExportOrAnEditKeepsEveryByte) {
  const std::string ours = "\"2024-01-15 12:00:00\",0,1.23000,\"NAN\"\r\n";
  const std::string committed = TwoChannelHeaders + "\"2024-01-15 11:00:00\",0,1.00000,\"NAN\"";
  struct End {
    const char* name;
    std::string before;
    bool lineEnd;  // a CR LF goes first
  };
  const End ends[] = {
      {"a marked value beside", TwoChannelHeaders + "\"2024-01-15 12:00:00\",0,\"NAN\",4.00000\r\n", false},
      {"a marked value in its place", TwoChannelHeaders + "\"2024-01-15 12:00:00\",0,1.20000,\"NAN\"\r\n", false},
      {"the same line, committed", TwoChannelHeaders + ours, false},
      {"headers only", TwoChannelHeaders, false},
      {"numbers not from 0", TwoChannelHeaders + "\"2024-01-15 12:00:00\",1,1.23000,\"NAN\"\r\n", false},
      {"a last line without its CR LF", committed, true},
      {"a last line ending in a lone LF", committed + "\n", false},
      {"a last line ending in a lone CR", committed + "\r", true},
      {"a last line with trailing blanks", committed + "   ", true},
      {"a cut data line", TwoChannelHeaders + "\"2024-01-15 12:00:00\",0,1.23000,\"NA", true},
      {"the end inside the second header line", TwoChannelHeaders.substr(0, TwoChannelHeaders.find("\"a\"")), true},
      {"an empty file", "", false},
  };
  for (const auto& [name, before, lineEnd] : ends) {
    SCOPED_TRACE(name);
    fs::create_directories(file4711_.parent_path());
    WriteFile(file4711_, before);
    source_ = TFakeSource();
    memo_.Clear();
    source_.Add("4711", 0, 1.23, At(2024, 1, 15, 12, 0, 0));
    Export();
    EXPECT_EQ(test::ReadFile(file4711_), before + (lineEnd ? "\r\n" : "") + ours);
    EXPECT_EQ(source_.marked["4711"].size(), 1u);
    EXPECT_EQ(memo_.Lines().size(), 4u) << "only the export's own lines";
  }
}

class TOA5Record : public TOA5 {
 protected:
  // An export of the job's values whose commit fails: its record stays.
  // What it wrote.
  std::string FailedExport(const std::string& job = "4711") {
    source_.failCommit = true;
    EXPECT_EQ(test::RaisedBy([&] { Export(); }), "Error reading data from the connection.");
    source_.failCommit = false;
    TExportRecord record;
    std::string why;
    EXPECT_EQ(ReadExportRecord(ExportRecordFile(job), record, why), TRecordRead::Read) << why;
    if (record.mode == TExportMode::Append) return record.written;
    return test::ReadFile(file4711_).substr(0, record.end);
  }
  // The values of 4711 stored: three times of two channels, from 12:00.
  void AddValues(int from) {
    for (int i = from; i < from + 6; ++i) {
      source_.Add("4711", i % 2, 100 + i + 0.25, At(2024, 1, 15, 12, i / 2, 0));
    }
  }
  // Every value of the job's rows, once.
  std::map<std::string, int> Stored(const std::string& job = "4711") {
    std::map<std::string, int> values;
    for (const TMeasureRow& row : source_.rows[job]) {
      ++values[std::to_string(row.m_channel_nr) + "|" + FormatDateTime("yyyy-mm-dd hh:nn:ss", row.m_time)];
    }
    return values;
  }
  size_t Logged(const std::string& text) {
    const auto lines = memo_.Lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  void Reset() {
    fs::remove_all(root_ / "exports");
    fs::remove_all(file4711_.parent_path());
    fs::create_directories(file4711_.parent_path());
    source_ = TFakeSource();
    memo_.Clear();
    WriteIni("");
  }

  const std::string former_ = TwoChannelHeaders + "\"2024-01-15 11:00:00\",0,1.00000,\"NAN\"\r\n" +
                              "\"2024-01-15 11:01:00\",1,\"NAN\",2.00000\r\n";
};

const char* const CutLog = "were written by an export that ended before its commit: they are cut off";
const char* const ChangedLog = "changed after an export that ended before its commit wrote to it";
const char* const HeldLog = "values are in the file already";

// A kill at any byte of an append (inside a line, between CR and LF, at a
// line's end), then the next export: exactly the unfinished bytes are cut,
// and every value is in the file once, on whole lines.
TEST_F(TOA5Record, AKillAtAnyByteOfAnAppendCutsOnlyItsBytes) {
  for (const bool lineEnd : {true, false}) {
    const std::string before = lineEnd ? former_ : former_.substr(0, former_.size() - 2);
    Reset();
    WriteFile(file4711_, before);
    AddValues(0);
    const std::string write = FailedExport();
    ASSERT_EQ(test::ReadFile(file4711_), before + write);
    for (size_t left = 0; left <= write.size(); ++left) {
      SCOPED_TRACE((lineEnd ? "" : "no final line end, ") + std::to_string(left) + " bytes of " +
                   std::to_string(write.size()) + " left");
      Reset();
      WriteFile(file4711_, before);
      AddValues(0);
      FailedExport();
      fs::resize_file(file4711_, before.size() + left);
      source_.Add("4711", 0, 7, At(2024, 1, 15, 13, 0, 0));
      Export();
      const std::string text = test::ReadFile(file4711_);
      EXPECT_EQ(text.rfind(before, 0), 0u);
      std::map<std::string, int> expected = ValuesIn(before);
      for (const auto& [key, count] : Stored()) expected[key] += count;
      EXPECT_EQ(ValuesIn(text), expected) << text;
      EXPECT_TRUE(test::WholeDataLines(text.substr(before.size()))) << text;
      EXPECT_EQ(Logged(CutLog), left > 0 ? 1u : 0u);
      EXPECT_EQ(source_.committed.size(), 7u);
      if (HasFailure()) return;
    }
  }
}

// The file changed by hand (or by another job) while the record of an
// export that ended before its commit waits. No byte of a committed export
// or of the user goes, no cut line stays, and every value is in the file
// once; where the file changed so that the write cannot be found, its
// values are written again, once, with a line that says so.
TEST_F(TOA5Record, AFileChangedWhileARecordWaitsKeepsEveryByteNotOfTheExport) {
  const fs::path moved = root_ / "toa5" / "moved.dat";
  struct Case {
    const char* name;
    bool existing;  // the job's file is there before the failed export
    // What is left of the write in the file (the rest cut off by a kill),
    // then the change; returns what the file must start with afterwards.
    std::function<std::string(const std::string& write)> change;
    const char* log;  // the settle's line
    bool held;        // the write's values are in the file already
  };
  const auto torn = [](const std::string& write) { return write.substr(0, write.size() - 6); };
  // The file archived, and another job's new file in its place.
  const auto archivedAnotherInItsPlace = [&](const std::string&) {
    fs::rename(file4711_, moved);
    const std::string other = TwoChannelHeaders + "\"2024-01-15 12:00:00\",0,\"NAN\",9.00000\r\n";
    WriteFile(file4711_, other);
    return other;
  };
  const Case cases[] = {
      {"saved again with LF ends", true,
       [&](const std::string& w) {
         WriteFile(file4711_, WithLFEnds(former_ + torn(w)));
         return WithLFEnds(former_);
       },
       CutLog, false},
      {"saved again with LF ends and a final LF", true,
       [&](const std::string& w) {
         WriteFile(file4711_, WithLFEnds(former_ + torn(w)) + "\n");
         return WithLFEnds(former_);
       },
       CutLog, false},
      {"a committed line deleted", true,
       [&](const std::string& w) {
         const std::string shorter = former_.substr(0, former_.rfind("\"2024-01-15 11:01:00\""));
         WriteFile(file4711_, shorter + torn(w));
         return shorter;
       },
       CutLog, false},
      {"the unfinished lines replaced by a user's line", true,
       [&](const std::string&) {
         WriteFile(file4711_, former_ + "checked by hand, OK\r\n");
         return former_ + "checked by hand, OK\r\n";
       },
       ChangedLog, false},
      {"a line appended after the write's whole lines", true,
       [&](const std::string& w) {
         const std::string kept = former_ + w.substr(0, w.rfind("\"2024")) + "checked by hand, OK\r\n";
         WriteFile(file4711_, kept);
         return kept;
       },
       ChangedLog, false},
      {"a line appended after the whole write", true,
       [&](const std::string& w) {
         WriteFile(file4711_, former_ + w + "checked by hand, OK\r\n");
         return former_ + w + "checked by hand, OK\r\n";
       },
       HeldLog, true},
      {"the file archived", true,
       [&](const std::string&) {
         fs::rename(file4711_, moved);
         return TwoChannelHeaders;
       },
       ChangedLog, false},
      {"the file archived, another in its place", true,
       archivedAnotherInItsPlace,
       ChangedLog, false},
      {"a new file saved again with LF ends", false,
       [&](const std::string& w) {
         WriteFile(file4711_, WithLFEnds(w));
         return WithLFEnds(w);
       },
       HeldLog, true},
      {"a new file another export appended to", false,
       [&](const std::string& w) {
         const std::string grown = w + "\"2024-01-15 12:00:00\",0,\"NAN\",9.00000\r\n";
         WriteFile(file4711_, grown);
         return grown;
       },
       HeldLog, true},
      {"a new file archived, another in its place", false,
       archivedAnotherInItsPlace,
       "changed after an export", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    if (c.existing) WriteFile(file4711_, former_);
    AddValues(0);
    const std::string write = FailedExport();
    const std::string kept = c.change(write);
    const std::string movedBefore = fs::exists(moved) ? test::ReadFile(moved) : "";
    source_.Add("4711", 0, 7, At(2024, 1, 15, 13, 0, 0));
    Export();
    const std::string text = test::ReadFile(file4711_);
    EXPECT_EQ(text.rfind(kept, 0), 0u) << text;
    std::map<std::string, int> expected = ValuesIn(kept);
    for (const auto& [key, count] : Stored()) expected[key] += count;
    if (c.held) {
      for (const auto& [key, count] : ValuesIn(write)) expected[key] -= count;
    }
    EXPECT_EQ(ValuesIn(text), expected) << text;
    EXPECT_TRUE(test::WholeDataLines(text)) << text;
    EXPECT_EQ(Logged(c.log), 1u);
    if (c.log != std::string(CutLog)) {
      EXPECT_EQ(Logged(CutLog), 0u);
    }
    EXPECT_EQ(source_.committed.size(), 7u);
    if (!movedBefore.empty()) {
      EXPECT_EQ(test::ReadFile(moved), movedBefore);
    }
    fs::remove(moved);
    if (HasFailure()) return;
  }
}

// The job's path changed in lumbro.ini while a record waits: the unfinished
// bytes go from the record's file, every byte else stays, and the values go
// to the job's new file, once, logged.
TEST_F(TOA5Record, AJobsNewPathGetsTheValuesOfTheRecordsFile) {
  Reset();
  WriteFile(file4711_, former_);
  AddValues(0);
  const std::string write = FailedExport();
  fs::resize_file(file4711_, former_.size() + write.size() - 3);
  const fs::path elsewhere = root_ / "toa5" / "4711-new.dat";
  std::string ini = test::ReadFile(root_ / "lumbro.ini");
  ini.replace(ini.find(file4711_.string()), file4711_.string().size(), elsewhere.string());
  WriteFile(root_ / "lumbro.ini", ini);
  settings_ = std::make_unique<TSettings>((root_ / "lumbro.ini").string());
  settings_->fLoggList = &memo_;
  Export();
  EXPECT_EQ(test::ReadFile(file4711_), former_);
  const std::string text = test::ReadFile(elsewhere);
  EXPECT_EQ(ValuesIn(text), Stored()) << text;
  EXPECT_EQ(text.rfind(TwoChannelHeaders, 0), 0u);
  EXPECT_EQ(Logged(CutLog), 1u);
  EXPECT_EQ(Logged("and the job's file is now"), 1u);
  EXPECT_EQ(source_.committed.size(), 6u);
}

// A record of another job in a job's place (a copy by hand) is logged and
// cuts nothing; the job's values are written once.
TEST_F(TOA5Record, ARecordOfAnotherJobCutsNothing) {
  Reset();
  WriteFile(file4711_, former_);
  source_.Add("4712", 0, 5, At(2024, 1, 15, 12, 0, 0));
  FailedExport("4712");
  AddValues(0);
  const std::string write = FailedExport();
  const std::string written = test::ReadFile(file4711_);
  fs::copy_file(ExportRecordFile("4712"), ExportRecordFile("4711"), fs::copy_options::overwrite_existing);
  memo_.Clear();
  source_.rows.erase("4712");
  Export();
  const std::string text = test::ReadFile(file4711_);
  EXPECT_EQ(text.rfind(written, 0), 0u);
  EXPECT_EQ(Logged("is one of job \"4712\""), 1u);
  EXPECT_EQ(Logged(CutLog), 0u);
  std::map<std::string, int> expected = ValuesIn(former_);
  for (const auto& [key, count] : Stored()) expected[key] += 2 * count;
  EXPECT_EQ(ValuesIn(text), expected);
}

// A stop ends the export before the next file: nothing written, nothing marked.
TEST_F(TOA5, AStopEndsTheExportBeforeAFile) {
  fs::create_directories(file4711_.parent_path());
  source_.Add("4711", 0, 1, At(2024, 1, 15, 12, 0, 0));
  RequestStop();
  const std::string raised = test::RaisedBy([&] { Export(); });
  ClearStopRequest();
  EXPECT_EQ(raised, "Stop requested");
  EXPECT_FALSE(fs::exists(file4711_));
  EXPECT_TRUE(source_.marked.empty());
}

TEST(TOA5Value, FiveDecimalsFromTwelveDigits) {
  const std::vector<std::pair<double, std::string>> cases = {
      {1.23, "1.23000"},
      {0, "0.00000"},
      {-0.000001, "0.00000"},
      {-12.345678, "-12.34568"},
      {999999999.0, "999999999.00000"},
      {123456789.123456, "123456789.12300"},
      {99999999999.9, "99999999999.90000"},
      {1.5e15, "1.50000000000E+0015"},
      {-2.5e-7, "0.00000"},
      {-12345678.5, "-12345678.50000"},
      // Around 10^7, where the twelve digits end before the fifth decimal.
      {9899999.999994, "9899999.99999"},
      {-9899999.999996, "-9900000.00000"},
      {9900000.123456, "9900000.12346"},
      {9999999.9999996, "10000000.00000"},
      {-9999999.9999, "-9999999.99990"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(TOA5Value(value), text) << value;
}

TEST(TOA5SQL, JobIsAQuotedLiteral) {
  EXPECT_EQ(OpenRowsSQL("47'11"),
            "SELECT m_id, m_channel_nr, m_value, m_time, exp2toa5 FROM measures WHERE exp2toa5 = 0 AND m_job = "
            "'47''11' ORDER BY m_time, m_channel_nr");
  EXPECT_EQ(OpenCountSQL("4711"), "SELECT count(*) FROM measures WHERE exp2toa5 = 0 AND m_job = '4711'");
  EXPECT_EQ(MarkExportedSQL("4711", {5, 6, 7}, 1, 5),
            "UPDATE measures SET exp2toa5=1 WHERE exp2toa5=0 AND m_job='4711' AND m_id IN (6,7)");
}

// The ids sorted, runs of three and more as ranges, at most
// MarkExportedBatch ranges and listed ids in one update.
TEST(TOA5SQL, MarkExportedTakesRunsAsRanges) {
  const std::string head = "UPDATE measures SET exp2toa5=1 WHERE exp2toa5=0 AND m_job='4711' AND ";
  struct Case {
    std::vector<int64_t> ids;
    std::string condition;
  };
  const std::vector<Case> cases = {
      {{5}, "m_id IN (5)"},
      {{5, 6}, "m_id IN (5,6)"},
      {{5, 6, 7}, "m_id BETWEEN 5 AND 7"},
      {{1, 2, 3, 4, 10, 11, 12}, "(m_id BETWEEN 1 AND 4 OR m_id BETWEEN 10 AND 12)"},
      {{1, 3, 4, 5, 9, 10}, "(m_id BETWEEN 3 AND 5 OR m_id IN (1,9,10))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MarkExportedCount(c.ids, 0), c.ids.size());
    EXPECT_EQ(MarkExportedSQL("4711", c.ids, 0, c.ids.size()), head + c.condition);
  }

  // Every second id: one listed id each, MarkExportedBatch to an update.
  std::vector<int64_t> loose;
  for (int64_t id = 0; id < 2 * 1200; id += 2) loose.push_back(id);
  EXPECT_EQ(MarkExportedCount(loose, 0), MarkExportedBatch);
  EXPECT_EQ(MarkExportedCount(loose, 2 * MarkExportedBatch), loose.size() - 2 * MarkExportedBatch);
  // Runs of three: each one range.
  std::vector<int64_t> runs;
  for (int64_t id = 0; id < 4 * 1000; id += 4) runs.insert(runs.end(), {id, id + 1, id + 2});
  EXPECT_EQ(MarkExportedCount(runs, 0), 3 * MarkExportedBatch);
  // One run of a million ids is one range.
  std::vector<int64_t> all(1000000);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int64_t>(i) + 1;
  EXPECT_EQ(MarkExportedCount(all, 0), all.size());
  EXPECT_EQ(MarkExportedSQL("4711", all, 0, all.size()), head + "m_id BETWEEN 1 AND 1000000");
  // A batch that ends inside a pair lists its first id alone.
  EXPECT_EQ(MarkExportedSQL("4711", {1, 2, 7}, 0, 1), head + "m_id IN (1)");
}

TEST(Matrix, RowsByTimeInTheOrderAdded) {
  T_Matrix matrix;
  matrix.addMValue(1, 2.0, At(2024, 1, 15, 12, 0, 10));
  matrix.addMValue(0, 1.0, At(2024, 1, 15, 12, 0, 0) + 999.0 / MSecsPerDay);  // milliseconds dropped
  matrix.addMValue(0, 3.0, At(2024, 1, 15, 12, 0, 10));
  matrix.addMValue(0, 4.0, At(2024, 1, 15, 12, 0, 10));
  ASSERT_EQ(matrix.Count(), 2);
  EXPECT_EQ(matrix.findTimeIndex(At(2024, 1, 15, 12, 0, 10)), 0);
  EXPECT_EQ(matrix.findTimeIndex(At(2024, 1, 15, 12, 0, 0)), 1);
  EXPECT_EQ(matrix.findTimeIndex(At(2024, 1, 15, 12, 0, 1)), -1);
  EXPECT_EQ(matrix.Row(0).f_ch_list.size(), 3u);
  matrix.cleanTimeList();
  EXPECT_EQ(matrix.Count(), 0);
  EXPECT_EQ(matrix.findTimeIndex(At(2024, 1, 15, 12, 0, 10)), -1);
}

// A job with a ZPK site: its existing file is replaced only when the gate
// approves.
class TOA5Gate : public TOA5 {
 protected:
  void SetUp() override {
    TOA5::SetUp();
    WriteIni("SITE-A");
    fs::create_directories(file4711_.parent_path());
    WriteFile(file4711_, "old\r\n");
    const time_t twoHoursAgo = time(nullptr) - 7200;
    const timeval times[2] = {{twoHoursAgo, 0}, {twoHoursAgo, 0}};
    ASSERT_EQ(::utimes(file4711_.c_str(), times), 0);
    source_.Add("4711", 0, 1.5, At(2024, 1, 15, 12, 0, 0));
  }
  void TearDown() override {
    agent_.reset();
    TOA5::TearDown();
  }

  void StartZPK(TDateTime lastImport) {
    const fs::path zpkDir = root_ / "ZPK";
    fs::create_directories(zpkDir / "log");
    fs::copy_file("/bin/sleep", zpkDir / "zpkagent.exe");
    WriteFile(zpkDir / "log" / ("log_" + FormatDateTime("yyyy_mm", Now()) + ".txt"),
              FormatDateTime("yyyymmdd hh:nn:ss", lastImport) + " import SITE-A done\r\n");
    const std::string exe = (zpkDir / "zpkagent.exe").string();
    agent_ = std::make_unique<test::ChildProcess>(exe, std::vector<std::string>{exe, "1000"});
    ASSERT_TRUE(test::WaitUntil([&] { return processExists("zpkagent.exe"); }));
  }

  test::ExclusiveTestLock lock_{"zpkagent"};
  std::unique_ptr<test::ChildProcess> agent_;
};

TEST_F(TOA5Gate, NoReplaceWithoutZPK) {
  Export();
  EXPECT_EQ(test::ReadFile(file4711_), "old\r\n");
  EXPECT_TRUE(source_.marked.empty());
  const auto lines = memo_.Lines();
  EXPECT_EQ(lines.back(), "Cancel export to TOA5");
}

TEST_F(TOA5Gate, ReplacedAfterZPKsImport) {
  // An import an hour ago (after the file's change, more than five minutes
  // back) approves; the new file holds only the new rows.
  StartZPK(Now() - 1.0 / 24);
  Export();
  EXPECT_EQ(test::ReadFile(file4711_), TwoChannelHeaders + "\"2024-01-15 12:00:00\",0,1.50000,\"NAN\"\r\n");
  EXPECT_FALSE(fs::exists(root_ / "toa5" / "4711.tmp"));
  EXPECT_EQ(source_.marked["4711"].size(), 1u);
}

// Replaces that ended before their commit, in a row, with values stored
// between them. The gate approves the next replace once ZPK has read the
// file (here: its change set back before ZPK's import), and ZPK has then
// read the values of a replace that came: they are marked, not written
// again. A replace whose rename never came wrote nothing: its values are
// written. In the end every value was in one version of the file once.
TEST_F(TOA5Gate, ReplacesThatEndedBeforeTheirCommitLeaveEveryValueOnce) {
  const auto zpkReadTheFile = [&] {
    const time_t twoHoursAgo = time(nullptr) - 7200;
    const timeval times[2] = {{twoHoursAgo, 0}, {twoHoursAgo, 0}};
    ASSERT_EQ(::utimes(file4711_.c_str(), times), 0);
  };
  struct Case {
    const char* name;
    std::vector<bool> renamed;  // each failed replace: whether its rename came
    bool later;                 // a value stored before the last replace
  };
  const Case cases[] = {
      {"one, nothing since", {true}, false},
      {"one, a value since", {true}, true},
      {"three in a row", {true, true, true}, true},
      {"a rename that never came between two", {true, false, true}, true},
  };
  StartZPK(Now() - 1.0 / 24);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "exports");
    WriteFile(file4711_, "old\r\n");
    zpkReadTheFile();
    source_ = TFakeSource();
    // Every version of the file that ZPK read.
    std::vector<std::string> versions;
    const auto noteVersion = [&] {
      const std::string text = test::ReadFile(file4711_);
      if (versions.empty() || versions.back() != text) versions.push_back(text);
    };
    noteVersion();
    for (size_t step = 0; step < c.renamed.size(); ++step) {
      source_.Add("4711", 0, 1.5, At(2024, 1, 15, 12, static_cast<int>(step), 0));
      const std::string before = test::ReadFile(file4711_);
      source_.failCommit = true;
      EXPECT_EQ(test::RaisedBy([&] { Export(); }), "Error reading data from the connection.");
      source_.failCommit = false;
      if (!c.renamed[step]) WriteFile(file4711_, before);
      noteVersion();
      zpkReadTheFile();
    }
    if (c.later) source_.Add("4711", 1, 2, At(2024, 1, 15, 13, 0, 0));
    Export();
    noteVersion();
    std::map<std::string, int> read, expected;
    for (const std::string& version : versions) {
      for (const auto& [value, count] : ValuesIn(version)) read[value] += count;
    }
    for (const TMeasureRow& row : source_.rows["4711"]) {
      expected[std::to_string(row.m_channel_nr) + "|" + FormatDateTime("yyyy-mm-dd hh:nn:ss", row.m_time)] = 1;
    }
    EXPECT_EQ(read, expected);
    EXPECT_EQ(source_.committed.size(), source_.rows["4711"].size());
    EXPECT_FALSE(fs::exists(root_ / "exports" / "4711.pending"));
    EXPECT_FALSE(fs::exists(root_ / "toa5" / "4711.tmp"));
  }
}

TEST_F(TOA5Gate, KeptWhenZPKDidNotImportItYet) {
  StartZPK(Now() - 3.0 / 24);  // before the file's last change
  Export();
  EXPECT_EQ(test::ReadFile(file4711_), "old\r\n");
  EXPECT_TRUE(source_.marked.empty());
}

}  // namespace
}  // namespace lumbro
