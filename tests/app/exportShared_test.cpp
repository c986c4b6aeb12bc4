// The real program with jobs that write one TOA5 file, on the embedded
// engine and on the server: an append of one job torn by a kill before its
// commit, and the next cycle, in which another job appends first; a file
// named by another text of its path after such a kill; a shared file that
// cannot be written while a torn append waits in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/klExportRecord.h"
#include "tests/app/exportRun.h"
#include "tests/app/programRun.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

using namespace exporttest;

// The jobs, each with the text of its file's path, all active but off.
void WriteJobs(const ExportRun& run, const std::vector<std::pair<std::string, std::string>>& jobs,
               const std::string& off = "") {
  std::ostringstream ini;
  ini << "[DB]\nServer=" << run.Db().Server() << "\nPath=" << run.Db().Folder().string()
      << "\nPassword=" << run.Db().Password() << "\n[Jobs]\n";
  for (const auto& [job, file] : jobs) ini << job << "=\n";
  for (const auto& [job, file] : jobs) {
    ini << "[" << job << "]\nActive=" << (job == off ? "No" : "Yes") << "\nType=GSM2\nToa5FileName=" << file << "\n";
  }
  ini << "[GSM2]\nChannels=2\nCH0=Level|m\nCH1=Temp|C\n";
  run.Dir().WriteIni(ini.str());
}

// Jobs 1001 on (as many as jobs) write file; job 1002 is switched on or off.
void Share(const ExportRun& run, int jobs, const fs::path& file, bool tornActive) {
  std::vector<std::pair<std::string, std::string>> list;
  for (int j = 1; j <= jobs; ++j) list.emplace_back(std::to_string(1000 + j), file.string());
  WriteJobs(run, list, tornActive ? "" : "1002");
}

class ExportShared : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam()) LUMBRO_REQUIRE_FIREBIRD();
  }
};

