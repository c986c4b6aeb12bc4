// The real program stopped by SIGTERM and SIGINT: at random moments of its
// cycles on the embedded engine and on the server; by each of SIGTERM,
// SIGINT and SIGHUP while a POP3 server trickles and while its log hangs;
// and a write past a file-size limit that must not end it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/decoder/klMemoryPage.h"
#include "rtl/rtlDateTime.h"
#include "tests/app/dailyLogFile.h"
#include "tests/app/programRun.h"
#include "tests/app/scriptedPop3.h"
#include "tests/support/testProcess.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"
#include "tools/tlGSM2Encoder.h"

extern char** environ;

namespace lumbro {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::Database;
using test::Key;
using test::MailsOnServer;
using test::SeededMail;
using test::ProgramDir;
using test::StopBound;
using test::ValuesInFile;
using test::WaitUntilItTakesStops;

// ------------------------------------------------------------- stop loop

const char* const Jobs[] = {"1001", "1002"};

class StopLoop : public ::testing::TestWithParam<bool> {};

// SIGTERM and SIGINT at random moments from the start to two cycles later:
// every run ends by itself within the bound; no mail is deleted whose values
// are not all stored, no row is marked that no file holds, no temporary
// TOA5 file stays. After the next whole cycle every mail is deleted and
// every value stored, marked and written once.
TEST_P(StopLoop, EveryStopEndsTheProgramAndKeepsTheData) {
  LUMBRO_REQUIRE_POP3();
  const bool embedded = GetParam();
  if (!embedded) LUMBRO_REQUIRE_FIREBIRD();
  test::TMailboxLock turn;
  test::ClearMailbox(test::Pop3());
  ProgramDir dir;
  Database db(dir, embedded);
  ASSERT_TRUE(db.Created()) << db.CreateOutput();
  dir.WriteIni(test::ProgramIni(dir, db, {std::begin(Jobs), std::end(Jobs)}));

  std::map<std::string, std::vector<Key>> seeded;  // by mail id
  auto seed = [&](int run) {
    for (const char* job : Jobs) {
      SeededMail mail = test::SeedRunMail(run, job);
      seeded[mail.id] = mail.keys;
    }
  };
  // One whole cycle, then a stop: how long the first cycle takes to end.
  auto wholeCycle = [&]() -> double {
    fs::remove(dir.root() / "lumbro.log");
    const Clock::time_point start = Clock::now();
    auto program = dir.Start();
    EXPECT_TRUE(test::WaitUntil([&] { return dir.CycleDone(); }, 60));
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    program->Signal(SIGTERM);
    std::string how;
    EXPECT_TRUE(program->EndsCleanly(StopBound, how)) << how;
    EXPECT_EQ(test::ReadFile(dir.root() / "lumbro.log").find("Error at"), std::string::npos)
        << test::ReadFile(dir.root() / "lumbro.log");
    return took;
  };

  seed(0);
  const double cycle = wholeCycle();
  std::random_device device;
  const unsigned seedValue = device();
  std::mt19937 random(seedValue);
  std::uniform_real_distribution<double> moment(0.0, 2 * cycle);
  constexpr int Runs = 25;
  for (int run = 1; run <= Runs; ++run) {
    seed(run);
    const double at = moment(random);
    const int signal = random() % 2 == 0 ? SIGTERM : SIGINT;
    SCOPED_TRACE("seed " + std::to_string(seedValue) + ", run " + std::to_string(run) + ": signal " +
                 std::to_string(signal) + " after " + std::to_string(at) + " s");
    auto program = dir.Start();
    WaitUntilItTakesStops(*program);
    std::this_thread::sleep_for(std::chrono::duration<double>(at));
    program->Signal(signal);
    std::string how;
    ASSERT_TRUE(program->EndsCleanly(StopBound, how)) << how;

    const std::map<Key, bool> rows = db.Rows();
    const std::set<std::string> onServer = MailsOnServer();
    for (const auto& [id, keys] : seeded) {
      if (onServer.count(id) != 0) continue;
      for (const Key& key : keys) EXPECT_EQ(rows.count(key), 1u) << "mail " << id << " deleted without " << key;
    }
    std::map<Key, int> inFiles;
    for (const char* job : Jobs) inFiles.merge(ValuesInFile(dir.root() / "toa5" / (std::string(job) + ".dat"), job));
    for (const auto& [key, marked] : rows) {
      if (marked) {
        EXPECT_EQ(inFiles.count(key), 1u) << key << " marked but in no file";
      }
    }
    for (const auto& e : fs::directory_iterator(dir.root() / "toa5")) {
      EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
    if (HasFailure()) return;
  }

  wholeCycle();
  EXPECT_TRUE(MailsOnServer().empty());
  const std::map<Key, bool> rows = db.Rows();
  size_t values = 0;
  for (const auto& [id, keys] : seeded) values += keys.size();
  EXPECT_EQ(rows.size(), values);
  std::map<Key, int> inFiles;
  for (const char* job : Jobs) inFiles.merge(ValuesInFile(dir.root() / "toa5" / (std::string(job) + ".dat"), job));
  for (const auto& [key, marked] : rows) {
    EXPECT_TRUE(marked) << key;
    EXPECT_EQ(inFiles[key], 1) << key;
  }
  test::ClearMailbox(test::Pop3());
}

INSTANTIATE_TEST_SUITE_P(Engines, StopLoop, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Embedded" : "Server";
                         });

// ----------------------------------------------------- single situations

// A server that trickles its answer keeps the cycle in a read; each stop
// signal still ends the program in order, with the stop's line: SIGTERM,
// SIGINT (Ctrl+C) and SIGHUP (the terminal that started the program
// closed). A program started to outlive its terminal (nohup: SIGHUP
// ignored) runs on after SIGHUP, and SIGTERM then stops it as ever.
TEST(ProgramStop, AStopSignalDuringATrickledReadEndsTheProgram) {
  struct Case {
    const char* name;
    int signal;
    bool nohup;
  };
  const Case cases[] = {{"SIGTERM", SIGTERM, false},
                        {"SIGINT", SIGINT, false},
                        {"SIGHUP", SIGHUP, false},
                        {"SIGHUP under nohup, then SIGTERM", SIGHUP, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedPop3Server::Script script;
    script.messages.push_back("From: a@b\nSubject: Job 1\n\nbody of a mail that takes long to come\n");
    script.trickleOn = "RETR 1";
    test::ScriptedPop3Server server(script);
    ProgramDir dir;
    dir.WriteIni("[DB]\nServer=127.0.0.1/1\n[Mail]\nPOP3 Server=127.0.0.2\nUsername=u\nPassword=p\n[Jobs]\n");
    auto program = dir.Start(0, c.nohup);
    server.WaitFor("RETR 1");
    program->Signal(c.signal);
    if (c.nohup) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      EXPECT_FALSE(program->Ended()) << "ended by SIGHUP";
      EXPECT_EQ(test::TodaysDailyLog(dir.root()).find("Stop requested"), std::string::npos);
      program->Signal(SIGTERM);
    }
    std::string how;
    EXPECT_TRUE(program->EndsCleanly(StopBound, how)) << how;
    EXPECT_NE(test::TodaysDailyLog(dir.root()).find(": Stop requested: the cycle ends here.\r\n"), std::string::npos);
  }
}

// A database server that accepts the connection and never answers keeps
// the attach waiting inside the client library; SIGTERM still ends the
// program in order (status 0), the cycle ending at the stop, not at a
// network error.
TEST(ProgramStop, SigtermDuringAnAttachWithoutAnswerEndsTheProgram) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);

  test::ScriptedPop3Server::Script script;
  script.messages.push_back("From: a@b\nSubject: Job 1\n\nbody of a mail\n");
  test::ScriptedPop3Server server(script);
  ProgramDir dir;
  dir.WriteIni("[DB]\nServer=127.0.0.1/" + std::to_string(port) +
               "\nPath=/nowhere\n[Mail]\nPOP3 Server=127.0.0.2\nUsername=u\nPassword=p\n[Jobs]\n");
  auto program = dir.Start();
  // The client library connects and sends its first packet; no answer comes.
  pollfd waiting{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 60000), 1) << "the program did not attach";
  const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(connection, 0);
  pollfd sent{connection, POLLIN, 0};
  ASSERT_EQ(::poll(&sent, 1, 30000), 1);
  char packet[4096];
  EXPECT_GT(::read(connection, packet, sizeof packet), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(program->Ended());
  program->Signal(SIGTERM);
  std::string how;
  EXPECT_TRUE(program->EndsCleanly(StopBound, how)) << how;
  const std::string log = test::TodaysDailyLog(dir.root());
  EXPECT_NE(log.find(": Stop requested: the cycle ends here.\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Network error"), std::string::npos) << log;
  ::close(connection);
  ::close(listener);
}

