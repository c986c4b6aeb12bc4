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
  redtAbout_->setStyleSheet("background: palette(button); font-size: 16px;");
  redtAbout_->setHtml(QString::fromStdString(
      "<p><b>Lumbro " + GetVersion() + "</b></p>"
      "<p>Fetches the data mails of GSM-2 and ARC-1 remote measuring units from a POP3 mailbox, "
      "stores their channel values in a Firebird database and exports them to TOA5 files for the "
      "ZPK importer.</p>"
      "<p>Copyright &copy; the Lumbro developers. All rights reserved.</p>"
      "<p>This program is provided as is, without warranty of any kind.</p>"));

  btnOK_ = new QPushButton("OK", this);
  connect(btnOK_, &QPushButton::clicked, this, &QDialog::accept);

  auto* bottom = new QHBoxLayout();
  bottom->addStretch(1);
  bottom->addWidget(btnOK_);
  bottom->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 8);
  layout->addWidget(redtAbout_, 1);
  layout->addLayout(bottom);
}

}  // namespace lumbro
