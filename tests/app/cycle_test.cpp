// The main window's cycle, with doubles of its workers.
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/app/dailyLogFile.h"
#include "app/fmMain.h"
#include "platform/plPaths.h"
#include "platform/plStop.h"
#include "tests/support/testServices.h"
#include "tests/support/testUtil.h"
#include "app/decoder/utLog.h"
#include "app/utSystem.h"

namespace lumbro {
namespace {

using test::ReadFile;

struct Script {
  std::vector<std::string> calls;          // what the workers were asked, in order
  int mails = 0;
  std::vector<bool> decodeResults;         // per mail; default true
  int throwAtDecode = -1;                  // mail index whose decoding raises
  std::string decodeError = "bad page";    // its message
  std::string stopAt;                      // "getMail" or "save n": a stop is requested there
  std::string throwAt;                     // "getMail", "exporter" (its constructor) or "export"
  int openJobs = 0;
  std::function<void()> duringGetMail;
  TfrmMain* form = nullptr;
  std::vector<T_GSM2Mail*> lastMails;
};

class FakeMailBox : public TCycleMailBox {
 public:
  explicit FakeMailBox(Script& s) : s_(s) {}
  ~FakeMailBox() override { s_.calls.push_back("mailbox freed"); }
  void getMail() override {
    s_.calls.push_back("getMail");
    if (s_.duringGetMail) s_.duringGetMail();
    if (s_.stopAt == "getMail") RequestStop();
    if (s_.throwAt == "getMail") throw std::runtime_error("mailbox gone");
    for (int i = 0; i < s_.mails; ++i) {
      mails_.emplace_back();
      mails_.back().fIndexNr = i + 1;
      s_.form->LogLines().Add("Received");
    }
    s_.lastMails.clear();
    for (auto& m : mails_) s_.lastMails.push_back(&m);
  }
  int MailCount() const override { return static_cast<int>(mails_.size()); }
  T_GSM2Mail& Mail(int i) override { return mails_.at(static_cast<size_t>(i)); }
  void DeleteImportedMailsFromServer() override {
    std::string imported;
    for (auto& m : mails_) imported += m.fIsImported ? "1" : "0";
    s_.calls.push_back("delete " + imported);
  }

 private:
  Script& s_;
  std::vector<T_GSM2Mail> mails_;
};

class FakeDecoder : public TCycleDecoder {
 public:
  explicit FakeDecoder(Script& s) : s_(s) {}
  ~FakeDecoder() override { s_.calls.push_back("decoder freed"); }
  bool SaveGSM2DataToDB(T_GSM2Mail& mail) override {
    const int i = mail.fIndexNr - 1;
    s_.calls.push_back("save " + std::to_string(mail.fIndexNr));
    if (s_.calls.back() == s_.stopAt) RequestStop();
    if (i == s_.throwAtDecode) throw std::runtime_error(s_.decodeError);
    return i < static_cast<int>(s_.decodeResults.size()) ? s_.decodeResults[static_cast<size_t>(i)] : true;
  }

 private:
  Script& s_;
};

class FakeDataModule : public TCycleDataModule {
 public:
  explicit FakeDataModule(Script& s) : s_(s) {}
  void Connect() override { s_.calls.push_back("connect"); }
  void Disconnect() override { s_.calls.push_back("disconnect"); }

 private:
  Script& s_;
};

class FakeExporter : public TCycleExporter {
 public:
  explicit FakeExporter(Script& s) : s_(s) {
    if (s_.throwAt == "exporter") throw std::runtime_error("no query");
    s_.calls.push_back("exporter created");
  }
  ~FakeExporter() override { s_.calls.push_back("exporter freed"); }
  int OpenJobCount() const override { return s_.openJobs; }
  void exportMeasuringValues() override {
    s_.calls.push_back("export");
    s_.form->LogLines().Add("exported");
    if (s_.throwAt == "export") throw std::runtime_error("file locked");
  }

