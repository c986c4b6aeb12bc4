// The real program stopped in its TOA5 export, on the embedded engine and on
// the server: by SIGTERM, SIGINT and SIGHUP at moments spread over the export, by
// SIGKILL while a job's marks are made, before its file is written, and
// between its write and the commit of its marks; and its connection lost
// in that commit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/klExportRecord.h"
#include "app/utSystem.h"
#include "tests/app/dailyLogFile.h"
#include "tests/app/exportRun.h"
#include "tests/app/privateFirebird.h"
#include "tests/app/programRun.h"
#include "tests/support/testProcess.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

using namespace exporttest;

// The processor time that the process has used, in seconds.
double CpuSeconds(pid_t pid) {
  const std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The fields after the command's name, which ends with the last ')':
  // state is the first, utime and stime the 12th and 13th.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The program's folder and database on the engine of the parameter (true:
// embedded).
class ExportStop : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam()) LUMBRO_REQUIRE_FIREBIRD();
    run_ = std::make_unique<ExportRun>(GetParam());
    ASSERT_TRUE(run_->Db().Created()) << run_->Db().CreateOutput();
  }

  std::unique_ptr<ExportRun> run_;
};

// SIGTERM, SIGINT and SIGHUP at moments spread from the start of the export to its
// end (measured in a whole cycle first): each stop ends the program within
// the bound, no job is left partly marked, no value is written twice or
// marked without being written, no temporary file stays; the next whole
// cycle writes and marks every value, each once.
TEST_P(ExportStop, AStopInTheExportLeavesEveryJobWholeOrOpen) {
  ExportRun& run = *run_;

  // The export's length in a whole cycle: from the exporter's first line to
  // the cycle's end.
  ASSERT_EQ(run.Seed(0), "");
  double exportSeconds = 0;
  {
    fs::remove(run.Dir().root() / "lumbro.log");
    auto program = run.Start();
    ASSERT_TRUE(test::WaitUntil([&] { return run.Logged("Jobs waiting for export to TOA5"); }, 120));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::WaitUntil([&] { return run.Dir().CycleDone(); }, 120));
    exportSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    program->Signal(SIGTERM);
    std::string how;
    ASSERT_TRUE(program->EndsCleanly(test::StopBound, how)) << how;
  }
  run.ExpectAllExported(2 * ValuesPerJob, run.Db().Rows());

  constexpr int Moments = 6;
  size_t values = 2 * ValuesPerJob;
  for (int moment = 0; moment < Moments; ++moment) {
    ASSERT_EQ(run.Seed(moment + 1), "");
    values += 2 * ValuesPerJob;
    const double at = exportSeconds * moment / (Moments - 1);
    const int signal = moment % 3 == 0 ? SIGTERM : moment % 3 == 1 ? SIGINT : SIGHUP;
    SCOPED_TRACE("signal " + std::to_string(signal) + " " + std::to_string(at) + " s into an export of " +
                 std::to_string(exportSeconds) + " s");
    const std::map<Key, bool> open = ExportRun::Seeded(moment + 1);  // the rest is exported
    auto program = run.Start();
    ASSERT_TRUE(test::WaitUntil([&] { return run.Logged("Jobs waiting for export to TOA5") || program->Ended(); }, 120));
    std::this_thread::sleep_for(std::chrono::duration<double>(at));
    program->Signal(signal);
    std::string how;
    ASSERT_TRUE(program->EndsCleanly(test::StopBound, how)) << how;
    run.ExpectConsistent(open, run.Db().Rows());

    run.WholeCycle();
    run.ExpectAllExported(values, run.Db().Rows());
    if (HasFailure()) return;
  }
}

