/*
 * Writes clipped fills, lines and copies straight into the scan lines of 32-bit images. Fills and
 * lines first turn the colour into a stored pixel with StoredPixel and then write whole 32-bit
 * words, without blending. They do not check the format themselves, so an image has to be 32-bit
 * beforehand, which EnsureFormat32 and NewBitmap32 provide.
 */
#include "controls/src/gradient_raster.h"

#include "platform/core/tcolor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace varnis::controls::raster {

using varnis::platform::GetBValue;
using varnis::platform::GetGValue;
using varnis::platform::GetRValue;

uint32_t StoredPixel(const QImage& image, uint32_t rgb) {
  // Red sits in the low byte of rgb but in bits 16 to 23 of the pixel, so the outer channels swap:
  // 0x0000FF becomes 0x00FF0000.
  const uint32_t px = (uint32_t{GetRValue(rgb)} << 16) | (uint32_t{GetGValue(rgb)} << 8) |
                      uint32_t{GetBValue(rgb)};
  return image.format() == QImage::Format_RGB32 ? px | 0xFF000000u : px;
}

void EnsureFormat32(QImage& image) {
  if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32 &&
      !image.isNull()) {
    image = image.convertToFormat(QImage::Format_ARGB32);
  }
}

namespace {

inline uint32_t* Row(QImage& image, int y) {
  return reinterpret_cast<uint32_t*>(image.scanLine(y));
}

inline void Put(QImage& image, int x, int y, uint32_t px) {
  if (x >= 0 && y >= 0 && x < image.width() && y < image.height()) Row(image, y)[x] = px;
}

}  // namespace

void FillRect(QImage& image, const TRect& rect, uint32_t rgb) {
  const TRect r = rect.Intersect(TRect(0, 0, image.width(), image.height()));
  if (r.IsEmpty()) return;
  const uint32_t px = StoredPixel(image, rgb);
  for (int y = r.top; y < r.bottom; ++y) std::fill(Row(image, y) + r.left, Row(image, y) + r.right, px);
}

void FillPolygon(QImage& image, std::span<const QPoint> points, uint32_t rgb) {
  if (points.size() < 3 || image.isNull()) return;
  const uint32_t px = StoredPixel(image, rgb);
  int minY = points[0].y(), maxY = points[0].y();
  for (const QPoint& p : points) {
    minY = std::min(minY, p.y());
    maxY = std::max(maxY, p.y());
  }
  minY = std::max(minY, 0);
  maxY = std::min(maxY, image.height());
  std::vector<double> xs;
  for (int y = minY; y < maxY; ++y) {
    // Sampling at the pixel centre keeps the scan line off the integer vertices.
    const double cy = y + 0.5;
    xs.clear();
    for (size_t i = 0; i < points.size(); ++i) {
      const QPoint& a = points[i];
      const QPoint& b = points[(i + 1) % points.size()];
      // Half-open in y so that a vertex on the scan line counts once.
      if ((a.y() <= cy && b.y() > cy) || (b.y() <= cy && a.y() > cy)) {
        // Horizontal edges fail the test above, so the divisor is not zero.
        xs.push_back(a.x() + (cy - a.y()) * (b.x() - a.x()) / double(b.y() - a.y()));
      }
    }
    // Sorted crossings pair up as enter and leave, which gives the even-odd rule.
    std::sort(xs.begin(), xs.end());
    for (size_t i = 0; i + 1 < xs.size(); i += 2) {
      // Pixels whose centre x + 0.5 lies in [xs[i], xs[i+1]).
      int x0 = static_cast<int>(std::ceil(xs[i] - 0.5));
      // Crossings at 2 and 5 give ceil(1.5) = 2 and ceil(4.5) = 5, so pixels 2 to 4 are filled.
      int x1 = static_cast<int>(std::ceil(xs[i + 1] - 0.5));
      x0 = std::max(x0, 0);
      x1 = std::min(x1, image.width());
      uint32_t* row = Row(image, y);
      for (int x = x0; x < x1; ++x) row[x] = px;
    }
  }
}