 private:
  Script& s_;
};

class FakeFactory : public TCycleFactory {
 public:
  explicit FakeFactory(Script& s) : s_(s) {}
  std::unique_ptr<TCycleDataModule> CreateDataModule(TSettings&, TLogList&) override {
    return std::make_unique<FakeDataModule>(s_);
  }
  std::unique_ptr<TCycleMailBox> CreateMailBox(TSettings&) override {
    s_.calls.push_back("mailbox created");
    return std::make_unique<FakeMailBox>(s_);
  }
  std::unique_ptr<TCycleDecoder> CreateDecoder(TSettings&) override { return std::make_unique<FakeDecoder>(s_); }
  std::unique_ptr<TCycleExporter> CreateExporter(TSettings&) override {
    return std::make_unique<FakeExporter>(s_);
  }

 private:
  Script& s_;
};

class CycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OverrideExecutablePath((dir_.path() / "lumbro").string());
    WriteIni("[Mail]\nDeleteImportedEMail=yes\n[Jobs]\n");
  }
  void TearDown() override {
    form_.reset();
    OverrideExecutablePath("");
    ClearStopRequest();
  }
  void WriteIni(const std::string& text) {
    std::ofstream f(dir_.path() / "lumbro.ini", std::ios::binary);
    f << text;
  }
  TfrmMain& Form() {
    if (!form_) {
      form_ = std::make_unique<TfrmMain>(std::make_unique<FakeFactory>(script_));
      script_.form = form_.get();
    }
    return *form_;
  }
  std::vector<std::string> Memo() { return Form().LogLines().Lines(); }
  // The memo's last two lines.
  std::vector<std::string> MemoEnd() {
    const auto memo = Memo();
    return {memo.end() - std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(memo.size())), memo.end()};
  }
  std::string DailyLog() { return test::TodaysDailyLog(dir_.path()); }

  test::TempDir dir_;
  Script script_;
  std::unique_ptr<TfrmMain> form_;
};

TEST_F(CycleTest, CreationLogsStartAndArmsTheFirstTick) {
  TfrmMain& f = Form();
  EXPECT_EQ(f.windowTitle().toStdString(), "Lumbro " + GetVersion());
  EXPECT_TRUE(f.tmrMain()->isActive());
  EXPECT_EQ(f.tmrMain()->interval(), 1000);
  EXPECT_EQ(f.tmrMain()->timerType(), Qt::PreciseTimer);
  EXPECT_EQ(f.lblCounter()->text().toStdString(), "0");
  EXPECT_NE(DailyLog().find(":   ***** LUMBRO START *****\r\n"), std::string::npos);
  EXPECT_TRUE(Memo().empty());
  // The first tick runs a cycle. The wait ends with it; its bound only
  // ends a wait that would otherwise never stop, however busy the machine.
  QTRY_COMPARE_WITH_TIMEOUT(f.LoopCounter(), int64_t{1}, 120000);
}

TEST_F(CycleTest, EmptyMailboxSkipsTheDatabase) {
  TfrmMain& f = Form();
  f.GetNewLogData();
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"mailbox created", "getMail", "mailbox freed",
                                                     "exporter created", "exporter freed"}));
  EXPECT_EQ(Memo(), (std::vector<std::string>{"Fetching mail ...", "DONE!"}));
  EXPECT_EQ(ReadFile(dir_.path() / "lumbro.log"), "Fetching mail ...\r\nDONE!\r\n");
}

TEST_F(CycleTest, MailsAreStoredInOrderThenTheImportedOnesDeleted) {
  script_.mails = 3;
  script_.decodeResults = {true, false, true};
  script_.openJobs = 1;
  TfrmMain& f = Form();
  f.GetNewLogData();
  const std::vector<std::string> expected = {
      "mailbox created", "getMail", "connect", "save 1", "decoder freed", "save 2", "decoder freed",
      "save 3", "decoder freed", "disconnect", "delete 101", "mailbox freed", "exporter created",
      "export", "exporter freed"};
  EXPECT_EQ(script_.calls, expected);
  EXPECT_EQ(Memo(), (std::vector<std::string>{"Fetching mail ...", "Received", "Received", "Received",
                                              "***** MAIL No.: 1 *****", "***** MAIL No.: 2 *****",
                                              "***** MAIL No.: 3 *****", "exported", "DONE!"}));
  // Every memo line went to the daily log; the loop line only there.
  const std::string log = DailyLog();
  const size_t mail2 = log.find(": ***** MAIL No.: 2 *****\r\n");
  ASSERT_NE(mail2, std::string::npos);
  EXPECT_EQ(log.find(": ***** MAIL No.: 2 *****\r\n", mail2 + 1), std::string::npos) << "mirrored twice";
  EXPECT_NE(log.find(": Starting Loop 1\r\n"), std::string::npos);
  EXPECT_NE(log.find(": DONE!\r\n"), std::string::npos);
}

