/*
 * Paints a solid colour, gradient or picture as a background into a rectangle of a 32-bit image.
 * Draw composes in work_, blends that with behind_ and turns it grey if asked, then copies the
 * finished rectangle to the canvas. Event handlers can step in before, in place of or after the
 * built-in painting. Setters report changes through Changed, and the drawing_ flag keeps Draw and
 * FillAndGradient from running inside one another.
 */
#include "controls/background.h"

#include "controls/src/gradient_raster.h"
#include "platform/core/tcolor.h"

#include <algorithm>

namespace varnis::controls {

using varnis::platform::ColorToRGB;

namespace {

// The part of `rect` that lies inside every given image.
TRect ClipToImages(const TRect& rect, std::initializer_list<const QImage*> images) {
  TRect r(std::max(rect.left, 0), std::max(rect.top, 0), rect.right, rect.bottom);
  for (const QImage* image : images) {
    r.right = std::min(r.right, image->width());
    r.bottom = std::min(r.bottom, image->height());
  }
  // An empty overlap can have inverted edges here; callers get a default rectangle instead.
  return r.IsEmpty() ? TRect() : r;
}

}  // namespace

uint32_t BlendPixel(uint32_t behind, uint32_t work, int weight) {
  // Equal pixels return early because the division by 256 would darken them: 255 blended with 255
  // would give 254.
  if (behind == work) return work;
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint32_t w = (work >> shift) & 0xFF, b = (behind >> shift) & 0xFF;
    // The weight is the share of the pixel behind. With work 200, behind 100 and weight 55 a
    // channel becomes (200 * 200 + 100 * 55) / 256 = 177. The top byte is left at 0.
    out |= ((w * uint32_t(255 - weight) + b * uint32_t(weight)) / 256) << shift;
  }
  return out;
}

uint32_t GrayscalePixel(uint32_t pixel) {
  // The top byte counts as a fourth channel: 0x00306090 gives (144 + 96 + 48 + 0) / 4 = 72,
  // written to all four bytes.
  const uint32_t g = ((pixel & 0xFF) + ((pixel >> 8) & 0xFF) + ((pixel >> 16) & 0xFF) + (pixel >> 24)) / 4;
  return g | (g << 8) | (g << 16) | (g << 24);
}

void BlendBitmaps(const QImage& behind, QImage& work, const TRect& rect, int weight) {
  if (weight == 0) {
    raster::CopyRect(work, rect.left, rect.top, behind, rect);
    return;
  }
  const TRect r = ClipToImages(rect, {&behind, &work});
  const bool rgb32 = work.format() == QImage::Format_RGB32;
  for (int y = r.top; y < r.bottom; ++y) {
    const uint32_t* b = reinterpret_cast<const uint32_t*>(behind.constScanLine(y));
    uint32_t* w = reinterpret_cast<uint32_t*>(work.scanLine(y));
    for (int x = r.left; x < r.right; ++x) {
      const uint32_t px = BlendPixel(b[x], w[x], weight);
      // Format_RGB32 expects 0xFF in the top byte, which BlendPixel does not supply for differing
      // pixels.
      w[x] = rgb32 ? px | 0xFF000000u : px;
    }
  }
}

class TmxCustomBackground::DrawingGuard {
 public:
  explicit DrawingGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~DrawingGuard() { flag_ = false; }
  // A copy would clear the flag at its own end while the first guard is still drawing.
  DrawingGuard(const DrawingGuard&) = delete;
  DrawingGuard& operator=(const DrawingGuard&) = delete;

 private:
  bool& flag_;
};

TmxCustomBackground::TmxCustomBackground()
    : work_(raster::NewBitmap32(0, 0)),
      behind_(raster::NewBitmap32(0, 0)),
      gradient_(std::make_unique<TmxGradient>()) {}

TmxCustomBackground::~TmxCustomBackground() = default;