// SIGKILL while the marks of the first job are made, before its file is
// written: the job stays open and its file as it was; the next cycle
// writes and marks it whole. A trigger holds the marks' first update
// until the kill (its loop ends when the pause row goes, or after ten
// minutes); the test kills once the update is held: seen running on the
// server, on the embedded engine seen as the program's processor time
// after it logged the job's write.
TEST_P(ExportStop, AKillWhileAJobIsMarkedLeavesItOpenAndItsFileAsItWas) {
  const bool embedded = GetParam();
  ExportRun& run = *run_;
  ASSERT_EQ(run.Seed(0), "");
  run.WholeCycle();  // the files exist: the next export appends
  ASSERT_EQ(run.Seed(1), "");
  const std::string pause = run.Db().Run(
      "CREATE TABLE export_pause (id INTEGER);\nCOMMIT;\nINSERT INTO export_pause VALUES (1);\nCOMMIT;\n"
      "SET TERM ^ ;\nCREATE TRIGGER measures_pause FOR measures BEFORE UPDATE AS DECLARE t TIMESTAMP; BEGIN "
      "IF (NEW.exp2toa5 = 1 AND OLD.exp2toa5 = 0) THEN BEGIN t = DATEADD(600 SECOND TO CAST('NOW' AS TIMESTAMP)); "
      "WHILE (EXISTS (SELECT 1 FROM export_pause) AND CAST('NOW' AS TIMESTAMP) < t) DO t = t; END END^\n"
      "SET TERM ; ^\nCOMMIT;\n");
  ASSERT_EQ(pause, "");
  const std::map<Key, bool> open = ExportRun::Seeded(1);
  const std::string file1001 = test::ReadFile(run.File("1001"));
  const std::string file1002 = test::ReadFile(run.File("1002"));

  auto program = run.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return run.Logged("TOA5File.write2File: Values to export:"); }, 120));
  if (embedded) {
    // No other process may attach: the held update shows as the program's
    // processor time. From the log line to the update, the program builds
    // the job's lines, a few milliseconds; a second more is the trigger's.
    const double logged = CpuSeconds(program->pid());
    ASSERT_TRUE(test::WaitUntil([&] { return CpuSeconds(program->pid()) >= logged + 1.0; }, 120));
  } else {
    // Another attachment sees the update held in the trigger.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          return run.Count("mon$statements WHERE mon$state = 1 AND "
                           "mon$sql_text STARTING WITH 'UPDATE measures SET exp2toa5=1'") == "1";
        },
        60));
  }
  program->Kill();

  if (!embedded) {
    // The server ends the killed attachment's held update and its
    // transaction with it.
    run.Db().Run("DELETE FROM export_pause;\nCOMMIT;\n");
    run.EndOtherAttachments();
  }
  EXPECT_TRUE(test::ReadFile(run.File("1001")) == file1001) << "the file of job 1001 changed";
  EXPECT_TRUE(test::ReadFile(run.File("1002")) == file1002) << "the file of job 1002 changed";
  const std::map<Key, bool> rows = run.Db().Rows();
  TFaults faults;
  for (const auto& [key, unused] : open) faults.Add(rows.at(key), "marked", key);
  EXPECT_EQ(faults.Text(), "");
  run.ExpectConsistent(open, rows);

  ASSERT_EQ(run.Db().Run("DROP TRIGGER measures_pause;\nCOMMIT;\n"), "");
  run.WholeCycle();
  run.ExpectAllExported(4 * ValuesPerJob, run.Db().Rows());
  // Appended: the first export's rows stay where they were.
  EXPECT_TRUE(test::ReadFile(run.File("1001")).rfind(file1001, 0) == 0) << "the former rows of job 1001 moved";
}

// What an export that ended between the write of job 1001 and the commit
// of its marks leaves: the job's values in its file and none marked; the
// file of job 1002 as it was. Then the next whole cycle settles the values
// of job 1001 as its log line says and exports the rest: every value once
// in its file and marked.
void ExpectWrittenOnceAfterTheNextCycle(ExportRun& run, const std::map<Key, bool>& open, const std::string& file1002,
                                        size_t values, const char* logged) {
  EXPECT_TRUE(run.FileHolds("1001", open)) << "the job's values are not in its file";
  EXPECT_TRUE(test::ReadFile(run.File("1002")) == file1002) << "the file of job 1002 changed";
  const std::map<Key, bool> rows = run.Db().Rows();
  TFaults faults;
  for (const auto& [key, unused] : open) faults.Add(rows.at(key), "marked", key);
  EXPECT_EQ(faults.Text(), "");

  ASSERT_EQ(run.Db().Run(ReleaseMarksCommit), "");
  run.WholeCycle();
  EXPECT_TRUE(run.Logged(logged));
  run.ExpectAllExported(values, run.Db().Rows());
}

