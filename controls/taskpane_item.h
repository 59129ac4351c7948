// The base of the task-pane controls (containers, labels, separator lines)
// and the small value objects they share.
//
// A TmxCustomTaskPaneItem owns a TmxBorder (inner margins) and a TmxBackground
// and paints itself in one paintEvent: it composes the whole control in a
// 32-bit image and puts that on the screen. An item whose background is
// transparent shows what lies behind it; PaintParentImage produces that image
// by rendering the nearest ancestor that is not a transparent item (never by
// grabbing the screen), plus the windowless controls of that ancestor that
// overlap the item. A widget counts as windowless when it carries the
// property kGraphicControlProperty (the image buttons set it; other controls
// that paint like windowless ones may set it too).
//
// Items report the mouse as the classic controls did (mouse_events.h): click,
// double click, mouse down, move and up, the context-menu request and
// OnResize after every change of size. An item takes the mouse presses over
// it; they do not reach its parent.
//
// Children are placed by alignment (align_layout.h) inside AdjustClientRect.
// Every change of border, background or an item's own property ends in
// UpdateItem, which realigns and repaints the item and its item children.
// GUI thread only; the widget tree owns the items.
#pragma once

#include "controls/align_layout.h"
#include "controls/background.h"
#include "controls/geometry.h"
#include "controls/mouse_events.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace varnis::controls {

inline constexpr char kGraphicControlProperty[] = "varnisGraphicControl";

// Horizontal placement of a control's content.
enum class TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

// Four inner margins. Every setter notifies, also with an unchanged value.
class TmxBorder : public TmxPersistent {
 public:
  uint16_t Left() const { return margins_[0]; }
  uint16_t Top() const { return margins_[1]; }
  uint16_t Right() const { return margins_[2]; }
  uint16_t Bottom() const { return margins_[3]; }
  // Indexed as published: 1 Top, 2 Bottom, 3 Left, 4 Right; 0 for others.
  uint16_t Margin(int index) const;
  void SetMargin(int index, uint16_t value);
  void SetLeft(uint16_t v) { SetMargin(3, v); }
  void SetTop(uint16_t v) { SetMargin(1, v); }
  void SetRight(uint16_t v) { SetMargin(4, v); }
  void SetBottom(uint16_t v) { SetMargin(2, v); }
  // All four at once, one notification.
  void SetBorders(uint16_t left, uint16_t top, uint16_t right, uint16_t bottom);
  void Assign(const TmxBorder& source);

  TNotifyEvent OnChange;

 private:
  void Changed();
  std::array<uint16_t, 4> margins_{};  // left, top, right, bottom
};

// The thirteen state colours of the flat buttons. Slot indexes 13 and above
// throw std::out_of_range.
class TmxCustomXPColors : public TmxPersistent {
 public:
  static constexpr int kSlotCount = 13;
  TmxCustomXPColors() { SetDefaults(); }

  TColor Color(int index) const;
  // Stores and notifies only when the value differs.
  void SetColor(int index, TColor color);
  bool UseShadow() const { return use_shadow_; }
  void SetUseShadow(bool value);
  // Copies slots 0 to 11 (slot 12 keeps its value) and UseShadow; notifies.
  void Assign(const TmxCustomXPColors& source);
  void SetDefaults();

  TColor BorderColor() const { return Color(0); }
  TColor Background() const { return Color(3); }
  TColor PressedBackground() const { return Color(4); }
  TColor ShadowColor() const { return Color(5); }
  TColor FocusedBackground() const { return Color(8); }
  void SetBorderColor(TColor c) { SetColor(0, c); }
  void SetBackground(TColor c) { SetColor(3, c); }
  void SetPressedBackground(TColor c) { SetColor(4, c); }
  void SetShadowColor(TColor c) { SetColor(5, c); }
  void SetFocusedBackground(TColor c) { SetColor(8, c); }

  TNotifyEvent OnChange;

 private:
  void Changed();
  std::array<TColor, kSlotCount> slots_{};
  bool use_shadow_ = true;
};

class TmxXPColors : public TmxCustomXPColors {};

enum class TmxTaskPaneOption : uint8_t { tiSetStyle = 1 };
using TmxTaskPaneOptions = uint8_t;  // a set of TmxTaskPaneOption bits

class TmxCustomTaskPaneItem : public QWidget, public TMouseEvents {
 public:
  explicit TmxCustomTaskPaneItem(QWidget* parent = nullptr);
  ~TmxCustomTaskPaneItem() override;

  TmxBackground& Background() { return *background_; }
  const TmxBackground& Background() const { return *background_; }
  TmxBorder& Border() { return *border_; }
  const TmxBorder& Border() const { return *border_; }
  TmxTaskPaneOptions Options() const { return options_; }
  void SetOptions(TmxTaskPaneOptions options);

  virtual QString GetVersion() const { return QStringLiteral("3.17 "); }
  // The client rectangle less the margins; aligned children go here.
  virtual TRect AdjustClientRect() const;
  virtual TRect GetBackgroundRect() const { return TRect(0, 0, width(), height()); }

  // Realigns and repaints (see the file comment).
  virtual void UpdateItem();
  void RefreshItem();
  void Realign();

  // Composes the control into `canvas` (the control's size, Format_RGB32).
  virtual void Paint(QImage& canvas);
  // The control as it paints itself now.
  QImage RenderImage();

  TContextPopupEvent OnContextPopup;
  std::function<void()> OnResize;

 protected:
  virtual void BeforePaint(QImage& canvas) {}
  virtual void AfterPaint(QImage& canvas) {}
  virtual void BeforeBackground(QImage& canvas) {}
  virtual void ParameterChanged() { UpdateItem(); }

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  TmxTaskPaneOptions options_ = static_cast<uint8_t>(TmxTaskPaneOption::tiSetStyle);
  std::unique_ptr<TmxBackground> background_;
  std::unique_ptr<TmxBorder> border_;
  TAlignLayout* layout_;  // child of this widget
};

// Paints into `canvas` (origin at the item's top-left) what lies behind
// `item`: the nearest ancestor that is not a transparent task-pane item,
// without its children, then that ancestor's windowless children that
// overlap the item. Pixels outside the ancestor keep what the canvas had.
// A Format_ARGB32 canvas gets 0 in the fourth byte, as the work images
// expect. When every ancestor up to a top-level widget is a transparent
// item, that top-level item is the one painted.
void PaintParentImage(QWidget* item, QImage& canvas);

}  // namespace varnis::controls
