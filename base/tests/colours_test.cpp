/*
 * Pins down the colour arithmetic to exact integers: packing channels, converting to and from the
 * hue, luminance and saturation scale of 240, and counting the distinct colours of an image. Fixed
 * cases cover rounding and wrapping, while a grid of colours and a set-based model check the
 * general behaviour. Colours hold red in the lowest byte, so 0x0000FF is red.
 */
#include "base/colours.h"

#include <QImage>

#include <cstdlib>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

namespace varnis::base {
namespace {

TEST(PackRGB, KeepsTheLowByteOfEachChannel) {
  EXPECT_EQ(PackRGB(0x12, 0x34, 0x56), 0x00563412u);
  // 257 keeps 1, while -1 and 0x1FF both keep 0xFF; channels are cut to a byte, not limited to
  // 255.
  EXPECT_EQ(PackRGB(256 + 1, -1, 0x1FF), 0x00FFFF01u);
}

// The HLS values stand in the order hue, luminance, saturation. Olive green 0x329664 has red 100,
// green 150 and blue 50: luminance is (150 + 50) * 240 / 510 = 94, saturation 100 * 240 / 200 =
// 120.
struct HlsCase {
  const char* name;
  TColor color;
  HLS hls;
};

// Worked out by hand with truncating integer division.
const HlsCase kHlsCases[] = {
    {"black", 0x000000, {160, 0, 0}},
    {"white", 0xFFFFFF, {160, 240, 0}},
    {"red", 0x0000FF, {0, 120, 240}},
    {"green", 0x00FF00, {80, 120, 240}},
    {"blue", 0xFF0000, {160, 120, 240}},
    {"magenta wraps a negative hue", 0xFF00FF, {200, 120, 240}},
    {"light red uses the upper saturation", 0x8080FF, {0, 180, 240}},
    {"olive green", 0x329664, {60, 94, 120}},
};

TEST(RGBToHLS, ConvertsToTheColourDialogScale) {
  for (const HlsCase& c : kHlsCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RGBToHLS(c.color), c.hls);
  }
  // A system colour is read by its low bytes, not resolved.
  EXPECT_EQ(RGBToHLS(0xFF00000F), RGBToHLS(0x0000000F));
}

TEST(HLSToRGB, ConvertsBack) {
  EXPECT_EQ(HLSToRGB(160, 240, 0), 0xFFFFFFu);
  EXPECT_EQ(HLSToRGB(160, 0, 0), 0x000000u);
  EXPECT_EQ(HLSToRGB(0, 120, 240), 0x0000FFu);
  EXPECT_EQ(HLSToRGB(80, 120, 240), 0x00FF00u);
  EXPECT_EQ(HLSToRGB(160, 120, 240), 0xFF0000u);
  EXPECT_EQ(HLSToRGB(60, 94, 120), 0x329664u);
  EXPECT_EQ(HLSToRGB(0, 120, 0), 0x7F7F7Fu);  // grey: 120 * 255 / 240
  // The hue is taken modulo 256 first.
  EXPECT_EQ(HLSToRGB(256, 120, 240), HLSToRGB(0, 120, 240));
  // -56 modulo 256 is 200. The wrap is at 256, not at the 240 steps of the hue circle.
  EXPECT_EQ(HLSToRGB(-56, 120, 240), HLSToRGB(200, 120, 240));
}

// Packing 270 leaves 14, so the expected colour is the dark grey 0x0E0E0E and not white.
TEST(HLSToRGB, OutOfScaleComponentsAreNotClamped) {
  // Luminance 255 (a byte that wrapped below 0): grey 255 * 255 / 240 = 270,
  // of which only the low byte is kept.
  EXPECT_EQ(HLSToRGB(0, 255, 0), PackRGB(270, 270, 270));
}

// The value climbs from n1 to n2 over the first 40 hue steps, holds until 120, falls back until
// 160 and then stays at n1. Hue 39 gives (240 * 39 + 20) / 40 = 234. Hues 260 and -220 are each
// one turn of 240 away from 20 and give the same 120.
TEST(HueToRGB, InterpolatesWithTruncatingDivision) {
  struct Case {
    int n1, n2, hue, result;
  };
  const Case cases[] = {
      {0, 240, 0, 0},    {0, 240, 20, 120}, {0, 240, 39, 234}, {0, 240, 40, 240},
      {0, 240, 119, 240}, {0, 240, 120, 240}, {0, 240, 140, 120}, {0, 240, 160, 0},
      {0, 240, 239, 0},  {0, 240, 260, 120}, {0, 240, -220, 120},
      // (-240 * 20 + 20) / 40 = -119.5 truncates to -119, not -120.
      {240, 0, 20, 121},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hue);
    EXPECT_EQ(HueToRGB(c.n1, c.n2, c.hue), c.result);
  }
}

