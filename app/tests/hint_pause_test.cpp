// The hint hide pause: a tool tip stays for the pause given, not for Qt's
// length-dependent time, and a widget without a tip keeps its own handling.
#include "app/hint_pause.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>

#include <gtest/gtest.h>

namespace varnis::app {
namespace {

TEST(HintHidePause, TheTipGoesAfterThePause) {
  THintHidePause pause(60);
  QLabel tipped(QStringLiteral("mit Hinweis"));
  tipped.setToolTip(QStringLiteral("Ein Hinweis"));
  tipped.installEventFilter(&pause);
  tipped.show();
  QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), tipped.mapToGlobal(QPoint(2, 2)));
  EXPECT_TRUE(QApplication::sendEvent(&tipped, &help));
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), "Ein Hinweis");
  // Qt alone would keep this text for ten seconds.
  QElapsedTimer waited;
  waited.start();
  while (QToolTip::isVisible() && waited.elapsed() < 3000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(QToolTip::isVisible());

  QLabel plain(QStringLiteral("ohne Hinweis"));
  plain.installEventFilter(&pause);
  QHelpEvent none(QEvent::ToolTip, QPoint(2, 2), QPoint(2, 2));
  QApplication::sendEvent(&plain, &none);
  EXPECT_FALSE(QToolTip::isVisible());
}

}  // namespace
}  // namespace varnis::app
