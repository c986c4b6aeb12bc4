/*
 * Tests the gate that decides whether a job's TOA5 export may go ahead, along with the
 * process-lookup and file-time helpers it depends on. The fixture writes an INI for job 4711 with
 * site SITE-A and moves the executable path into a temporary folder, so the ZPK folder and the
 * daily log both live there. It also copies /bin/sleep as zpkagent.exe, giving the process lookup
 * a real process to find. Each test writes month logs under ZPK/log and sets the TOA5 file's
 * modified time. It then calls T_ZPK or ZPKApprovesExport and checks the returned time, the memo
 * lines or the daily log.
 */
#include "app/klZPK.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/ESBDates.h"
#include "tests/app/dailyLogFile.h"
#include "platform/plPaths.h"
#include "tests/support/testProcess.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"
#include "app/utFileOps.h"
#include "app/decoder/utLog.h"
#include "app/utSystem.h"

namespace lumbro {
namespace {

namespace fs = std::filesystem;

// Access and modified time are both set to the same whole second. The assertion stops the test if
// the file's time could not be set.
void SetModified(const fs::path& file, time_t seconds) {
  const timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(file.c_str(), times), 0);
}

void WriteFile(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

// Stamp writes times in the month log's line format. Text is for comparisons, so a failed check
// prints a readable time rather than a raw TDateTime.
std::string Stamp(TDateTime t) { return FormatDateTime("yyyymmdd hh:nn:ss", t); }
std::string Text(TDateTime t) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", t); }

// A job "4711" with the site SITE-A, its TOA5 file, a daily log in the test
// folder, and a ZPK agent (a renamed copy of sleep) that tests may start.
class ZPK : public ::testing::Test {
 protected:
  void SetUp() override {
    // Paths derived from the executable then resolve under the temporary folder, as
    // getZPKLogFileName's result in the first test shows.
    OverrideExecutablePath((root_ / "lumbro").string());
    WriteFile(root_ / "lumbro.ini",
              "[Jobs]\n4711=1\n[4711]\nActive=Yes\nType=T\nToa5FileName=" + toa5_.string() +
                  "\nZPKSiteName=SITE-A\n[T]\nChannels=1\nCH0=a|m\n");
    settings_ = std::make_unique<TSettings>((root_ / "lumbro.ini").string());
    // The gate's messages for the user land in memo_, which the tests compare line by line.
    settings_->fLoggList = &memo_;
    fs::create_directories(zpkDir_ / "log");
    fs::copy_file("/bin/sleep", zpkDir_ / "zpkagent.exe");
    // The TOA5 file must exist for GetFileTimes to succeed; tests then set its modified time as
    // they need.
    WriteFile(toa5_, "old\r\n");
  }
  void TearDown() override {
    agent_.reset();
    OverrideExecutablePath("");
  }

  void StartZPK() {
    const std::string exe = (zpkDir_ / "zpkagent.exe").string();
    // The 1000-second sleep outlives any test. The wait covers the gap until the new process can
    // be found by name and its executable path matches.
    agent_ = std::make_unique<test::ChildProcess>(exe, std::vector<std::string>{exe, "1000"});
    ASSERT_TRUE(test::WaitUntil([&] {
      std::string path;
      return GetProcessFileName(getProcessId("zpkagent.exe"), path) == 0 && path == exe;
    }));
  }

  fs::path MonthLog(TDateTime date) const { return zpkDir_ / "log" / ("log_" + FormatDateTime("yyyy_mm", date) + ".txt"); }

  std::string DailyLog() const { return test::TodaysDailyLog(root_); }

  // The file's modified time as the gate sees it.
  TDateTime Modified() const {
    TDateTime c = 0, a = 0, m = 0;
    EXPECT_TRUE(GetFileTimes(toa5_.string(), c, a, m));
    return m;
  }

  // Declared first, so the lock is taken before the temporary folder is made and released only
  // after every later member is destroyed. This keeps tests that use the same agent name from
  // overlapping.
  test::ExclusiveTestLock lock_{"zpkagent"};
  test::TempDir dir_;
  // This depends on dir_ being declared above, because members are initialized in declaration
  // order.
  const fs::path root_ = dir_.path();
  const fs::path zpkDir_ = root_ / "ZPK";
  const fs::path toa5_ = root_ / "4711.dat";
  TMemoryLogList memo_;
  std::unique_ptr<TSettings> settings_;
  std::unique_ptr<test::ChildProcess> agent_;
};

TEST_F(ZPK, ProcessRoutinesFindTheAgent) {
  EXPECT_FALSE(processExists("zpkagent.exe"));
  EXPECT_EQ(getProcessId("zpkagent.exe"), 0u);
  StartZPK();
  // The lookup ignores case in the process name.
  EXPECT_TRUE(processExists("ZPKAgent.EXE"));
  EXPECT_EQ(getProcessId("ZPKAGENT.exe"), static_cast<uint32_t>(agent_->pid()));
  std::string path = "unchanged";
  // Pid 0 yields ESRCH and leaves the output string as it was.
  EXPECT_EQ(GetProcessFileName(0, path), ESRCH);
  EXPECT_EQ(path, "unchanged");

  T_ZPK zpk(*settings_, "4711");
  EXPECT_TRUE(zpk.fIsRunning);
  // The INI gives no wait time, so 5 minutes is what T_ZPK holds for this job.
  EXPECT_EQ(zpk.fMinutesToWait, 5);
  EXPECT_EQ(zpk.fJob->fZPKSiteName, "SITE-A");
  EXPECT_EQ(zpk.getZPKLogFileName(EncodeDate(2024, 3, 7)), (zpkDir_ / "log" / "log_2024_03.txt").string());
  EXPECT_TRUE(memo_.Lines().empty());
}

TEST_F(ZPK, LatestImportOfASiteInAMonthLog) {
  StartZPK();
  const TDateTime march = EncodeDate(2024, 3, 15);
  WriteFile(MonthLog(march),
            "20240301 08:00:00 import SITE-A done\r\n"
            "20240307 14:05:33 import SITE-A done\r\n"
            "20240308 09:00:00 import SITE-B done\r\n"
            "20240309 10:11:12 import site-c done\n"
            "20240310T11.12.13 import SITE-D done\r"
            "20240311 2x:00:00 import SITE-E done\r\n"
            "20241311 12:00:00 import SITE-F done\r\n"
            "2024 short SITE-G\r\n");
  T_ZPK zpk(*settings_, "4711");
  struct Case { const char* site; TDateTime expected; const char* error; };
  // A parse error on any line that holds the site discards earlier matches. For "SITE", lines A, B
  // and D match, yet the last line "2024 short SITE-G" gives " s" as its month, so the result is
  // ZPKNoImport.
  const Case cases[] = {
      {"SITE-A", EncodeDate(2024, 3, 7) + EncodeTime(14, 5, 33, 0), nullptr},
      {"SITE", ZPKNoImport(), "' s' is not a valid integer value"},  // the last line holds "SITE" too
      {"SITE-B", EncodeDate(2024, 3, 8) + EncodeTime(9, 0, 0, 0), nullptr},
      {"SITE-C", ZPKNoImport(), nullptr},                              // case counts
      {"SITE-D", EncodeDate(2024, 3, 10) + EncodeTime(11, 12, 13, 0), nullptr},  // separators of any kind
      {"SITE-E", ZPKNoImport(), "'2x' is not a valid integer value"},
      {"SITE-F", ZPKNoImport(), "Invalid argument to date encode"},
      {"SITE-Z", ZPKNoImport(), nullptr},
  };
  for (const Case& c : cases) {
    zpk.fJob->fZPKSiteName = c.site;
    EXPECT_EQ(Text(zpk.getLatestJobImportMonth(march)), Text(c.expected)) << c.site;
    if (c.error) {
      EXPECT_NE(DailyLog().find(std::string("Error T_ZPK.getLatestJobImportMonth:") + c.error), std::string::npos)
          << c.site;
    }
  }
  // "SITE" matches SITE-A's line when only that one is there.
  WriteFile(MonthLog(march), "20240307 14:05:33 import SITE-A done\r\n");
  zpk.fJob->fZPKSiteName = "SITE";
  // The site is matched as a substring, so "SITE" finds SITE-A's line.
  EXPECT_EQ(Text(zpk.getLatestJobImportMonth(march)), "2024-03-07 14:05:33");

  const fs::path april = MonthLog(EncodeDate(2024, 4, 1));
  // A missing month log gives 1900-01-01 12:00:00 and a daily-log line naming the file.
  EXPECT_EQ(Text(zpk.getLatestJobImportMonth(EncodeDate(2024, 4, 1))), "1900-01-01 12:00:00");
  EXPECT_NE(DailyLog().find("Can't find ZPK loggfile \"" + april.string() + "\"\r\n"), std::string::npos);
}

TEST_F(ZPK, LatestImportIsTheLaterOfThisAndLastMonth) {
  StartZPK();
  // This uses the real current date, since getLatestJobImport reads the logs of this month and
  // last month. The later matching time wins.
  const TDateTime lastMonth = IncMonth(Date(), -1);
  const TDateTime inLastMonth = DateOf(lastMonth) + EncodeTime(10, 0, 0, 0);
  WriteFile(MonthLog(lastMonth), Stamp(inLastMonth) + " SITE-A\r\n");
  WriteFile(MonthLog(Date()), Stamp(DateOf(Date())) + " SITE-B\r\n");
  T_ZPK zpk(*settings_, "4711");
  EXPECT_EQ(Text(zpk.getLatestJobImport()), Text(inLastMonth));  // only last month names the site
  WriteFile(MonthLog(Date()), Stamp(DateOf(Date())) + " SITE-A\r\n");
  EXPECT_EQ(Text(zpk.getLatestJobImport()), Text(DateOf(Date())));
}

TEST(FileTimes, ModifiedIsCutToTheMinuteWithTheStandardBiasOnly) {
  test::TempDir dir;
  const fs::path file = dir.path() / "f.dat";
  WriteFile(file, "x");
  // Under this TZ, 13:05:59 UTC in January is 14:05:59. The July case also expects +1 hour, not
  // +2, so the modified time gets only the standard offset and loses its seconds. The accessed
  // time keeps its seconds.
  test::ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case { time_t utc; const char* modified; const char* accessed; };
  for (const Case c : {Case{1705323959, "2024-01-15 14:05:00", "2024-01-15 14:05:59"},     // 13:05:59 UTC
                       Case{1719839159, "2024-07-01 14:05:00", "2024-07-01 14:05:59"}}) {  // daylight time not applied
    SetModified(file, c.utc);
    TDateTime created = -1, accessed = -1, modified = -1;
    ASSERT_TRUE(GetFileTimes(file.string(), created, accessed, modified));
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", modified), std::string(c.modified) + ".000");
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", accessed), c.accessed);
  }
  TDateTime created = -1, accessed = -1, modified = -1;
  EXPECT_FALSE(GetFileTimes((dir.path() / "missing").string(), created, accessed, modified));
  // On failure the output times are left untouched.
  EXPECT_EQ(modified, -1);
  // A FIFO without a writer in the file's place does not block.
  const fs::path fifo = dir.path() / "fifo.dat";
  // With no writer attached, opening the FIFO for reading would block, so GetFileTimes must return
  // without waiting on it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(GetFileTimes(fifo.string(), created, accessed, modified));
}

// ---- the gate, end to end ----

TEST_F(ZPK, GateApprovesAFileThatZPKImportedLastMonth) {
  StartZPK();
  // Forty days ago lies before any day of last month, so the file is older than the import. That
  // import is at least a day old, well past the five-minute wait.
  SetModified(toa5_, std::time(nullptr) - 40 * 86400);
  const TDateTime firstOfMonth = EncodeDate(Date2Year(Date()), Date2Month(Date()), 1);
  // One day before the first of this month is the last day of last month; adding 12 hours puts the
  // import at noon.
  const TDateTime imported = firstOfMonth - 1 + EncodeTime(12, 0, 0, 0);  // last day of last month
  WriteFile(MonthLog(imported), Stamp(imported) + " import of SITE-A\r\n");
  WriteFile(MonthLog(Date()), Stamp(DateOf(Date())) + " import of SITE-B\r\n");

  EXPECT_TRUE(ZPKApprovesExport(*settings_, "4711", toa5_.string()));
  EXPECT_TRUE(memo_.Lines().empty());
  // Approval is recorded only in the daily log; the memo stays empty.
  EXPECT_NE(DailyLog().find("New toa5 creation possible: Latest job vimport av ZPK:" + DateTimeToStr(imported) +
                            " > TOA5 File date: " + DateTimeToStr(Modified())),
            std::string::npos)
      << DailyLog();
}

TEST_F(ZPK, GateCancelsWhenZPKIsNotRunning) {
  // No agent was started, so the gate cancels the export.
  EXPECT_FALSE(ZPKApprovesExport(*settings_, "4711", toa5_.string()));
  EXPECT_EQ(memo_.Lines(),
            (std::vector<std::string>{"Warning: ZPK doesn't seems to be running!", "Cancel export to TOA5"}));
}

TEST_F(ZPK, GateRefusesAFileNewerThanTheLatestImport) {
  StartZPK();
  SetModified(toa5_, std::time(nullptr) - 60);
  // An import two hours before the file's modified time makes the file the newer of the two.
  const TDateTime imported = Modified() - 2.0 / 24;
  WriteFile(MonthLog(Date()), Stamp(imported) + " import of SITE-A\r\n");
  EXPECT_FALSE(ZPKApprovesExport(*settings_, "4711", toa5_.string()));
  EXPECT_EQ(memo_.Lines(), (std::vector<std::string>{"TOA5 file is newer then latest ZPK import",
                                                     "TOA5 File date   : " + DateTimeToStr(Modified()),
                                                     "Latest ZPK import: " + DateTimeToStr(imported)}));
}

TEST_F(ZPK, GateRefusesWithoutALogFile) {
  StartZPK();
  EXPECT_FALSE(ZPKApprovesExport(*settings_, "4711", toa5_.string()));
  EXPECT_EQ(memo_.Lines(), (std::vector<std::string>{"TOA5 file is newer then latest ZPK import",
                                                     "TOA5 File date   : " + DateTimeToStr(Modified()),
                                                     "Latest ZPK import: 1900-01-01 12:00:00"}));
  // With no logs at all, both this month's and last month's files are looked for, and the 1900
  // fallback is compared.
  for (TDateTime month : {IncMonth(Date(), -1), Date()}) {
    EXPECT_NE(DailyLog().find("Can't find ZPK loggfile \"" + MonthLog(month).string() + "\""), std::string::npos);
  }
}

TEST_F(ZPK, GateWaitsWhileAnImportIsRecent) {
  StartZPK();
  SetModified(toa5_, std::time(nullptr) - 86400);
  // A minute-old import falls inside the 5-minute wait, so the export is skipped rather than
  // refused.
  WriteFile(MonthLog(Date()), Stamp(Now() - 1.0 / 1440) + " import of SITE-A\r\n");  // a minute ago
  EXPECT_FALSE(ZPKApprovesExport(*settings_, "4711", toa5_.string()));
  EXPECT_EQ(memo_.Lines(), (std::vector<std::string>{"ZPK import is in progress. Skipping export this time."}));
}

TEST_F(ZPK, GateSaysNothingWhenTheFileCannotBeRead) {
  StartZPK();
  // When the file's times cannot be read, the gate refuses without telling the user.
  EXPECT_FALSE(ZPKApprovesExport(*settings_, "4711", (root_ / "missing.dat").string()));
  EXPECT_TRUE(memo_.Lines().empty());
}

}  // namespace
}  // namespace lumbro
