#include "app/klGSM2Data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <tuple>

#include "app/utDate.h"
#include "db/client/IB_ISCError.h"
#include "platform/plPaths.h"
#include "tests/support/testServices.h"
#include "platform/plStop.h"
#include "tests/support/testUtil.h"
#include "tools/tlGSM2Encoder.h"

namespace lumbro {
namespace {

namespace fs = std::filesystem;

EIB_ISCError ISCError(int32_t code, const std::string& message) {
  return EIB_ISCError::CreateISC(nullptr, message, code, TIB_StatusVector{}, TStringList{}, TStringList{}, 0,
                                 TStringList{}, TStringList{});
}

struct TStored {
  std::string job;
  int channel;
  TDateTime time;
  double value;
  bool operator==(const TStored&) const = default;
};

// Table measures with its unique key on job, channel and time; the values
// of a mail stay pending until it ends.
class TFakeInsert final : public TMeasuresInsert {
 public:
  void Bind(const std::string& job, int channel, TDateTime time, double value) override {
    if (failBind) throw std::runtime_error("attach failed");
    bound = {job, channel, time, value};
  }
  bool Execute() override {
    if (bound.channel == failingChannel) throw ISCError(335544347, "validation error");
    if (bound.channel == lostChannel) throw ISCError(335544856, "connection shutdown");
    if (bound.channel == brokenChannel) throw std::runtime_error("broken");
    for (const auto* table : {&rows, &pending}) {
      for (const TStored& s : *table) {
        if (s.job != bound.job || s.channel != bound.channel || s.time != bound.time) continue;
        if (raiseDuplicates) throw ISCError(T_GSM2Data::DuplicateErrCode, "violation of PRIMARY or UNIQUE KEY constraint");
        return false;
      }
    }
    pending.push_back(bound);
    if (stopAfterFirst) RequestStop();
    return true;
  }
  void EndMail(bool commit) override {
    ++ends;
    if (commit && commitErrCode != 0) throw ISCError(commitErrCode, commitError);
    if (commit) rows.insert(rows.end(), pending.begin(), pending.end());
    pending.clear();
  }

  TStored bound{};
  std::vector<TStored> rows;
  std::vector<TStored> pending;
  int ends = 0;
  int32_t commitErrCode = 0;  // the commit fails with this code and message
  std::string commitError;
  int failingChannel = -1;
  int lostChannel = -1;  // the server went away while this value was sent
  int brokenChannel = -1;
  bool failBind = false;
  bool stopAfterFirst = false;  // a stop is requested once a value is stored
  bool raiseDuplicates = false;  // a duplicate raised as the duplicate error, not reported
};

class GSM2Data : public ::testing::Test {
 protected:
  void SetUp() override {
    OverrideExecutablePath((dir_.path() / "lumbro").string());
    std::ofstream(dir_.path() / "lumbro.ini") << "[Jobs]\n4711=\n9=\n[4711]\nActive=Yes\nType=T\n[9]\nActive=No\n";
    settings_ = std::make_unique<TSettings>((dir_.path() / "lumbro.ini").string());
    settings_->fLoggList = &memo_;
  }
  void TearDown() override { OverrideExecutablePath(""); }

  T_GSM2Mail Mail(const std::string& subject) {
    T_GSM2Mail mail;
    mail.fFrom = "unit@example.org";
    mail.fSubject = subject;
    mail.fBody = T_GSM2Encoder::DataBody(start_, values_, TSampleUnitInfo{});
    return mail;
  }

  std::vector<TStored> Expected(const std::string& job) const {
    std::vector<TStored> result;
    for (const TSampleValue& v : values_)
      result.push_back({job, v.fChannel, TMemoryData::GsmTimeToDateTime(v.fGsmTime), v.fValue});
    return result;
  }

  bool Save(T_GSM2Mail& mail) {
    T_GSM2Data data(*settings_, insert_);
    return data.SaveGSM2DataToDB(mail);
  }

