// The main window and its five-minute cycle.
#include "app/fmMain.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include <time.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "app/fmAbout.h"
#include "platform/plFiles.h"
#include "platform/plPaths.h"
#include "platform/plStop.h"
#include "app/decoder/utLog.h"
#include "app/utSystem.h"
#include "rtl/rtlScopeGuard.h"

namespace lumbro {

namespace {

bool IsAscii(std::string_view line) {
  for (const char c : line) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// A line as the memo takes it: UTF-8; a line that is not (Latin-1 text of
// a mail or a setting) is taken byte for byte rather than losing its
// characters.
QString MemoText(const std::string& line) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(QByteArrayView(line.data(), static_cast<qsizetype>(line.size())));
  if (utf8.hasError()) text = QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
  return text;
}

// The characters at which the memo's document starts a new block; a CR
// followed by an LF is one break.
bool IsBlockBreak(QChar c) {
  return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

// Writes each block that the text makes in the memo to the daily log.
void WriteBlocks(const QString& text) {
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!IsBlockBreak(text[i])) continue;
    Write2Log(text.sliced(start, i - start).toStdString());
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  Write2Log(text.sliced(start).toStdString());
}

// The processor time that the calling thread has used.
std::chrono::nanoseconds ThreadCpuTime() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

void TMemoLines::Add(const std::string& line) {
  // Plain ASCII, what nearly every line is, reads the same either way.
  const bool ascii = IsAscii(line);
  const QString text =
      ascii ? QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())) : MemoText(line);
  // A line added to an empty memo starts its first block; an empty one
  // leaves the memo empty and writes nothing.
  const bool empty = !hasPending_ && memo_->document()->isEmpty();
  if (empty && text.isEmpty()) return;
  // An ASCII line without a break is one block of the same bytes.
  if (ascii && line.find_first_of("\r\n") == std::string::npos) {
    Write2Log(line);
  } else {
    WriteBlocks(text);
  }
  if (!hasPending_) {
    pending_ = text;
    hasPending_ = true;
    // Lines added outside a cycle reach the memo when the event loop runs.
    QMetaObject::invokeMethod(memo_, [this] { Flush(); }, Qt::QueuedConnection);
  } else {
    // A block of its own, as an append makes it; the paragraph separator
    // never joins a CR before it into one break, as an LF would.
    pending_ += QChar::ParagraphSeparator;
    pending_ += text;
  }
}

void TMemoLines::Flush() const {
  if (!hasPending_) return;
  appending_ = true;
  const TScopeGuard appended{[this] { appending_ = false; }};
  const QString text = std::exchange(pending_, QString());
  hasPending_ = false;
  memo_->appendPlainText(text);
}

void TMemoLines::Clear() {
  pending_.clear();
  hasPending_ = false;
  memo_->clear();
}

std::vector<std::string> TMemoLines::Lines() const {
  Flush();
  std::vector<std::string> lines;
  const QTextDocument* doc = memo_->document();
  if (doc->isEmpty()) return lines;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) lines.push_back(b.text().toStdString());
  return lines;
}

void TMemoLines::ProcessMessages() {
  const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  const std::chrono::steady_clock::duration since = now - processed_;
  if (since < ProcessInterval) return;
  // The work has its share first: in processor time while it computes, in
  // time passed while it waits for its servers. The thread cannot have
  // used more processor time than has passed, so its clock is read only
  // once enough time has.
  if (since < waitDue_ && (since < workDue_ || ThreadCpuTime() - processedCpu_ < workDue_)) return;
  // The waiting lines cost their append whenever they reach the memo; it
  // grows with the lines the work logged meanwhile, so it is the work's,
  // not the window's (charged to the window, a cycle that logs fast would
  // see each run dearer than the last and the window freeze).
  Flush();
  const std::chrono::nanoseconds before = ThreadCpuTime();
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  QCoreApplication::processEvents();
  processedCpu_ = ThreadCpuTime();
  processed_ = std::chrono::steady_clock::now();
  workDue_ = std::min<std::chrono::nanoseconds>(MaxProcessGap, (processedCpu_ - before) * (WindowShare - 1));
  waitDue_ = std::clamp<std::chrono::steady_clock::duration>((processed_ - started) * (WindowShare - 1), MaxProcessWait,
                                                             MaxProcessGap);
}

