// How long a hint (tool tip, screen tip) stays: THintHidePause shows every
// widget's tool tip for a fixed time instead of Qt's, which grows with the
// length of the text. Installed on the application by the start-up with
// the program's 5000 ms. GUI thread only.
#pragma once

#include <QObject>

namespace varnis::app {

inline constexpr int kHintHidePause = 5000;  // ms

class THintHidePause : public QObject {
 public:
  explicit THintHidePause(int milliseconds, QObject* parent = nullptr)
      : QObject(parent), milliseconds_(milliseconds) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int milliseconds_;
};

}  // namespace varnis::app
