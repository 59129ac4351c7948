// Composition, blending, greying and tiling of the task-pane backgrounds.
#include "controls/background.h"

#include "platform/core/tcolor.h"

#include <QImage>

#include <gtest/gtest.h>

#include <stdexcept>

namespace varnis::controls {
namespace {

using varnis::platform::RGB;

QImage Work(int w, int h, uint32_t fill) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(fill);
  return image;
}

TEST(BackgroundPixels, BlendWeighsDrawnAgainstBehindAndKeepsEqualPixels) {
  // AlphaBlend 128 over black: every channel drawn * 128 div 256.
  EXPECT_EQ(BlendPixel(0x00000000, 0x00FF8001, 255 - 128), 0x007F4000u);
  // Fourth byte of a blended pixel becomes 0.
  EXPECT_EQ(BlendPixel(0x11000000, 0x22FFFFFF, 1), 0x00FDFDFDu);
  // Equal pixels stay as they are, fourth byte included.
  EXPECT_EQ(BlendPixel(0x7F123456, 0x7F123456, 100), 0x7F123456u);
  // (work * (255 - weight) + behind * weight) div 256, per channel.
  EXPECT_EQ(BlendPixel(0x00C86432, 0x00143C64, 55), 0x003A4458u);
}

TEST(BackgroundPixels, GrayscaleAveragesAllFourBytes) {
  EXPECT_EQ(GrayscalePixel(0x005A3C1E), 0x2D2D2D2Du);  // blue 30, green 60, red 90 -> 45
  EXPECT_EQ(GrayscalePixel(0xFFFFFFFF), 0xFFFFFFFFu);
}

TEST(BackgroundBlend, StaysInsideBothImages) {
  const QImage behind = Work(10, 6, 0x00000000);
  QImage work = Work(8, 12, 0x00FF0000);
  // A rectangle larger than both images and starting left of and above them.
  BlendBitmaps(behind, work, TRect(-4, -3, 30, 30), 128);  // 255 * 127 div 256 = 126
  EXPECT_EQ(work.pixel(7, 5), 0x007E0000u);   // inside both
  EXPECT_EQ(work.pixel(7, 6), 0x00FF0000u);   // below the behind image: untouched
  EXPECT_EQ(work.pixel(0, 11), 0x00FF0000u);
  QImage empty;
  BlendBitmaps(empty, work, TRect(0, 0, 8, 12), 100);  // nothing to blend with
  EXPECT_EQ(work.pixel(0, 0), 0x007E0000u);
  BlendBitmaps(behind, work, TRect(-2, -2, 3, 3), 0);  // weight 0 copies behind, clipped
  EXPECT_EQ(work.pixel(2, 2), 0x00000000u);
  EXPECT_EQ(work.pixel(3, 3), 0x007E0000u);
}

TEST(BackgroundDraw, SolidCanvasGetsTheColour) {
  TmxBackground bg;
  bg.SetColor(RGB(1, 2, 3));
  QImage canvas(20, 10, QImage::Format_RGB32);
  canvas.fill(0xFF000000);
  bg.Draw(canvas, TRect(2, 1, 12, 9));
  EXPECT_EQ(canvas.pixel(2, 1), 0xFF010203u);
  EXPECT_EQ(canvas.pixel(11, 8), 0xFF010203u);
  EXPECT_EQ(canvas.pixel(12, 8), 0xFF000000u);
  EXPECT_EQ(canvas.pixel(1, 1), 0xFF000000u);
  EXPECT_GE(bg.WorkBitmap().width(), 12);
}

TEST(BackgroundDraw, AlphaBlendMixesWithTheBehindImage) {
  TmxBackground bg;
  bg.SetColor(RGB(200, 100, 50));
  bg.SetAlphaBlend(128);
  bg.BehindBitmap() = Work(10, 10, 0x00000000);  // black behind
  QImage canvas(10, 10, QImage::Format_RGB32);
  bg.Draw(canvas, TRect(0, 0, 10, 10));
  EXPECT_EQ(canvas.pixel(5, 5), qRgb(100, 50, 25));
}

TEST(BackgroundDraw, GrayscaleAppliesToTheComposedPixels) {
  TmxBackground bg;
  bg.SetColor(RGB(90, 60, 30));
  bg.SetGrayscale(true);
  QImage canvas(4, 4, QImage::Format_ARGB32);
  bg.Draw(canvas, TRect(0, 0, 4, 4));
  EXPECT_EQ(canvas.pixel(1, 1), 0x2D2D2D2Du);
}

TEST(BackgroundDraw, TransparentStyleAndOwnDrawing) {
  TmxBackground bg;
  QImage canvas(6, 6, QImage::Format_RGB32);
  canvas.fill(0xFF112233);
  bg.SetStyle(TmxBackgroundStyle::btTransparent);
  bg.Draw(canvas, TRect(0, 0, 6, 6));
  EXPECT_EQ(canvas.pixel(3, 3), 0xFF112233u);

  // OnDraw replaces the drawing: no blending, no greying.
  bg.SetStyle(TmxBackgroundStyle::btSolid);
  bg.SetAlphaBlend(10);
  bg.SetGrayscale(true);
  bg.BehindBitmap() = Work(6, 6, 0x00000000);
  bg.OnDraw = [](TmxCustomBackground&, QImage& work, TRect r) {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) work.setPixel(x, y, 0x00FF0000);
  };
  bg.Draw(canvas, TRect(0, 0, 6, 6));
  EXPECT_EQ(canvas.pixel(3, 3), 0xFFFF0000u);
}