  test::TempDir dir_;
  TMemoryLogList memo_;
  std::unique_ptr<TSettings> settings_;
  TFakeInsert insert_;
  const uint32_t start_ = 757382400;  // 2024-01-01 00:00:00 UTC
  const std::vector<TSampleValue> values_ = {
      {0, start_, 1.5f}, {1, start_, -2.25f}, {0, start_ + 60, 1.75f}, {1, start_ + 60, 100.0f}};
};

TEST_F(GSM2Data, StoresEveryValueOfTheMail) {
  T_GSM2Mail mail = Mail("Data of job 4711");
  EXPECT_TRUE(Save(mail));
  EXPECT_EQ(insert_.rows, Expected("4711"));
  const auto lines = memo_.Lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
            (std::vector<std::string>{"GSM2Data.SaveGSM2DataToDB: decoding Job: 4711", "From:unit@example.org",
                                      "Subject: Data of job 4711"}));
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"Inserted values:  4", "Duplicate values: 0"}));
  EXPECT_EQ(mail.fInsertedValues, 4);
}

// Whether the inserter reports a duplicate or raises the duplicate error,
// the decoder counts it alike and logs nothing for it.
TEST_F(GSM2Data, TheSameMailAgainCountsDuplicates) {
  for (const bool raise : {false, true}) {
    SCOPED_TRACE(raise ? "raised" : "reported");
    insert_ = TFakeInsert{};
    insert_.raiseDuplicates = raise;
    T_GSM2Mail mail = Mail("4711");
    ASSERT_TRUE(Save(mail));
    memo_.Clear();
    EXPECT_TRUE(Save(mail));
    EXPECT_EQ(insert_.rows.size(), 4u);
    const auto lines = memo_.Lines();
    EXPECT_EQ(lines, (std::vector<std::string>{"GSM2Data.SaveGSM2DataToDB: decoding Job: 4711", "From:unit@example.org",
                                               "Subject: 4711", "GSM network signal quality: -73 dBm", "Battery: 80 %",
         "Battery voltage: 3.6 V", "Inserted values:  0", "Duplicate values: 4"}));
    EXPECT_EQ(mail.fDuplicates, 4);
    EXPECT_EQ(mail.fInsertedValues, 0);
  }
}

TEST_F(GSM2Data, InactiveOrUnknownJobIsSkipped) {
  for (const std::string job : {"9", "12"}) {
    memo_.Clear();
    T_GSM2Mail mail = Mail("job " + job);
    EXPECT_FALSE(Save(mail));
    EXPECT_EQ(memo_.Lines(),
              (std::vector<std::string>{"GSM2Data.SaveGSM2DataToDB: Job \"" + job + "\" is not aktive! Skipping."}));
  }
  EXPECT_TRUE(insert_.rows.empty());
}

TEST_F(GSM2Data, AnotherErrorIsLoggedAndKeepsTheMail) {
  insert_.failingChannel = 1;
  T_GSM2Mail mail = Mail("4711");
  EXPECT_FALSE(Save(mail));
  // The values stored before and after the failed one are rolled back.
  EXPECT_TRUE(insert_.rows.empty());
  EXPECT_TRUE(insert_.pending.empty());
  const auto lines = memo_.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "DB_Error at GSM2Data.saveValue: e.ERRCODE=335544347 , E.Message=validation error"),
            2);
  EXPECT_EQ(lines.back(), "Duplicate values: 0");
  // The two values executed before the rollback are not stored: none counts.
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "Inserted values:  0") != lines.end());
  EXPECT_EQ(mail.fInsertedValues, 0);

  insert_.failingChannel = -1;
  insert_.brokenChannel = 0;
  memo_.Clear();
  EXPECT_FALSE(Save(mail));
  const auto again = memo_.Lines();
  EXPECT_EQ(std::count(again.begin(), again.end(), "Error at GSM2Data.saveValue: broken"), 2);
}

TEST_F(GSM2Data, AFailedPreparationLeavesTheDecoderAndRollsBack) {
  insert_.failBind = true;
  T_GSM2Mail mail = Mail("4711");
  EXPECT_EQ(test::RaisedBy([&] { Save(mail); }), "attach failed");
  EXPECT_EQ(insert_.ends, 1);
  EXPECT_TRUE(insert_.rows.empty());
}

