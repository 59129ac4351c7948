// The splash and info window: the contact table, info and splash modes,
// the pending close, the test strip and the modal call before any window.
#include "service/info_dialog.h"

#include "controls/container.h"
#include "controls/url_label.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace varnis::service {
namespace {

// One lookup object serves all rows, so their order matters: the row with two empty codes yields
// keldra3 and 41 only because the row before it asked for those.
TEST(ContactLookup, RowsCountryFallbackAndRememberedCodes) {
  TContactLookup lookup;
  struct Case {
    const char* product;
    const char* country;
    int entry;
    const char* expected;
  };
  const Case cases[] = {
      {"KELDRA3", "41", 1, "bestellung-keldra3-41@ortelan.example"},
      {"KELDRA3", "33", 1, "bestellung-keldra3-49@ortelan.example"},  // unknown country: 49
      {"KELDRA3", "41", 3, "+41 30 123456-41"},
      {"KELDRA3", "41", 9, "info-keldra3-41@ortelan.example"},         // beyond the entries: 0
      {"", "", 2, "support-keldra3-41@ortelan.example"},                // the previous codes
      {"Varnis 4.0", "49", 1, "info_49@ortelan.example"},               // no row: the fallback
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.product) + "/" + c.country);
    EXPECT_EQ(lookup.LookupContact(c.product, c.country, c.entry), c.expected);
  }
}

class InfoDialogTest : public ::testing::Test {
 protected:
  // Starts each test with both flags off; the strip test turns on the first for the test text and
  // the second for the beta text.
  void SetUp() override { dialog_.SetVersionFlags(false, false); }
  TInfoDialog2 dialog_;
};

// The dialog is not shown here, since the getters work from the codes alone. Changing the country
// takes effect on the next read, and an unknown 33 falls back to 49 in the mail address and in the
// telephone number alike.
TEST_F(InfoDialogTest, OrderMailOfTheComponentFollowsItsCodes) {
  dialog_.SetProductCode("KELDRA3");
  dialog_.SetCountryCode("41");
  EXPECT_EQ(dialog_.GetOrderEMail(), "bestellung-keldra3-41@ortelan.example");
  dialog_.SetCountryCode("33");
  EXPECT_EQ(dialog_.GetOrderEMail(), "bestellung-keldra3-49@ortelan.example");
  EXPECT_EQ(dialog_.GetTelefon(), "+49 30 123456-49");
}

// No Show has created a window yet, so the call returns 0 at once instead of waiting in an event
// loop.
TEST_F(InfoDialogTest, ModalBeforeAnyWindowShowsNothing) { EXPECT_EQ(dialog_.ShowModal(), 0); }

TEST_F(InfoDialogTest, InfoModeShowsPanelLinksAndOkWithoutTimer) {
  // A wait time of 0 together with an empty gauge caption selects the info mode, in which the user
  // has to press OK.
  dialog_.SetWaitTime(0);
  dialog_.SetGaugeCaption("");
  dialog_.Show();
  TfrmInfoDialog2* w = dialog_.Window();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->btnOK->isVisible());
  EXPECT_TRUE(w->mxcInfo->isVisible());
  EXPECT_TRUE(w->URLEMail->isVisible());
  EXPECT_FALSE(w->WaitTime->isActive());
  EXPECT_FALSE(w->Gauge->isVisible());
  EXPECT_EQ(w->URLEMail->text(), kContactMail);
  EXPECT_TRUE(w->URLEMail->URL().startsWith(QString("mailto:") + kContactMail + "?subject="));
  EXPECT_EQ(w->URLHomepage->URL(), QString("http://") + kContactHomePage);
  EXPECT_TRUE(dialog_.GetIsVisible());

  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(w, &esc);  // Esc acts like the visible OK button
  EXPECT_FALSE(dialog_.GetIsVisible());
  // The closed window waits for a DeferredDelete event, which no event loop delivers here. Sending
  // it by hand makes Window() null, and w dangles from then on.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(dialog_.Window(), nullptr);  // the window freed itself
}

TEST_F(InfoDialogTest, SplashClosesOnlyWhenLoadingAllowsIt) {
  dialog_.SetGaugeCaption("Lade Daten...");
  dialog_.Show();
  TfrmInfoDialog2* w = dialog_.Window();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->WaitTime->isActive());
  // This test sets no wait time, so 3000 ms is the dialog's default.
  EXPECT_EQ(w->WaitTime->interval(), 3000);
  EXPECT_FALSE(w->btnOK->isVisible());
  EXPECT_TRUE(w->Gauge->isVisible());
  EXPECT_FALSE(dialog_.FormCanClose());  // the gauge holds the window

  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(w, &esc);  // no OK button: Esc does nothing
  // A close event starts out accepted, so finding it not accepted proves that the window refused
  // it.
  QCloseEvent close;
  QApplication::sendEvent(w, &close);  // the window manager's close waits too
  EXPECT_FALSE(close.isAccepted());
  // Calling the handler directly saves the three seconds. While the gauge holds the window, the
  // close is only noted as pending.
  w->OkOrTimer();  // the timer fires while loading
  EXPECT_TRUE(w->ClosePending());
  EXPECT_TRUE(w->isVisible());

  dialog_.SetProgress(100);
  EXPECT_EQ(w->Gauge->value(), 100);
  // Lifting the hold carries out the pending close at once, without another timer tick. w can
  // still be read because its deletion is deferred.
  dialog_.SetFormCanClose(true);
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(dialog_.GetIsVisible());
}

TEST_F(InfoDialogTest, PreReleaseWithoutCaptionShowsTheYellowTestStrip) {
  dialog_.SetVersionFlags(true, false);
  dialog_.SetWaitTime(0);
  dialog_.Show();
  TfrmInfoDialog2* w = dialog_.Window();
  ASSERT_TRUE(w->mxcVersionKind->isVisible());
  EXPECT_EQ(w->lblVersionKind->text(), "T E S T - V E R S I O N");
  EXPECT_EQ(dialog_.InfoCaption(), "T E S T - V E R S I O N");
  const QImage strip = w->mxcVersionKind->RenderImage();
  // qRgb sets alpha to 0xFF, so both sides are masked to their 24 colour bits and the image's
  // alpha plays no part.
  EXPECT_EQ(strip.pixel(3, 3) & 0xFFFFFF, qRgb(255, 255, 0) & 0xFFFFFF);
  EXPECT_EQ(w->lblVersionKind->palette().color(QPalette::WindowText), QColor(128, 128, 0));

  dialog_.SetVersionFlags(false, true);
  // InfoCaption holds the test text after the first Show. It is emptied so that the second Show
  // takes its text from the beta flag.
  dialog_.SetInfoCaption("");
  dialog_.Show();
  EXPECT_EQ(dialog_.Window()->lblVersionKind->text(), "B E T A - V E R S I O N");
}

TEST_F(InfoDialogTest, ShowModalAfterAShowRunsAndEndsWithOk) {
  dialog_.SetWaitTime(0);
  dialog_.Show();
  dialog_.Window()->btnOK->click();
  // ShowModal blocks in its own event loop, so the click has to be queued beforehand. The lambda
  // asks for Window() when it runs, not when it is queued.
  QTimer::singleShot(0, [&] { dialog_.Window()->btnOK->click(); });
  EXPECT_EQ(dialog_.ShowModal(), QDialog::Accepted);
}

}  // namespace
}  // namespace varnis::service
