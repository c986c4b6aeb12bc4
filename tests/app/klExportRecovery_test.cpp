// Recovery from exports that ended before their commit: a kill at any byte
// of a write, a failed commit, a damaged record, the file changed while its
// record waits, jobs that share a file.
#include "app/klExportRecovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/klExportRecord.h"
#include "tests/app/programRun.h"
#include "tests/app/toa5Fixture.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

using namespace toa5test;

using TOA5Recovery = TOA5;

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
TEST_F(TOA5Recovery, ExportsThatEndedBeforeTheirCommitLeaveEveryValueOnce) {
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
TEST_F(TOA5Recovery, ATornOrDamagedRecordCostsNoValue) {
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

  // An append of job 4711 torn by a kill before its commit, then the job's
  // path changed in lumbro.ini: the job's new file.
  fs::path TornAppendThenANewPath() {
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
    return elsewhere;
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
  const fs::path elsewhere = TornAppendThenANewPath();
  Export();
  EXPECT_EQ(test::ReadFile(file4711_), former_);
  const std::string text = test::ReadFile(elsewhere);
  EXPECT_EQ(ValuesIn(text), Stored()) << text;
  EXPECT_EQ(text.rfind(TwoChannelHeaders, 0), 0u);
  EXPECT_EQ(Logged(CutLog), 1u);
  EXPECT_EQ(Logged("and the job's file is now"), 1u);
  EXPECT_EQ(source_.committed.size(), 6u);
}

// As above, while the record's file cannot be written (locked, or on a
// read-only mount): the job exports nothing and says why, no cut is told,
// the file stays as it is; job 4712 exports. Once the file can be written,
// the next export cuts it and writes the values to the job's new file.
TEST_F(TOA5Record, ARecordsFileThatCannotBeCutHoldsBackOnlyItsJob) {
  const fs::path elsewhere = TornAppendThenANewPath();
  const std::string torn = test::ReadFile(file4711_);
  source_.Add("4712", 2, 3.5, At(2024, 1, 15, 12, 0, 0));
  {
    test::ScopedUnwritableFile lock(file4711_);
    if (lock.how().empty()) {
      if (test::IsCI()) FAIL() << "no way to make a file unwritable for root under CI: " << lock.missing();
      GTEST_SKIP() << "no way to make a file unwritable for root here: " << lock.missing();
    }
    memo_.Clear();
    Export();
    EXPECT_EQ(Logged("\"" + file4711_.string() + "\" cannot be settled after an export that ended before its commit"),
              1u);
    EXPECT_EQ(Logged("this job exports nothing this cycle"), 1u);
    EXPECT_EQ(Logged(CutLog), 0u);
    EXPECT_EQ(test::ReadFile(file4711_), torn);
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_EQ(source_.committed.size(), 1u) << "only the value of job 4712";
    EXPECT_TRUE(fs::exists(ExportRecordFile("4711")));
  }
  memo_.Clear();
  Export();
  EXPECT_EQ(test::ReadFile(file4711_), former_);
  EXPECT_EQ(ValuesIn(test::ReadFile(elsewhere)), Stored());
  EXPECT_EQ(Logged(CutLog), 1u);
  EXPECT_EQ(source_.committed.size(), 7u);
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

// An append torn by a kill, then a user's line after it: nothing is cut,
// and the line that tells so names where the cut line stays.
TEST_F(TOA5Record, TheChangedFileLineNamesWhereACutLineStays) {
  for (const bool torn : {true, false}) {
    SCOPED_TRACE(torn ? "a cut line, then the user's" : "whole lines, then the user's");
    Reset();
    WriteFile(file4711_, former_);
    AddValues(0);
    const std::string write = FailedExport();
    const std::string left = torn ? write.substr(0, write.size() - 6) : write.substr(0, write.rfind("\"2024"));
    WriteFile(file4711_, former_ + left + "checked by hand, OK\r\n");
    Export();
    const size_t at = former_.size() + left.rfind('\n') + 1;
    const std::string where = "a line of that export that does not end whole stays in it at line " +
                              std::to_string(std::count(former_.begin(), former_.end(), '\n') +
                                             std::count(left.begin(), left.end(), '\n') + 1) +
                              " (byte " + std::to_string(at) + ")";
    EXPECT_EQ(Logged(ChangedLog), 1u);
    EXPECT_EQ(Logged(where), torn ? 1u : 0u) << where;
    EXPECT_EQ(Logged("does not end whole"), torn ? 1u : 0u);
    EXPECT_EQ(source_.committed.size(), 6u);
  }
}

// Jobs 4711, 4712 (and 4713) write one file; an append of 4712 is torn by a
// kill before its commit. In the next export 4711 goes first: the tear is
// cut before any job appends, so every value is once in the file, no line
// is cut, none ends with CR CR LF, and every committed byte stays. Also
// when 4712 has nothing new, and when it is switched off for an export (its
// tear is cut all the same) and back on for the next.
class TOA5Shared : public TOA5Record {
 protected:
  void Share(int jobs, bool tornActive) {
    std::string ini = "[Jobs]\n";
    for (int j = 0; j < jobs; ++j) ini += Job(j) + "=\n";
    for (int j = 0; j < jobs; ++j) {
      ini += "[" + Job(j) + "]\nActive=" + (j == 1 && !tornActive ? "No" : "Yes") +
             "\nType=T2\nToa5FileName=" + file4711_.string() + "\n";
    }
    WriteFile(root_ / "lumbro.ini", ini + "[T2]\nChannels=2\nCH0=a|m\nCH1=b|bar\n");
    settings_ = std::make_unique<TSettings>((root_ / "lumbro.ini").string());
    settings_->fLoggList = &memo_;
  }
  static std::string Job(int j) { return std::to_string(4711 + j); }
  // Three times of two channels of job j, on a day of the round's own.
  void AddJobValues(int j, int round) {
    for (int i = 0; i < 6; ++i) {
      source_.Add(Job(j), i % 2, 10 * j + i + 0.25, At(2024, 1, 10 + round, 6 + j, i / 2, 0));
    }
  }
  // Every value stored, of every job.
  std::map<std::string, int> AllStored(int jobs) {
    std::map<std::string, int> values;
    for (int j = 0; j < jobs; ++j) {
      for (const auto& [key, count] : Stored(Job(j))) values[key] += count;
    }
    return values;
  }
};

TEST_F(TOA5Shared, ATornAppendIsCutBeforeAnotherJobAppends) {
  enum class TTear { AtAValue, AtALineEnd, BetweenCRAndLF };
  struct Case {
    const char* name;
    TTear tear;
    int jobs;
    bool nothingNew;   // 4712 has no new values in the next export
    bool switchedOff;  // 4712 is switched off for the next export
  };
  const Case cases[] = {
      {"torn at a value", TTear::AtAValue, 2, false, false},
      {"torn at a line end", TTear::AtALineEnd, 2, false, false},
      {"torn between CR and LF", TTear::BetweenCRAndLF, 2, false, false},
      {"torn at a value, nothing new", TTear::AtAValue, 2, true, false},
      {"torn at a line end, nothing new", TTear::AtALineEnd, 2, true, false},
      {"torn between CR and LF, nothing new", TTear::BetweenCRAndLF, 2, true, false},
      {"torn at a value, switched off", TTear::AtAValue, 2, false, true},
      {"torn between CR and LF, switched off", TTear::BetweenCRAndLF, 2, false, true},
      {"three jobs, torn at a value", TTear::AtAValue, 3, false, false},
      {"three jobs, torn between CR and LF", TTear::BetweenCRAndLF, 3, false, false},
      {"three jobs, torn at a line end, nothing new", TTear::AtALineEnd, 3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Share(c.jobs, true);
    for (int j = 0; j < c.jobs; ++j) AddJobValues(j, 0);
    Export();
    const std::string committed = test::ReadFile(file4711_);
    AddJobValues(1, 1);
    const std::string write = FailedExport("4712");
    ASSERT_EQ(test::ReadFile(file4711_), committed + write);
    size_t left = write.size() - 7;
    if (c.tear == TTear::AtALineEnd) left = write.find('\n') + 1;
    if (c.tear == TTear::BetweenCRAndLF) left = write.find('\r') + 1;
    fs::resize_file(file4711_, committed.size() + left);

    for (int j = 0; j < c.jobs; ++j) {
      if (j != 1 || !c.nothingNew) AddJobValues(j, 2);
    }
    if (c.switchedOff) {
      Share(c.jobs, false);
      Export();
      const std::string text = test::ReadFile(file4711_);
      EXPECT_EQ(text.rfind(committed, 0), 0u) << text;
      EXPECT_TRUE(test::WholeDataLines(text)) << text;
      EXPECT_FALSE(fs::exists(ExportRecordFile("4712"))) << "nothing of its export is in the file";
      Share(c.jobs, true);
    }
    Export();
    const std::string text = test::ReadFile(file4711_);
    EXPECT_EQ(text.rfind(committed, 0), 0u) << text;
    EXPECT_TRUE(test::WholeDataLines(text)) << text;
    EXPECT_EQ(text.find("\r\r"), std::string::npos) << text;
    EXPECT_EQ(ValuesIn(text), AllStored(c.jobs)) << text;
    EXPECT_EQ(Logged(CutLog), 1u);
    EXPECT_EQ(Logged(ChangedLog), 0u);
    size_t rows = 0;
    for (int j = 0; j < c.jobs; ++j) rows += source_.rows[Job(j)].size();
    EXPECT_EQ(source_.committed.size(), rows);
    for (int j = 0; j < c.jobs; ++j) EXPECT_FALSE(fs::exists(ExportRecordFile(Job(j))));
    if (HasFailure()) return;
  }
}

// Values that a file holds already (a new file of 4712 renamed into place,
// its commit failed) stay held when the record of a later unfinished append
// of 4712 is settled before 4711 appends: they are marked, not written again.
TEST_F(TOA5Shared, HeldValuesStayHeldWhenAnotherJobAppendsFirst) {
  Reset();
  Share(2, true);
  AddJobValues(1, 1);
  FailedExport("4712");
  const std::string made = test::ReadFile(file4711_);
  AddJobValues(0, 1);
  AddJobValues(1, 2);
  const std::string second = FailedExport("4712");
  fs::resize_file(file4711_, fs::file_size(file4711_) - second.size() / 2);
  AddJobValues(0, 2);
  memo_.Clear();
  Export();
  const std::string text = test::ReadFile(file4711_);
  EXPECT_EQ(text.rfind(made, 0), 0u) << text;
  EXPECT_TRUE(test::WholeDataLines(text)) << text;
  EXPECT_EQ(ValuesIn(text), AllStored(2)) << text;
  EXPECT_EQ(Logged(CutLog), 1u);
  EXPECT_EQ(Logged("6 " + std::string(HeldLog)), 1u);
  EXPECT_EQ(source_.committed.size(), source_.rows["4711"].size() + source_.rows["4712"].size());
  EXPECT_FALSE(fs::exists(ExportRecordFile("4712")));
}

}  // namespace
}  // namespace lumbro
