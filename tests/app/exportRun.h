// The real program's exports on a database of the test's own: the program
// folder with its lumbro.ini, the values stored and found in the TOA5
// files, the commit of the export's marks held so that a kill comes
// between a job's write and its commit.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "tests/app/dailyLogFile.h"
#include "tests/app/programRun.h"
#include "tests/support/testProcess.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace lumbro::exporttest {

namespace fs = std::filesystem;
using test::Database;
using test::Key;
using test::ProgramDir;

const char* const Jobs[] = {"1001", "1002"};

// Each job's new values of a run: two channels, so half as many times.
constexpr int ValuesPerJob = 3000;

// The faults found, each kind with its count and first example.
class TFaults {
 public:
  void Add(bool fault, const std::string& kind, const std::string& example) {
    if (!fault) return;
    auto& [count, first] = kinds_[kind];
    if (count++ == 0) first = example;
  }
  std::string Text() const {
    std::string text;
    for (const auto& [kind, found] : kinds_) {
      text += std::to_string(found.first) + " " + kind + " (" + found.second + ") ";
    }
    return text;
  }

 private:
  std::map<std::string, std::pair<int, std::string>> kinds_;
};

// The program with an empty mailbox (no POP3 server is set): its cycles
// export what the test stores in table measures.
class ExportRun {
 public:
  explicit ExportRun(bool embedded, const test::FirebirdService* server = nullptr) : db_(dir_, embedded, server) {
    NameSite("");
  }

  // Job 1001 names the ZPK site (none: "").
  void NameSite(const std::string& site) const { Configure({File("1001"), File("1002")}, {true, true}, site); }

  // The jobs' files and which of them are active, as lumbro.ini says.
  void Configure(const std::array<fs::path, 2>& files, const std::array<bool, 2>& active,
                 const std::string& site = "") const {
    std::ostringstream ini;
    ini << "[DB]\nServer=" << db_.Server() << "\nPath=" << db_.Folder().string() << "\nPassword=" << db_.Password()
        << "\n[Jobs]\n1001=\n1002=\n";
    for (size_t i = 0; i < 2; ++i) {
      ini << "[" << Jobs[i] << "]\nActive=" << (active[i] ? "Yes" : "No") << "\nType=GSM2\nToa5FileName="
          << files[i].string() << "\n";
    }
    ini << "[1001]\nZPKSiteName=" << site << "\n[GSM2]\nChannels=2\nCH0=Level|m\nCH1=Temp|C\n";
    dir_.WriteIni(ini.str());
  }

  const ProgramDir& Dir() const { return dir_; }
  const Database& Db() const { return db_; }
  fs::path File(const std::string& job) const { return dir_.root() / "toa5" / (job + ".dat"); }

  // ValuesPerJob new values for each job at times no other run uses. The
  // jobs' rows alternate, as the values of mails of several jobs do: the
  // ids of a job are not consecutive, and its marks take several updates.
  std::string Seed(int run) const {
    return db_.Run("SET TERM ^ ;\nEXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " +
                   std::to_string(2 * ValuesPerJob) +
                   ") DO BEGIN INSERT INTO measures (m_job, m_channel_nr, m_time, m_value) VALUES "
                   "(IIF(MOD(:i, 2) = 0, '1001', '1002'), MOD(:i / 2, 2), DATEADD(SECOND, " +
                   std::to_string(run * ValuesPerJob) +
                   " + :i / 4, TIMESTAMP '2024-01-01 00:00:00'), :i / 8.0); i = i + 1; END END^\nSET TERM ; ^\n"
                   "COMMIT;\n");
  }

  // Starts the program and waits until it takes stops; the daily log's
  // length before it, where this run's lines start.
  std::unique_ptr<test::ChildProcess> Start() {
    logStart_ = test::TodaysDailyLog(dir_.root()).size();
    auto program = dir_.Start();
    test::WaitUntilItTakesStops(*program);
    return program;
  }
  // This run's daily log lines hold text.
  bool Logged(const std::string& text) const { return LogOfTheRun().find(text) != std::string::npos; }

  // This run's daily log lines.
  std::string LogOfTheRun() const {
    const std::string log = test::TodaysDailyLog(dir_.root());
    return log.size() > logStart_ ? log.substr(logStart_) : "";
  }

  // A cycle run to its end, then the program stopped.
  void WholeCycle() {
    fs::remove(dir_.root() / "lumbro.log");
    auto program = Start();
    EXPECT_TRUE(test::WaitUntil([&] { return dir_.CycleDone(); }, 120));
    program->Signal(SIGTERM);
    std::string how;
    EXPECT_TRUE(program->EndsCleanly(test::StopBound, how)) << how;
  }

