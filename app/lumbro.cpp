// Program entry: single instance, application, main window, message loop.
#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <csignal>
#include <memory>

#include "app/fmMain.h"
#include "app/klCycle.h"
#include "platform/plInstance.h"
#include "platform/plMessageBox.h"
#include "platform/plStop.h"
#include "app/decoder/utLog.h"

namespace {

class TQtMessageBoxes final : public lumbro::TMessageBoxes {
 public:
  void Show(const std::string& text, const std::string& caption, lumbro::TMsgIcon icon) override {
    const QString t = QString::fromStdString(text);
    const QString c = QString::fromStdString(caption);
    switch (icon) {
      case lumbro::TMsgIcon::Information: QMessageBox::information(nullptr, c, t); break;
      case lumbro::TMsgIcon::Warning: QMessageBox::warning(nullptr, c, t); break;
      case lumbro::TMsgIcon::Error: QMessageBox::critical(nullptr, c, t); break;
    }
  }
};

// A stop (Ctrl+C, SIGTERM, SIGHUP) ends the message loop, also one that a dialog
// runs, so the window, the data module and its connection close in order;
// the cycle ends at its next safe point first.
void QuitOnStop(QApplication& app) {
  auto* notifier = new QSocketNotifier(lumbro::StopEventFd(), QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QApplication::quit(); });
}

// What the program has not ended by StopGraceMs after a stop is cut off:
// a stop must end it whatever it waits for.
constexpr int StopGraceMs = 4000;

void StopOverdue(int) { lumbro::Write2Log("Stop: the program did not end in time and ends at once."); }

// Qt's offscreen platform warns at every window it shows that it cannot
// pass size hints on; there is no window system to pass them to.
QtMessageHandler g_qtHandler = nullptr;

void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message == QLatin1String("This plugin does not support propagateSizeHints()")) return;
  if (g_qtHandler) g_qtHandler(type, context, message);
}

bool Unattended() {
  const QString platform = QGuiApplication::platformName();
  return platform == "offscreen" || platform == "minimal";
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so that every thread leaves the stop signals
  // to the stop thread.
  lumbro::InstallStopSignals(StopGraceMs, StopOverdue);
  // A write past a file-size limit fails with EFBIG, which the writer
  // handles, instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  g_qtHandler = qInstallMessageHandler(FilterQtMessages);
  QApplication app(argc, argv);
  // A dialog that waits for a user would hang a run without a screen.
  if (!Unattended()) lumbro::SetMessageBoxes(std::make_unique<TQtMessageBoxes>());

  lumbro::TSingleInstance instance("Lumbro");
  if (!instance.Acquired()) {
    lumbro::MessageBoxes().Show("Lumbro is already running!", "Lumbro", lumbro::TMsgIcon::Information);
    return 0;
  }
  QApplication::setApplicationName("Lumbro");
  QuitOnStop(app);
  int rc = 0;
  {
    lumbro::TfrmMain frmMain(lumbro::CreateDefaultCycleFactory());
    frmMain.show();
    rc = QApplication::exec();
  }
  instance.Release();
  return rc;
}