TEST_F(CycleTest, DeletingFollowsTheSetting) {
  WriteIni("[Mail]\nDeleteImportedEMail=No\n");
  script_.mails = 1;
  Form().GetNewLogData();
  for (const auto& c : script_.calls) EXPECT_NE(c.rfind("delete", 0), 0u) << c;
}

TEST_F(CycleTest, AnEscapingErrorEndsTheCycleAfterCleanUp) {
  script_.mails = 2;
  script_.throwAtDecode = 0;
  TfrmMain& f = Form();
  f.GetNewLogData();
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"mailbox created", "getMail", "connect", "save 1",
                                                     "decoder freed", "mailbox freed"}));
  const auto memo = Memo();
  ASSERT_GE(memo.size(), 2u);
  EXPECT_EQ(memo[memo.size() - 2], "DONE!");
  EXPECT_EQ(memo.back(), "Error at frmMain.GetNewLogData:bad page");
  const std::string saved = ReadFile(dir_.path() / "lumbro.log");
  EXPECT_EQ(saved.substr(saved.size() - 7), "DONE!\r\n");
  EXPECT_TRUE(f.btnRun()->isEnabled());
  EXPECT_TRUE(f.tmrMain()->isActive());
  EXPECT_EQ(f.tmrMain()->interval(), 300000);
}

TEST_F(CycleTest, NoSecondCycleStartsInsideOne) {
  TfrmMain& f = Form();
  bool buttonEnabled = true;
  bool timerActive = true;
  script_.duringGetMail = [&] {
    buttonEnabled = f.btnRun()->isEnabled();
    timerActive = f.tmrMain()->isActive();
    QTest::mouseClick(f.btnRun(), Qt::LeftButton);
  };
  QTest::mouseClick(f.btnRun(), Qt::LeftButton);
  EXPECT_FALSE(buttonEnabled);
  EXPECT_FALSE(timerActive);
  EXPECT_EQ(f.LoopCounter(), 1);
  EXPECT_EQ(f.lblCounter()->text().toStdString(), "1");
  // The next timer cycle counts from the end of this one.
  EXPECT_TRUE(f.tmrMain()->isActive());
  EXPECT_EQ(f.tmrMain()->interval(), 300000);
  EXPECT_GT(f.tmrMain()->remainingTime(), 290000);
  EXPECT_TRUE(f.btnRun()->isEnabled());
}

TEST_F(CycleTest, TimerStaysOffWhenItWasOff) {
  TfrmMain& f = Form();
  f.tmrMain()->stop();
  f.GetNewLogData();
  f.GetNewLogData();
  EXPECT_FALSE(f.tmrMain()->isActive());
  EXPECT_EQ(f.LoopCounter(), 2);
  // Clearing the full memo of the first cycle writes nothing: the line before
  // the second "Fetching mail ..." is the loop line.
  const std::string log = DailyLog();
  const size_t fetching = log.rfind(": Fetching mail ...\r\n");
  ASSERT_NE(fetching, std::string::npos);
  const std::string before = log.substr(0, log.rfind("\r\n", fetching));
  EXPECT_EQ(before.substr(before.size() - 17), ": Starting Loop 2");
  // The memo holds the current cycle only.
  EXPECT_EQ(Memo(), (std::vector<std::string>{"Fetching mail ...", "DONE!"}));
}

