#include "controls/amemo.h"

#include <QMouseEvent>
#include <QTextCursor>

namespace varnis::controls {

TAMemo::TAMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  // Keyboard navigation moves the (invisible) cursor so that the arrow and
  // page keys scroll; the zero-width cursor is never drawn.
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setCursorWidth(0);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::ArrowCursor);
}

void TAMemo::CollapseSelection() {
  if (!hasFocus()) return;
  QTextCursor cursor = textCursor();
  if (!cursor.hasSelection()) return;
  // The selection collapses to its end, whichever side the anchor is on.
  cursor.setPosition(cursor.selectionEnd());
  setTextCursor(cursor);
}

void TAMemo::keyPressEvent(QKeyEvent* event) {
  QPlainTextEdit::keyPressEvent(event);
  CollapseSelection();
}

void TAMemo::mousePressEvent(QMouseEvent* event) {
  QPlainTextEdit::mousePressEvent(event);
  CollapseSelection();
}

}  // namespace varnis::controls
