// The mouse events of the controls, with the arguments and in the order the
// classic controls report them.
//
// A control derives from TMouseEvents next to its Qt widget class and feeds
// it from its Qt mouse handlers. The form wires the handlers it wants; an
// empty one is not called. For one control the sequence is:
//   press          OnMouseDown (button, shift state with the pressed button,
//                  position); a left press arms the click
//   move           OnMouseMove (shift state, position)
//   release        a left release after an armed press clicks first (Click,
//                  OnClick) when it lies over the control; then OnMouseUp
//   double click   (the second press of a double click) for the left button
//                  OnDblClick, then for every button OnMouseDown with ssDouble;
//                  it arms no click, so a double click clicks only once
// Positions are in the control's coordinates (they may lie outside it while a
// button is held). Buttons other than left, right and middle fire nothing.
//
// OnContextPopup (on the controls that offer it) runs when a context menu is
// asked for, with the mouse position, or (-1, -1) when the keyboard asked;
// a handler that sets `handled` keeps the request from the parent.
//
// GUI thread only.
#pragma once

#include <QPoint>

#include <cstdint>
#include <functional>
#include <optional>

class QContextMenuEvent;
class QMouseEvent;

namespace varnis::controls {

enum class TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };

enum class TShiftFlag : uint16_t {
  ssShift = 0x01,
  ssAlt = 0x02,
  ssCtrl = 0x04,
  ssLeft = 0x08,
  ssRight = 0x10,
  ssMiddle = 0x20,
  ssDouble = 0x40,
};
using TShiftState = uint16_t;  // a set of TShiftFlag bits

constexpr TShiftState operator|(TShiftFlag a, TShiftFlag b) {
  return static_cast<TShiftState>(static_cast<uint16_t>(a) | static_cast<uint16_t>(b));
}
constexpr TShiftState operator|(TShiftState a, TShiftFlag b) {
  return static_cast<TShiftState>(a | static_cast<uint16_t>(b));
}
constexpr bool Has(TShiftState set, TShiftFlag flag) { return (set & static_cast<uint16_t>(flag)) != 0; }

using TMouseEvent = std::function<void(TMouseButton button, TShiftState shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(TShiftState shift, int x, int y)>;
using TContextPopupEvent = std::function<void(QPoint mousePos, bool& handled)>;

// The classic button of a Qt button; none for the extra buttons.
std::optional<TMouseButton> MouseButtonOf(int qtButton);

// Modifier keys and the buttons held during the event.
TShiftState ShiftStateOf(const QMouseEvent& event);

class TMouseEvents {
 public:
  TMouseEvents() = default;
  virtual ~TMouseEvents() = default;
  TMouseEvents(const TMouseEvents&) = delete;
  TMouseEvents& operator=(const TMouseEvents&) = delete;

  std::function<void()> OnClick;
  std::function<void()> OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseMoveEvent OnMouseMove;
  TMouseEvent OnMouseUp;

  // Runs OnClick. Controls that click in another way override it.
  virtual void Click();

 protected:
  void FireMouseDown(const QMouseEvent& event);
  void FireDoubleClick(const QMouseEvent& event);
  void FireMouseMove(const QMouseEvent& event);
  // `over`: the release lies over the control, so an armed press clicks.
  void FireMouseUp(const QMouseEvent& event, bool over);

 private:
  bool click_armed_ = false;
};

// Runs `handler` for a context-menu request and answers whether it handled
// it (see the file comment). An empty handler handles nothing.
bool FireContextPopup(const TContextPopupEvent& handler, const QContextMenuEvent& event);

}  // namespace varnis::controls