// Wherever an error leaves the workers, what was created is freed, the memo
// ends with "DONE!" and the error line, and the window comes back to life.
TEST_F(CycleTest, ErrorsAtEachStepEndTheCycleAfterCleanUp) {
  const struct {
    const char* throwAt;
    int openJobs;
    const char* message;
    std::vector<std::string> calls;
  } cases[] = {
      {"getMail", 0, "mailbox gone", {"mailbox created", "getMail", "mailbox freed"}},
      {"exporter", 0, "no query",
       {"mailbox created", "getMail", "connect", "save 1", "decoder freed", "disconnect", "delete 1",
        "mailbox freed"}},
      {"export", 1, "file locked",
       {"mailbox created", "getMail", "connect", "save 1", "decoder freed", "disconnect", "delete 1",
        "mailbox freed", "exporter created", "export", "exporter freed"}},
  };
  TfrmMain& f = Form();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.throwAt);
    script_.calls.clear();
    script_.mails = std::string(c.throwAt) == "getMail" ? 0 : 1;
    script_.throwAt = c.throwAt;
    script_.openJobs = c.openJobs;
    f.GetNewLogData();
    EXPECT_EQ(script_.calls, c.calls);
    EXPECT_EQ(MemoEnd(), (std::vector<std::string>{"DONE!", std::string("Error at frmMain.GetNewLogData:") + c.message}));
    const std::string saved = ReadFile(dir_.path() / "lumbro.log");
    EXPECT_EQ(saved.substr(saved.size() - 7), "DONE!\r\n");
    EXPECT_NE(DailyLog().find(std::string(": Error at frmMain.GetNewLogData:") + c.message + "\r\n"),
              std::string::npos);
    EXPECT_TRUE(f.btnRun()->isEnabled());
    EXPECT_TRUE(f.tmrMain()->isActive());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

// An error message of several lines reaches the daily log whole, in order.
TEST_F(CycleTest, EveryLineOfAnEntryReachesTheDailyLog) {
  script_.mails = 1;
  script_.throwAtDecode = 0;
  script_.decodeError = "Unable to complete network request to host \"db\".\nFailed to establish a connection.";
  Form().GetNewLogData();
  const std::string log = DailyLog();
  const size_t first = log.find(": Error at frmMain.GetNewLogData:Unable to complete network request to host \"db\".\r\n");
  ASSERT_NE(first, std::string::npos) << log;
  const size_t second = log.find(": Failed to establish a connection.\r\n", first);
  ASSERT_NE(second, std::string::npos) << log;
  // Nothing comes between the two lines but the second's stamp.
  EXPECT_EQ(log.find("\r\n", log.find("\r\n", first) + 2), log.find("\r\n", second));
}

// A stop ends the cycle at its next safe point: no mail is deleted, no
// export starts, and the window comes back; no cycle starts after it.
TEST_F(CycleTest, AStopEndsTheCycleAtTheNextSafePoint) {
  const struct {
    const char* stopAt;
    std::vector<std::string> calls;
  } cases[] = {
      {"getMail", {"mailbox created", "getMail", "mailbox freed"}},
      {"save 2", {"mailbox created", "getMail", "connect", "save 1", "decoder freed", "save 2", "decoder freed",
                  "mailbox freed"}},
      {"save 3", {"mailbox created", "getMail", "connect", "save 1", "decoder freed", "save 2", "decoder freed",
                  "save 3", "decoder freed", "disconnect", "mailbox freed"}},
  };
  TfrmMain& f = Form();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stopAt);
    ClearStopRequest();
    script_.calls.clear();
    script_.mails = 3;
    script_.openJobs = 1;
    script_.stopAt = c.stopAt;
    f.GetNewLogData();
    EXPECT_EQ(script_.calls, c.calls);
    EXPECT_EQ(MemoEnd(), (std::vector<std::string>{"DONE!", "Stop requested: the cycle ends here."}));
    EXPECT_TRUE(f.btnRun()->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    const int64_t loops = f.LoopCounter();
    script_.calls.clear();
    f.GetNewLogData();
    EXPECT_TRUE(script_.calls.empty());
    EXPECT_EQ(f.LoopCounter(), loops);
  }
}

