/*
 * Tests for TSettings reading a lumbro.ini that sits beside a pretend executable, for T_Job built
 * from those settings, and for Write2LogAt writing the daily log. Each SettingsTest points the
 * executable path into a fresh temporary folder before the test runs. WriteIni rewrites the file
 * that Make opens by its full path. Several tests rewrite the file after the TSettings was made,
 * to show that the getters read it again at each call.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/dailyLogFile.h"
#include "app/klJob.h"
#include "app/klSettings.h"
#include "platform/plPaths.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"
#include "app/decoder/utLog.h"

namespace lumbro {
namespace {

using test::ReadFile;

// A settings file beside a pretend executable in a temporary folder.
class SettingsTest : public ::testing::Test {
 protected:
  // The daily log that the missing-section and job tests read is looked for under dir_, so each
  // test points the program's path there.
  void SetUp() override { OverrideExecutablePath((dir_.path() / "lumbro").string()); }
  void TearDown() override { OverrideExecutablePath(""); }

  void WriteIni(const std::string& text) {
    // Binary mode keeps the "\r\n" line ends in the texts exactly as written.
    std::ofstream f(dir_.path() / "lumbro.ini", std::ios::binary);
    f << text;
  }
  TSettings Make() { return TSettings((dir_.path() / "lumbro.ini").string()); }

  test::TempDir dir_;
};

// Only "yes" in any case counts; the trailing space in "Yes " shows that the value is not trimmed,
// and an absent key gives false.
TEST_F(SettingsTest, DeleteImportedEMailIsYesOnlyForYes) {
  const struct {
    const char* line;
    bool expected;
  } cases[] = {
      {"DeleteImportedEMail=yes", true},   {"DeleteImportedEMail=YES", true},
      {"DeleteImportedEMail=Yes ", false}, {"DeleteImportedEMail=1", false},
      {"DeleteImportedEMail=No", false},   {"", false},
  };
  // Each case rewrites the file and builds a fresh TSettings.
  for (const auto& c : cases) {
    WriteIni(std::string("[Mail]\r\n") + c.line + "\r\n");
    EXPECT_EQ(Make().GetOptionDeleteImportedEMails(), c.expected) << "'" << c.line << "'";
  }
}

// Zero, negative and non-numeric values and an absent key fall back to 600; 99999999 is capped at
// 2000000.
TEST_F(SettingsTest, SessionTimeoutIsWholeSecondsWithADefault) {
  const struct {
    const char* line;
    int expected;
  } cases[] = {
      {"SessionTimeout=30", 30}, {"", 600},          {"SessionTimeout=0", 600},
      {"SessionTimeout=-5", 600}, {"SessionTimeout=ten", 600}, {"SessionTimeout=99999999", 2000000},
  };
  for (const auto& c : cases) {
    WriteIni(std::string("[Mail]\r\n") + c.line + "\r\n");
    EXPECT_EQ(Make().getMail_SessionTimeout(), c.expected) << "'" << c.line << "'";
  }
}

TEST_F(SettingsTest, TextGettersMatchNamesWithoutCaseAndDefaultToEmpty) {
  // Section and key names are written in a different case from the getters' names.
  WriteIni("[db]\nSERVER=fbhost\npath=/data\n[MAIL]\npop3 server=10.0.0.1\nusername=u\nPassword=p\n");
  TSettings s = Make();
  EXPECT_EQ(s.getDB_Server(), "fbhost");
  EXPECT_EQ(s.getDB_Path(), "/data");
  EXPECT_EQ(s.getMail_POP3_Server(), "10.0.0.1");
  EXPECT_EQ(s.getMail_Username(), "u");
  EXPECT_EQ(s.getMail_Password(), "p");
  WriteIni("");
  // The file was emptied after s was made, yet the result changes.
  EXPECT_EQ(s.getDB_Server(), "");  // read again at every call
  EXPECT_FALSE(s.JobIsActive("J1"));
}

TEST_F(SettingsTest, JobsListHoldsActiveJobsSortedWithoutDuplicates) {
  // alpha and ALPHA collapse into one entry, and idle drops out as inactive; the values after '='
  // play no part; the order puts "1002" before the letters.
  WriteIni(
      "[Jobs]\nzeta=\n1002=\nalpha=x\nALPHA=y\nidle=\n"
      "[zeta]\nActive=Yes\n[1002]\nActive=yes\n[alpha]\nActive=YES\n[idle]\nActive=No\n");
  TSettings s = Make();
  EXPECT_EQ(s.getJobsList().ToVector(), (std::vector<std::string>{"1002", "alpha", "zeta"}));
  // Refilled from the file at each call: a job taken out of "Jobs" goes.
  WriteIni("[Jobs]\nalpha=\n[zeta]\nActive=Yes\n[alpha]\nActive=Yes\n");
  // zeta still says Active=Yes, but it is gone because it is no longer listed under Jobs.
  EXPECT_EQ(s.getJobsList().ToVector(), (std::vector<std::string>{"alpha"}));
}

// Only ';' starts a comment line: a job named "#77" is a job.
TEST_F(SettingsTest, JobNamesMayStartWithAHash) {
  // ";78=" is a comment line, so the [;78] section is never reached even though it is active.
  WriteIni("; the jobs\n[Jobs]\n#77=\n;78=\n[#77]\nActive=Yes\n[;78]\nActive=Yes\n");
  TSettings s = Make();
  EXPECT_EQ(s.getJobsList().ToVector(), (std::vector<std::string>{"#77"}));
}

TEST_F(SettingsTest, MissingJobsSectionIsReportedToTheDailyLogOnly) {
  WriteIni("[DB]\nServer=x\n");
  TSettings s = Make();
  // No exception is thrown; the list is empty, and the message ends with "\r\n" like every daily
  // log line.
  EXPECT_EQ(s.getJobsList().Count(), 0);
  EXPECT_NE(test::TodaysDailyLog(dir_.path()).find(": Settings-Error: Section \"Jobs\" doesn't exist in ini-file!\r\n"),
            std::string::npos);
}

TEST_F(SettingsTest, ChannelListEntries) {
  WriteIni("[GSM2]\nChannels=4\nCH0=Temp\nCH1=Level|m\nCH3=a|b|c\n[Zero]\nChannels=0\n[Bad]\nChannels=abc\n");
  TSettings s = Make();
  // Each CHn becomes name=unit, split at the first '|' only ("a|b|c" gives "a=b|c"); no '|' gives
  // "=Temp", and the missing CH2 gives "=".
  EXPECT_EQ(s.getJobGSMChannelList("GSM2")->ToVector(),
            (std::vector<std::string>{"=Temp", "Level=m", "=", "a=b|c"}));
  EXPECT_EQ(s.getJobGSMChannelList("Zero")->Count(), 0);
  // A non-numeric Channels value, like a missing section, yields ten entries; for the missing type
  // the last one, index 9, is an empty "=".
  EXPECT_EQ(s.getJobGSMChannelList("Bad")->Count(), 10);
  const auto missing = s.getJobGSMChannelList("NoSuchType");
  ASSERT_EQ(missing->Count(), 10);
  EXPECT_EQ(missing->Strings(9), "=");
}

TEST_F(SettingsTest, JobOfTheSettings) {
  WriteIni(
      "[Jobs]\nJ1=\nJ2=\n"
      "[J1]\nActive=Yes\nType=GSM2\nToa5FileName=/out/j1.dat\nZPKSiteName=Site 1\n"
      "[J2]\nActive=No\nType=GSM2\n"
      "[GSM2]\nChannels=2\nCH0=Level|m\nCH1=Temp|C\n");
  TSettings s = Make();
  // "j1" finds section J1 regardless of case, while fNr keeps the spelling that was passed in.
  T_Job active(s, "j1");
  EXPECT_TRUE(active.fActive);
  EXPECT_EQ(active.fNr, "j1");
  EXPECT_EQ(active.fGSMType, "GSM2");
  EXPECT_EQ(active.fTOA5FileName, "/out/j1.dat");
  EXPECT_EQ(active.fZPKSiteName, "Site 1");
  ASSERT_TRUE(active.fChannelList);
  EXPECT_EQ(active.fChannelList->ToVector(), (std::vector<std::string>{"Level=m", "Temp=C"}));

  // An inactive job and an undefined job both leave the fields empty and fChannelList null, and
  // each writes the same warning.
  for (const char* name : {"J2", "J9"}) {
    T_Job job(s, name);
    EXPECT_FALSE(job.fActive);
    EXPECT_EQ(job.fNr, "");
    EXPECT_EQ(job.fGSMType, "");
    EXPECT_FALSE(job.fChannelList);
    EXPECT_NE(test::TodaysDailyLog(dir_.path()).find(std::string("Warning: The job ") + name +
                                          " is not defined in the ini file.\r\n"),
              std::string::npos);
  }
}

// 7 March 2024 at 09:05:01, local time.
std::tm March7() {
  // tm_mon counts from zero and tm_year from 1900, so these fields give the time in the comment
  // above.
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 1;
  return t;
}

TEST(DailyLog, StampFileNameAndLineEnds) {
  test::TempDir dir;
  const std::tm t = March7();
  Write2LogAt(dir.path().string(), t, "first");
  Write2LogAt(dir.path().string(), t, "second");
  // The file name comes from the tm date, and each line gets a "yyyymmdd_hh:mm:ss: " stamp and a
  // CR LF; the second write appends to the first.
  EXPECT_EQ(ReadFile(dir.path() / "log" / "20240307_Lumbro.log"),
            "20240307_09:05:01: first\r\n20240307_09:05:01: second\r\n");
}

// On a full disk a line is lost whole; the lines before it keep their ends.
TEST(DailyLog, ALineThatCannotBeWrittenWholeIsNotLeftCutOff) {
  test::TempDir dir;
  const std::tm t = March7();
  Write2LogAt(dir.path().string(), t, "first");
  const std::string first = "20240307_09:05:01: first\r\n";
  {
    // The file holds 26 bytes, so the limit leaves 10 more, fewer than the 19-byte stamp alone;
    // the 54-byte line cannot fit.
    test::ScopedFileSizeLimit full(first.size() + 10);
    Write2LogAt(dir.path().string(), t, "a line too long for the room left");
  }
  // The limit ended with the block, so "third" follows "first" with nothing in between.
  Write2LogAt(dir.path().string(), t, "third");
  EXPECT_EQ(ReadFile(dir.path() / "log" / "20240307_Lumbro.log"), first + "20240307_09:05:01: third\r\n");
}

TEST(DailyLog, NeverRaises) {
  std::tm t{};
  // A folder under /proc cannot be made; the write must swallow the failure.
  EXPECT_NO_THROW(Write2LogAt("/proc/no/such/folder", t, "lost"));
}

}  // namespace
}  // namespace lumbro
