// The real program on the embedded set-up of scripts/run.sh beside isql-fb
// run as the README shows: each reaches the database while the other has it.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/isqlSession.h"
#include "tests/app/programRun.h"
#include "tests/app/scriptedPop3.h"
#include "tests/support/testProcess.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

namespace fs = std::filesystem;
using test::Database;
using test::Key;
using test::ProgramDir;
using test::StopBound;

const std::vector<std::string> Jobs = {"1001", "1002"};

// The README's command in the program's folder (its database is
// db/Lumbro.fdb there): isql-fb after the services' environment.
std::string ReadmeIsql(const ProgramDir& dir) {
  return test::WithRunScriptEnv("cd \"" + dir.root().string() +
                                "\" && exec timeout -k 10 300 isql-fb -user SYSDBA db/Lumbro.fdb");
}

// The keys of the rows that the README's query lists, and whether each is
// marked exported.
std::map<Key, bool> ListedRows(const ProgramDir& dir) {
  const fs::path script = dir.root() / "readme.sql";
  std::ofstream(script) << "SELECT * FROM measures ORDER BY m_job, m_time, m_channel_nr;\n";
  const std::string out = test::CommandOutput(ReadmeIsql(dir) + " <'" + script.string() + "' 2>&1");
  std::map<Key, bool> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // m_id m_job m_channel_nr date time m_value exp2toa5
    std::istringstream cells(line);
    std::string id, job, channel, date, time, value, exported;
    if (!(cells >> id >> job >> channel >> date >> time >> value >> exported)) continue;
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    rows[job + "|" + channel + "|" + date + " " + time.substr(0, 8)] = exported == "1";
  }
  EXPECT_FALSE(rows.empty()) << out;
  return rows;
}

// The program's memo copy of its last cycle.
std::string Memo(const ProgramDir& dir) { return test::ReadFile(dir.root() / "lumbro.log"); }

// Lumbro keeps its database attached between cycles. On the set-up of
// scripts/run.sh the README's isql-fb command reads the stored values while
// it runs; a session of that command left open keeps no later cycle from
// the database: the program is stopped and started again beside it (the
// next cycle a running program would start after five minutes), stores
// the new mails' values and exports them, and each stop ends the program
// within the bound.
TEST(SharedEmbeddedDatabase, IsqlReadsWhileTheProgramRunsAndAnOpenSessionKeepsNoCycleOut) {
  LUMBRO_REQUIRE_POP3();
  const test::EngineSetup engine = test::RunScriptEngine();
  if (engine.root.empty()) {
    if (test::IsCI()) FAIL() << "the services' folder has no embedded engine root (start scripts/services.sh)";
    GTEST_SKIP() << "the services' folder has no embedded engine root (start scripts/services.sh)";
  }
  test::TMailboxLock turn;
  test::ClearMailbox(test::Pop3());
  ProgramDir dir(&engine);
  Database db(dir, true);
  ASSERT_TRUE(db.Created()) << db.CreateOutput();
  dir.WriteIni(test::ProgramIni(dir, db, Jobs));

  std::set<Key> seeded;
  const auto seed = [&](int run) {
    for (const std::string& job : Jobs) {
      for (const Key& key : test::SeedRunMail(run, job).keys) seeded.insert(key);
    }
  };
  const auto expectAllStoredAndExported = [&](const std::map<Key, bool>& rows) {
    std::set<Key> listed;
    for (const auto& [key, exported] : rows) {
      listed.insert(key);
      EXPECT_TRUE(exported) << key;
    }
    EXPECT_EQ(listed, seeded);
    std::map<Key, int> inFiles;
    for (const std::string& job : Jobs) inFiles.merge(test::ValuesInFile(dir.root() / "toa5" / (job + ".dat"), job));
    for (const Key& key : seeded) EXPECT_EQ(inFiles[key], 1) << key;
  };
  const auto stop = [](test::ChildProcess& program) {
    program.Signal(SIGTERM);
    std::string how;
    EXPECT_TRUE(program.EndsCleanly(StopBound, how)) << how;
  };

  seed(0);
  auto program = dir.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return dir.CycleDone(); })) << Memo(dir);
  EXPECT_EQ(Memo(dir).find("Error at"), std::string::npos) << Memo(dir);
  // The program still has the database attached: its export attached it.
  EXPECT_FALSE(program->Ended());
  expectAllStoredAndExported(ListedRows(dir));

  test::IsqlSession session(ReadmeIsql(dir), dir.root() / "session.txt");
  ASSERT_EQ(session.Ask("SELECT count(*) FROM measures"), std::to_string(seeded.size())) << session.Output();
  stop(*program);

  seed(1);
  fs::remove(dir.root() / "lumbro.log");
  program = dir.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return dir.CycleDone(); })) << Memo(dir);
  const std::string memo = Memo(dir);
  EXPECT_EQ(memo.find("Error at"), std::string::npos) << memo;
  EXPECT_NE(memo.find("Connected to database.\r\n"), std::string::npos) << memo;
  EXPECT_NE(memo.find("Inserted values:  12\r\n"), std::string::npos) << memo;
  EXPECT_EQ(test::MailboxCount(test::Pop3()), 0);
  expectAllStoredAndExported(ListedRows(dir));

  // The session is still attached and sees what the cycle committed.
  session.Commit();
  EXPECT_EQ(session.Ask("SELECT count(*) FROM measures WHERE exp2toa5 = 1"), std::to_string(seeded.size()))
      << session.Output();
  stop(*program);
  session.Quit();
  test::ClearMailbox(test::Pop3());
}

}  // namespace
}  // namespace lumbro
