// Rectangles the way the classic controls compute with them.
//
// A TRect keeps exclusive right and bottom edges: (0, 0, 10, 5) covers the
// columns 0..9 and the rows 0..4, so Width() is right - left. Painting and
// layout arithmetic stays in this form and is converted to a QRect (whose
// right() and bottom() are inclusive) only where Qt is called. A rectangle may
// be empty or inverted (right <= left); Width() and Height() then report zero
// or a negative number, as the arithmetic gave it. Plain value type; any
// thread.
#pragma once

#include <QRect>

namespace varnis::controls {

struct TRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  constexpr TRect() = default;
  constexpr TRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}

  constexpr int Width() const { return right - left; }
  constexpr int Height() const { return bottom - top; }
  // No pixel inside.
  constexpr bool IsEmpty() const { return right <= left || bottom <= top; }

  // Moved by (dx, dy).
  constexpr TRect Offset(int dx, int dy) const {
    return TRect(left + dx, top + dy, right + dx, bottom + dy);
  }
  // Grown by dx on the left and right and dy on the top and bottom; negative
  // values shrink.
  constexpr TRect Inflate(int dx, int dy) const {
    return TRect(left - dx, top - dy, right + dx, bottom + dy);
  }
  // The common part; empty (all zero) when the two do not overlap.
  constexpr TRect Intersect(const TRect& o) const {
    const TRect r(left > o.left ? left : o.left, top > o.top ? top : o.top,
                  right < o.right ? right : o.right, bottom < o.bottom ? bottom : o.bottom);
    return r.IsEmpty() ? TRect() : r;
  }
  constexpr bool Contains(int x, int y) const {
    return x >= left && x < right && y >= top && y < bottom;
  }

  QRect ToQRect() const { return QRect(left, top, right - left, bottom - top); }
  static TRect FromQRect(const QRect& r) {
    return TRect(r.x(), r.y(), r.x() + r.width(), r.y() + r.height());
  }

  friend constexpr bool operator==(const TRect&, const TRect&) = default;
};

// A rectangle given by its corner and size.
constexpr TRect Bounds(int left, int top, int width, int height) {
  return TRect(left, top, left + width, top + height);
}

}  // namespace varnis::controls