  // Every value of the files, with how often each is there.
  std::map<Key, int> InFiles() const {
    std::map<Key, int> values;
    for (const char* job : Jobs) values.merge(test::ValuesInFile(File(job), job));
    return values;
  }

  // What a stop or a kill may leave: a value at most once in its file and
  // stored; every marked value in its file; of each job's values open
  // before (open), all marked or none; no temporary file.
  void ExpectConsistent(const std::map<Key, bool>& open, const std::map<Key, bool>& rows) const {
    const std::map<Key, int> inFiles = InFiles();
    TFaults faults;
    for (const auto& [key, count] : inFiles) {
      faults.Add(count != 1, "written more than once", key);
      faults.Add(rows.count(key) == 0, "in a file, not stored", key);
    }
    for (const auto& [key, marked] : rows) faults.Add(marked && inFiles.count(key) == 0, "marked, in no file", key);
    for (const char* job : Jobs) {
      std::set<bool> marks;
      for (const auto& [key, unused] : open) {
        if (key.rfind(std::string(job) + "|", 0) == 0) marks.insert(rows.at(key));
      }
      faults.Add(marks.size() > 1, "partly marked", job);
    }
    for (const auto& e : fs::directory_iterator(dir_.root() / "toa5")) {
      faults.Add(e.path().extension() == ".tmp", "left behind", e.path().string());
    }
    EXPECT_EQ(faults.Text(), "");
  }

  // After a whole cycle: every value stored (rows) marked, and once in its
  // file.
  void ExpectAllExported(size_t values, const std::map<Key, bool>& rows) const {
    EXPECT_EQ(rows.size(), values);
    const std::map<Key, int> inFiles = InFiles();
    EXPECT_EQ(inFiles.size(), values);
    TFaults faults;
    for (const auto& [key, marked] : rows) {
      faults.Add(!marked, "not marked", key);
      const auto found = inFiles.find(key);
      faults.Add(found == inFiles.end() || found->second != 1, "not once in its file", key);
    }
    EXPECT_EQ(faults.Text(), "");
  }

  // The number of rows of "table WHERE ..." as text ("" when isql failed).
  std::string Count(const std::string& from) const {
    const std::string out = db_.Run("SET HEADING OFF;\nSELECT 'count=' || COUNT(*) FROM " + from + ";\n");
    const size_t at = out.find("count=");
    return at == std::string::npos ? "" : out.substr(at + 6, out.find_first_of(" \r\n", at) - at - 6);
  }

  // Ends every attachment to the server's database but the test's own
  // (that of a program killed, or of one that runs) and waits until they
  // are gone: the server rolls their transactions back.
  void EndOtherAttachments() const {
    db_.Run("DELETE FROM mon$attachments WHERE mon$attachment_id <> CURRENT_CONNECTION;\nCOMMIT;\n");
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          return Count("mon$attachments WHERE mon$attachment_id <> CURRENT_CONNECTION AND mon$system_flag = 0") ==
                 "0";
        },
        60));
  }

  // The job's file holds each of the job's values of keys.
  bool FileHolds(const std::string& job, const std::map<Key, bool>& keys) const {
    const std::map<Key, int> inFile = test::ValuesInFile(File(job), job);
    for (const auto& [key, unused] : keys) {
      if (key.rfind(job + "|", 0) == 0 && inFile.count(key) == 0) return false;
    }
    return true;
  }

  // The values that Seed(run) stores (all on 2024-01-01: a run's seconds
  // stay below a day).
  static std::map<Key, bool> Seeded(int run) {
    std::map<Key, bool> keys;
    for (int i = 0; i < 2 * ValuesPerJob; ++i) {
      const int second = run * ValuesPerJob + i / 4;
      char time[32];
      std::snprintf(time, sizeof time, "2024-01-01 %02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
      keys[std::string(Jobs[i % 2]) + "|" + std::to_string(i / 2 % 2) + "|" + time] = false;
    }
    return keys;
  }

 private:
  ProgramDir dir_;
  Database db_;
  size_t logStart_ = 0;
};


