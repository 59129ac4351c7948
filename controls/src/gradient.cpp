/*
 * Turns two colours into a table of 256 entries and paints it as bands, corner shapes, diagonals,
 * ellipses or a pyramid. The gradient object rebuilds the table when a property changes and drops
 * its cached picture; Draw then renders the picture again and copies it to the canvas. Band
 * geometry is a float step per table entry, truncated to whole pixels, with bands wide enough to
 * overlap. Painting in rising table order lets the later entry win there.
 */
#include "controls/gradient.h"

#include "controls/src/gradient_raster.h"

#include <cmath>

namespace varnis::controls {

using varnis::platform::ColorToRGB;
using varnis::platform::GetBValue;
using varnis::platform::GetGValue;
using varnis::platform::GetRValue;
using varnis::platform::RGB;

namespace {

// Rounding to nearest with halves to even, as the table arithmetic was
// defined; the current rounding mode is round-to-nearest-even.
int RoundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

int Trunc(double v) { return static_cast<int>(v); }

bool IsHalfStyle(TmxGradientStyle s) {
  return s == TmxGradientStyle::gtVerticalToCenter || s == TmxGradientStyle::gtHorizontalToCenter;
}

// from + Round(delta / divisor * steps) for the three channels of a TColor.
TColor Step(TColor from, TColor to, int divisor, int steps) {
  auto channel = [&](uint8_t a, uint8_t b) {
    const int d = int{b} - int{a};
    // The difference is signed, so falling channels work too: 200 to 100 with divisor 255 and 51
    // steps gives 200 - 20 = 180. Callers keep steps at or below divisor, so the result stays
    // between both ends and fits a byte.
    return static_cast<uint8_t>(int{a} + RoundEven(double(d) / divisor * steps));
  };
  return RGB(channel(GetRValue(from), GetRValue(to)), channel(GetGValue(from), GetGValue(to)),
             channel(GetBValue(from), GetBValue(to)));
}

}  // namespace

TmxGradientTable BuildGradientTable(TColor beginColor, TColor endColor, TmxGradientStyle style,
                                    TmxGradientDirection direction) {
  TColor a = ColorToRGB(beginColor) & 0xFFFFFF;
  TColor b = ColorToRGB(endColor) & 0xFFFFFF;
  if (direction == TmxGradientDirection::gdInverse) std::swap(a, b);
  TmxGradientTable table{};
  table[0] = a;
  if (IsHalfStyle(style)) {
    // Entry 1 repeats a, entry 127 has taken 126 of 127 steps towards b, entry 128 is b itself and
    // entry 255 is back at a.
    for (int k = 1; k <= 127; ++k) table[k] = Step(a, b, 127, k - 1);
    for (int k = 128; k <= 255; ++k) table[k] = Step(b, a, 127, k - 128);
  } else {
    // Entry 1 repeats entry 0, and entry 255 has taken 254 of 255 steps: black to white ends at
    // 254 per channel.
    for (int k = 1; k <= 255; ++k) table[k] = Step(a, b, 255, k - 1);
  }
  return table;
}

float GradientStep(int extent, int divisor) {
  return static_cast<float>(double(extent) / divisor);
}

// Adding 1 before truncating closes the gaps that truncated starts would leave. An extent of 100
// over 255 gives step 0.39 and size 1; 510 gives step 2 and size 3, one pixel of overlap.
int GradientBandSize(float step) { return Trunc(double(step) + 1.0); }

// Entries 0 and 1 both start at 0, so entry 1 paints over entry 0. With step 2, entry 255 starts
// at 254 * 2 = 508.
int GradientBandStart(int k, float step) { return k == 0 ? 0 : Trunc(double(k - 1) * step); }

// An L-shaped band whose bend moves towards the corner named by the style as k rises. For top left
// with w = h = 255 the step is 1 and the size 2; k = 155 gives r = 100, so the bend covers pixels
// 100 and 101 both ways.
std::array<QPoint, 6> CornerBandPolygon(TmxGradientStyle style, int k, int w, int h) {
  const float sx = GradientStep(w, 255), sy = GradientStep(h, 255);
  const int bw = GradientBandSize(sx), bh = GradientBandSize(sy);
  const int r = 255 - k;
  switch (style) {
    case TmxGradientStyle::gtCornerTopLeft: {
      const int x = Trunc(double(r) * sx), y = Trunc(double(r) * sy);
      return {QPoint(0, y), QPoint(x, y), QPoint(x, 0), QPoint(x + bw, 0), QPoint(x + bw, y + bh),
              QPoint(0, y + bh)};
    }
    case TmxGradientStyle::gtCornerTopRight: {
      const int x = Trunc(double(k) * sx), y = Trunc(double(r) * sy);
      return {QPoint(x + bw, 0), QPoint(x + bw, y), QPoint(w, y), QPoint(w, y + bh),
              QPoint(x, y + bh), QPoint(x, 0)};
    }
    case TmxGradientStyle::gtCornerBottomRight: {
      const int x = Trunc(double(k) * sx), y = Trunc(double(k) * sy);
      return {QPoint(w, y + bh), QPoint(x + bw, y + bh), QPoint(x + bw, h), QPoint(x, h),
              QPoint(x, y), QPoint(w, y)};
    }
    default: {  // gtCornerBottomLeft
      const int x = Trunc(double(r) * sx), y = Trunc(double(k) * sy);
      return {QPoint(x, h), QPoint(x, y + bh), QPoint(0, y + bh), QPoint(0, y), QPoint(x + bw, y),
              QPoint(x + bw, h)};
    }
  }
}

// A slanted strip between two sides. Entries 0 to 127 sweep from the starting corner to the
// diagonal, and 128 to 255 from that diagonal to the opposite corner, with j restarting at 0.
// Falling starts at the top left, rising at the bottom left.
std::array<QPoint, 4> DiagonalBandPolygon(TmxGradientStyle style, int k, int w, int h) {
  const float sx = GradientStep(w, 127), sy = GradientStep(h, 127);
  const int bw = GradientBandSize(sx), bh = GradientBandSize(sy);
  const int j = k & 127;
  const bool second = k >= 128;
  const int x = Trunc(double(j) * sx);
  if (style == TmxGradientStyle::gtDiagonalFalling) {
    const int y = Trunc(double(j) * sy);
    if (!second) return {QPoint(x, 0), QPoint(x + bw, 0), QPoint(0, y + bh), QPoint(0, y)};
    return {QPoint(w, y), QPoint(w, y + bh), QPoint(x + bw, h), QPoint(x, h)};
  }
  const int y = Trunc(double(127 - j) * sy);
  if (!second) return {QPoint(x, h), QPoint(x + bw, h), QPoint(0, y), QPoint(0, y + bh)};
  return {QPoint(w, y + bh), QPoint(w, y), QPoint(x + bw, 0), QPoint(x, 0)};
}

void RenderGradient(QImage& image, TmxGradientStyle style, const TmxGradientTable& table) {
  const int w = image.width(), h = image.height();
  if (w <= 0 || h <= 0) return;
  raster::EnsureFormat32(image);
  using S = TmxGradientStyle;
  switch (style) {
    case S::gtTopToBottom:
    case S::gtVerticalToCenter: {
      const float sy = GradientStep(h, 255);
      const int bh = GradientBandSize(sy);
      for (int k = 0; k <= 255; ++k) {
        const int y = GradientBandStart(k, sy);
        raster::FillRect(image, TRect(0, y, w, y + bh), table[k]);
      }
      break;
    }
    case S::gtLeftToRight:
    case S::gtHorizontalToCenter: {
      const float sx = GradientStep(w, 255);
      const int bw = GradientBandSize(sx);
      for (int k = 0; k <= 255; ++k) {
        const int x = GradientBandStart(k, sx);
        raster::FillRect(image, TRect(x, 0, x + bw, h), table[k]);
      }
      break;
    }
    case S::gtCornerTopLeft:
    case S::gtCornerTopRight:
    case S::gtCornerBottomRight:
    case S::gtCornerBottomLeft:
      for (int k = 0; k <= 255; ++k) {
        const auto poly = CornerBandPolygon(style, k, w, h);
        raster::FillPolygon(image, poly, table[k]);
      }
      break;
    case S::gtDiagonalRising:
    case S::gtDiagonalFalling:
      for (int k = 0; k <= 255; ++k) {
        const auto poly = DiagonalBandPolygon(style, k, w, h);
        raster::FillPolygon(image, poly, table[k]);
      }
      break;
    case S::gtEllipse: {
      // The area outside the ellipse keeps the key colour, which Draw later skips.
      raster::FillRect(image, TRect(0, 0, w, h), kGradientTransparentKey);
      const int n = w / 2 - 2;
      // Below three rings there is nothing to draw; the step would divide by
      // zero for the narrowest areas, so it is only computed when needed.
      if (n <= 2) break;
      const float ratio = static_cast<float>(double(h) / w);
      const float step = static_cast<float>(255.0 / n);
      int x = 0, y = 0;
      // Ellipses shrink from the outside in, each painted over the middle of the last. With w =
      // 100, n is 48 and step 5.3125, so i runs from 2 (entry 10) to 47 (entry 249).
      for (int i = 2; i < n; ++i) {
        // A borderless ellipse covers one pixel less in width and height
        // than its bounding corners.
        raster::FillEllipse(image, TRect(x, y, w - x - 1, h - y - 1), table[Trunc(double(i) * step)]);
        x = i;
        y = Trunc(double(i) * ratio);
      }
      break;
    }
    case S::gtPyramid: {
      const int cx = w / 2, cy = h / 2;
      const float step = static_cast<float>(255.0 / (w + h));
      auto entry = [&](int i) { return table[std::min(Trunc(double(i) * step), 255)]; };
      // Rays join the edge points to the centre. Entries count from the top left corner both ways
      // round to the bottom right, so neighbouring edges agree at their corner: the top ends at w,
      // where the right side begins.
      for (int i = 0; i <= w; ++i) {
        raster::DrawLine(image, i, 0, cx, cy, entry(i));
        raster::DrawLine(image, cx, cy, i, h, entry(h + i));
      }
      for (int i = 0; i <= h; ++i) {
        raster::DrawLine(image, w, i, cx, cy, entry(w + i));
        // DrawLine skips the end point, so aiming at column -1 gets column 0 painted.
        raster::DrawLine(image, cx, cy, -1, i, entry(i));
      }
      break;
    }
  }
}

TmxCustomGradient::TmxCustomGradient() { table_ = BuildGradientTable(begin_color_, end_color_, draw_style_, direction_); }

void TmxCustomGradient::Rebuild() {
  // Draw compares sizes with this rectangle, so resetting it forces a new rendering. This and the
  // table come before Changed, since the handler may draw at once.
  cached_rect_ = TRect();
  table_ = BuildGradientTable(begin_color_, end_color_, draw_style_, direction_);
  Changed();
}

// direction_ and on_change_ are not copied, so the table is built with this object's own
// direction. Self-assignment still rebuilds and notifies.
void TmxCustomGradient::Assign(const TmxCustomGradient& source) {
  if (&source == this) {
    Rebuild();
    return;
  }
  begin_color_ = source.begin_color_;
  end_color_ = source.end_color_;
  draw_style_ = source.draw_style_;
  Rebuild();
}

void TmxCustomGradient::SetColor(int index, TColor color) {
  if (index == 1) {
    begin_color_ = color;
  } else if (index == 2) {
    end_color_ = color;
  } else {
    return;
  }
  Rebuild();
}

void TmxCustomGradient::SetDrawStyle(TmxGradientStyle style) {
  if (style == draw_style_) return;
  draw_style_ = style;
  Rebuild();
}

void TmxCustomGradient::SetDirection(TmxGradientDirection direction) {
  if (direction == direction_) return;
  direction_ = direction;
  Rebuild();
}

void TmxCustomGradient::Changed() {
  if (on_change_) on_change_(*this);
}

void TmxCustomGradient::Draw(QImage* canvas, const TRect& rect) {
  const int w = rect.Width(), h = rect.Height();
  // Only the size counts, so the same gradient at another position reuses the cache. A null canvas
  // still gets this far, which prepares the cache ahead of drawing.
  if (w != cached_rect_.Width() || h != cached_rect_.Height()) {
    cached_rect_ = rect;
    cache_ = raster::NewBitmap32(w, h);
    RenderGradient(cache_, draw_style_, table_);
  }
  if (canvas == nullptr || w <= 0 || h <= 0) return;
  raster::EnsureFormat32(*canvas);
  if (draw_style_ != TmxGradientStyle::gtEllipse) {
    raster::CopyRect(*canvas, rect.left, rect.top, cache_, TRect(0, 0, w, h));
    return;
  }
  // The ellipse is copied from the cache area (0, 0, W-1, H-1) stretched onto
  // the whole rectangle; key-coloured pixels leave the canvas as it was.
  const int sw = w - 1, sh = h - 1;
  if (sw <= 0 || sh <= 0) return;
  const TRect target = rect.Intersect(TRect(0, 0, canvas->width(), canvas->height()));
  const uint32_t key = raster::StoredPixel(cache_, kGradientTransparentKey);
  for (int y = target.top; y < target.bottom; ++y) {
    // With h = 100, row 99 maps to 99 * 99 / 100 = 98. Offsets count from rect, not from the
    // clipped target, so clipping does not shift the picture.
    const int sy = (y - rect.top) * sh / h;
    const uint32_t* in = reinterpret_cast<const uint32_t*>(cache_.constScanLine(sy));
    uint32_t* out = reinterpret_cast<uint32_t*>(canvas->scanLine(y));
    const uint32_t force = canvas->format() == QImage::Format_RGB32 ? 0xFF000000u : 0u;
    for (int x = target.left; x < target.right; ++x) {
      const uint32_t px = in[(x - rect.left) * sw / w];
      if (px != key) out[x] = px | force;
    }
  }
}

}  // namespace varnis::controls
