// The About box.
#include "app/fmAbout.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "app/utSystem.h"

namespace lumbro {

TfrmAbout::TfrmAbout(QWidget* owner) : QDialog(owner) {
  setWindowTitle("About");
  resize(553, 292);

  redtAbout_ = new QTextBrowser(this);
  redtAbout_->setReadOnly(true);
  redtAbout_->setFrameShape(QFrame::NoFrame);
  // The browser takes the palette's button colour as its background instead of the base colour it
  // would draw by default.
  redtAbout_->setStyleSheet("background: palette(button); font-size: 16px;");
  // The title line carries the same GetVersion text that the main window puts in its title.
  redtAbout_->setHtml(QString::fromStdString(
      "<p><b>Lumbro " + GetVersion() + "</b></p>"
      "<p>Fetches the data mails of GSM-2 and ARC-1 remote measuring units from a POP3 mailbox, "
      "stores their channel values in a Firebird database and exports them to TOA5 files for the "
      "ZPK importer.</p>"
      "<p>Copyright &copy; the Lumbro developers. All rights reserved.</p>"
      "<p>This program is provided as is, without warranty of any kind.</p>"));

  // The text sits inside margin panels on its left, right and top; the OK
  // button on a panel of its own below.
  pnlLeft_ = new QWidget(this);
  pnlLeft_->setFixedWidth(PanelSize);
  pnlRight_ = new QWidget(this);
  pnlRight_->setFixedWidth(PanelSize);
  pnlTop_ = new QWidget(this);
  pnlTop_->setFixedHeight(PanelSize);
  // The bottom panel has no fixed height: its layout's margins of 4 above and 8 below, plus the
  // button, decide it.
  pnlBottom_ = new QWidget(this);
  btnOK_ = new QPushButton("OK", pnlBottom_);
  connect(btnOK_, &QPushButton::clicked, this, &QDialog::accept);
  auto* bottom = new QHBoxLayout(pnlBottom_);
  bottom->setContentsMargins(0, 4, 0, 8);
  // Equal stretches on both sides keep the button centred at any width.
  bottom->addStretch(1);
  bottom->addWidget(btnOK_);
  bottom->addStretch(1);

  auto* middle = new QHBoxLayout();
  middle->setContentsMargins(0, 0, 0, 0);
  middle->setSpacing(0);
  middle->addWidget(pnlLeft_);
  // Only the browser stretches in this row, so at the starting width of 553 it gets 553 - 2 * 16 =
  // 521 pixels.
  middle->addWidget(redtAbout_, 1);
  middle->addWidget(pnlRight_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(pnlTop_);
  // Only the middle row stretches vertically, so the top panel keeps its 16 pixels and the bottom
  // panel its layout's height.
  layout->addLayout(middle, 1);
  layout->addWidget(pnlBottom_);
}

}  // namespace lumbro
