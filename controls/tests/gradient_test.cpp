// Colour tables, band geometry and the cache of the two-colour gradients.
#include "controls/gradient.h"

#include "platform/core/tcolor.h"

#include <QImage>

#include <gtest/gtest.h>

namespace varnis::controls {
namespace {

using varnis::platform::RGB;
using S = TmxGradientStyle;

// From kBegin to kEnd red rises by 240, green falls by 200 and blue rises by 100, so the tables
// have to round rising and falling channels alike. If either colour changes, the literal RGB
// values in the table tests must be worked out again; the rendering tests compare with the table
// or with these two constants.
constexpr TColor kBegin = RGB(10, 200, 30);
constexpr TColor kEnd = RGB(250, 0, 130);

// Rebuilds the pixel through RGB() so that it compares directly with a TColor table entry. The
// alpha byte of the QRgb is dropped on the way.
TColor PixelColor(const QImage& image, int x, int y) {
  const QRgb p = image.pixel(x, y);
  return RGB(static_cast<uint8_t>(qRed(p)), static_cast<uint8_t>(qGreen(p)), static_cast<uint8_t>(qBlue(p)));
}

// The checked entries fit kBegin + Round(d * (i - 1) / 255) per channel, with entry 0 repeating
// entry 1. Red at 128 is 10 + Round(240 * 127 / 255) = 10 + 120 = 130. At 255 only 254 steps are
// done: red ends at 249 and green at 1, while blue already rounds up to 130.
TEST(GradientTable, StraightStylesStopOneStepShortOfTheEndColour) {
  const TmxGradientTable t = BuildGradientTable(kBegin, kEnd, S::gtLeftToRight, TmxGradientDirection::gdNormal);
  EXPECT_EQ(t[0], kBegin);
  EXPECT_EQ(t[1], kBegin);
  EXPECT_EQ(t[128], RGB(130, 100, 80));  // A + Round(d * 127 / 255)
  EXPECT_EQ(t[255], RGB(249, 1, 130));   // A + Round(d * 254 / 255)
}

// The way out takes 127 steps from entry 1 to 128 and the way back another 127 to entry 255, so
// both colours are reached exactly. Entry 127 has red 10 + Round(240 * 126 / 127) = 248; entry 191
// lies 63 steps back, with red 250 - Round(240 * 63 / 127) = 131.
TEST(GradientTable, ToCentreStylesRunThereAndBack) {
  const TmxGradientTable t =
      BuildGradientTable(kBegin, kEnd, S::gtVerticalToCenter, TmxGradientDirection::gdNormal);
  EXPECT_EQ(t[1], kBegin);
  EXPECT_EQ(t[127], RGB(248, 2, 129));
  EXPECT_EQ(t[128], kEnd);
  EXPECT_EQ(t[191], RGB(131, 99, 80));
  EXPECT_EQ(t[255], kBegin);
}

// With the colours swapped it is kBegin that is missed by one step: red ends at 250 - 239 = 11
// instead of 10.
TEST(GradientTable, InverseSwapsTheColoursAndSystemColoursAreResolved) {
  const TmxGradientTable t = BuildGradientTable(kBegin, kEnd, S::gtTopToBottom, TmxGradientDirection::gdInverse);
  EXPECT_EQ(t[0], kEnd);
  EXPECT_EQ(t[255], RGB(11, 199, 30));
  // A system colour is an index rather than three channels, so it has to be resolved before any
  // channel is interpolated; the raw value would give meaningless steps.
  const TmxGradientTable s =
      BuildGradientTable(varnis::platform::clBtnFace, kEnd, S::gtTopToBottom, TmxGradientDirection::gdNormal);
  EXPECT_EQ(s[0], varnis::platform::ColorToRGB(varnis::platform::clBtnFace));
}

TEST(GradientGeometry, BandStepsAndCornerPolygons) {
  // Both results fit Trunc(step) + 1: a step of 1 gives 2 pixels and a step of 0.392 gives 1. The
  // extra pixel makes neighbouring bands overlap, so truncated starts leave no gaps between them.
  EXPECT_EQ(GradientBandSize(GradientStep(255, 255)), 2);
  EXPECT_EQ(GradientBandSize(GradientStep(100, 255)), 1);
  // Starts follow Trunc((i - 1) * step), except that band 0 also starts at 0 and so shares its
  // place with band 1.
  EXPECT_EQ(GradientBandStart(0, GradientStep(255, 255)), 0);
  EXPECT_EQ(GradientBandStart(1, GradientStep(255, 255)), 0);
  EXPECT_EQ(GradientBandStart(200, GradientStep(100, 255)), 78);  // Trunc(199 * 0.39215687)
  // The band is an L, 2 pixels thick, with its corner at (10, 10) and its arms running to the
  // right and bottom edges. Corner bands sit at i * step, so band 10 is at 10, where
  // GradientBandStart would put it at 9.
  const auto p = CornerBandPolygon(S::gtCornerBottomRight, 10, 255, 255);
  const std::array<QPoint, 6> expected = {QPoint(255, 12), QPoint(12, 12), QPoint(12, 255),
                                          QPoint(10, 255), QPoint(10, 10), QPoint(255, 10)};
  EXPECT_EQ(p, expected);
}

// Which table entry a pixel shows, worked out from the band formulas for two
// sizes of each style; -1: the pixel keeps what the canvas had.
struct BandCase {
  S style;
  // The point is relative to the gradient's own rectangle, not to the canvas; entry is an index
  // into ColorTable().
  int w, h, x, y, entry;
};

TEST(GradientRendering, BandsShowTheirTableEntriesAtComputedPlaces) {
  // Where several bands cover a pixel, the one drawn last shows. At width 100 the step is 0.392,
  // so bands 1 to 3 of gtLeftToRight start at x = 0 and entry 3 stays visible; bands 4 to 6 start
  // at x = 1, which leaves 6. For gtCornerBottomRight at 100 x 60, the point (99, 0) lies in the
  // top arm of bands up to 4, since 4 * 60 / 255 is still below 1.
  const BandCase cases[] = {
      {S::gtLeftToRight, 255, 40, 0, 20, 1},
      {S::gtLeftToRight, 255, 40, 1, 20, 2},
      {S::gtLeftToRight, 255, 40, 127, 20, 128},
      {S::gtLeftToRight, 255, 40, 254, 20, 255},
      {S::gtHorizontalToCenter, 255, 40, 127, 20, 128},
      {S::gtHorizontalToCenter, 255, 40, 254, 20, 255},
      {S::gtTopToBottom, 255, 40, 127, 0, 7},
      {S::gtTopToBottom, 255, 40, 127, 1, 13},
      {S::gtTopToBottom, 255, 40, 127, 20, 134},
      {S::gtTopToBottom, 255, 40, 127, 39, 255},
      {S::gtVerticalToCenter, 255, 40, 127, 38, 249},
      {S::gtCornerTopLeft, 255, 40, 0, 0, 255},
      {S::gtCornerTopLeft, 255, 40, 254, 39, 2},
      {S::gtCornerTopLeft, 255, 40, 0, 39, 6},
      {S::gtCornerTopLeft, 255, 40, 85, 10, 171},
      {S::gtCornerTopRight, 255, 40, 0, 0, 0},
      {S::gtCornerTopRight, 255, 40, 254, 0, 254},
      {S::gtCornerTopRight, 255, 40, 254, 39, 6},
      {S::gtDiagonalFalling, 255, 40, 0, 0, 3},
      {S::gtDiagonalFalling, 255, 40, 254, 0, 131},
      {S::gtDiagonalFalling, 255, 40, 0, 39, 127},
      {S::gtDiagonalFalling, 255, 40, 85, 10, 76},
      {S::gtDiagonalRising, 255, 40, 0, 0, 127},
      {S::gtDiagonalRising, 255, 40, 254, 39, 131},
      {S::gtDiagonalRising, 255, 40, 0, 39, 3},
      {S::gtDiagonalRising, 255, 40, 85, 10, 137},
      {S::gtPyramid, 255, 40, 85, 0, 73},
      {S::gtPyramid, 255, 40, 130, 0, 112},
      {S::gtEllipse, 255, 40, 0, 0, -1},
      {S::gtEllipse, 255, 40, 127, 20, 252},  // the cache is stretched by one pixel
      {S::gtLeftToRight, 100, 60, 0, 30, 3},
      {S::gtLeftToRight, 100, 60, 1, 30, 6},
      {S::gtLeftToRight, 100, 60, 50, 30, 131},
      {S::gtLeftToRight, 100, 60, 98, 30, 253},
      {S::gtLeftToRight, 100, 60, 99, 30, 255},
      {S::gtHorizontalToCenter, 100, 60, 0, 30, 3},
      {S::gtHorizontalToCenter, 100, 60, 1, 30, 6},
      {S::gtHorizontalToCenter, 100, 60, 50, 30, 131},
      {S::gtHorizontalToCenter, 100, 60, 98, 30, 253},
      {S::gtHorizontalToCenter, 100, 60, 99, 30, 255},
      {S::gtTopToBottom, 100, 60, 50, 0, 5},
      {S::gtTopToBottom, 100, 60, 50, 1, 9},
      {S::gtTopToBottom, 100, 60, 50, 30, 132},
      {S::gtTopToBottom, 100, 60, 50, 58, 251},
      {S::gtTopToBottom, 100, 60, 50, 59, 255},
      {S::gtVerticalToCenter, 100, 60, 50, 0, 5},
      {S::gtVerticalToCenter, 100, 60, 50, 1, 9},
      {S::gtVerticalToCenter, 100, 60, 50, 30, 132},
      {S::gtVerticalToCenter, 100, 60, 50, 58, 251},
      {S::gtVerticalToCenter, 100, 60, 50, 59, 255},
      {S::gtCornerTopLeft, 100, 60, 0, 0, 255},
      {S::gtCornerTopLeft, 100, 60, 99, 0, 2},
      {S::gtCornerTopLeft, 100, 60, 99, 59, 2},
      {S::gtCornerTopLeft, 100, 60, 0, 59, 4},
      {S::gtCornerTopLeft, 100, 60, 50, 30, 127},
      {S::gtCornerTopLeft, 100, 60, 33, 15, 170},
      {S::gtCornerTopRight, 100, 60, 0, 0, 2},
      {S::gtCornerTopRight, 100, 60, 99, 0, 254},
      {S::gtCornerTopRight, 100, 60, 99, 59, 4},
      {S::gtCornerTopRight, 100, 60, 0, 59, 2},
      {S::gtCornerTopRight, 100, 60, 50, 30, 127},
      {S::gtCornerTopRight, 100, 60, 33, 15, 86},
      {S::gtCornerBottomRight, 100, 60, 0, 0, 2},
      {S::gtCornerBottomRight, 100, 60, 99, 0, 4},
      {S::gtCornerBottomRight, 100, 60, 99, 59, 254},
      {S::gtCornerBottomRight, 100, 60, 0, 59, 2},
      {S::gtCornerBottomRight, 100, 60, 50, 30, 130},
      {S::gtCornerBottomRight, 100, 60, 33, 15, 67},
      {S::gtCornerBottomLeft, 100, 60, 0, 0, 4},
      {S::gtCornerBottomLeft, 100, 60, 99, 0, 2},
      {S::gtCornerBottomLeft, 100, 60, 99, 59, 2},
      {S::gtCornerBottomLeft, 100, 60, 0, 59, 254},
      {S::gtCornerBottomLeft, 100, 60, 50, 30, 127},
      {S::gtCornerBottomLeft, 100, 60, 33, 15, 67},
      {S::gtDiagonalFalling, 100, 60, 99, 0, 130},
      {S::gtDiagonalFalling, 100, 60, 0, 59, 126},
      {S::gtDiagonalFalling, 100, 60, 33, 15, 76},
      {S::gtDiagonalRising, 100, 60, 0, 0, 127},
      {S::gtDiagonalRising, 100, 60, 99, 59, 130},
      {S::gtDiagonalRising, 100, 60, 50, 30, 128},
      {S::gtDiagonalRising, 100, 60, 33, 15, 138},
      {S::gtPyramid, 100, 60, 33, 0, 52},
      {S::gtPyramid, 100, 60, 53, 0, 84},
      {S::gtEllipse, 100, 60, 0, 0, -1},
      {S::gtEllipse, 100, 60, 50, 30, 249},
  };
  // Full alpha is needed because an RGB32 image reports its pixels as opaque; without it the
  // comparisons below would fail on untouched pixels.
  const uint32_t kMarker = 0xFF123456;
  for (const BandCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << int(c.style) << " " << c.w << "x" << c.h << " at (" << c.x
                                    << ", " << c.y << ")");
    TmxGradient g;
    g.SetBeginColor(kBegin);
    g.SetEndColor(kEnd);
    g.SetDrawStyle(c.style);
    // Drawn at an offset into a larger canvas, so that placement counts too.
    QImage canvas(c.w + 7, c.h + 5, QImage::Format_RGB32);
    // The rectangle at (3, 2) leaves a margin on all four sides, filled with the marker as well.
    canvas.fill(kMarker);
    g.Draw(&canvas, Bounds(3, 2, c.w, c.h));
    if (c.entry < 0) {
      EXPECT_EQ(canvas.pixel(3 + c.x, 2 + c.y), kMarker);
    } else {
      // Compared with the gradient's own table, so this checks placement only; the colour values
      // are covered by the table tests.
      EXPECT_EQ(PixelColor(canvas, 3 + c.x, 2 + c.y), g.ColorTable()[c.entry]);
    }
    EXPECT_EQ(canvas.pixel(2, 1), kMarker);  // outside the rectangle
  }
}

// At height 255 the step is 1 and row y shows entry y + 1. Rows 0, 127 and 254 therefore show
// entries 1, 128 and 255, the exact begin, end and begin colours of a to-centre table.
TEST(GradientRendering, VerticalToCentreShowsBeginAtTheEdgesAndEndInTheMiddle) {
  TmxGradient g;
  g.SetBeginColor(kBegin);
  g.SetEndColor(kEnd);
  g.SetDrawStyle(S::gtVerticalToCenter);
  QImage canvas(10, 255, QImage::Format_RGB32);
  g.Draw(&canvas, TRect(0, 0, 10, 255));
  EXPECT_EQ(PixelColor(canvas, 5, 0), kBegin);
  EXPECT_EQ(PixelColor(canvas, 5, 127), kEnd);
  EXPECT_EQ(PixelColor(canvas, 5, 254), kBegin);
}

// At these widths an ellipse paints nothing at all, not even a background, so a caller must not
// count on the rectangle being filled.
TEST(GradientRendering, NarrowEllipseLeavesTheCanvasUnchanged) {
  TmxGradient g;
  g.SetDrawStyle(S::gtEllipse);
  for (int w : {1, 4, 5, 7}) {
    QImage canvas(w, 6, QImage::Format_RGB32);
    canvas.fill(0xFF0A0B0C);
    g.Draw(&canvas, TRect(0, 0, w, 6));
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < w; ++x) EXPECT_EQ(canvas.pixel(x, y), 0xFF0A0B0Cu) << w;
  }
}