// SIGKILL between the write of a job's file and the commit of its marks,
// for a new file and for an append: a trigger holds the commit, and the
// test kills once the job's file holds its values.
TEST_P(ExportStop, AKillBetweenAJobsWriteAndItsCommitWritesNothingTwice) {
  const bool embedded = GetParam();
  ExportRun& run = *run_;
  size_t values = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "a new file" : "an append");
    ASSERT_EQ(run.Seed(round), "");
    values += 2 * ValuesPerJob;
    ASSERT_EQ(run.Db().Run(HoldMarksCommit), "");
    const std::map<Key, bool> open = ExportRun::Seeded(round);
    const std::string file1002 = test::ReadFile(run.File("1002"));
    EXPECT_EQ(fs::exists(run.File("1001")), round == 1);

    auto program = run.Start();
    ASSERT_TRUE(test::WaitUntil([&] { return run.FileHolds("1001", open) || program->Ended(); }, 120));
    ASSERT_FALSE(program->Ended());
    program->Kill();
    // The server ends the killed attachment, its held commit and its
    // transaction with it; the embedded engine ended with the process.
    if (!embedded) run.EndOtherAttachments();

    ExpectWrittenOnceAfterTheNextCycle(run, open, file1002, values, round == 0 ? HeldLine : CutLine);
    if (HasFailure()) return;
  }
}

// The record's temporary file (see app/klExportRecord.h) for job 1001.
fs::path RecordTemp(const ExportRun& run) { return run.Dir().root() / "exports" / "1001.pending.tmp"; }

// A thread of the program waits in the open of a FIFO for a reader.
bool WaitsInAFifo(const test::ChildProcess& program) {
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(program.pid()) + "/task", ec)) {
    if (test::ReadFile(task.path() / "wchan") == "wait_for_partner") return true;
  }
  return false;
}

// Three exports in a row killed between the write of job 1001 and the
// commit of its marks, values stored before each: a new file, an append
// after it (its values held), an append that cuts the one before off; then
// a kill while the record of the next export is written (a FIFO in the
// place of its temporary file holds the program in the write's open). No
// value is ever twice in a file or marked without being in one, and the
// next whole cycle writes and marks every value once; the values of the
// first failed export stay where they were.
TEST_P(ExportStop, ExportsKilledInARowBeforeTheirCommitLeaveEveryValueOnce) {
  const bool embedded = GetParam();
  ExportRun& run = *run_;
  ASSERT_EQ(run.Db().Run(HoldMarksCommit), "");
  std::map<Key, bool> open;
  size_t values = 0;
  std::string first;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(run.Seed(round), "");
    values += 2 * ValuesPerJob;
    for (const auto& key : ExportRun::Seeded(round)) open.insert(key);
    const bool inTheRecord = round == 3;
    if (inTheRecord) {
      fs::create_directories(RecordTemp(run).parent_path());
      ASSERT_EQ(::mkfifo(RecordTemp(run).c_str(), 0600), 0);
    }
    auto program = run.Start();
    ASSERT_TRUE(test::WaitUntil(
        [&] { return (inTheRecord ? WaitsInAFifo(*program) : run.FileHolds("1001", open)) || program->Ended(); },
        120));
    ASSERT_FALSE(program->Ended());
    program->Kill();
    if (!embedded) run.EndOtherAttachments();
    if (round == 0) first = test::ReadFile(run.File("1001"));
    const std::map<Key, bool> rows = run.Db().Rows();
    TFaults faults;
    for (const auto& [key, unused] : open) faults.Add(rows.at(key), "marked", key);
    EXPECT_EQ(faults.Text(), "");
    run.ExpectConsistent(open, rows);
    if (HasFailure()) return;
  }
  fs::remove(RecordTemp(run));
  ASSERT_EQ(run.Db().Run(ReleaseMarksCommit), "");
  run.WholeCycle();
  run.ExpectAllExported(values, run.Db().Rows());
  EXPECT_TRUE(test::ReadFile(run.File("1001")).rfind(first, 0) == 0) << "the first export's rows moved";
}

