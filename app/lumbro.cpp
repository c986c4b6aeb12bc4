// Program entry: single instance, application, main window, message loop.
#include <QApplication>
#include <QMessageBox>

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
  int rc = 0;
  {
    lumbro::TfrmMain frmMain(lumbro::CreateDefaultCycleFactory());
    frmMain.show();
    rc = QApplication::exec();
  }
  instance.Release();
  return rc;
}
