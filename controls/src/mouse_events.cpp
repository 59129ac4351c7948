/*
 * Turns Qt mouse and context menu events into button, shift-state and coordinate arguments and
 * passes them to optional handlers. A left press arms a click; the matching release disarms it and
 * fires the click if the pointer is still over the control. Handlers that are not set are skipped,
 * and presses, releases and double clicks of buttons other than left, right and middle are
 * dropped.
 */
#include "controls/mouse_events.h"

#include <QContextMenuEvent>
#include <QMouseEvent>

namespace varnis::controls {

std::optional<TMouseButton> MouseButtonOf(int qtButton) {
  switch (qtButton) {
    case Qt::LeftButton: return TMouseButton::mbLeft;
    case Qt::RightButton: return TMouseButton::mbRight;
    case Qt::MiddleButton: return TMouseButton::mbMiddle;
    default: return std::nullopt;
  }
}

TShiftState ShiftStateOf(const QMouseEvent& event) {
  TShiftState shift = 0;
  const Qt::KeyboardModifiers keys = event.modifiers();
  if (keys & Qt::ShiftModifier) shift = shift | TShiftFlag::ssShift;
  if (keys & Qt::AltModifier) shift = shift | TShiftFlag::ssAlt;
  if (keys & Qt::ControlModifier) shift = shift | TShiftFlag::ssCtrl;
  // On a release Qt has already taken the released button out of this set, so a left release
  // reports no ssLeft, while a left press does.
  const Qt::MouseButtons held = event.buttons();
  if (held & Qt::LeftButton) shift = shift | TShiftFlag::ssLeft;
  if (held & Qt::RightButton) shift = shift | TShiftFlag::ssRight;
  if (held & Qt::MiddleButton) shift = shift | TShiftFlag::ssMiddle;
  return shift;
}

void TMouseEvents::Click() {
  if (OnClick) OnClick();
}

void TMouseEvents::FireMouseDown(const QMouseEvent& event) {
  const std::optional<TMouseButton> button = MouseButtonOf(event.button());
  if (!button) return;
  if (*button == TMouseButton::mbLeft) click_armed_ = true;
  const QPoint at = event.position().toPoint();
  if (OnMouseDown) OnMouseDown(*button, ShiftStateOf(event), at.x(), at.y());
}

void TMouseEvents::FireDoubleClick(const QMouseEvent& event) {
  const std::optional<TMouseButton> button = MouseButtonOf(event.button());
  if (!button) return;
  // The second press does not arm a click, so its release raises OnMouseUp without another Click.
  if (*button == TMouseButton::mbLeft && OnDblClick) OnDblClick();
  const QPoint at = event.position().toPoint();
  if (OnMouseDown) OnMouseDown(*button, ShiftStateOf(event) | TShiftFlag::ssDouble, at.x(), at.y());
}

void TMouseEvents::FireMouseMove(const QMouseEvent& event) {
  const QPoint at = event.position().toPoint();
  if (OnMouseMove) OnMouseMove(ShiftStateOf(event), at.x(), at.y());
}

void TMouseEvents::FireMouseUp(const QMouseEvent& event, bool over) {
  const std::optional<TMouseButton> button = MouseButtonOf(event.button());
  if (!button) return;
  if (*button == TMouseButton::mbLeft && click_armed_) {
    // Disarmed before Click runs, and also when the pointer has left, so one press gives at most
    // one click.
    click_armed_ = false;
    if (over) Click();
  }
  const QPoint at = event.position().toPoint();
  if (OnMouseUp) OnMouseUp(*button, ShiftStateOf(event), at.x(), at.y());
}

bool FireContextPopup(const TContextPopupEvent& handler, const QContextMenuEvent& event) {
  if (!handler) return false;
  // A popup asked for by keyboard has no pointer position and is reported as (-1, -1).
  const QPoint at = event.reason() == QContextMenuEvent::Keyboard ? QPoint(-1, -1) : event.pos();
  bool handled = false;
  handler(at, handled);
  return handled;
}

}  // namespace varnis::controls
