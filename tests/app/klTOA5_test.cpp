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
#include "tests/app/toa5Fixture.h"
#include "tests/support/testProcess.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

using namespace toa5test;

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
