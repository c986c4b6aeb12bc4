// The About box.
#pragma once

#include <QDialog>

class QPushButton;
class QTextBrowser;

namespace lumbro {

class TfrmAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmAbout(QWidget* owner = nullptr);

  QTextBrowser* redtAbout() const { return redtAbout_; }
  QPushButton* btnOK() const { return btnOK_; }

 private:
  QTextBrowser* redtAbout_ = nullptr;
  QPushButton* btnOK_ = nullptr;
};

}  // namespace lumbro
