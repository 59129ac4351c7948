#include "base/dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdint>

namespace varnis::base {

namespace {

QPointer<QWidget>& MainWindowSlot() {
  static QPointer<QWidget> window;
  return window;
}

// An owner for form that is neither form itself nor one of its children, so
// no window ever becomes its own ancestor.
QWidget* OwnerFor(QWidget& form, QWidget* wanted) {
  for (QWidget* candidate : {wanted, ModalOwner(), MainWindow()}) {
    if (candidate && candidate != &form && !form.isAncestorOf(candidate)) return candidate;
  }
  return nullptr;
}

// Reparents form and keeps it a window of its own.
void Reparent(QWidget& form, QWidget* parent) {
  if (form.parentWidget() == parent) return;
  Qt::WindowFlags flags = form.windowFlags();
  if (!(flags & Qt::Window)) flags |= Qt::Dialog;
  form.setParent(parent, flags);
}

}  // namespace

void SetMainWindow(QWidget* window) { MainWindowSlot() = window; }

QWidget* MainWindow() { return MainWindowSlot().data(); }

QWidget* ModalOwner() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return MainWindow();
}

QScreen* DialogScreen() {
  if (QWidget* main = MainWindow()) {
    if (QScreen* screen = main->screen()) return screen;
  }
  return QGuiApplication::primaryScreen();
}

QPoint CenteredPosition(QSize size, const QRect& area) {
  const int x = area.x() + (area.width() - size.width()) / 2;
  const int y = area.y() + (area.height() - size.height()) / 2;
  return {std::max(x, area.x()), std::max(y, area.y())};
}

int ShowDialogModal(QDialog& form) {
  QPointer<QDialog> guard(&form);
  QPointer<QWidget> oldParent(form.parentWidget());
  const bool hadParent = form.parentWidget() != nullptr;

  Reparent(form, OwnerFor(form, nullptr));
  form.setWindowModality(Qt::ApplicationModal);
  if (!form.testAttribute(Qt::WA_Resized)) form.adjustSize();
  // The window is created first, so its frame is known where the platform
  // tells it before the window is shown; the frame is what is centred.
  form.winId();
  if (QScreen* screen = DialogScreen()) {
    form.move(CenteredPosition(form.frameGeometry().size(), screen->availableGeometry()));
  }

  const int result = form.exec();

  // Put the caller's parent back; a parent that died meanwhile leaves the
  // form with its owner rather than with a dangling parent.
  if (guard && (!hadParent || oldParent)) Reparent(*guard, oldParent.data());
  return result;
}

void SetModalPopupParent(QWidget& form, QWidget* parent) {
  Reparent(form, OwnerFor(form, parent == &form ? nullptr : parent));
}

QSize GetAveCharSize(const QFont& font) {
  static const QString kLetters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const QFontMetrics metrics(font);
  return {metrics.horizontalAdvance(kLetters) / 52, metrics.height()};
}

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const std::int64_t product = static_cast<std::int64_t>(a) * b;
  const std::int64_t half = (c < 0 ? -static_cast<std::int64_t>(c) : c) / 2;
  const bool negative = (product < 0) != (c < 0);
  const std::int64_t magnitude = ((product < 0 ? -product : product) + half) / (c < 0 ? -static_cast<std::int64_t>(c) : c);
  return static_cast<int>(negative ? -magnitude : magnitude);
}

}  // namespace varnis::base
