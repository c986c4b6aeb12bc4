// The main window: memo log, cycle counter, "&Get data" and "&About", and
// the five-minute cycle GetNewLogData.
#pragma once

#include <QWidget>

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

// The memo's lines as the shared log.
class TMemoLines final : public TLogList {
 public:
  explicit TMemoLines(QPlainTextEdit* memo) : memo_(memo) {}
  void Add(const std::string& line) override;
  void Clear() override;
  std::vector<std::string> Lines() const override;
  void ProcessMessages() override;

 private:
  QPlainTextEdit* memo_;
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
