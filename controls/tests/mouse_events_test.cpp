// The mouse events of containers, task-pane labels and lines, image buttons
// and colour buttons: real Qt mouse input (QTest) on offscreen widgets, the
// handlers' arguments and their order.
#include "controls/color_button.h"
#include "controls/container.h"
#include "controls/image_button.h"
#include "controls/mouse_events.h"
#include "controls/taskpane_label.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varnis::controls {
namespace {

std::string ShiftText(TShiftState shift) {
  static const std::pair<TShiftFlag, const char*> kNames[] = {
      {TShiftFlag::ssShift, "Shift"}, {TShiftFlag::ssAlt, "Alt"},     {TShiftFlag::ssCtrl, "Ctrl"},
      {TShiftFlag::ssLeft, "Left"},   {TShiftFlag::ssRight, "Right"}, {TShiftFlag::ssMiddle, "Middle"},
      {TShiftFlag::ssDouble, "Double"}};
  std::string out = "[";
  for (const auto& [flag, name] : kNames) {
    if (!Has(shift, flag)) continue;
    if (out.size() > 1) out += ' ';
    out += name;
  }
  return out + "]";
}

std::string ButtonText(TMouseButton button) {
  switch (button) {
    case TMouseButton::mbLeft: return "left";
    case TMouseButton::mbRight: return "right";
    case TMouseButton::mbMiddle: return "middle";
  }
  return "?";
}

// Writes every event of a control into one line each.
struct Recorder {
  explicit Recorder(TMouseEvents& control, bool withMoves = false) {
    control.OnClick = [this] { log.push_back("click"); };
    control.OnDblClick = [this] { log.push_back("dblclick"); };
    control.OnMouseDown = [this](TMouseButton b, TShiftState s, int x, int y) {
      log.push_back("down " + ButtonText(b) + " " + ShiftText(s) + " " + Point(x, y));
    };
    control.OnMouseUp = [this](TMouseButton b, TShiftState s, int x, int y) {
      log.push_back("up " + ButtonText(b) + " " + ShiftText(s) + " " + Point(x, y));
    };
    if (withMoves) {
      control.OnMouseMove = [this](TShiftState s, int x, int y) {
        log.push_back("move " + ShiftText(s) + " " + Point(x, y));
      };
    }
  }
  static std::string Point(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }
  std::vector<std::string> log;
};

using Log = std::vector<std::string>;

struct ControlKind {
  const char* name;
  std::function<QWidget*()> make;
};

// Every control that reports the mouse, 60 x 40 so that (20, 20) lies inside
// each (also inside the colour button's round area).
const std::vector<ControlKind>& Kinds() {
  static const std::vector<ControlKind> kinds = {
      {"container", [] { return new TmxContainer; }},
      {"task-pane label", [] { return new TmxTaskPaneLabel; }},
      {"task-pane line", [] { return new TmxTaskPaneLine; }},
      {"image button", [] { return new TmxImageButton; }},
      {"colour button", [] { return new TdxfColorButton; }},
  };
  return kinds;
}

std::unique_ptr<QWidget> Make(const ControlKind& kind) {
  std::unique_ptr<QWidget> w(kind.make());
  w->resize(60, 40);
  return w;
}

TMouseEvents& Events(QWidget* w) { return *dynamic_cast<TMouseEvents*>(w); }

// A control as its own window, for input through the window system.
std::unique_ptr<QWidget> MakeShown(const ControlKind& kind) {
  auto w = Make(kind);
  w->show();
  return w;
}

TEST(ControlMouseEvents, ClickReportsButtonShiftAndPositionInTheClassicOrder) {
  for (const ControlKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    auto w = Make(kind);
    Recorder r(Events(w.get()));
    QTest::mouseClick(w.get(), Qt::LeftButton, Qt::ShiftModifier, QPoint(20, 21));
    EXPECT_EQ(r.log, (Log{"down left [Shift Left] 20,21", "click", "up left [Shift] 20,21"}));

    // Other buttons report themselves and never click.
    r.log.clear();
    QTest::mouseClick(w.get(), Qt::RightButton, Qt::ControlModifier, QPoint(22, 12));
    QTest::mouseClick(w.get(), Qt::MiddleButton, Qt::AltModifier | Qt::ControlModifier, QPoint(30, 18));
    EXPECT_EQ(r.log, (Log{"down right [Ctrl Right] 22,12", "up right [Ctrl] 22,12",
                          "down middle [Alt Ctrl Middle] 30,18", "up middle [Alt Ctrl] 30,18"}));

    // Released away from the control: mouse up where it was let go, no click.
    r.log.clear();
    QTest::mousePress(w.get(), Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseRelease(w.get(), Qt::LeftButton, {}, QPoint(75, -4));
    EXPECT_EQ(r.log, (Log{"down left [Left] 20,20", "up left [] 75,-4"}));
  }
}

// Through the window system: the second press of a double click is the
// double click, which clicks no second time.
TEST(ControlMouseEvents, DoubleClickFiresOnceAndMarksTheSecondPress) {
  for (const ControlKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    auto w = MakeShown(kind);
    ASSERT_NE(w->windowHandle(), nullptr);
    Recorder r(Events(w.get()));
    QTest::mouseDClick(w->windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(r.log, (Log{"down left [Left] 20,20", "click", "up left [] 20,20", "dblclick",
                          "down left [Left Double] 20,20", "up left [] 20,20"}));
  }
}

TEST(ControlMouseEvents, MovesAreReportedWithAndWithoutAHeldButton) {
  for (const ControlKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    auto w = MakeShown(kind);
    ASSERT_NE(w->windowHandle(), nullptr);
    Recorder r(Events(w.get()), true);
    QTest::mouseMove(w->windowHandle(), QPoint(25, 15));
    QTest::mousePress(w->windowHandle(), Qt::LeftButton, {}, QPoint(25, 15));
    QTest::mouseMove(w->windowHandle(), QPoint(31, 22));
    QTest::mouseRelease(w->windowHandle(), Qt::LeftButton, {}, QPoint(31, 22));
    EXPECT_EQ(r.log, (Log{"move [] 25,15", "down left [Left] 25,15", "move [Left] 31,22", "click",
                          "up left [] 31,22"}));
  }
}

TEST(ControlMouseEvents, ContextRequestGoesToTheParentUnlessHandled) {
  // The task-pane items and the image button offer it.
  const std::vector<ControlKind> kinds(Kinds().begin(), Kinds().end() - 1);
  for (const ControlKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    QWidget parent;
    QWidget* w = kind.make();
    w->setParent(&parent);
    w->setGeometry(10, 10, 60, 40);
    TContextPopupEvent* handler = nullptr;
    if (auto* item = dynamic_cast<TmxCustomTaskPaneItem*>(w)) handler = &item->OnContextPopup;
    if (auto* button = dynamic_cast<TmxCustomButton*>(w)) handler = &button->OnContextPopup;
    ASSERT_NE(handler, nullptr);
    std::vector<QPoint> asked;
    bool handle = false;
    *handler = [&](QPoint at, bool& handled) {
      asked.push_back(at);
      handled = handle;
    };

    QContextMenuEvent byMouse(QContextMenuEvent::Mouse, QPoint(7, 9), w->mapToGlobal(QPoint(7, 9)));
    QApplication::sendEvent(w, &byMouse);
    EXPECT_FALSE(byMouse.isAccepted());  // left for the parent
    handle = true;
    QContextMenuEvent byKey(QContextMenuEvent::Keyboard, QPoint(7, 9), w->mapToGlobal(QPoint(7, 9)));
    QApplication::sendEvent(w, &byKey);
    EXPECT_TRUE(byKey.isAccepted());
    EXPECT_EQ(asked, (std::vector<QPoint>{QPoint(7, 9), QPoint(-1, -1)}));
  }
}

TEST(ControlMouseEvents, TaskPaneItemsReportTheirResize) {
  for (const ControlKind& kind : std::vector<ControlKind>(Kinds().begin(), Kinds().begin() + 3)) {
    SCOPED_TRACE(kind.name);
    auto w = Make(kind);
    auto* item = dynamic_cast<TmxCustomTaskPaneItem*>(w.get());
    std::vector<QSize> sizes;
    item->OnResize = [&] { sizes.push_back(item->size()); };
    // A hidden widget hears of its size when it is shown.
    w->show();
    sizes.clear();
    w->resize(80, 30);
    w->resize(80, 30);
    w->resize(81, 30);
    EXPECT_EQ(sizes, (std::vector<QSize>{QSize(80, 30), QSize(81, 30)}));
  }
}

// The control under the mouse takes the press; its parent sees it only when
// the control is disabled or the press misses a round button's area.
TEST(ControlMouseEvents, PressesReachTheParentOnlyPastTheControl) {
  TmxContainer form;
  form.resize(200, 100);
  Recorder formLog(form);
  auto* label = new TmxTaskPaneLabel(&form);
  label->setGeometry(10, 10, 60, 20);
  Recorder labelLog(*label);
  auto* image = new TmxImageButton(&form);
  image->setGeometry(80, 10, 25, 25);
  auto* round = new TdxfColorButton(&form);
  round->setGeometry(120, 10, 40, 40);
  Recorder roundLog(*round);

  QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 6));
  EXPECT_EQ(labelLog.log, (Log{"down left [Left] 5,6", "click", "up left [] 5,6"}));
  EXPECT_TRUE(formLog.log.empty());

  image->setEnabled(false);
  QTest::mouseClick(image, Qt::LeftButton, {}, QPoint(3, 4));
  EXPECT_EQ(formLog.log, (Log{"down left [Left] 83,14", "click", "up left [] 83,14"}));

  formLog.log.clear();
  QTest::mousePress(round, Qt::LeftButton, {}, QPoint(1, 1));  // corner, outside the circle
  QTest::mouseRelease(&form, Qt::LeftButton, {}, QPoint(121, 11));
  EXPECT_TRUE(roundLog.log.empty());
  EXPECT_EQ(formLog.log, (Log{"down left [Left] 121,11", "click", "up left [] 121,11"}));
}

// The buttons change their state only after the events have run.
TEST(ControlMouseEvents, ButtonsChangeStateAfterTheEvents) {
  TmxImageButton image;
  std::vector<bool> pressed;
  image.OnMouseDown = [&](TMouseButton, TShiftState, int, int) { pressed.push_back(image.IsPressed()); };
  image.OnClick = [&] { pressed.push_back(image.IsPressed()); };
  image.OnMouseUp = [&](TMouseButton, TShiftState, int, int) { pressed.push_back(image.IsPressed()); };
  QTest::mouseClick(&image, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(pressed, (std::vector<bool>{false, true, true}));
  EXPECT_FALSE(image.IsPressed());

  QWidget panel;
  auto* round = new TdxfColorButton(&panel);
  round->resize(40, 40);
  round->SetGroupIndex(1);
  std::vector<std::pair<bool, bool>> state;  // shown down, down
  auto note = [&] { state.emplace_back(round->ShownDown(), round->Down()); };
  round->OnMouseDown = [&](TMouseButton, TShiftState, int, int) { note(); };
  round->OnClick = note;
  round->OnMouseUp = [&](TMouseButton, TShiftState, int, int) { note(); };
  QTest::mouseClick(round, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(state, (std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {true, false}}));
  EXPECT_TRUE(round->Down());
}

}  // namespace
}  // namespace varnis::controls