// A ZPK agent of the test's own (a copy of sleep named zpkagent.exe, in a
// folder of the program's) whose log says it imported the site SITE-A an
// hour ago. The gate approves a replace of the file once its last change
// is older than that (ReadTheFile).
class TZPKAgent {
 public:
  explicit TZPKAgent(const fs::path& root) {
    const fs::path dir = root / "ZPK";
    fs::create_directories(dir / "log");
    fs::copy_file("/bin/sleep", dir / "zpkagent.exe");
    const time_t now = ::time(nullptr);
    const time_t hourAgo = now - 3600;
    std::tm month{}, import{};
    ::gmtime_r(&now, &month);
    ::gmtime_r(&hourAgo, &import);
    char name[32], line[64];
    std::strftime(name, sizeof name, "log_%Y_%m.txt", &month);
    std::strftime(line, sizeof line, "%Y%m%d %H:%M:%S import SITE-A done\r\n", &import);
    std::ofstream(dir / "log" / name, std::ios::binary) << line;
    const std::string exe = (dir / "zpkagent.exe").string();
    agent_ = std::make_unique<test::ChildProcess>(exe, std::vector<std::string>{exe, "1000"});
    EXPECT_TRUE(test::WaitUntil([] { return processExists("zpkagent.exe"); }));
  }

  // As if ZPK had read the file since its last change: that change two hours back.
  static void ReadTheFile(const fs::path& file) {
    const time_t twoHoursAgo = ::time(nullptr) - 7200;
    const timeval times[2] = {{twoHoursAgo, 0}, {twoHoursAgo, 0}};
    ASSERT_EQ(::utimes(file.c_str(), times), 0);
  }

 private:
  test::ExclusiveTestLock lock_{"zpkagent"};
  std::unique_ptr<test::ChildProcess> agent_;
};

// Job 1001 names a ZPK site, so its file is replaced, each time the gate
// approves (ZPK has read it). Two replaces in a row are killed between
// their rename and their commit, values stored before each: the file of
// each holds only the values no version of the file held before (ZPK read
// them), and after the next whole cycle every value is marked and was in
// one version of the file, once.
TEST_P(ExportStop, ReplacesKilledInARowBeforeTheirCommitLeaveEveryValueOnce) {
  const bool embedded = GetParam();
  ExportRun& run = *run_;
  run.NameSite("SITE-A");
  ASSERT_EQ(run.Seed(0), "");
  run.WholeCycle();  // a new file: no gate
  TZPKAgent zpk(run.Dir().root());
  ASSERT_EQ(run.Db().Run(HoldMarksCommit), "");
  // The values of every version of the file, with how often each is there.
  std::map<Key, int> versions;
  int version = 0;
  const auto noteVersion = [&] {
    const fs::path copy = run.Dir().root() / ("version" + std::to_string(++version) + ".dat");
    fs::copy_file(run.File("1001"), copy);
    for (const auto& [key, count] : test::ValuesInFile(copy, "1001")) versions[key] += count;
  };
  noteVersion();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(run.Seed(round), "");
    const std::map<Key, bool> seeded = ExportRun::Seeded(round);
    TZPKAgent::ReadTheFile(run.File("1001"));
    auto program = run.Start();
    ASSERT_TRUE(test::WaitUntil([&] { return run.FileHolds("1001", seeded) || program->Ended(); }, 120));
    ASSERT_FALSE(program->Ended());
    program->Kill();
    if (!embedded) run.EndOtherAttachments();
    noteVersion();
    TFaults faults;
    for (const auto& [key, count] : versions) faults.Add(count != 1, "in the file's versions more than once", key);
    const std::map<Key, bool> rows = run.Db().Rows();
    for (const auto& [key, unused] : seeded) faults.Add(rows.at(key), "marked", key);
    EXPECT_EQ(faults.Text(), "");
    if (HasFailure()) return;
  }
  ASSERT_EQ(run.Db().Run(ReleaseMarksCommit), "");
  TZPKAgent::ReadTheFile(run.File("1001"));
  const std::string last = test::ReadFile(run.File("1001"));
  run.WholeCycle();
  if (test::ReadFile(run.File("1001")) != last) noteVersion();
  EXPECT_TRUE(run.Logged(HeldLine));
  const std::map<Key, bool> rows = run.Db().Rows();
  EXPECT_EQ(rows.size(), 6 * ValuesPerJob);
  const std::map<Key, int> in1002 = test::ValuesInFile(run.File("1002"), "1002");
  TFaults faults;
  for (const auto& [key, marked] : rows) {
    faults.Add(!marked, "not marked", key);
    const std::map<Key, int>& in = key.rfind("1001|", 0) == 0 ? versions : in1002;
    const auto found = in.find(key);
    faults.Add(found == in.end() || found->second != 1, "not once in its file", key);
  }
  EXPECT_EQ(faults.Text(), "");
}

