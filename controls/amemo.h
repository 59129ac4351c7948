// TAMemo: a read-only memo for showing text without caret or selection.
//
// The memo scrolls and takes the focus like any text box (arrow keys, page
// keys and the wheel scroll it), but it never shows a caret, and after a key
// or a mouse press while it has the focus any selection collapses to its end.
// Text dragged with the mouse stays selected until the next key or press.
// The mouse cursor over the text is the arrow. User-interface thread only.
#pragma once

#include <QPlainTextEdit>

namespace varnis::controls {

class TAMemo : public QPlainTextEdit {
 public:
  explicit TAMemo(QWidget* parent = nullptr);
  TAMemo(const TAMemo&) = delete;
  TAMemo& operator=(const TAMemo&) = delete;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void CollapseSelection();
};

}  // namespace varnis::controls
