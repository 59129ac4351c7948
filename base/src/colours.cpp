/*
 * Converts colours between packed RGB and hue, lightness and saturation on a 0 to 240 scale, and
 * counts the distinct colours of a 24-bit image. The conversions use integer arithmetic, so a
 * round trip can lose a step: grey 128 gets lightness 120 and comes back as 127.
 */
#include "base/colours.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <vector>

namespace varnis::base {

namespace {

constexpr int kHlsMax = 240;
constexpr int kRgbMax = 255;
constexpr int kUndefinedHue = kHlsMax * 2 / 3;  // 160
constexpr int kSixth = kHlsMax / 6;             // 40
constexpr int kThird = kHlsMax / 3;             // 80
constexpr int kTwelfth = kHlsMax / 12;          // 20

// C++ % keeps the sign of the dividend; bring a hue into 0..239.
int WrapHue(int hue) {
  hue %= kHlsMax;
  return hue < 0 ? hue + kHlsMax : hue;
}

}  // namespace

// Red sits in the lowest byte: PackRGB(1, 2, 3) gives 0x030201. Values are masked, not clamped, so
// 256 becomes 0.
TColor PackRGB(int r, int g, int b) {
  return static_cast<TColor>(r & 0xFF) | static_cast<TColor>(g & 0xFF) << 8 |
         static_cast<TColor>(b & 0xFF) << 16;
}

HLS RGBToHLS(TColor color) {
  const int r = static_cast<int>(color & 0xFF);
  const int g = static_cast<int>((color >> 8) & 0xFF);
  const int b = static_cast<int>((color >> 16) & 0xFF);
  const int max = std::max({r, g, b});
  const int min = std::min({r, g, b});
  const int sum = max + min;

  const int lum = (sum * kHlsMax + kRgbMax) / (2 * kRgbMax);
  // Grey has no hue; returning here also keeps d, a divisor below, from being zero.
  if (max == min) return {static_cast<uint8_t>(kUndefinedHue), static_cast<uint8_t>(lum), 0};

  const int d = max - min;
  const int sat = lum <= kHlsMax / 2
                      ? (d * kHlsMax + sum / 2) / sum
                      : (d * kHlsMax + (2 * kRgbMax - sum) / 2) / (2 * kRgbMax - sum);
  const int rd = ((max - r) * kSixth + d / 2) / d;
  const int gd = ((max - g) * kSixth + d / 2) / d;
  const int bd = ((max - b) * kSixth + d / 2) / d;
  // The largest channel sets the base hue (red 0, green 80, blue 160) and the other two shift it
  // by up to 40. For (255, 0, 128) gd is 40 and bd is 20, so the hue is -20, which wraps to 220.
  int hue;
  if (r == max)
    hue = bd - gd;
  else if (g == max)
    hue = kThird + rd - bd;
  else
    hue = 2 * kThird + gd - rd;
  return {static_cast<uint8_t>(WrapHue(hue)), static_cast<uint8_t>(lum),
          static_cast<uint8_t>(sat)};
}

// One channel over the hue circle: it rises from n1 to n2 below 40, stays at n2 below 120, falls
// back until 160 and then rests at n1. Adding 20 rounds the division by 40.
int HueToRGB(int n1, int n2, int hue) {
  hue = WrapHue(hue);
  if (hue < kSixth) return n1 + ((n2 - n1) * hue + kTwelfth) / kSixth;
  if (hue < kHlsMax / 2) return n2;
  if (hue < kHlsMax * 2 / 3) return n1 + ((n2 - n1) * (kHlsMax * 2 / 3 - hue) + kTwelfth) / kSixth;
  return n1;
}

TColor HLSToRGB(int hue, int lum, int sat) {
  // Keeps the low byte; 240 to 255 later wrap to 0 to 15.
  hue &= 0xFF;
  if (sat == 0) {
    const int grey = lum * kRgbMax / kHlsMax;
    return PackRGB(grey, grey, grey);
  }
  const int m2 = lum <= kHlsMax / 2 ? (lum * (kHlsMax + sat) + kHlsMax / 2) / kHlsMax
                                    : lum + sat - (lum * sat + kHlsMax / 2) / kHlsMax;
  const int m1 = 2 * lum - m2;
  auto channel = [&](int h) { return (HueToRGB(m1, m2, h) * kRgbMax + kHlsMax / 2) / kHlsMax; };
  return PackRGB(channel(hue + kThird), channel(hue), channel(hue - kThird));
}

int CountBitmapColors(const QImage& bitmap) {
  int redAt, blueAt;
  switch (bitmap.format()) {
    case QImage::Format_RGB888: redAt = 0, blueAt = 2; break;
    case QImage::Format_BGR888: redAt = 2, blueAt = 0; break;
    default: return 0;
  }
  // One 256-bit set of blue values per (red, green) pair, made on first use:
  // each pixel is visited once and memory grows only with the pairs present.
  using BlueSet = std::array<uint64_t, 4>;
  std::vector<std::unique_ptr<BlueSet>> pairs(65536);
  const int width = bitmap.width();
  for (int y = 0; y < bitmap.height(); ++y) {
    // Fetched for each row, since QImage may pad the end of a scan line.
    const uchar* pixel = bitmap.constScanLine(y);
    for (int x = 0; x < width; ++x, pixel += 3) {
      const unsigned red = pixel[redAt], green = pixel[1], blue = pixel[blueAt];
      // Blue 200, for example, sets bit 8 of word 3.
      auto& set = pairs[red << 8 | green];
      if (!set) set = std::make_unique<BlueSet>();
      (*set)[blue >> 6] |= uint64_t{1} << (blue & 63);
    }
  }
  int count = 0;
  for (const auto& set : pairs)
    if (set)
      for (uint64_t word : *set) count += std::popcount(word);
  return count;
}

}  // namespace varnis::base
