/*
 * Drives a TAMemo with synthetic key and mouse events and expects a read-only view that shows no
 * caret, drops its selection on input and still scrolls. The fixture puts 200 lines into a widget
 * 80 pixels high, so paging has room to move. Tests of the collapsing selection call Focus first,
 * because the last test expects a memo without focus to keep its selection.
 */
#include "controls/amemo.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextCursor>

#include <gtest/gtest.h>

namespace varnis::controls {
namespace {

class AMemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QStringList lines;
    for (int i = 0; i < 200; ++i) lines << QString("Zeile %1 mit etwas Text").arg(i);
    memo.setPlainText(lines.join('\n'));
    memo.resize(200, 80);
  }
  // A failing ASSERT_TRUE leaves only this helper; the calling test still runs on.
  void Focus() {
    memo.show();
    QApplication::setActiveWindow(&memo);
    memo.setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(memo.hasFocus());
  }
  void Select(int anchor, int position) {
    QTextCursor c = memo.textCursor();
    c.setPosition(anchor);
    c.setPosition(position, QTextCursor::KeepAnchor);
    memo.setTextCursor(c);
  }
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(&memo, &e);
  }
  // `p` is in viewport coordinates, and the event goes to the viewport because a scroll area takes
  // its mouse input there.
  void Press(Qt::MouseButton button, QPoint p) {
    QMouseEvent e(QEvent::MouseButtonPress, p, memo.viewport()->mapToGlobal(p), button, button,
                  Qt::NoModifier);
    QApplication::sendEvent(memo.viewport(), &e);
  }

  TAMemo memo;
};

TEST_F(AMemoTest, ReadOnlyWithoutCaretAndWithArrowCursor) {
  EXPECT_TRUE(memo.isReadOnly());
  EXPECT_EQ(memo.cursorWidth(), 0);
  EXPECT_EQ(memo.viewport()->cursor().shape(), Qt::ArrowCursor);
  Focus();
  Key(Qt::Key_X);
  EXPECT_TRUE(memo.toPlainText().startsWith("Zeile 0 mit"));
}

TEST_F(AMemoTest, KeyCollapsesTheSelectionToItsEnd) {
  Focus();
  Select(2, 5);
  Key(Qt::Key_Right, Qt::ShiftModifier);  // would extend the selection to 6
  EXPECT_FALSE(memo.textCursor().hasSelection());
  // The key still moves the position from 5 to 6; only the anchor at 2 is given up.
  EXPECT_EQ(memo.textCursor().position(), 6);

  Select(9, 4);  // anchor after the position
  Key(Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_FALSE(memo.textCursor().hasSelection());
  // The result is the larger end, not the moved position: Left would take 4 to 3, yet 9 is
  // expected.
  EXPECT_EQ(memo.textCursor().position(), 9);
}

TEST_F(AMemoTest, MousePressesLeaveNoSelection) {
  Focus();
  for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    Select(0, 30);
    Press(button, QPoint(20, 5));
    EXPECT_FALSE(memo.textCursor().hasSelection()) << button;
    // Ends the press, so that the next button's round starts with none held.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(20, 5),
                        memo.viewport()->mapToGlobal(QPointF(20, 5)), button, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(memo.viewport(), &release);
  }
}

TEST_F(AMemoTest, PageKeysStillScroll) {
  Focus();
  Key(Qt::Key_PageDown);
  Key(Qt::Key_PageDown);
  EXPECT_GT(memo.verticalScrollBar()->value(), 0);
  EXPECT_FALSE(memo.textCursor().hasSelection());
}

TEST_F(AMemoTest, WithoutFocusTheSelectionStays) {
  Select(2, 5);
  ASSERT_FALSE(memo.hasFocus());
  Key(Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_TRUE(memo.textCursor().hasSelection());
}

}  // namespace
}  // namespace varnis::controls