// The steps visit 18 * 16 * 20 = 5760 colours, including black and many unequal channel mixes.
TEST(HLSToRGB, RoundTripStaysClose) {
  // The scale has only 241 steps, so a channel may move by a few units.
  for (int r = 0; r < 256; r += 15)
    for (int g = 0; g < 256; g += 17)
      for (int b = 0; b < 256; b += 13) {
        const TColor color = PackRGB(r, g, b);
        const HLS hls = RGBToHLS(color);
        // Hue 240 would be the same as 0, so 239 is the highest value, unlike luminance and
        // saturation, which reach 240.
        ASSERT_LE(hls.hue, 239);
        ASSERT_LE(hls.lum, 240);
        ASSERT_LE(hls.sat, 240);
        const TColor back = HLSToRGB(hls.hue, hls.lum, hls.sat);
        for (int shift : {0, 8, 16}) {
          const int a = static_cast<int>((color >> shift) & 0xFF);
          const int z = static_cast<int>((back >> shift) & 0xFF);
          ASSERT_LE(std::abs(a - z), 4) << std::hex << color << " -> " << back;
        }
      }
}

QImage Filled(int width, int height, QImage::Format format, QColor color) {
  QImage image(width, height, format);
  image.fill(color);
  return image;
}

// Images of 32 bits per pixel and the null image give 0, which here means not counted. A filled 5
// by 3 image gives 1 although its 15-byte rows are padded to 16.
TEST(CountBitmapColors, CountsOnlyImagesOf24BitsPerPixel) {
  EXPECT_EQ(CountBitmapColors(Filled(4, 4, QImage::Format_RGB32, Qt::red)), 0);
  EXPECT_EQ(CountBitmapColors(Filled(4, 4, QImage::Format_ARGB32, Qt::red)), 0);
  EXPECT_EQ(CountBitmapColors(QImage()), 0);
  EXPECT_EQ(CountBitmapColors(Filled(5, 3, QImage::Format_RGB888, Qt::red)), 1);
  EXPECT_EQ(CountBitmapColors(Filled(5, 3, QImage::Format_BGR888, Qt::red)), 1);

  QImage pair(2, 1, QImage::Format_RGB888);
  pair.setPixel(0, 0, qRgb(0, 0, 0));
  pair.setPixel(1, 0, qRgb(255, 255, 255));
  EXPECT_EQ(CountBitmapColors(pair), 2);
}

TEST(CountBitmapColors, AgreesWithASetOfAllPixels) {
  // Odd width: rows are padded, and colours share red/green pairs or blue
  // values so that every part of the key counts.
  for (QImage::Format format : {QImage::Format_RGB888, QImage::Format_BGR888}) {
    QImage image(37, 23, format);
    std::set<std::tuple<int, int, int>> model;
    // A fixed seed makes the picture the same on each run; the unsigned arithmetic below wraps by
    // definition.
    unsigned seed = 7;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        seed = seed * 1103515245u + 12345u;
        const int r = static_cast<int>(seed >> 24) & 3;
        const int g = static_cast<int>(seed >> 16) & 1;
        const int b = static_cast<int>(seed >> 8) & 0xFF;
        image.setPixel(x, y, qRgb(r * 85, g * 255, b));
        // The set holds the unscaled values. Scaling maps 0 to 3 onto 0, 85, 170 and 255, and 0 or
        // 1 onto 0 or 255, so distinct entries stay distinct colours and the counts agree.
        model.insert({r, g, b});
      }
    EXPECT_EQ(CountBitmapColors(image), static_cast<int>(model.size()));
  }
}

}  // namespace
}  // namespace varnis::base
