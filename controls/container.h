// TmxContainer: the panel the forms are built from. It holds other controls
// (placed by alignment inside its border plus one pixel), paints its
// background (solid colour $F6F6F6 by default) and optional border lines in
// LineColor. It takes the dialogs' title-panel style (base/dialog_style.h:
// StyleGradientContainer). GUI thread only; the widget tree owns it.
#pragma once

#include "base/dialog_style.h"
#include "controls/taskpane_item.h"

#include <cstdint>

namespace varnis::controls {

enum class TmxBorderLine : uint8_t { blLeft = 1, blRight = 2, blTop = 4, blBottom = 8 };
using TmxBorderLines = uint8_t;  // a set of TmxBorderLine bits

constexpr TmxBorderLines operator|(TmxBorderLine a, TmxBorderLine b) {
  return static_cast<TmxBorderLines>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr TmxBorderLines operator|(TmxBorderLines a, TmxBorderLine b) {
  return static_cast<TmxBorderLines>(a | static_cast<uint8_t>(b));
}
constexpr bool Has(TmxBorderLines set, TmxBorderLine line) { return (set & static_cast<uint8_t>(line)) != 0; }

class TmxCustomContainer : public TmxCustomTaskPaneItem, public base::TGradientStylable {
 public:
  explicit TmxCustomContainer(QWidget* parent = nullptr);

  TColor LineColor() const { return line_color_; }
  void SetLineColor(TColor color);
  TmxBorderLines Lines() const { return lines_; }
  void SetLines(TmxBorderLines lines);

  // The item's rectangle shrunk by one more pixel on each side.
  TRect AdjustClientRect() const override;
  void UpdateItem() override;
  void Paint(QImage& canvas) override;

  // Background style btGradient from top to bottom between the two colours.
  void SetTopToBottomGradient(TColor top, TColor bottom) override;
  // LineColor, and all four Lines.
  void SetFrame(TColor lineColor) override;

 private:
  TColor line_color_ = varnis::platform::clWhite;
  TmxBorderLines lines_ = 0;
};

class TmxContainer : public TmxCustomContainer {
 public:
  using TmxCustomContainer::TmxCustomContainer;
};

// Where a border line runs in a w x h control: from (x0, y0) up to, but not
// including, (x1, y1).
struct TLineSegment {
  int x0, y0, x1, y1;
  friend bool operator==(const TLineSegment&, const TLineSegment&) = default;
};
TLineSegment BorderLineSegment(TmxBorderLine line, int w, int h);

}  // namespace varnis::controls
