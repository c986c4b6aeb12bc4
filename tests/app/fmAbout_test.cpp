// The About box: its text inside the margin panels, the OK button that
// closes it.
#include "app/fmAbout.h"

#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace lumbro {
namespace {

// Checks that the read-only text exactly fills the gap between the four panels, then that OK
// accepts and hides the dialog.
TEST(AboutBox, TheTextSitsInsideItsPanelsAndOkCloses) {
  TfrmAbout about;
  about.show();
  // Geometry is final only once the window is shown, and every later check reads it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  EXPECT_EQ(about.windowTitle(), "About");
  EXPECT_TRUE(about.redtAbout()->isReadOnly());
  const QRect text = about.redtAbout()->geometry();
  // QRect's right() is left plus width minus one, hence the +1: a panel 10 wide at x 0 ends at 9,
  // so the text must start at 10.
  EXPECT_EQ(about.pnlLeft()->geometry().right() + 1, text.left());
  EXPECT_EQ(about.pnlRight()->geometry().left(), text.right() + 1);
  EXPECT_EQ(about.pnlTop()->geometry().bottom() + 1, text.top());
  EXPECT_EQ(about.pnlBottom()->geometry().top(), text.bottom() + 1);
  for (const QWidget* panel : {about.pnlLeft(), about.pnlRight()}) EXPECT_EQ(panel->width(), TfrmAbout::PanelSize);
  EXPECT_EQ(about.pnlTop()->height(), TfrmAbout::PanelSize);
  EXPECT_EQ(about.btnOK()->parentWidget(), about.pnlBottom());
  QTest::mouseClick(about.btnOK(), Qt::LeftButton);
  EXPECT_FALSE(about.isVisible());
  EXPECT_EQ(about.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace lumbro
