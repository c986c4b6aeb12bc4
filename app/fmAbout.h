// The About box.
#pragma once

#include <QDialog>

class QPushButton;
class QTextBrowser;

namespace lumbro {

// The constructor builds all the widgets, and the accessors return them. The dialog owns them
// through Qt parenting, so they last as long as it does.
class TfrmAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmAbout(QWidget* owner = nullptr);

  static constexpr int PanelSize = 16;  // the margin panels' width or height

  QTextBrowser* redtAbout() const { return redtAbout_; }
  QPushButton* btnOK() const { return btnOK_; }
  QWidget* pnlLeft() const { return pnlLeft_; }
  QWidget* pnlRight() const { return pnlRight_; }
  QWidget* pnlTop() const { return pnlTop_; }
  QWidget* pnlBottom() const { return pnlBottom_; }

 private:
  // Each of these pointers is set by the constructor, so no accessor returns null once the dialog
  // exists.
  QTextBrowser* redtAbout_ = nullptr;
  QWidget* pnlLeft_ = nullptr;
  QWidget* pnlRight_ = nullptr;
  QWidget* pnlTop_ = nullptr;
  QWidget* pnlBottom_ = nullptr;
  QPushButton* btnOK_ = nullptr;
};

}  // namespace lumbro