// Jobs 1001 and 1002 share one file, in both orders: the job that creates
// the file is killed before its commit, and the other appends; or the job
// that appends is killed before its commit, the user archives the file, and
// the other makes it anew. The killed job is switched off for the next
// cycle, and back on for the one after. Then every value of both jobs is
// marked and in the file once, and every byte of the other job's committed
// export is where it was.
TEST_P(ExportStop, JobsSharingAFileLeaveEveryValueOnceWhenOneEndsBeforeItsCommit) {
  const bool embedded = GetParam();
  for (const bool createFails : {true, false}) {
    SCOPED_TRACE(createFails ? "the job that makes the file fails, the other appends"
                             : "the job that appends fails, the other makes the archived file anew");
    ExportRun run(embedded);
    ASSERT_TRUE(run.Db().Created()) << run.Db().CreateOutput();
    const fs::path shared = run.Dir().root() / "toa5" / "shared.dat";
    const fs::path archive = run.Dir().root() / "toa5" / "shared-archived.dat";
    const size_t failing = createFails ? 1 : 0;
    const std::string failingJob = Jobs[failing], otherJob = Jobs[1 - failing];
    run.Configure({shared, shared}, {true, true});
    if (!createFails) {
      ASSERT_EQ(SeedJob(run, "1001", 0), "");
      ASSERT_EQ(SeedJob(run, "1002", 0), "");
      run.WholeCycle();
    }
    ASSERT_EQ(SeedJob(run, failingJob, 1), "");
    const std::map<Key, bool> unfinished = SeededJob(failingJob, 1);
    KillBeforeTheCommit(run, embedded, [&] { return NotOnce(unfinished, SharedValues(shared)).empty(); });
    if (HasFailure()) return;

    std::array<bool, 2> active{true, true};
    active[failing] = false;
    run.Configure({shared, shared}, active);
    std::string archived;
    if (!createFails) {
      fs::rename(shared, archive);
      archived = test::ReadFile(archive);
    }
    ASSERT_EQ(SeedJob(run, otherJob, 1), "");
    run.WholeCycle();
    const std::string committed = test::ReadFile(shared);
    EXPECT_EQ(NotOnce(SeededJob(otherJob, 1), SharedValues(shared)), "");

    run.Configure({shared, shared}, {true, true});
    run.WholeCycle();
    EXPECT_TRUE(run.Logged(createFails ? HeldLine : ChangedLine)) << run.LogOfTheRun();
    EXPECT_FALSE(run.Logged(CutLine));
    const std::string text = test::ReadFile(shared);
    EXPECT_EQ(text.rfind(committed, 0), 0u) << "bytes of a committed export moved";
    EXPECT_TRUE(test::WholeDataLines(text));
    std::map<Key, bool> round1 = SeededJob("1001", 1);
    round1.merge(SeededJob("1002", 1));
    EXPECT_EQ(NotOnce(round1, SharedValues(shared)), "");
    TFaults faults;
    for (const auto& [key, marked] : run.Db().Rows()) faults.Add(!marked, "not marked", key);
    EXPECT_EQ(faults.Text(), "");
    if (!createFails) {
      EXPECT_TRUE(test::ReadFile(archive) == archived) << "the archived file changed";
    }
    if (HasFailure()) return;
  }
}

