/*
 * Gives a task-pane item up to four border lines in one colour, with a one-pixel inset that keeps
 * the client area off them. A property change goes through UpdateItem, which runs the base update
 * and then Realign. Painting lets the base class draw first and puts the chosen lines over its
 * result.
 */
#include "controls/container.h"

#include "controls/src/gradient_raster.h"
#include "platform/core/tcolor.h"

namespace varnis::controls {

TLineSegment BorderLineSegment(TmxBorderLine line, int w, int h) {
  // The lines reach five pixels beyond the corners (clipped by the control).
  switch (line) {
    case TmxBorderLine::blLeft: return {0, -5, 0, h + 5};
    case TmxBorderLine::blRight: return {w - 1, -5, w - 1, h + 5};
    // DrawLine leaves out its end point, so ending at w still paints column w - 1, the last one.
    case TmxBorderLine::blTop: return {-5, 0, w, 0};
    default: return {-5, h - 1, w + 5, h - 1};
  }
}

TmxCustomContainer::TmxCustomContainer(QWidget* parent) : TmxCustomTaskPaneItem(parent) {
  resize(50, 50);
  Border().SetBorders(5, 5, 5, 5);
  Background().SetColor(0xF6F6F6);
}

void TmxCustomContainer::SetLineColor(TColor color) {
  if (color == line_color_) return;
  line_color_ = color;
  UpdateItem();
}

void TmxCustomContainer::SetLines(TmxBorderLines lines) {
  if (lines == lines_) return;
  lines_ = lines;
  UpdateItem();
}

void TmxCustomContainer::SetTopToBottomGradient(TColor top, TColor bottom) {
  TmxBackground& background = Background();
  background.SetStyle(TmxBackgroundStyle::btGradient);
  background.Gradient().SetBeginColor(top);
  background.Gradient().SetEndColor(bottom);
  background.Gradient().SetDrawStyle(TmxGradientStyle::gtTopToBottom);
}

void TmxCustomContainer::SetFrame(TColor lineColor) {
  SetLineColor(lineColor);
  SetLines(TmxBorderLine::blLeft | TmxBorderLine::blRight | TmxBorderLine::blTop | TmxBorderLine::blBottom);
}

TRect TmxCustomContainer::AdjustClientRect() const {
  // The inset applies whether or not lines are set, so switching lines on or off does not change
  // it.
  return TmxCustomTaskPaneItem::AdjustClientRect().Inflate(-1, -1);
}

void TmxCustomContainer::UpdateItem() {
  TmxCustomTaskPaneItem::UpdateItem();
  Realign();
}

void TmxCustomContainer::Paint(QImage& canvas) {
  TmxCustomTaskPaneItem::Paint(canvas);
  // Resolved once before the loop, because DrawLine expects a plain colour value, not a symbolic
  // one.
  const TColor rgb = varnis::platform::ColorToRGB(line_color_);
  for (TmxBorderLine line :
       {TmxBorderLine::blLeft, TmxBorderLine::blRight, TmxBorderLine::blTop, TmxBorderLine::blBottom}) {
    if (!Has(lines_, line)) continue;
    const TLineSegment s = BorderLineSegment(line, width(), height());
    raster::DrawLine(canvas, s.x0, s.y0, s.x1, s.y1, rgb);
  }
}

}  // namespace varnis::controls