void FillEllipse(QImage& image, const TRect& box, uint32_t rgb) {
  if (box.IsEmpty() || image.isNull()) return;
  const uint32_t px = StoredPixel(image, rgb);
  const double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
  const double rx = box.Width() / 2.0, ry = box.Height() / 2.0;
  const int y0 = std::max(box.top, 0), y1 = std::min(box.bottom, image.height());
  for (int y = y0; y < y1; ++y) {
    const double dy = (y + 0.5 - cy) / ry;
    // For a 10 by 10 box at the origin, row 0 gives dy = -0.9, rest 0.19 and a half-width of about
    // 2.18, so pixels 3 to 6 are filled.
    const double rest = 1.0 - dy * dy;
    if (rest < 0) continue;
    const double half = rx * std::sqrt(rest);
    int x0 = static_cast<int>(std::ceil(cx - half - 0.5));
    int x1 = static_cast<int>(std::ceil(cx + half - 0.5));
    x0 = std::max({x0, box.left, 0});
    x1 = std::min({x1, box.right, image.width()});
    uint32_t* row = Row(image, y);
    for (int x = x0; x < x1; ++x) row[x] = px;
  }
}

void DrawLine(QImage& image, int x0, int y0, int x1, int y1, uint32_t rgb) {
  const uint32_t px = StoredPixel(image, rgb);
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  int x = x0, y = y0;
  // Both tests use the same e2, so one pass can step in x and y together. From (0, 0) to (4, 2)
  // this paints (0, 0), (1, 1), (2, 1) and (3, 2). Equal end points paint nothing.
  while (x != x1 || y != y1) {
    Put(image, x, y, px);
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void CopyRect(QImage& dst, int dx, int dy, const QImage& src, const TRect& from) {
  // Clip the source area to the source image, then the target to the target.
  TRect s = from.Intersect(TRect(0, 0, src.width(), src.height()));
  if (s.IsEmpty()) return;
  // What is cut off the source's left or top moves the target by as much: from.left = -3 with dx =
  // 10 gives tx = 13.
  int tx = dx + (s.left - from.left), ty = dy + (s.top - from.top);
  const TRect t = Bounds(tx, ty, s.Width(), s.Height()).Intersect(TRect(0, 0, dst.width(), dst.height()));
  if (t.IsEmpty()) return;
  // Clipping at the target shifts the source in turn: tx = -4 skips four source columns.
  s = Bounds(s.left + (t.left - tx), s.top + (t.top - ty), t.Width(), t.Height());
  const uint32_t force = dst.format() == QImage::Format_RGB32 ? 0xFF000000u : 0u;
  for (int y = 0; y < t.Height(); ++y) {
    const uint32_t* in = reinterpret_cast<const uint32_t*>(src.constScanLine(s.top + y)) + s.left;
    uint32_t* out = Row(dst, t.top + y) + t.left;
    for (int x = 0; x < t.Width(); ++x) out[x] = in[x] | force;
  }
}

QImage NewBitmap32(int w, int h) {
  QImage image(std::max(w, 0), std::max(h, 0), QImage::Format_ARGB32);
  image.fill(0u);
  return image;
}

// Neither side shrinks, and an image that is already large enough is left untouched, format
// included.
void EnlargeBitmap(QImage& image, int w, int h) {
  w = std::max(w, image.width());
  h = std::max(h, image.height());
  if (w == image.width() && h == image.height() && !image.isNull()) return;
  QImage grown = NewBitmap32(w, h);
  if (!image.isNull()) {
    // CopyRect reads raw 32-bit words, so another format has to be converted first.
    EnsureFormat32(image);
    CopyRect(grown, 0, 0, image, TRect(0, 0, image.width(), image.height()));
  }
  image = std::move(grown);
}

}  // namespace varnis::controls::raster