// How much of an export's append is in the file when it was killed before
// its commit.
enum class TLeft { Nothing, Whole, InsideALine, BetweenCRAndLF, AtALineEnd };

// An export of job 1001 killed before its commit, its append cut by the
// kill (before its first byte, after its marks and record; inside a line,
// between CR and LF, at a line's end) and the file
// then changed by a user: saved again with LF ends, a committed line
// deleted, the unfinished lines replaced by a line of the user's, a line
// appended, the file archived, the job's path changed. After the next
// cycle no byte of a committed export or of the user is gone, no cut line
// stays, and each of the job's new values is once in its file and marked.
TEST_P(ExportStop, AnAppendCutByAKillOrAFileChangedWhileItsRecordWaitsLeavesEveryValueOnce) {
  const bool embedded = GetParam();
  struct Case {
    const char* name;
    TLeft left;
    // Changes the file (before: as the last committed export left it; the
    // append of the killed export); returns what the job's file must start
    // with afterwards, and sets the job's file where it moved.
    std::function<std::string(ExportRun&, const std::string& before, const std::string& write, fs::path& file)>
        change;
    const char* logged;
  };
  const auto none = [](ExportRun&, const std::string&, const std::string&, fs::path& file) {
    return test::ReadFile(file);
  };
  const Case cases[] = {
      // Nothing to cut, so no line tells of a cut.
      {"killed before the file was touched", TLeft::Nothing, none, ""},
      {"killed inside a line", TLeft::InsideALine, none, CutLine},
      {"killed between CR and LF", TLeft::BetweenCRAndLF, none, CutLine},
      {"killed at a line's end", TLeft::AtALineEnd, none, CutLine},
      {"saved again with LF ends", TLeft::InsideALine,
       [](ExportRun&, const std::string& before, const std::string&, fs::path& file) {
         const std::string lf = WithLFEnds(test::ReadFile(file));
         std::ofstream(file, std::ios::binary | std::ios::trunc) << lf;
         return WithLFEnds(before);
       },
       CutLine},
      {"a committed line deleted", TLeft::InsideALine,
       [](ExportRun&, const std::string& before, const std::string&, fs::path& file) {
         const std::string text = test::ReadFile(file);
         const size_t last = before.rfind("\r\n\"", before.size() - 3) + 2;
         const std::string shorter = before.substr(0, last);
         std::ofstream(file, std::ios::binary | std::ios::trunc) << shorter << text.substr(before.size());
         return shorter;
       },
       CutLine},
      {"the unfinished lines replaced by a user's line", TLeft::InsideALine,
       [](ExportRun&, const std::string& before, const std::string&, fs::path& file) {
         std::ofstream(file, std::ios::binary | std::ios::trunc) << before << "checked by hand, OK\r\n";
         return before + "checked by hand, OK\r\n";
       },
       ChangedLine},
      {"a line appended", TLeft::Whole,
       [](ExportRun&, const std::string&, const std::string&, fs::path& file) {
         std::ofstream(file, std::ios::binary | std::ios::app) << "checked by hand, OK\r\n";
         return test::ReadFile(file);
       },
       HeldLine},
      {"the file archived", TLeft::InsideALine,
       [](ExportRun&, const std::string&, const std::string&, fs::path& file) {
         fs::rename(file, file.string() + ".archived");
         return std::string();
       },
       ChangedLine},
      {"the job's path changed", TLeft::InsideALine,
       [](ExportRun& run, const std::string&, const std::string&, fs::path& file) {
         file = run.Dir().root() / "toa5" / "1001-moved.dat";
         run.Configure({file, run.File("1002")}, {true, true});
         return std::string();
       },
       "and the job's file is now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportRun run(embedded);
    ASSERT_TRUE(run.Db().Created()) << run.Db().CreateOutput();
    ASSERT_EQ(SeedJob(run, "1001", 0), "");
    ASSERT_EQ(SeedJob(run, "1002", 0), "");
    run.WholeCycle();
    const std::string before = test::ReadFile(run.File("1001"));
    ASSERT_EQ(SeedJob(run, "1001", 1), "");
    const std::map<Key, bool> unfinished = SeededJob("1001", 1);
    KillBeforeTheCommit(run, embedded, [&] { return run.FileHolds("1001", unfinished); });
    if (HasFailure()) return;
    TExportRecord record;
    std::string why;
    ASSERT_EQ(ReadExportRecord((run.Dir().root() / "exports" / "1001.pending").string(), record, why),
              TRecordRead::Read)
        << why;
    const std::string& write = record.written;
    ASSERT_EQ(test::ReadFile(run.File("1001")), before + write);
    size_t left = write.size();
    if (c.left == TLeft::Nothing) left = 0;
    if (c.left == TLeft::InsideALine) left = write.size() - 7;
    if (c.left == TLeft::BetweenCRAndLF) left = write.find('\r') + 1;
    if (c.left == TLeft::AtALineEnd) left = write.find('\n') + 1;
    fs::resize_file(run.File("1001"), before.size() + left);
    fs::path file = run.File("1001");
    const std::string kept = c.change(run, before, write, file);

    run.WholeCycle();
    EXPECT_TRUE(run.Logged(c.logged)) << run.LogOfTheRun();
    if (c.left == TLeft::Nothing) {
      EXPECT_FALSE(run.Logged(CutLine)) << run.LogOfTheRun();
    }
    const std::string text = test::ReadFile(file);
    EXPECT_EQ(text.rfind(kept, 0), 0u) << text;
    EXPECT_TRUE(test::WholeDataLines(text)) << text;
    EXPECT_EQ(NotOnce(unfinished, test::ValuesInFile(file, "1001")), "");
    if (file != run.File("1001")) {
      EXPECT_TRUE(test::ReadFile(run.File("1001")) == before) << "the unfinished bytes stay in the former file";
    }
    TFaults faults;
    for (const auto& [key, marked] : run.Db().Rows()) faults.Add(!marked, "not marked", key);
    EXPECT_EQ(faults.Text(), "");
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ExportStop, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Embedded" : "Server";
                         });

// Runs the program until job 1001's file holds the open values, while a
// trigger holds the commit of their marks; then the program's connection is
// lost (the server ends its attachment, or the server is killed and, once
// the program has stopped, started again). The commit fails and ends the
// cycle with its error.
void LoseTheConnectionInTheCommit(ExportRun& run, test::PrivateFirebird& server, const std::map<Key, bool>& open,
                                  bool kill) {
  fs::remove(run.Dir().root() / "lumbro.log");
  auto program = run.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return run.FileHolds("1001", open) || program->Ended(); }, 120));
  ASSERT_FALSE(program->Ended());
  if (kill) {
    ASSERT_TRUE(server.Kill());
  } else {
    run.EndOtherAttachments();
  }
  ASSERT_TRUE(test::WaitUntil([&] { return run.Dir().CycleDone() || program->Ended(); }, 120));
  // The memo copy ends with "DONE!" before the cycle's handler logs the
  // error: only once the program has ended is its daily log whole.
  program->Signal(SIGTERM);
  std::string how;
  EXPECT_TRUE(program->EndsCleanly(test::StopBound, how)) << how;
  EXPECT_TRUE(run.Logged("Error at frmMain.GetNewLogData:")) << "this run's daily log:\n" << run.LogOfTheRun();
  if (kill) {
    ASSERT_EQ(server.StartAgain(), "");
  }
}

