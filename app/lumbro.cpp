// Program entry: single instance, application, main window, message loop.
#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include "app/fmMain.h"
#include "app/klCycle.h"
#include "platform/plInstance.h"
#include "platform/plMessageBox.h"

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

int stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char c = 1;
  [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &c, 1);
}

// Ctrl+C and SIGTERM end the message loop, so the window, the data module
// and its connection close in order. Installed before the first attachment:
// the embedded database engine installs its own handlers (which shut the
// engine down but leave the program running) only where none is set.
void InstallStopHandlers(QApplication& app) {
  if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QApplication::quit(); });
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

bool Unattended() {
  const QString platform = QGuiApplication::platformName();
  return platform == "offscreen" || platform == "minimal";
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // A dialog that waits for a user would hang a run without a screen.
  if (!Unattended()) lumbro::SetMessageBoxes(std::make_unique<TQtMessageBoxes>());

  lumbro::TSingleInstance instance("Lumbro");
  if (!instance.Acquired()) {
    lumbro::MessageBoxes().Show("Lumbro is already running!", "Lumbro", lumbro::TMsgIcon::Information);
    return 0;
  }
  QApplication::setApplicationName("Lumbro");
  InstallStopHandlers(app);
  int rc = 0;
  {
    lumbro::TfrmMain frmMain(lumbro::CreateDefaultCycleFactory());
    frmMain.show();
    rc = QApplication::exec();
  }
  instance.Release();
  return rc;
}