// Copies the look only: the change handler, the drawing events and the buffers stay with each
// object. Changed is called even on self-assignment.
void TmxCustomBackground::Assign(const TmxCustomBackground& source) {
  if (&source != this) {
    alpha_blend_ = source.alpha_blend_;
    bitmap_ = source.bitmap_;
    style_ = source.style_;
    bitmap_copy_ = source.bitmap_copy_;
    color_ = source.color_;
    gradient_->Assign(*source.gradient_);
    grayscale_ = source.grayscale_;
  }
  Changed();
}

void TmxCustomBackground::SetAlphaBlend(uint8_t value) {
  if (value == alpha_blend_) return;
  alpha_blend_ = value;
  Changed();
}

// Unlike the other setters this one reports a change each time, without comparing the pictures,
// which could mean comparing every pixel.
void TmxCustomBackground::SetBitmap(const QImage& bitmap) {
  bitmap_ = bitmap;
  Changed();
}

void TmxCustomBackground::SetBitmapCopy(TmxBitmapCopy value) {
  if (value == bitmap_copy_) return;
  bitmap_copy_ = value;
  Changed();
}

void TmxCustomBackground::SetStyle(TmxBackgroundStyle value) {
  if (value == style_) return;
  style_ = value;
  Changed();
}

void TmxCustomBackground::SetColor(TColor value) {
  if (value == color_) return;
  color_ = value;
  Changed();
}

void TmxCustomBackground::SetGrayscale(bool value) {
  if (value == grayscale_) return;
  grayscale_ = value;
  Changed();
}

void TmxCustomBackground::SetOnChangeParameter(TNotifyEvent handler) {
  // The handler is copied here before it is moved into the gradient; in the reverse order this
  // object could be left with an empty one.
  on_change_ = handler;
  gradient_->SetOnChangeParameter(std::move(handler));
}

void TmxCustomBackground::Changed() {
  if (on_change_) on_change_(*this);
}

void TmxCustomBackground::FillSolid(QImage& canvas, const TRect& rect) {
  raster::EnsureFormat32(canvas);
  // The colour is resolved at each fill, not when it is set, so a system colour follows later
  // changes of the colour table.
  raster::FillRect(canvas, rect, ColorToRGB(color_));
}

void TmxCustomBackground::DrawBitmap(QImage& canvas, const TRect& rect, bool tile) {
  // Besides having nothing to draw, a zero width or height would keep the tile loops below from
  // advancing.
  if (bitmap_.isNull() || bitmap_.width() <= 0 || bitmap_.height() <= 0) return;
  raster::EnsureFormat32(canvas);
  const QImage picture = bitmap_.convertToFormat(QImage::Format_RGB32);
  const TRect clip = rect.Intersect(TRect(0, 0, canvas.width(), canvas.height()));
  if (clip.IsEmpty()) return;
  const uint32_t brush = raster::StoredPixel(canvas, ColorToRGB(color_)) & 0xFFFFFFu;
  const uint32_t force = canvas.format() == QImage::Format_RGB32 ? 0xFF000000u : 0u;
  const int pw = picture.width(), ph = picture.height();
  // Without tiling the end lies one past the start, so each loop runs once and the picture is
  // drawn unscaled at the top left. Tiles 40 wide in a rectangle from 10 to 100 start at 10, 50
  // and 90, the last one clipped to 10 columns.
  const int xEnd = tile ? rect.right : rect.left + 1;
  const int yEnd = tile ? rect.bottom : rect.top + 1;
  for (int top = rect.top; top < yEnd; top += ph) {
    for (int left = rect.left; left < xEnd; left += pw) {
      const TRect area = Bounds(left, top, pw, ph).Intersect(clip);
      for (int y = area.top; y < area.bottom; ++y) {
        const uint32_t* src = reinterpret_cast<const uint32_t*>(picture.constScanLine(y - top));
        uint32_t* dst = reinterpret_cast<uint32_t*>(canvas.scanLine(y));
        for (int x = area.left; x < area.right; ++x) {
          const uint32_t s = src[x - left] & 0xFFFFFFu, d = dst[x] & 0xFFFFFFu;
          uint32_t out = s;
          // Under Draw, d is the solid colour filled in just before. For a channel with s = 0xF0
          // and d = 0x3C, bcMergePaint gives 0x3F, bcSrcErase 0xC0 and bcSrcPaint 0xFC.
          switch (bitmap_copy_) {
            case TmxBitmapCopy::bcMergeCopy: out = s & brush; break;
            case TmxBitmapCopy::bcMergePaint: out = ~s | d; break;
            case TmxBitmapCopy::bcSrcCopy: out = s; break;
            case TmxBitmapCopy::bcSrcErase: out = s & ~d; break;
            case TmxBitmapCopy::bcSrcPaint: out = s | d; break;
          }
          dst[x] = (out & 0xFFFFFFu) | force;
        }
      }
    }
  }
}