// A stop ends a mail between two values: what was stored of it is rolled
// back, and the stop passes on to the cycle, so the mail is not imported.
TEST_F(GSM2Data, AStopRollsTheMailBack) {
  insert_.stopAfterFirst = true;
  T_GSM2Mail mail = Mail("4711");
  const std::string raised = test::RaisedBy([&] { Save(mail); });
  ClearStopRequest();
  EXPECT_EQ(raised, "Stop requested");
  EXPECT_EQ(insert_.ends, 1);
  EXPECT_TRUE(insert_.rows.empty());
  EXPECT_TRUE(insert_.pending.empty());
}

// The mail's values are stored only by its commit: a commit that the server
// refuses keeps the mail like a failed value; one that finds the server gone
// is raised after its line, and the import ends.
TEST_F(GSM2Data, AFailedCommitKeepsTheMail) {
  struct TCase {
    int32_t code;
    const char* message;
    bool raised;
  };
  const TCase cases[] = {
      {335544336, "deadlock", false},
      {335544726, "Error reading data from the connection.", true},
      {335544856, "connection shutdown", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.message);
    memo_.Clear();
    insert_.commitErrCode = c.code;
    insert_.commitError = c.message;
    T_GSM2Mail mail = Mail("4711");
    if (c.raised) {
      EXPECT_EQ(test::RaisedBy([&] { Save(mail); }), c.message);
    } else {
      EXPECT_FALSE(Save(mail));
    }
    EXPECT_TRUE(insert_.rows.empty());
    const auto lines = memo_.Lines();
    const std::string failed =
        "DB_Error at GSM2Data.saveValue: e.ERRCODE=" + std::to_string(c.code) + " , E.Message=" + c.message;
    if (c.raised) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), failed);
    } else {
      ASSERT_GE(lines.size(), 3u);
      EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
                (std::vector<std::string>{failed, "Inserted values:  0", "Duplicate values: 0"}));
    }
    EXPECT_EQ(mail.fInsertedValues, 0);
  }
}

// A value that finds the server gone ends the import: its line is logged,
// the mail is rolled back, and the lost connection is raised with the
// server's message (going on would attach again at once and end the cycle
// with that attach's error instead).
TEST_F(GSM2Data, ALostConnectionEndsTheImportWithItsOwnMessage) {
  insert_.lostChannel = 1;
  T_GSM2Mail mail = Mail("4711");
  EXPECT_EQ(test::RaisedBy([&] { Save(mail); }), "connection shutdown");
  EXPECT_EQ(insert_.ends, 1);
  EXPECT_TRUE(insert_.rows.empty());
  EXPECT_TRUE(insert_.pending.empty());
  const auto lines = memo_.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "DB_Error at GSM2Data.saveValue: e.ERRCODE=335544856 , E.Message=connection shutdown"),
            1);
  EXPECT_EQ(mail.fInsertedValues, 0);
}

TEST_F(GSM2Data, TimesAreStoredInWholeSeconds) {
  const TDateTime noon = EncodeDate(2024, 1, 15) + EncodeTime(12, 0, 0, 0);
  T_GSM2Data data(*settings_, insert_);
  data.fJob = std::make_unique<T_Job>(*settings_, "4711");
  data.saveValue(0, 1.0, noon + 999.0 / MSecsPerDay);
  data.saveValue(1, 1.0, noon - 0.0004 / MSecsPerDay);
  ASSERT_EQ(insert_.pending.size(), 2u);
  EXPECT_EQ(insert_.pending[0].time, noon);
  EXPECT_EQ(insert_.pending[1].time, noon);
  // Both executed; they count as inserted once the mail's commit holds.
  EXPECT_EQ(data.fExecutedValues, 2);
  EXPECT_EQ(data.fInsertedValues, 0);
}

}  // namespace
}  // namespace lumbro
