// The main window: memo log, cycle counter, "&Get data" and "&About", and
// the five-minute cycle GetNewLogData.
#pragma once

#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <memory>

#include "app/klCycle.h"
#include "app/decoder/klLogList.h"
#include "app/klSettings.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace lumbro {

// The memo's lines as the shared log. Each line goes to the daily log as it
// is added; the memo itself takes the added lines in batches, when pending
// window messages run and before anyone reads or clears it. The memo ends
// up with the same blocks as had every line been appended on its own.
//
// Pending window messages run at most every ProcessInterval (a long cycle
// logs far more lines than a window can show), and not before the work has
// had WindowShare - 1 times what their last run cost (the repaint and
// whatever else was pending; the batch's append is the lines' own cost):
// that much of the thread's processor time, or while the work waits for
// its servers, that much time or MaxProcessWait, whichever is longer; but
// never more than MaxProcessGap of either, however dear the last run was
// (a dialog kept open in it, say). On a slow machine the window repaints
// less often instead of slowing the work down.
class TMemoLines final : public TLogList {
 public:
  static constexpr std::chrono::milliseconds ProcessInterval{40};
  static constexpr int WindowShare = 50;
  static constexpr std::chrono::seconds MaxProcessWait{1};
  static constexpr std::chrono::seconds MaxProcessGap{5};

  explicit TMemoLines(QPlainTextEdit* memo) : memo_(memo) {}
  void Add(const std::string& line) override;
  void Clear() override;
  std::vector<std::string> Lines() const override;
  // Lets pending window messages run, unless their last run was too
  // recent (above); the memo takes the waiting lines first.
  void ProcessMessages() override;
  // Appends the waiting lines to the memo.
  void Flush() const;
  // True while the memo takes lines that reached the daily log already.
  bool Appending() const { return appending_; }

 private:
  QPlainTextEdit* memo_;
  // The lines not yet in the memo, joined as the memo's blocks join.
  mutable QString pending_;
  mutable bool hasPending_ = false;
  mutable bool appending_ = false;
  // When the last run of window messages ended, the thread's processor
  // time then, and the processor time and time passed that the work has
  // before the next.
  std::chrono::steady_clock::time_point processed_{};
  std::chrono::nanoseconds processedCpu_{};
  std::chrono::nanoseconds workDue_{};
  std::chrono::steady_clock::duration waitDue_{};
};

class TfrmMain : public QWidget {
  Q_OBJECT

 public:
  static constexpr int CycleInterval = 300000;   // ms between the end of a cycle and the next
  static constexpr int FirstTickInterval = 1000;

  explicit TfrmMain(std::unique_ptr<TCycleFactory> factory, QWidget* parent = nullptr);
  ~TfrmMain() override;

  void GetNewLogData();

  QPlainTextEdit* mmoInfo() const { return mmoInfo_; }
  QTimer* tmrMain() const { return tmrMain_; }
  QPushButton* btnRun() const { return btnRun_; }
  QPushButton* btnAbout() const { return btnAbout_; }
  QLabel* lblCounter() const { return lblCounter_; }
  int64_t LoopCounter() const { return LoopCounter_; }
  TLogList& LogLines() { return *memoLines_; }
  TCycleDataModule& daSystem() { return *daSystem_; }

 private slots:
  void tmrMainTimer();
  void btnRunClick();
  void btnAboutClick();
  void mmoInfoChange();

 private:
  void FormCreate();
  void FormDestroy();
  void SaveMemo();
  // The cycle's import: connects, stores each fetched mail in its own
  // transaction (marking the stored ones imported), disconnects.
  void StoreMails(TCycleMailBox& mailBox);

  QPlainTextEdit* mmoInfo_ = nullptr;
  QTimer* tmrMain_ = nullptr;
  QWidget* pnlStatus_ = nullptr;
  QLabel* lblCounter_ = nullptr;
  QWidget* pnlTop_ = nullptr;
  QPushButton* btnRun_ = nullptr;
  QPushButton* btnAbout_ = nullptr;

  std::unique_ptr<TCycleFactory> factory_;
  std::unique_ptr<TMemoLines> memoLines_;
  std::unique_ptr<TCycleDataModule> daSystem_;
  int64_t LoopCounter_ = 0;
  int loggedLines_ = 0;  // the memo's lines that reached the daily log
  TSettings* Settings = nullptr;
};

}  // namespace lumbro
