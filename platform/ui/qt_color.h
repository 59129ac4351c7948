// Classic colour values in Qt.
//
// ToQColor resolves a system colour through the platform table first.
// ToQRgb gives the opaque 32-bit pixel that a QImage of Format_RGB32 or
// Format_ARGB32 holds for the colour. Pure functions; any thread.
#pragma once

#include "platform/core/tcolor.h"

#include <QColor>
#include <QRgb>

namespace varnis::platform {

inline QRgb ToQRgb(TColor color) {
  const TColor c = ColorToRGB(color);
  return qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
}

inline QColor ToQColor(TColor color) { return QColor::fromRgb(ToQRgb(color)); }

inline TColor FromQColor(const QColor& c) {
  return RGB(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
             static_cast<uint8_t>(c.blue()));
}

}  // namespace varnis::platform