// A memo copy that cannot be written is the cycle's error; the timer, the
// button and the cursor still come back, so the next cycle runs.
TEST_F(CycleTest, AMemoCopyThatCannotBeWrittenStillRestoresTheWindow) {
  std::filesystem::create_directory(dir_.path() / "lumbro.log");
  TfrmMain& f = Form();
  f.GetNewLogData();
  const auto memo = Memo();
  ASSERT_GE(memo.size(), 2u);
  EXPECT_EQ(memo[memo.size() - 2], "DONE!");
  EXPECT_EQ(memo.back().rfind("Error at frmMain.GetNewLogData:Cannot create file", 0), 0u) << memo.back();
  EXPECT_TRUE(f.btnRun()->isEnabled());
  EXPECT_TRUE(f.tmrMain()->isActive());
  EXPECT_EQ(f.tmrMain()->interval(), 300000);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// On a full disk the memo copy of the last cycle stays as it was.
TEST_F(CycleTest, AMemoCopyThatDoesNotFitKeepsTheLastOne) {
  const std::string last = "copy of the last cycle\r\n";
  std::ofstream(dir_.path() / "lumbro.log", std::ios::binary) << last;
  TfrmMain& f = Form();
  {
    test::ScopedFileSizeLimit full(last.size());  // less than this cycle's copy
    f.GetNewLogData();
  }
  EXPECT_EQ(Memo().back(), "Error at frmMain.GetNewLogData:Error writing file \"" +
                               (dir_.path() / "lumbro.log").string() + "\"");
  EXPECT_EQ(ReadFile(dir_.path() / "lumbro.log"), last);
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind("lumbro.log.", 0), std::string::npos) << entry.path();
  }
  EXPECT_TRUE(f.btnRun()->isEnabled());
  EXPECT_TRUE(f.tmrMain()->isActive());
}

// Memo lines that are not UTF-8 (Latin-1 text of a mail or a setting) keep
// their characters in the memo and in the daily log.
TEST_F(CycleTest, Latin1MemoLinesKeepTheirCharacters) {
  TfrmMain& f = Form();
  f.LogLines().Add("Temp \xB0" "C");
  f.LogLines().Add("Grad \xC2\xB0" "C");
  EXPECT_EQ(Memo(), (std::vector<std::string>{"Temp \xC2\xB0" "C", "Grad \xC2\xB0" "C"}));
  const std::string log = DailyLog();
  EXPECT_NE(log.find(": Temp \xC2\xB0" "C\r\n"), std::string::npos);
  EXPECT_NE(log.find(": Grad \xC2\xB0" "C\r\n"), std::string::npos);
}

// The memo takes its lines in batches: whatever the batches, it holds the
// blocks that appending every line on its own makes, and the daily log
// holds the same lines in the same order. Entries that the memo breaks into
// several blocks, or that an empty memo drops, included.
TEST_F(CycleTest, BatchedMemoHoldsWhatLineByLineAppendsMake) {
  const std::vector<std::string> entries = {
      "", "first", "", "cr at the end\r", "after it", "crlf\r\ninside", "lf\ninside", "cr\rinside",
      "paragraph\xE2\x80\xA9separator", "frame \xEF\xB7\x90 marks \xEF\xB7\x91 end", "line\xE2\x80\xA8separator",
      "Temp \xB0" "C", "\r\n", "\n", "two\r\r\nbreaks", "", "last"};
  QPlainTextEdit lineByLine;
  for (const auto& entry : entries) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(QByteArrayView(entry.data(), static_cast<qsizetype>(entry.size())));
    if (utf8.hasError()) text = QString::fromLatin1(entry.data(), static_cast<qsizetype>(entry.size()));
    lineByLine.appendPlainText(text);
  }
  std::vector<std::string> expected;
  for (QTextBlock b = lineByLine.document()->begin(); b.isValid(); b = b.next()) expected.push_back(b.text().toStdString());
  ASSERT_GT(expected.size(), entries.size());

  // Every way of cutting the entries into batches: one batch, one line
  // each, and reads in between.
  for (const int every : {0, 1, 2, 5}) {
    SCOPED_TRACE(every);
    form_.reset();
    std::filesystem::remove_all(dir_.path() / "log");
    TfrmMain& f = Form();
    for (size_t i = 0; i < entries.size(); ++i) {
      f.LogLines().Add(entries[i]);
      if (every > 0 && i % static_cast<size_t>(every) == 0) f.LogLines().Lines();
    }
    EXPECT_EQ(Memo(), expected);
    std::vector<std::string> logged;
    std::istringstream log(DailyLog());
    for (std::string line; std::getline(log, line);) {
      ASSERT_GE(line.size(), 20u);
      ASSERT_EQ(line.back(), '\r');
      logged.push_back(line.substr(19, line.size() - 20));
    }
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.front(), "  ***** LUMBRO START *****");
    EXPECT_EQ(std::vector<std::string>(logged.begin() + 1, logged.end()), expected);
  }
}

