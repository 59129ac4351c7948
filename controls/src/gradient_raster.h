// Pixel-exact drawing primitives for 32-bit images.
//
// The painting code of the task-pane controls works the way the classic
// device-independent 32-bit bitmaps did: a pixel is the 32-bit value
// blue, green, red, fourth byte (the QRgb layout of Format_RGB32/ARGB32), and
// what the drawing calls write carries a fourth byte of 0. Format_RGB32 images
// cannot hold that (Qt expects 0xFF there), so a pixel written into one gets
// 0xFF instead; Format_ARGB32 images keep it as written. Rectangles have
// exclusive right and bottom edges; everything is clipped to the image.
//
// Filling rules (fixed here so that results do not depend on a rasteriser):
// a polygon or ellipse covers the pixels whose centres lie inside it (even-odd
// rule), so an axis-parallel polygon from x0 to x1 covers x0..x1-1 like a
// fill without outline; a line covers its start point and stops one pixel
// before its end point. Any thread, one image per thread.
#pragma once

#include "controls/geometry.h"

#include <QImage>
#include <QPoint>

#include <cstdint>
#include <span>

namespace varnis::controls::raster {

// The pixel a fill in `rgb` ($00BBGGRR, already resolved) leaves in `image`.
uint32_t StoredPixel(const QImage& image, uint32_t rgb);

// Makes sure the image has one of the two 32-bit formats (others converted).
void EnsureFormat32(QImage& image);

void FillRect(QImage& image, const TRect& rect, uint32_t rgb);
void FillPolygon(QImage& image, std::span<const QPoint> points, uint32_t rgb);
// The ellipse inscribed in `box`.
void FillEllipse(QImage& image, const TRect& box, uint32_t rgb);
void DrawLine(QImage& image, int x0, int y0, int x1, int y1, uint32_t rgb);

// Copies `src` area `from` to (dx, dy) in `dst`, raw 32 bits (the fourth byte
// forced to 0xFF when `dst` is Format_RGB32). Clipped to both images.
void CopyRect(QImage& dst, int dx, int dy, const QImage& src, const TRect& from);

// Fills a fresh image of w x h (Format_ARGB32) with 0 in all four bytes.
QImage NewBitmap32(int w, int h);

// Grows `image` to at least w x h, keeping its top-left contents.
void EnlargeBitmap(QImage& image, int w, int h);

}  // namespace varnis::controls::raster