TEST(BackgroundDraw, NestedDrawReturnsAndAThrowingHandlerDoesNotBlockLaterDraws) {
  TmxBackground bg;
  QImage canvas(4, 4, QImage::Format_RGB32);
  int draws = 0;
  bg.OnBeforeDraw = [&](TmxCustomBackground& self, QImage&, TRect r) {
    ++draws;
    self.Draw(canvas, r);  // re-entry from a handler
    self.FillAndGradient(canvas, r);
  };
  bg.Draw(canvas, TRect(0, 0, 4, 4));
  EXPECT_EQ(draws, 1);

  bg.OnBeforeDraw = [](TmxCustomBackground&, QImage&, TRect) { throw std::runtime_error("handler"); };
  EXPECT_THROW(bg.Draw(canvas, TRect(0, 0, 4, 4)), std::runtime_error);
  bg.OnBeforeDraw = nullptr;
  bg.SetColor(RGB(9, 8, 7));
  bg.Draw(canvas, TRect(0, 0, 4, 4));
  EXPECT_EQ(canvas.pixel(0, 0), qRgb(9, 8, 7));
}

TEST(BackgroundDraw, TiledPictureRepeatsAndIsClipped) {
  QImage picture(16, 16, QImage::Format_RGB32);
  picture.fill(qRgb(0, 0, 255));
  picture.setPixel(0, 0, qRgb(255, 0, 0));  // marks each tile's corner
  TmxBackground bg;
  bg.SetBitmap(picture);
  bg.SetStyle(TmxBackgroundStyle::btTileBitmap);
  bg.SetColor(RGB(0, 255, 0));
  QImage canvas(50, 30, QImage::Format_RGB32);
  canvas.fill(0xFF000000);
  bg.Draw(canvas, TRect(0, 0, 40, 20));
  for (int x : {0, 16, 32})
    for (int y : {0, 16}) EXPECT_EQ(canvas.pixel(x, y), qRgb(255, 0, 0)) << x << "," << y;
  EXPECT_EQ(canvas.pixel(39, 19), qRgb(0, 0, 255));
  EXPECT_EQ(canvas.pixel(40, 5), 0xFF000000u);  // beyond the rectangle
  EXPECT_EQ(canvas.pixel(5, 20), 0xFF000000u);

  bg.SetStyle(TmxBackgroundStyle::btBitmap);  // one picture, the rest solid
  bg.Draw(canvas, TRect(0, 0, 40, 20));
  EXPECT_EQ(canvas.pixel(16, 0), qRgb(0, 255, 0));
  EXPECT_EQ(canvas.pixel(1, 1), qRgb(0, 0, 255));

  bg.SetBitmapCopy(TmxBitmapCopy::bcSrcPaint);  // picture OR what is there
  bg.Draw(canvas, TRect(0, 0, 40, 20));
  EXPECT_EQ(canvas.pixel(1, 1), qRgb(0, 255, 255));
}

TEST(BackgroundNotify, ChangesReachTheOwnerAlsoFromTheGradient) {
  TmxBackground bg;
  int changes = 0;
  bg.SetOnChangeParameter([&](TmxPersistent&) { ++changes; });
  bg.SetColor(bg.Color());  // unchanged: no notification
  EXPECT_EQ(changes, 0);
  bg.SetAlphaBlend(7);
  bg.Gradient().SetBeginColor(RGB(1, 1, 1));
  bg.SetBitmap(QImage());  // always notifies
  EXPECT_EQ(changes, 3);

  TmxBackground copy;
  copy.Assign(bg);
  EXPECT_EQ(copy.AlphaBlend(), 7);
  EXPECT_EQ(copy.Gradient().BeginColor(), RGB(1, 1, 1));
}

}  // namespace
}  // namespace varnis::controls
