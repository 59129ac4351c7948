// Test helper: answers the next modal dialog that opens and keeps what it
// said.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>

#include <functional>

namespace varnis::service::testing {

// Polls for a modal dialog while the code under test runs its own event loop
// and closes it; `text` gets the "Message" label of a message dialog and
// `title` its window title. `act` may do something with the dialog first.
class ModalWatch {
 public:
  explicit ModalWatch(std::function<void(QDialog&)> act = {}) : act_(std::move(act)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  QString text;
  QString title;
  int seen = 0;

 private:
  void Poll() {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    ++seen;
    title = dialog->windowTitle();
    if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("Message"))) text = label->text();
    if (act_) act_(*dialog);
    dialog->done(0);
  }
  std::function<void(QDialog&)> act_;
  QTimer timer_;
};

}  // namespace varnis::service::testing
