// Two-colour gradients in twelve shapes, as the task-pane controls paint them.
//
// TmxGradient is a value object owned by the control (or background) that
// publishes it. It keeps a 256-entry colour table, rebuilt on every change,
// and its last rendering in a cached 32-bit image; Draw renders again only
// when the requested width or height differs from the cached one. Canvases
// are QImages of Format_RGB32 or Format_ARGB32 (see src/gradient_raster.h for
// the fourth byte). The free functions below are the pure arithmetic the
// rendering uses; tests call them directly. GUI thread only (the objects are
// not synchronised); the free functions are safe anywhere.
#pragma once

#include "controls/geometry.h"
#include "platform/core/tcolor.h"

#include <QImage>
#include <QPoint>

#include <array>
#include <cstdint>
#include <functional>

namespace varnis::controls {

using varnis::platform::TColor;

// Base of the persistent paint descriptions: not copyable (owners hold them
// by pointer and hand out references); use Assign to copy the settings.
class TmxPersistent {
 public:
  TmxPersistent() = default;
  virtual ~TmxPersistent() = default;
  TmxPersistent(const TmxPersistent&) = delete;
  TmxPersistent& operator=(const TmxPersistent&) = delete;
};

using TNotifyEvent = std::function<void(TmxPersistent& sender)>;

enum class TmxGradientStyle : uint8_t {
  gtCornerTopLeft,
  gtCornerTopRight,
  gtCornerBottomRight,
  gtCornerBottomLeft,
  gtDiagonalRising,
  gtDiagonalFalling,
  gtEllipse,
  gtPyramid,
  gtVerticalToCenter,
  gtHorizontalToCenter,
  gtLeftToRight,
  gtTopToBottom,
};

enum class TmxGradientDirection : uint8_t { gdNormal, gdInverse };

// The ellipse style fills its area with this colour first; pixels of this
// colour are not copied onto the canvas.
inline constexpr TColor kGradientTransparentKey = 0xC0C0C0;

using TmxGradientTable = std::array<TColor, 256>;

// The 256 steps from BeginColor to EndColor (system colours resolved). The two
// "to centre" styles run there and back in two halves of 128.
TmxGradientTable BuildGradientTable(TColor beginColor, TColor endColor, TmxGradientStyle style,
                                    TmxGradientDirection direction);

// Step size of a band style in one direction: extent / divisor rounded to
// single precision (divisor 255 for the band styles, 127 for the diagonals).
float GradientStep(int extent, int divisor);
// The band width or height for a step: Trunc(step + 1).
int GradientBandSize(float step);
// Start of band k of the straight styles: 0 for k = 0, else Trunc((k-1)*step).
int GradientBandStart(int k, float step);
// The six corners of L-shaped band k (0..255) of a corner style in W x H.
std::array<QPoint, 6> CornerBandPolygon(TmxGradientStyle style, int k, int w, int h);
// The four corners of polygon k (0..255) of a diagonal style in W x H.
std::array<QPoint, 4> DiagonalBandPolygon(TmxGradientStyle style, int k, int w, int h);

// Paints the gradient into the whole of `image` (origin at its top-left).
void RenderGradient(QImage& image, TmxGradientStyle style, const TmxGradientTable& table);

class TmxCustomGradient : public TmxPersistent {
 public:
  TmxCustomGradient();

  // Copies BeginColor, EndColor and DrawStyle; Direction stays. Always
  // invalidates the cache and notifies.
  void Assign(const TmxCustomGradient& source);

  TColor BeginColor() const { return begin_color_; }
  TColor EndColor() const { return end_color_; }
  // Indexed setter: 1 BeginColor, 2 EndColor. Stores, invalidates the cache
  // and notifies even when the value is the same.
  void SetColor(int index, TColor color);
  void SetBeginColor(TColor color) { SetColor(1, color); }
  void SetEndColor(TColor color) { SetColor(2, color); }

  TmxGradientStyle DrawStyle() const { return draw_style_; }
  void SetDrawStyle(TmxGradientStyle style);
  TmxGradientDirection Direction() const { return direction_; }
  void SetDirection(TmxGradientDirection direction);

  const TNotifyEvent& OnChangeParameter() const { return on_change_; }
  void SetOnChangeParameter(TNotifyEvent handler) { on_change_ = std::move(handler); }

  const TmxGradientTable& ColorTable() const { return table_; }
  // The last rendering and the area it was made for.
  const QImage& CacheBitmap() const { return cache_; }
  const TRect& CachedRect() const { return cached_rect_; }

  // Brings the cache up to `rect`'s size and copies it onto `canvas` at
  // rect's top-left corner. A null canvas only updates the cache.
  virtual void Draw(QImage* canvas, const TRect& rect);

 protected:
  virtual void Changed();

 private:
  void Rebuild();

  TRect cached_rect_;
  TmxGradientDirection direction_ = TmxGradientDirection::gdNormal;
  TColor begin_color_ = varnis::platform::clBtnFace;
  TColor end_color_ = varnis::platform::clBlue;
  TmxGradientStyle draw_style_ = TmxGradientStyle::gtLeftToRight;
  TmxGradientTable table_{};
  QImage cache_;
  TNotifyEvent on_change_;
};

class TmxGradient : public TmxCustomGradient {};

}  // namespace varnis::controls
