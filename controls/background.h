// The background of a task-pane control: a solid colour, a gradient, a
// picture or a tiled picture, optionally blended with what lies behind the
// control and optionally turned grey, with events before, instead of and
// after the drawing.
//
// TmxBackground owns its gradient, its picture and two 32-bit work images:
// WorkBitmap, where the background is composed (it only ever grows), and
// BehindBitmap, which the owning control fills with what lies behind it
// before each Draw. Work and behind images are Format_ARGB32 used as classic
// 32-bit bitmaps: drawing leaves 0 in the fourth byte, and greying and
// blending treat that byte as the old code did. Canvases are QImages of
// Format_RGB32 or Format_ARGB32. BlendBitmaps and GrayscalePixel are the pure
// pixel arithmetic; tests call them directly. GUI thread only.
#pragma once

#include "controls/geometry.h"
#include "controls/gradient.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>

namespace varnis::controls {

enum class TmxBitmapCopy : uint8_t { bcMergeCopy, bcMergePaint, bcSrcCopy, bcSrcErase, bcSrcPaint };

enum class TmxBackgroundStyle : uint8_t { btBitmap, btGradient, btSolid, btTileBitmap, btTransparent };

class TmxCustomBackground;

using TmxEventDrawBackground =
    std::function<void(TmxCustomBackground& sender, QImage& canvas, TRect rect)>;

// Mixes `behind` into `work` inside `rect`: weight 0 copies behind; otherwise
// each pixel that differs becomes (work*(255-weight) + behind*weight) div 256
// per channel with a fourth byte of 0, and equal pixels stay. Only pixels
// that lie inside both images are touched.
void BlendBitmaps(const QImage& behind, QImage& work, const TRect& rect, int weight);

// One blended pixel (weight 1..255), as BlendBitmaps computes it.
uint32_t BlendPixel(uint32_t behind, uint32_t work, int weight);
// The four bytes summed and divided by 4, written into all four bytes.
uint32_t GrayscalePixel(uint32_t pixel);

class TmxCustomBackground : public TmxPersistent {
 public:
  TmxCustomBackground();
  ~TmxCustomBackground() override;

  // Copies AlphaBlend, Bitmap, Style, BitmapCopy, Color, Gradient and
  // Grayscale (not the events), then notifies.
  void Assign(const TmxCustomBackground& source);

  uint8_t AlphaBlend() const { return alpha_blend_; }
  void SetAlphaBlend(uint8_t value);
  const QImage& Bitmap() const { return bitmap_; }
  // Always notifies.
  void SetBitmap(const QImage& bitmap);
  TmxBitmapCopy BitmapCopy() const { return bitmap_copy_; }
  void SetBitmapCopy(TmxBitmapCopy value);
  TmxBackgroundStyle Style() const { return style_; }
  void SetStyle(TmxBackgroundStyle value);
  TColor Color() const { return color_; }
  void SetColor(TColor value);
  bool Grayscale() const { return grayscale_; }
  void SetGrayscale(bool value);
  TmxGradient& Gradient() { return *gradient_; }
  const TmxGradient& Gradient() const { return *gradient_; }

  QImage& WorkBitmap() { return work_; }
  QImage& BehindBitmap() { return behind_; }

  // Also handed to the gradient, so that its changes reach the same listener.
  void SetOnChangeParameter(TNotifyEvent handler);
  TmxEventDrawBackground OnBeforeDraw, OnDraw, OnAfterDraw;

  // Composes the background of `rect` in the work image and copies it to
  // the same place on `canvas`. A nested call (from an event handler) returns
  // at once.
  virtual void Draw(QImage& canvas, const TRect& rect);
  // Colour and gradient straight onto the canvas: no work image, blending,
  // greying or events, whatever the style.
  virtual void FillAndGradient(QImage& canvas, const TRect& rect);

  virtual void FillSolid(QImage& canvas, const TRect& rect);
  virtual void DrawBitmap(QImage& canvas, const TRect& rect, bool tile);
  // Greys `rect` of `bitmap` when Grayscale is on.
  virtual void ApplyGrayscale(QImage& bitmap, const TRect& rect);
  virtual void PrepareDraw(QImage& canvas, const TRect& rect) {}
  virtual void FinishDraw(QImage& canvas, const TRect& rect) {}

 protected:
  virtual void Changed();

 private:
  class DrawingGuard;

  QImage work_;
  QImage behind_;
  QImage bitmap_;
  uint8_t alpha_blend_ = 255;
  TmxBitmapCopy bitmap_copy_ = TmxBitmapCopy::bcSrcCopy;
  TmxBackgroundStyle style_ = TmxBackgroundStyle::btSolid;
  TColor color_ = varnis::platform::clGray;
  // Set while Draw or FillAndGradient runs.
  bool drawing_ = false;
  std::unique_ptr<TmxGradient> gradient_;
  bool grayscale_ = false;
  TNotifyEvent on_change_;
};

class TmxBackground : public TmxCustomBackground {};

}  // namespace varnis::controls
