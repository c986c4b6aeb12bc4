// The real program with jobs that write one TOA5 file, on the embedded
// engine and on the server: an append of one job torn by a kill before its
// commit, and the next cycle, in which another job appends first.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/klExportRecord.h"
#include "tests/app/exportRun.h"
#include "tests/app/programRun.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

using namespace exporttest;

// Jobs 1001 on (as many as jobs) write file; job 1002 is switched on or off.
void Share(const ExportRun& run, int jobs, const fs::path& file, bool tornActive) {
  std::ostringstream ini;
  ini << "[DB]\nServer=" << run.Db().Server() << "\nPath=" << run.Db().Folder().string()
      << "\nPassword=" << run.Db().Password() << "\n[Jobs]\n";
  for (int j = 1; j <= jobs; ++j) ini << 1000 + j << "=\n";
  for (int j = 1; j <= jobs; ++j) {
    ini << "[" << 1000 + j << "]\nActive=" << (j == 2 && !tornActive ? "No" : "Yes") << "\nType=GSM2\nToa5FileName="
        << file.string() << "\n";
  }
  ini << "[GSM2]\nChannels=2\nCH0=Level|m\nCH1=Temp|C\n";
  run.Dir().WriteIni(ini.str());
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

INSTANTIATE_TEST_SUITE_P(Engines, ExportShared, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Embedded" : "Server";
                         });

}  // namespace
}  // namespace lumbro