TEST(GradientCache, ReusedForTheSameSizeAndRebuiltOnChange) {
  TmxGradient g;
  int changes = 0;
  g.SetOnChangeParameter([&](TmxPersistent&) { ++changes; });
  // A null canvas renders the cache without painting anywhere.
  g.Draw(nullptr, TRect(0, 0, 30, 20));
  // The key is kept as a number, so it can still be compared after the bitmap has been replaced.
  const qint64 first = g.CacheBitmap().cacheKey();
  EXPECT_EQ(g.CachedRect(), TRect(0, 0, 30, 20));

  QImage canvas(60, 40, QImage::Format_RGB32);
  g.Draw(&canvas, TRect(10, 5, 40, 25));  // same size elsewhere: no new rendering
  EXPECT_EQ(g.CacheBitmap().cacheKey(), first);
  // A hit leaves the cached rectangle as it was first rendered; only the 30 x 20 size has to
  // match, and drawing reports no change.
  EXPECT_EQ(g.CachedRect(), TRect(0, 0, 30, 20));
  EXPECT_EQ(changes, 0);

  g.SetEndColor(g.EndColor());  // the same colour still counts as a change
  EXPECT_EQ(changes, 1);
  // The setter empties the cached rectangle at once, but rendering waits for the next Draw.
  EXPECT_EQ(g.CachedRect(), TRect());
  g.SetBeginColor(RGB(0, 0, 0));
  g.SetEndColor(RGB(0, 255, 0));
  g.Draw(&canvas, TRect(10, 5, 40, 25));
  EXPECT_NE(g.CacheBitmap().cacheKey(), first);
  // Column 39 is the last one inside the rectangle, 29 from its left edge: Trunc(254 * 30 / 255) =
  // 29, so entry 255 shows there.
  EXPECT_EQ(PixelColor(canvas, 39, 10), g.ColorTable()[255]);
  // Green stops one step short of 255, at 254 or 0xFE.
  EXPECT_EQ(g.ColorTable()[255] & 0xFF00, 0xFE00u);

  g.SetDrawStyle(g.DrawStyle());  // unchanged style: nothing happens
  // The three colour assignments account for all three notifications.
  EXPECT_EQ(changes, 3);
}

TEST(GradientCache, AssignKeepsTheOwnDirection) {
  TmxGradient source;
  source.SetDirection(TmxGradientDirection::gdInverse);
  source.SetBeginColor(kBegin);
  source.SetEndColor(kEnd);
  TmxGradient target;
  target.Assign(source);
  EXPECT_EQ(target.Direction(), TmxGradientDirection::gdNormal);
  // Had the inverse direction been copied along with the colours, entry 0 would be kEnd.
  EXPECT_EQ(target.ColorTable()[0], kBegin);
}

TEST(GradientCache, ZeroSizeNeverRenders) {
  TmxGradient g;
  // Both sides are zero although the corner is away from the origin, so it is the size that counts
  // and not the coordinates.
  g.Draw(nullptr, TRect(5, 5, 5, 5));
  EXPECT_TRUE(g.CacheBitmap().isNull());
}

}  // namespace
}  // namespace varnis::controls