// Holds the commit of the export's marks: a trigger on their update notes
// them in the transaction, and a trigger on the commit of such a
// transaction waits while the row of export_pause is there (ten minutes at
// most). Every other commit passes.
const char* const HoldMarksCommit =
    "CREATE TABLE export_pause (id INTEGER);\nCOMMIT;\nINSERT INTO export_pause VALUES (1);\nCOMMIT;\n"
    "SET TERM ^ ;\n"
    "CREATE TRIGGER measures_marked FOR measures BEFORE UPDATE AS DECLARE r INTEGER; BEGIN "
    "IF (NEW.exp2toa5 = 1 AND OLD.exp2toa5 = 0) THEN r = RDB$SET_CONTEXT('USER_TRANSACTION', 'MARKS', '1'); END^\n"
    "CREATE TRIGGER marks_commit_pause ON TRANSACTION COMMIT AS DECLARE t TIMESTAMP; BEGIN "
    "IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'MARKS') = '1') THEN BEGIN "
    "t = DATEADD(600 SECOND TO CAST('NOW' AS TIMESTAMP)); "
    "WHILE (EXISTS (SELECT 1 FROM export_pause) AND CAST('NOW' AS TIMESTAMP) < t) DO t = t; END END^\n"
    "SET TERM ; ^\nCOMMIT;\n";
const char* const ReleaseMarksCommit =
    "DROP TRIGGER marks_commit_pause;\nCOMMIT;\nDROP TRIGGER measures_marked;\nCOMMIT;\n"
    "DROP TABLE export_pause;\nCOMMIT;\n";

// The log line of an export that finds a new file of an export that ended
// before its commit renamed into place: its values are marked.
const char* const HeldLine = "values are in the file already, written by an export that ended before they were marked";
// The log line of one that finds such an append at its file's end: it cuts
// it off and writes its values again with the rest.
const char* const CutLine = "were written by an export that ended before its commit: they are cut off";

// A few values of one job at times of the round's own: an hour a round,
// job 1002's from half past, job 1003's from a quarter to, two channels.
constexpr int FewValues = 40;

inline int FirstSecond(const std::string& job, int round) {
  return round * 3600 + (job == "1002" ? 1800 : job == "1003" ? 2700 : 0);
}

inline std::string SeedJob(const ExportRun& run, const std::string& job, int round) {
  return run.Db().Run("SET TERM ^ ;\nEXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " +
                      std::to_string(FewValues) +
                      ") DO BEGIN INSERT INTO measures (m_job, m_channel_nr, m_time, m_value) VALUES ('" + job +
                      "', MOD(:i, 2), DATEADD(SECOND, " + std::to_string(FirstSecond(job, round)) +
                      " + :i / 2, TIMESTAMP '2024-02-01 00:00:00'), :i / 8.0 + " + std::to_string(round) +
                      "); i = i + 1; END END^\nSET TERM ; ^\nCOMMIT;\n");
}

inline std::map<Key, bool> SeededJob(const std::string& job, int round) {
  std::map<Key, bool> keys;
  for (int i = 0; i < FewValues; ++i) {
    const int second = FirstSecond(job, round) + i / 2;
    char time[32];
    std::snprintf(time, sizeof time, "2024-02-01 %02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
    keys[job + "|" + std::to_string(i % 2) + "|" + time] = false;
  }
  return keys;
}

// The values of a file that jobs write together, each with its job (told by
// its time: job 1002's from half past, job 1003's from a quarter to).
inline std::map<Key, int> SharedValues(const fs::path& file) {
  std::map<Key, int> values;
  for (const auto& [key, count] : test::ValuesInFile(file, "")) {
    const std::string time = key.substr(key.rfind('|') + 1);
    const bool timed = time.size() == 19;
    values[(timed && time.compare(14, 2, "45") >= 0 ? "1003" : timed && time.compare(14, 2, "30") >= 0 ? "1002" : "1001") +
           key] += count;
  }
  return values;
}

// Every key is once in values.
inline std::string NotOnce(const std::map<Key, bool>& keys, const std::map<Key, int>& values) {
  TFaults faults;
  for (const auto& [key, unused] : keys) {
    const auto found = values.find(key);
    faults.Add(found == values.end() || found->second != 1, "not once in the file", key);
  }
  return faults.Text();
}

// Runs the program while a trigger holds the commit of the export's marks
// until written() holds, then kills it; the trigger goes afterwards.
inline void KillBeforeTheCommit(ExportRun& run, bool embedded, const std::function<bool()>& written) {
  ASSERT_EQ(run.Db().Run(HoldMarksCommit), "");
  auto program = run.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return written() || program->Ended(); }, 120));
  ASSERT_FALSE(program->Ended());
  program->Kill();
  if (!embedded) run.EndOtherAttachments();
  ASSERT_EQ(run.Db().Run(ReleaseMarksCommit), "");
}

// The log line of an export that finds the file changed where an export that
// ended before its commit wrote: nothing cut, its values written again.
const char* const ChangedLine = "changed after an export that ended before its commit wrote to it";

}  // namespace lumbro::exporttest