// Job 1002's append torn by a kill (at a value, right after a line's CR LF,
// between CR and LF) before its commit; in the next cycle job 1001 (jobs go
// in name order) appends first. Every value is then once in the file and
// marked, no line is cut, none ends with CR CR LF, and every committed byte
// stays. Also with job 1002 having nothing new in that cycle, and with a
// third job on the file.
TEST_P(ExportShared, ATornAppendOfOneJobIsCutBeforeAnotherAppends) {
  const bool embedded = GetParam();
  enum class TTear { AtAValue, AtALineEnd, BetweenCRAndLF };
  struct Case {
    const char* name;
    TTear tear;
    int jobs;
    bool nothingNew;  // job 1002 has no new values in the next cycle
  };
  const Case cases[] = {
      {"torn at a value", TTear::AtAValue, 2, false},
      {"torn at a line end", TTear::AtALineEnd, 2, false},
      {"torn between CR and LF", TTear::BetweenCRAndLF, 2, false},
      {"torn at a value, nothing new", TTear::AtAValue, 2, true},
      {"torn between CR and LF, nothing new", TTear::BetweenCRAndLF, 2, true},
      {"three jobs, torn at a value", TTear::AtAValue, 3, false},
      {"three jobs, torn between CR and LF, nothing new", TTear::BetweenCRAndLF, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportRun run(embedded);
    ASSERT_TRUE(run.Db().Created()) << run.Db().CreateOutput();
    const fs::path shared = run.Dir().root() / "toa5" / "shared.dat";
    Share(run, c.jobs, shared, true);
    std::map<Key, bool> all;
    const auto seed = [&](int j, int round) {
      const std::string job = std::to_string(1000 + j);
      ASSERT_EQ(SeedJob(run, job, round), "");
      all.merge(SeededJob(job, round));
    };
    for (int j = 1; j <= c.jobs; ++j) seed(j, 0);
    run.WholeCycle();
    const std::string committed = test::ReadFile(shared);

    seed(2, 1);
    const std::map<Key, bool> unfinished = SeededJob("1002", 1);
    KillBeforeTheCommit(run, embedded, [&] { return NotOnce(unfinished, SharedValues(shared)).empty(); });
    if (HasFailure()) return;
    TExportRecord record;
    std::string why;
    ASSERT_EQ(ReadExportRecord((run.Dir().root() / "exports" / "1002.pending").string(), record, why),
              TRecordRead::Read)
        << why;
    const std::string& write = record.written;
    ASSERT_EQ(test::ReadFile(shared), committed + write);
    size_t left = write.size() - 7;
    if (c.tear == TTear::AtALineEnd) left = write.find('\n') + 1;
    if (c.tear == TTear::BetweenCRAndLF) left = write.find('\r') + 1;
    fs::resize_file(shared, committed.size() + left);

    for (int j = 1; j <= c.jobs; ++j) {
      if (j != 2 || !c.nothingNew) seed(j, 2);
    }
    run.WholeCycle();
    EXPECT_TRUE(run.Logged(CutLine)) << run.LogOfTheRun();
    EXPECT_FALSE(run.Logged(ChangedLine)) << run.LogOfTheRun();
    const std::string text = test::ReadFile(shared);
    EXPECT_EQ(text.rfind(committed, 0), 0u) << "bytes of a committed export moved";
    EXPECT_TRUE(test::WholeDataLines(text)) << text;
    EXPECT_EQ(text.find("\r\r"), std::string::npos) << text;
    EXPECT_EQ(NotOnce(all, SharedValues(shared)), "");
    EXPECT_EQ(SharedValues(shared).size(), all.size());
    TFaults faults;
    for (const auto& [key, marked] : run.Db().Rows()) faults.Add(!marked, "not marked", key);
    EXPECT_EQ(faults.Text(), "");
    if (HasFailure()) return;
  }
}

// The log line of an export that takes a record's file for another than
// the job's.
const char* const ElsewhereLine = "and the job's file is now";

// Exports killed before their commit, and the job's file then named by
// another text of its path in lumbro.ini ("./" in it, a path relative to
// the program's working folder, a folder reached through a symbolic
// link), for one job (shared: for two jobs sharing the file). First a new file
// (job 1002's, when shared) is renamed into place and the program killed;
// the next export, under the other text, finds its values in the file
// (held) and appends, killed again; the next, under the first text again,
// cuts that append off (job 1001 then appends after the held values) and
// writes its values again, the held ones not.
// Every value is then once in the file and marked, and no export takes
// the record's file for another than the job's.
void NamedByAnotherText(bool embedded, bool shared) {
  struct Form {
    const char* name;
    std::string (*text)(const fs::path& root);  // the other text of root/toa5/shared.dat
  };
  const Form forms[] = {
      {"with ./", [](const fs::path& root) { return (root / "toa5" / "." / "shared.dat").string(); }},
      {"relative",
       [](const fs::path& root) {
         // The program runs in the test's working folder.
         return fs::relative(root / "toa5" / "shared.dat", fs::current_path()).string();
       }},
      {"through a linked folder",
       [](const fs::path& root) {
         fs::create_directory_symlink(root / "toa5", root / "linked");
         return (root / "linked" / "shared.dat").string();
       }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(std::string(shared ? "two jobs, " : "one job, ") + form.name);
    ExportRun run(embedded);
    ASSERT_TRUE(run.Db().Created()) << run.Db().CreateOutput();
    const fs::path file = run.Dir().root() / "toa5" / "shared.dat";
    const std::string other = form.text(run.Dir().root());
    ASSERT_NE(other, file.string());
    const auto name = [&](const std::string& text) {
      if (shared) {
        WriteJobs(run, {{"1001", text}, {"1002", text}});
      } else {
        WriteJobs(run, {{"1002", text}});
      }
    };
    std::map<Key, bool> all;
    const auto seed = [&](const std::string& job, int round) {
      ASSERT_EQ(SeedJob(run, job, round), "");
      all.merge(SeededJob(job, round));
    };
    const auto written = [&](int round) {
      return [&file, round] { return NotOnce(SeededJob("1002", round), SharedValues(file)).empty(); };
    };

    // A new file, its commit killed.
    name(file.string());
    seed("1002", 0);
    KillBeforeTheCommit(run, embedded, written(0));
    if (::testing::Test::HasFailure()) return;
    const std::string made = test::ReadFile(file);

    // Under the other text: its values held, an append killed (the
    // commit of any marks waits: job 1001 has nothing new here).
    name(other);
    seed("1002", 1);
    KillBeforeTheCommit(run, embedded, written(1));
    if (::testing::Test::HasFailure()) return;
    EXPECT_FALSE(run.Logged(ElsewhereLine)) << run.LogOfTheRun();
    EXPECT_TRUE(run.Logged(HeldLine)) << run.LogOfTheRun();

    // Under the first text again: the append cut off, its values written
    // again, the new file's still held.
    name(file.string());
    seed("1002", 2);
    if (shared) seed("1001", 2);
    run.WholeCycle();
    EXPECT_FALSE(run.Logged(ElsewhereLine)) << run.LogOfTheRun();
    EXPECT_TRUE(run.Logged(CutLine)) << run.LogOfTheRun();
    EXPECT_TRUE(run.Logged(HeldLine)) << run.LogOfTheRun();
    const std::string text = test::ReadFile(file);
    EXPECT_EQ(text.rfind(made, 0), 0u) << "bytes of the new file moved";
    EXPECT_TRUE(test::WholeDataLines(text)) << text;
    EXPECT_EQ(NotOnce(all, SharedValues(file)), "");
    EXPECT_EQ(SharedValues(file).size(), all.size());
    TFaults faults;
    for (const auto& [key, marked] : run.Db().Rows()) faults.Add(!marked, "not marked", key);
    EXPECT_EQ(faults.Text(), "");
    EXPECT_FALSE(fs::exists(run.Dir().root() / "exports" / "1002.pending"));
    if (::testing::Test::HasFailure()) return;
  }
}

TEST_P(ExportShared, AFileNamedByAnotherTextOfItsPathGetsItsHeldValuesOnce) { NamedByAnotherText(GetParam(), false); }

TEST_P(ExportShared, ASharedFileNamedByAnotherTextOfItsPathGetsItsHeldValuesOnce) {
  NamedByAnotherText(GetParam(), true);
}

// Jobs 1000 (its own file) and 1001, 1002 (a shared file, in a folder of
// its own); an append of 1002 torn by a kill before its commit; then the
// shared file cannot be written. The next cycle holds back the shared
// file's jobs with a line that says why, tells of no cut, leaves the file
// as it is and their values open, and exports job 1000. Once the file can
// be written again, the next cycle cuts the torn append off and every
// value is once in its file and marked.
TEST_P(ExportShared, ASharedFileThatCannotBeCutHoldsBackOnlyItsJobs) {
  const bool embedded = GetParam();
  ExportRun run(embedded);
  ASSERT_TRUE(run.Db().Created()) << run.Db().CreateOutput();
  const fs::path own = run.Dir().root() / "toa5" / "other.dat";
  const fs::path shared = run.Dir().root() / "toa5" / "shared" / "shared.dat";
  fs::create_directories(shared.parent_path());
  WriteJobs(run, {{"1000", own.string()}, {"1001", shared.string()}, {"1002", shared.string()}});
  std::map<Key, bool> all, own1000;
  const auto seed = [&](const std::string& job, int round) {
    ASSERT_EQ(SeedJob(run, job, round), "");
    (job == "1000" ? own1000 : all).merge(SeededJob(job, round));
  };
  for (const char* job : {"1000", "1001", "1002"}) seed(job, 0);
  run.WholeCycle();
  seed("1002", 1);
  const std::map<Key, bool> unfinished = SeededJob("1002", 1);
  KillBeforeTheCommit(run, embedded, [&] { return NotOnce(unfinished, SharedValues(shared)).empty(); });
  if (HasFailure()) return;
  fs::resize_file(shared, fs::file_size(shared) - 7);
  const std::string torn = test::ReadFile(shared);

  for (const char* job : {"1000", "1001", "1002"}) seed(job, 2);
  {
    test::ScopedUnwritableFile lock(shared);
    if (lock.how().empty()) {
      if (test::IsCI()) FAIL() << "no way to make a file unwritable for root under CI: " << lock.missing();
      GTEST_SKIP() << "no way to make a file unwritable for root here: " << lock.missing();
    }
    SCOPED_TRACE(lock.how());
    run.WholeCycle();
    const std::string log = run.LogOfTheRun();
    EXPECT_NE(log.find("Job [1002] TOA5File.write2File: \"" + shared.string() + "\" cannot be settled"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(lock.how() == "immutable" ? "Operation not permitted" : "Read-only file system"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(CutLine), std::string::npos) << "a cut told that was not made:\n" << log;
    EXPECT_EQ(log.find("Error at frmMain.GetNewLogData"), std::string::npos) << log;
    EXPECT_TRUE(test::ReadFile(shared) == torn) << "the shared file changed";
    EXPECT_EQ(NotOnce(own1000, test::ValuesInFile(own, "1000")), "");
    TFaults faults;
    for (const auto& [key, marked] : run.Db().Rows()) {
      faults.Add(marked != (own1000.count(key) != 0 || key.find("|2024-02-01 00:") != std::string::npos),
                 marked ? "marked" : "not marked", key);
    }
    EXPECT_EQ(faults.Text(), "");
    // Each of the shared file's jobs tells it exports nothing.
    size_t heldBack = 0;
    for (size_t at = log.find("cannot be settled"); at != std::string::npos; at = log.find("cannot be settled", at + 1)) {
      ++heldBack;
    }
    EXPECT_EQ(heldBack, 3u) << log;
  }
  if (HasFailure()) return;

  run.WholeCycle();
  EXPECT_TRUE(run.Logged(CutLine)) << run.LogOfTheRun();
  const std::string text = test::ReadFile(shared);
  EXPECT_TRUE(test::WholeDataLines(text)) << text;
  EXPECT_EQ(NotOnce(all, SharedValues(shared)), "");
  EXPECT_EQ(SharedValues(shared).size(), all.size());
  EXPECT_EQ(NotOnce(own1000, test::ValuesInFile(own, "1000")), "");
  TFaults faults;
  for (const auto& [key, marked] : run.Db().Rows()) faults.Add(!marked, "not marked", key);
  EXPECT_EQ(faults.Text(), "");
}

INSTANTIATE_TEST_SUITE_P(Engines, ExportShared, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Embedded" : "Server";
                         });

}  // namespace
}  // namespace lumbro