// The program on a server of the test's own, its first whole cycle run:
// the jobs' files exist, and the next exports append.
class ExportLostConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMBRO_REQUIRE_FIREBIRD();
    server_ = std::make_unique<test::PrivateFirebird>();
    ASSERT_TRUE(server_->Service().available) << server_->Service().missing;
    run_ = std::make_unique<ExportRun>(false, &server_->Service());
    ASSERT_TRUE(run_->Db().Created()) << run_->Db().CreateOutput();
    ASSERT_EQ(run_->Seed(0), "");
    run_->WholeCycle();
  }

  std::unique_ptr<test::PrivateFirebird> server_;
  std::unique_ptr<ExportRun> run_;  // goes first: its database is dropped on the server
};

// The program's connection lost while it commits the marks of a job it
// has written, on a server of the test's own while a trigger holds the
// commit: the server ends the program's attachment, or the server is
// killed (and started again once the program has stopped). The commit
// fails and ends the cycle with its error; the next cycle (of the program
// started again) writes nothing twice.
TEST_F(ExportLostConnection, AConnectionLostInAJobsCommitWritesNothingTwice) {
  test::PrivateFirebird& server = *server_;
  ExportRun& run = *run_;
  size_t values = 2 * ValuesPerJob;

  const std::pair<const char*, bool> ways[] = {{"the attachment ended by the server", false},
                                               {"the server killed", true}};
  int round = 0;
  for (const auto& [way, kill] : ways) {
    SCOPED_TRACE(way);
    ++round;
    ASSERT_EQ(run.Seed(round), "");
    values += 2 * ValuesPerJob;
    ASSERT_EQ(run.Db().Run(HoldMarksCommit), "");
    const std::map<Key, bool> open = ExportRun::Seeded(round);
    const std::string file1002 = test::ReadFile(run.File("1002"));

    LoseTheConnectionInTheCommit(run, server, open, kill);
    if (HasFailure()) return;

    ExpectWrittenOnceAfterTheNextCycle(run, open, file1002, values, CutLine);
    if (HasFailure()) return;
  }
}