void TmxCustomBackground::ApplyGrayscale(QImage& bitmap, const TRect& rect) {
  if (!grayscale_) return;
  raster::EnsureFormat32(bitmap);
  const TRect r = ClipToImages(rect, {&bitmap});
  const bool rgb32 = bitmap.format() == QImage::Format_RGB32;
  for (int y = r.top; y < r.bottom; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(bitmap.scanLine(y));
    for (int x = r.left; x < r.right; ++x) {
      const uint32_t g = GrayscalePixel(row[x]);
      row[x] = rgb32 ? g | 0xFF000000u : g;
    }
  }
}

void TmxCustomBackground::Draw(QImage& canvas, const TRect& rect) {
  // The drawing_ test makes a nested call, such as one from an event handler, return without
  // painting.
  if (style_ == TmxBackgroundStyle::btTransparent || drawing_ || rect.Width() < 1) return;
  // Cleared on every way out, also when an event handler throws: a flag left
  // set would stop this background from ever drawing again.
  DrawingGuard guard(drawing_);
  if (alpha_blend_ != 255) raster::EnlargeBitmap(behind_, rect.right, rect.bottom);
  // The buffers share the canvas's coordinates, so they must reach rect.right and rect.bottom, not
  // just the rectangle's width and height.
  raster::EnlargeBitmap(work_, rect.right, rect.bottom);

  PrepareDraw(work_, rect);
  if (OnBeforeDraw) OnBeforeDraw(*this, work_, rect);
  if (OnDraw) {
    // A handler here replaces the whole built-in painting, including the blend and the grey
    // conversion.
    OnDraw(*this, work_, rect);
  } else {
    // The colour goes down first so that it shows wherever a picture does not cover the rectangle.
    FillSolid(work_, rect);
    switch (style_) {
      case TmxBackgroundStyle::btGradient: gradient_->Draw(&work_, rect); break;
      case TmxBackgroundStyle::btBitmap: DrawBitmap(work_, rect, false); break;
      case TmxBackgroundStyle::btTileBitmap: DrawBitmap(work_, rect, true); break;
      default: break;
    }
    // An alpha of 200 leaves weight 55 for what is behind. Blending comes before the grey
    // conversion so that the part showing through turns grey too.
    if (alpha_blend_ != 255) BlendBitmaps(behind_, work_, rect, 255 - alpha_blend_);
    ApplyGrayscale(work_, rect);
  }
  raster::EnsureFormat32(canvas);
  raster::CopyRect(canvas, rect.left, rect.top, work_, rect);
  // From here on drawing goes straight to the canvas, over the copied result.
  if (OnAfterDraw) OnAfterDraw(*this, canvas, rect);
  FinishDraw(canvas, rect);
}

// Paints directly on the canvas whatever the style, without events, blending or grey conversion.
// It shares the flag with Draw, so a call made during Draw does nothing.
void TmxCustomBackground::FillAndGradient(QImage& canvas, const TRect& rect) {
  if (drawing_ || rect.Width() < 1) return;
  DrawingGuard guard(drawing_);
  FillSolid(canvas, rect);
  gradient_->Draw(&canvas, rect);
}

}  // namespace varnis::controls