// The processor time that the calling thread has used: what paces the
// window's runs during a cycle's work.
std::chrono::nanoseconds ThreadCpuTime() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The window runs that the test below waits for, and the most processor
// time the work may take before each: far beyond what the pace allows (at
// most TMemoLines::MaxProcessGap of work, then the append of the lines it
// logged), so that the bound only ends a run that would otherwise never
// stop. A slow build or a busy machine paces the runs further apart in
// time passed, so a bound in time passed would end the work early there.
constexpr int kWindowRuns = 10;
constexpr std::chrono::seconds kWindowRunCpuBound{60};

// While a long cycle logs, pending window messages keep running, and the
// memo shows every line logged so far when they do. The append of a batch
// grows with the lines logged since the last run: were it what paces the
// runs, each would come dozens of times later than the last.
TEST_F(CycleTest, WindowMessagesRunWhileACycleLogs) {
  TfrmMain& f = Form();
  f.tmrMain()->stop();
  int ticks = 0;
  int lines = 0;
  bool logging = false;
  size_t shownAtTick = 0;
  std::chrono::nanoseconds lastTick{};
  QTimer tick;
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    ++ticks;
    lastTick = ThreadCpuTime();
    shownAtTick = static_cast<size_t>(f.mmoInfo()->document()->blockCount());
    // "Fetching mail ..." and the lines up to the one being logged.
    if (logging) {
      EXPECT_EQ(shownAtTick, static_cast<size_t>(lines) + 2);
    }
  });
  tick.start();
  script_.duringGetMail = [&] {
    logging = true;
    lastTick = ThreadCpuTime();
    for (; ticks < kWindowRuns && (lines % 256 != 0 || ThreadCpuTime() - lastTick < kWindowRunCpuBound); ++lines) {
      AddToLog(&f.LogLines(), "line " + std::to_string(lines));
    }
    logging = false;
  };
  f.GetNewLogData();
  EXPECT_GE(ticks, kWindowRuns);
  EXPECT_GT(shownAtTick, 1u);
  const auto memo = Memo();
  EXPECT_EQ(memo.back(), "DONE!");
  EXPECT_EQ(memo[1], "line 0");
}

// A dear run of window messages gives the work a longer share before the
// next, yet never more than MaxProcessGap of processor time (a window whose
// repaint once took long is not frozen for fifty times that).
TEST_F(CycleTest, ADearWindowRunHoldsTheNextForAtMostTheLongestGap) {
  constexpr std::chrono::milliseconds kDearRun{400};
  static_assert((TMemoLines::WindowShare - 1) * kDearRun > 2 * TMemoLines::MaxProcessGap);
  const auto spin = [](std::chrono::nanoseconds cpu) {
    const std::chrono::nanoseconds end = ThreadCpuTime() + cpu;
    while (ThreadCpuTime() < end) {
    }
  };
  TfrmMain& f = Form();
  f.tmrMain()->stop();
  int ticks = 0;
  std::chrono::nanoseconds dearEnd{};
  std::chrono::nanoseconds gap{};
  QTimer tick;
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (++ticks == 1) {
      spin(kDearRun);
      dearEnd = ThreadCpuTime();
    } else if (ticks == 2) {
      gap = ThreadCpuTime() - dearEnd;
    }
  });
  tick.start();
  // Lines that take a tenth of a millisecond each to make, as a cycle's
  // work between its lines does.
  script_.duringGetMail = [&] {
    const std::chrono::nanoseconds bound = ThreadCpuTime() + kWindowRunCpuBound;
    for (int line = 0; ticks < 2 && ThreadCpuTime() < bound; ++line) {
      spin(std::chrono::microseconds(100));
      AddToLog(&f.LogLines(), "line " + std::to_string(line));
    }
  };
  f.GetNewLogData();
  ASSERT_EQ(ticks, 2);
  EXPECT_LT(gap, 2 * TMemoLines::MaxProcessGap);
}

TEST(Version, CaptionShowsMajorMinorRelease) { EXPECT_EQ(FormatVersion(1, 9, 0, 0), "1.9.0"); }

}  // namespace
}  // namespace lumbro