// Three exports in a row whose connection is lost while they commit (the
// attachment ended by the server, the server killed, the attachment ended
// again), values stored before each, in one program after the other: no
// value is ever twice in a file, and the next whole cycle writes and marks
// every value once.
TEST_F(ExportLostConnection, CommitsLostInARowLeaveEveryValueOnce) {
  test::PrivateFirebird& server = *server_;
  ExportRun& run = *run_;
  size_t values = 2 * ValuesPerJob;
  const std::string committed = test::ReadFile(run.File("1001"));
  ASSERT_EQ(run.Db().Run(HoldMarksCommit), "");
  std::map<Key, bool> open;
  for (int round = 1; round <= 3; ++round) {
    const bool kill = round == 2;
    SCOPED_TRACE(kill ? "the server killed" : "the attachment ended by the server");
    ASSERT_EQ(run.Seed(round), "");
    values += 2 * ValuesPerJob;
    for (const auto& key : ExportRun::Seeded(round)) open.insert(key);

    LoseTheConnectionInTheCommit(run, server, open, kill);
    if (HasFailure()) return;
    run.ExpectConsistent(open, run.Db().Rows());
    if (HasFailure()) return;
  }
  ASSERT_EQ(run.Db().Run(ReleaseMarksCommit), "");
  run.WholeCycle();
  run.ExpectAllExported(values, run.Db().Rows());
  EXPECT_TRUE(test::ReadFile(run.File("1001")).rfind(committed, 0) == 0) << "the committed rows moved";
}

}  // namespace
}  // namespace lumbro