// A daily log that takes no line (a FIFO no one reads: a write that never
// returns, as on a hung network share) holds the program at its first line,
// and the stop's own line after the grace time too: each stop signal still
// ends the program within the bound.
TEST(ProgramStop, AStopEndsTheProgramWhenItsLogHangs) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    ProgramDir dir;
    dir.WriteIni("[DB]\nServer=127.0.0.1/1\n[Jobs]\n");
    fs::create_directories(dir.root() / "log");
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const fs::path log = dir.root() / "log" / LogFileName(local);
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    auto program = dir.Start();
    WaitUntilItTakesStops(*program);
    program->Signal(signal);
    std::string how;
    program->EndsCleanly(StopBound, how);
    EXPECT_EQ(how, "exit status " + std::to_string(128 + signal));
  }
}

// A log line past a file-size limit is lost, and the program goes on.
TEST(ProgramStop, AWritePastTheFileSizeLimitDoesNotEndTheProgram) {
  ProgramDir dir;
  dir.WriteIni("[DB]\nServer=127.0.0.1/1\n[Jobs]\n");
  const std::string filler(4000, 'x');
  fs::create_directories(dir.root() / "log");
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::ofstream(dir.root() / "log" / LogFileName(local), std::ios::binary) << filler;
  auto program = dir.Start(filler.size() + 10);
  EXPECT_TRUE(test::WaitUntil([&] { return dir.CycleDone() || program->Ended(); }, 30));
  program->Signal(SIGTERM);
  std::string how;
  EXPECT_TRUE(program->EndsCleanly(StopBound, how)) << how;
  EXPECT_TRUE(dir.CycleDone());
  // Qt's offscreen platform has no size hints to pass on; it says nothing.
  EXPECT_EQ(test::ReadFile(dir.root() / "stderr.txt").find("propagateSizeHints"), std::string::npos);
}

}  // namespace
}  // namespace lumbro