TfrmMain::TfrmMain(std::unique_ptr<TCycleFactory> factory, QWidget* parent)
    : QWidget(parent), factory_(std::move(factory)) {
  setWindowTitle("Lumbro");
  resize(505, 414);

  mmoInfo_ = new QPlainTextEdit(this);
  mmoInfo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmoInfo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoInfo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(mmoInfo_, &QPlainTextEdit::textChanged, this, &TfrmMain::mmoInfoChange);

  tmrMain_ = new QTimer(this);
  // A coarse timer may fire up to 5 % early; the cycle's pause is exact.
  tmrMain_->setTimerType(Qt::PreciseTimer);
  tmrMain_->setInterval(FirstTickInterval);
  connect(tmrMain_, &QTimer::timeout, this, &TfrmMain::tmrMainTimer);

  pnlStatus_ = new QWidget(this);
  pnlStatus_->setFixedHeight(20);
  lblCounter_ = new QLabel("0", pnlStatus_);
  lblCounter_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblCounter_->setStyleSheet("color: navy;");
  auto* statusLayout = new QHBoxLayout(pnlStatus_);
  statusLayout->setContentsMargins(1, 1, 4, 1);
  statusLayout->addStretch(1);
  statusLayout->addWidget(lblCounter_);

  pnlTop_ = new QWidget(this);
  pnlTop_->setFixedHeight(36);
  btnRun_ = new QPushButton("&Get data", pnlTop_);
  connect(btnRun_, &QPushButton::clicked, this, &TfrmMain::btnRunClick);
  btnAbout_ = new QPushButton("&About", pnlTop_);
  connect(btnAbout_, &QPushButton::clicked, this, &TfrmMain::btnAboutClick);
  auto* topLayout = new QHBoxLayout(pnlTop_);
  topLayout->setContentsMargins(6, 4, 6, 4);
  topLayout->addWidget(btnRun_);
  topLayout->addStretch(1);
  topLayout->addWidget(btnAbout_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(pnlTop_);
  layout->addWidget(mmoInfo_, 1);
  layout->addWidget(pnlStatus_);

  memoLines_ = std::make_unique<TMemoLines>(mmoInfo_);
  FormCreate();
}

TfrmMain::~TfrmMain() { FormDestroy(); }

void TfrmMain::FormCreate() {
  Write2Log("  ***** LUMBRO START *****");
  LoopCounter_ = 0;
  Settings = &TSettings::getInstance();
  Settings->fLoggList = memoLines_.get();
  daSystem_ = factory_->CreateDataModule(*Settings, *memoLines_);
  setWindowTitle(QString::fromStdString("Lumbro " + GetVersion()));
  tmrMain_->start();
}

void TfrmMain::FormDestroy() {
  tmrMain_->stop();
  // The data module goes before the settings it reads.
  daSystem_.reset();
  if (Settings != nullptr) {
    Settings->fLoggList = nullptr;
    TSettings::freeInstance();
    Settings = nullptr;
  }
}

void TfrmMain::tmrMainTimer() { GetNewLogData(); }

void TfrmMain::btnRunClick() { GetNewLogData(); }

void TfrmMain::btnAboutClick() {
  TfrmAbout about(this);
  about.exec();
}

void TfrmMain::mmoInfoChange() {
  const QTextDocument* doc = mmoInfo_->document();
  if (doc->isEmpty()) {
    loggedLines_ = 0;
    return;
  }
  // The lines that the shared log adds reached the daily log as they came.
  if (memoLines_ && memoLines_->Appending()) {
    loggedLines_ = doc->blockCount();
    return;
  }
  // An entry may add several lines at once (an error message of more than
  // one line): every new line goes to the daily log, in order. A change
  // that adds none (typing) writes the last line.
  const int count = doc->blockCount();
  const int first = count > loggedLines_ ? loggedLines_ : count - 1;
  for (QTextBlock b = doc->findBlockByNumber(first); b.isValid(); b = b.next()) Write2Log(b.text().toStdString());
  loggedLines_ = count;
}

void TfrmMain::SaveMemo() {
  const std::string path = ExecutableSibling(".log");
  std::string text;
  for (const auto& line : memoLines_->Lines()) text.append(line).append("\r\n");
  // The copy goes to a temporary file first: a full disk keeps the last one.
  const TReplaceResult written = ReplaceFileContents(path, text, 0644);
  if (written.step == TReplaceStep::Write) throw std::runtime_error("Error writing file \"" + path + "\"");
  if (!written) throw std::runtime_error("Cannot create file \"" + path + "\"");
}

void TfrmMain::StoreMails(TCycleMailBox& mailBox) {
  daSystem_->Connect();
  for (int i = 0; i < mailBox.MailCount(); ++i) {
    CheckStop();
    T_GSM2Mail& mail = mailBox.Mail(i);
    memoLines_->Add("***** MAIL No.: " + std::to_string(mail.fIndexNr) + " *****");
    std::unique_ptr<TCycleDecoder> decoder = factory_->CreateDecoder(*Settings);
    if (decoder->SaveGSM2DataToDB(mail)) mail.fIsImported = true;
  }
  daSystem_->Disconnect();
}

void TfrmMain::GetNewLogData() {
  // The program is ending: no cycle starts any more.
  if (StopRequested()) return;
  try {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool timerWasEnabled = tmrMain_->isActive();
    tmrMain_->stop();
    tmrMain_->setInterval(CycleInterval);
    ++LoopCounter_;
    Write2Log("Starting Loop " + std::to_string(LoopCounter_));
    lblCounter_->setText(QString::number(LoopCounter_));
    btnRun_->setEnabled(false);
    QCoreApplication::processEvents();

    auto finish = [&] {
      memoLines_->Add("DONE!");
      // Whatever the save does, the window must come back to life.
      TScopeGuard restore{[&] {
        if (timerWasEnabled) tmrMain_->start();
        btnRun_->setEnabled(true);
        QApplication::restoreOverrideCursor();
      }};
      SaveMemo();
    };

    try {
      {
        std::unique_ptr<TCycleMailBox> mailBox = factory_->CreateMailBox(*Settings);
        memoLines_->Clear();
        memoLines_->Add("Fetching mail ...");
        mailBox->getMail();
        // A stop ends the cycle at the safe points below: between two mails
        // (a mail cut short is not marked, so it stays on the server), before
        // the mails are deleted and before each TOA5 file.
        if (mailBox->MailCount() > 0) {
          CheckStop();
          StoreMails(*mailBox);
          CheckStop();
          if (Settings->GetOptionDeleteImportedEMails()) mailBox->DeleteImportedMailsFromServer();
        }
      }
      {
        CheckStop();
        std::unique_ptr<TCycleExporter> exporter = factory_->CreateExporter(*Settings);
        if (exporter->OpenJobCount() > 0) exporter->exportMeasuringValues();
      }
    } catch (...) {
      finish();
      throw;
    }
    finish();
  } catch (const EStopRequested&) {
    memoLines_->Add("Stop requested: the cycle ends here.");
  } catch (const std::exception& e) {
    memoLines_->Add(std::string("Error at frmMain.GetNewLogData:") + e.what());
  }
  // The cycle's last lines are in the memo when the window shows again.
  memoLines_->Flush();
}

}  // namespace lumbro
