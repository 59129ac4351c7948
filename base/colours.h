// Integer colour arithmetic: colours as 32-bit $00BBGGRR values, conversion
// to and from the hue/luminance/saturation scale of the classic colour dialog
// (0 to 240 for each component), and a count of the distinct colours of a
// 24-bit bitmap.
//
// The arithmetic is integer-only and every division truncates toward zero;
// results must stay exactly as they are, because styles derive their colours
// from them. Pure functions, safe from any thread (CountBitmapColors only
// reads the image).
#pragma once

#include <cstdint>

#include "platform/core/tcolor.h"

class QImage;

namespace varnis::base {

// $00BBGGRR: red in the low byte, then green, then blue. The routines here
// read only the three low bytes; a system colour such as $FF00000F is not
// resolved (ColorToRGB does that where it is wanted).
using platform::TColor;

// Hue, luminance and saturation, each meant to lie in 0..240.
struct HLS {
  std::uint8_t hue = 0;
  std::uint8_t lum = 0;
  std::uint8_t sat = 0;
  friend bool operator==(const HLS&, const HLS&) = default;
};

// r + g * 256 + b * 65536, taking the low 8 bits of each argument.
TColor PackRGB(int r, int g, int b);

HLS RGBToHLS(TColor color);

// Hue is taken modulo 256 first; lum and sat are used as given, not clamped,
// and each channel keeps only its low 8 bits.
TColor HLSToRGB(int hue, int lum, int sat);

// The interpolation step of HLSToRGB; hue is taken modulo 240.
int HueToRGB(int n1, int n2, int hue);

// Number of distinct colours of an image with 24 bits per pixel
// (QImage::Format_RGB888 or Format_BGR888); 0 for any other format.
int CountBitmapColors(const QImage& bitmap);

}  // namespace varnis::base
