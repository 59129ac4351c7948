#include "controls/color_button.h"

#include "platform/ui/qt_color.h"

#include <QEnterEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcutEvent>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace varnis::controls {

using varnis::platform::ColorToRGB;
using varnis::platform::GetBValue;
using varnis::platform::GetGValue;
using varnis::platform::GetRValue;

namespace {

constexpr TColor kLight = 0xFFFFFF;
constexpr int kInitialWidth = 100;
constexpr int kInitialHeight = 40;

// Floor of a / b for b > 0 and any sign of a.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// Largest d >= 0 with d * d <= v (v >= 0).
int64_t ISqrt(int64_t v) {
  int64_t d = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
  while (d > 0 && d * d > v) --d;
  while ((d + 1) * (d + 1) <= v) ++d;
  return d;
}

// The columns [x0, x1) of row y whose pixel centres lie in the ellipse
// inscribed in r. In doubled coordinates the centre of pixel (x, y) is
// (2x + 1, 2y + 1), the ellipse centre (l + r, t + b) and its axes w = r - l,
// h = b - t; the pixel is inside when dx^2 h^2 + dy^2 w^2 <= w^2 h^2.
bool EllipseRowSpan(const TRect& r, int y, int& x0, int& x1) {
  const int64_t w = r.Width();
  const int64_t h = r.Height();
  if (w <= 0 || h <= 0) return false;
  const int64_t dy = 2 * int64_t{y} + 1 - (int64_t{r.top} + r.bottom);
  const int64_t rest = w * w * (h * h - dy * dy);
  if (rest < 0) return false;
  // Largest |dx| with dx^2 h^2 <= rest.
  const int64_t d = ISqrt(rest / (h * h));
  const int64_t sum = int64_t{r.left} + r.right;
  // |2x + 1 - sum| <= d
  const int64_t first = CeilDiv(sum - 1 - d, 2);
  const int64_t last = FloorDiv(sum - 1 + d, 2);
  if (first > last) return false;
  x0 = static_cast<int>(first);
  x1 = static_cast<int>(last + 1);
  return true;
}

TRect ButtonArea(int width, int height) { return TRect(-1, -1, width + 1, height + 1); }

// Text of a caption line as drawn: "&x" marks an accelerator, "&&" is "&".
QString DisplayedText(const QString& line) {
  QString out;
  out.reserve(line.size());
  for (qsizetype i = 0; i < line.size(); ++i) {
    if (line[i] == u'&' && i + 1 < line.size()) ++i;
    else if (line[i] == u'&') continue;
    out += line[i];
  }
  return out;
}

}  // namespace

TColor MixColor(TColor c1, TColor c2, int pos, int max) {
  auto channel = [&](int a, int b) {
    const double v = std::trunc(a + (b - a) * static_cast<double>(pos) / max);
    return static_cast<TColor>(std::clamp(static_cast<int>(v), 0, 255));
  };
  return channel(GetRValue(c1), GetRValue(c2)) | channel(GetGValue(c1), GetGValue(c2)) << 8 |
         channel(GetBValue(c1), GetBValue(c2)) << 16;
}

void FillEllipse(QImage& image, const TRect& r, QRgb color) {
  const int yFrom = std::max(r.top, 0);
  const int yTo = std::min(r.bottom, image.height());
  for (int y = yFrom; y < yTo; ++y) {
    int x0 = 0;
    int x1 = 0;
    if (!EllipseRowSpan(r, y, x0, x1)) continue;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, image.width());
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = x0; x < x1; ++x) line[x] = color;
  }
}

bool IsInColorButtonArea(int width, int height, int x, int y) {
  if (x < 0 || y < 0 || x >= width || y >= height) return false;
  int x0 = 0;
  int x1 = 0;
  return EllipseRowSpan(ButtonArea(width, height), y, x0, x1) && x >= x0 && x < x1;
}

QRegion ColorButtonRegion(int width, int height) {
  QRegion region;
  const TRect area = ButtonArea(width, height);
  for (int y = 0; y < height; ++y) {
    int x0 = 0;
    int x1 = 0;
    if (!EllipseRowSpan(area, y, x0, x1)) continue;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, width);
    if (x0 < x1) region += QRect(x0, y, x1 - x0, 1);
  }
  return region;
}

QImage RenderColorButtonFace(int width, int height, TColor color, bool down) {
  if (width <= 0 || height <= 0) return QImage();
  QImage image(width, height, QImage::Format_RGB32);
  const int W = width;
  const int H = height;
  const TColor dark = MixColor(ColorToRGB(color), 0, 2, 5);
  auto rgb = [](TColor c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)); };

  const int qx = W / 10, qy = H / 10, fx = W / 5, fy = H / 5, cx = W / 2, cy = H / 2;
  image.fill(rgb(dark));
  const int r = static_cast<int>(ISqrt(int64_t{cx} * cx + int64_t{cy} * cy));
  // A button of at most one pixel each way keeps the plain dark fill.
  if (r == 0) return image;
  // Trunc(r * 1.2), computed exactly.
  const int steps = r * 6 / 5;
  for (int k = 0; k <= r; ++k) {
    // Trunc of the non-negative quotients; the right and bottom corners are
    // W minus a non-negative real, whose truncation is W minus its ceiling.
    const TRect e(static_cast<int>(int64_t{fx} * k / r), static_cast<int>(int64_t{fy} * k / r),
                  static_cast<int>(W - CeilDiv(int64_t{W - fx} * k, r)),
                  static_cast<int>(H - CeilDiv(int64_t{H - fy} * k, r)));
    FillEllipse(image, e, rgb(MixColor(dark, kLight, k, steps)));
    if (down && e.left > 3 * qx && e.top > 3 * qy) break;
  }
  if (!down) return image;

  // The pressed-in centre, lit from the lower right.
  const int w2 = W - 2 * qx, h2 = H - 2 * qy, fx2 = w2 / 5, fy2 = h2 / 5;
  const int r2 =
      static_cast<int>(ISqrt(int64_t{w2 / 2} * (w2 / 2) + int64_t{h2 / 2} * (h2 / 2)));
  if (r2 == 0) return image;
  const int steps2 = r2 * 6 / 5;
  for (int k = 0; k <= r2; ++k) {
    const TRect e(qx + static_cast<int>(int64_t{w2 - fx2} * k / r2),
                  qy + static_cast<int>(int64_t{h2 - fy2} * k / r2),
                  qx + w2 - static_cast<int>(int64_t{fx2} * k / r2),
                  qy + h2 - static_cast<int>(int64_t{fy2} * k / r2));
    FillEllipse(image, e, rgb(MixColor(dark, kLight, k, steps2)));
  }
  return image;
}

ColorButtonContent ComputeColorButtonContent(int width, int height, int glyphWidth,
                                             int glyphHeight, int textWidth, int textHeight,
                                             TdxfButtonLayout layout, bool shownDown) {
  const int W = width, H = height, pw = glyphWidth, ph = glyphHeight, M = textWidth,
            T = textHeight;
  const int g = (pw > 0 && M > 0) ? 4 : 0;
  ColorButtonContent c;
  switch (layout) {
    case TdxfButtonLayout::dxfGlyphLeft:
      c.glyphX = (W - pw - g - M) / 2;
      c.glyphY = (H - ph) / 2;
      c.textX = c.glyphX + pw + g;
      c.textY = (H - T) / 2;
      break;
    case TdxfButtonLayout::dxfGlyphRight:
      c.textX = (W - pw - g - M) / 2;
      c.glyphX = c.textX + M + g;
      c.glyphY = (H - ph) / 2;
      c.textY = (H - T) / 2;
      break;
    case TdxfButtonLayout::dxfGlyphTop:
      c.glyphX = (W - pw) / 2;
      c.glyphY = (H - ph - T - g) / 2;
      c.textX = (W - M) / 2;
      c.textY = c.glyphY + ph + g;
      break;
    case TdxfButtonLayout::dxfGlyphBottom:
      c.glyphX = (W - pw) / 2;
      c.textY = (H - ph - T - g) / 2;
      c.glyphY = c.textY + T + g;
      c.textX = (W - M) / 2;
      break;
  }
  if (shownDown) {
    ++c.glyphX;
    ++c.glyphY;
    ++c.textX;
    ++c.textY;
  }
  return c;
}

int ColorButtonLineX(int textX, int textWidth, int lineWidth, TdxfButtonLayout layout,
                     bool enabled) {
  int offset = 0;
  if (!enabled) {
    switch (layout) {
      case TdxfButtonLayout::dxfGlyphTop:
      case TdxfButtonLayout::dxfGlyphBottom:
        offset = (textWidth - lineWidth) / 2;
        break;
      case TdxfButtonLayout::dxfGlyphRight:
        offset = textWidth - lineWidth;
        break;
      case TdxfButtonLayout::dxfGlyphLeft:
        break;
    }
  }
  // Centred in the (possibly narrowed) rectangle, as a centred DrawText does.
  return textX + offset + (textWidth - offset - lineWidth) / 2;
}

// --- TdxfColorButton ---

TdxfColorButton::TdxfColorButton(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Moves over the button are reported also while no button is held.
  setMouseTracking(true);
  resize(kInitialWidth, kInitialHeight);
  RebuildBitmaps();
  UpdateRegion();
}

TdxfColorButton::~TdxfColorButton() = default;

void TdxfColorButton::SetColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  RebuildBitmaps();
  update();
}

void TdxfColorButton::SetDown(bool down) {
  if (groupIndex_ == 0) down = false;
  // Compared with both states: a button held pressed (shown down but not yet
  // down) must still become down when told so.
  if (down == shownDown_ && down == down_) return;
  down_ = down;
  shownDown_ = down;
  update();
  if (down) BroadcastDown();
}

void TdxfColorButton::SetCaption(const QStringList& lines) {
  caption_ = lines;
  RegisterAccelerators();
  update();
}

void TdxfColorButton::SetGlyph(const QImage& glyph) {
  if (glyph.isNull()) {
    glyph_ = QImage();
  } else if (glyph.hasAlphaChannel()) {
    glyph_ = glyph.convertToFormat(QImage::Format_ARGB32);
  } else {
    // A picture without alpha is transparent in the colour of its
    // bottom-left pixel, as the classic transparent bitmaps were.
    glyph_ = glyph.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = glyph_.pixel(0, glyph_.height() - 1);
    for (int y = 0; y < glyph_.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(glyph_.scanLine(y));
      for (int x = 0; x < glyph_.width(); ++x)
        if (line[x] == key) line[x] = 0;
    }
  }
  update();
}

void TdxfColorButton::SetLayout(TdxfButtonLayout layout) {
  if (layout == layout_) return;
  layout_ = layout;
  update();
}

void TdxfColorButton::Click() {
  if (isEnabled() && OnClick) OnClick();
}

void TdxfColorButton::RebuildBitmaps() {
  upBitmap_ = RenderColorButtonFace(width(), height(), color_, false);
  downBitmap_ = RenderColorButtonFace(width(), height(), color_, true);
}

void TdxfColorButton::UpdateRegion() {
  const QRegion region = ColorButtonRegion(width(), height());
  // An empty mask would mean "no mask" to Qt; a button without area keeps a
  // single masked-off pixel row instead of becoming rectangular.
  if (region.isEmpty()) setMask(QRegion(-1, -1, 1, 1));
  else setMask(region);
  update();
}

QImage TdxfColorButton::RenderImage() const {
  if (width() <= 0 || height() <= 0) return QImage();
  const QImage& cached = shownDown_ ? downBitmap_ : upBitmap_;
  QImage image = cached.size() == size() ? cached
                                         : RenderColorButtonFace(width(), height(), color_,
                                                                 shownDown_);
  QPainter p(&image);
  p.setFont(font());
  const QFontMetrics fm(font(), &image);
  const int lineHeight = fm.height();  // the height of "Wg": ascent plus descent
  int widest = 0;
  for (const QString& line : caption_) widest = std::max(widest, fm.horizontalAdvance(line));
  const int blockHeight = static_cast<int>(caption_.size()) * lineHeight;
  const ColorButtonContent c =
      ComputeColorButtonContent(width(), height(), glyph_.width(), glyph_.height(), widest,
                                blockHeight, layout_, shownDown_);
  if (!glyph_.isNull()) p.drawImage(c.glyphX, c.glyphY, glyph_);

  const bool enabled = isEnabled();
  p.setPen(enabled ? palette().color(QPalette::WindowText)
                   : varnis::platform::ToQColor(varnis::platform::clBtnShadow));
  for (int i = 0; i < caption_.size(); ++i) {
    const int lineWidth = fm.horizontalAdvance(DisplayedText(caption_[i]));
    const int x = ColorButtonLineX(c.textX, widest, lineWidth, layout_, enabled);
    const QRect box(x, c.textY + i * lineHeight, lineWidth + 1, lineHeight);
    p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextShowMnemonic |
                        Qt::TextDontClip,
               caption_[i]);
  }
  return image;
}

void TdxfColorButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, RenderImage());
}

void TdxfColorButton::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  RebuildBitmaps();
  UpdateRegion();
}

void TdxfColorButton::PressAt() {
  leftHeld_ = true;
  mouseInside_ = true;
  if (isEnabled() && !down_) {
    mousePressed_ = true;
    SetShownDown(true);
  }
}

bool TdxfColorButton::InArea(const QMouseEvent& event) const {
  const QPoint pos = event.position().toPoint();
  return IsInColorButtonArea(width(), height(), pos.x(), pos.y());
}

void TdxfColorButton::mousePressEvent(QMouseEvent* event) {
  // Outside the round area the press belongs to the parent.
  if (!InArea(*event)) {
    event->ignore();
    return;
  }
  event->accept();
  FireMouseDown(*event);
  if (event->button() == Qt::LeftButton) PressAt();
}

void TdxfColorButton::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!InArea(*event)) {
    event->ignore();
    return;
  }
  event->accept();
  FireDoubleClick(*event);
  if (event->button() == Qt::LeftButton) PressAt();
}

void TdxfColorButton::mouseMoveEvent(QMouseEvent* event) {
  const bool inside = InArea(*event);
  // Without a held button a move outside the round area is the parent's.
  if (!inside && event->buttons() == Qt::NoButton) {
    event->ignore();
    return;
  }
  event->accept();
  FireMouseMove(*event);
  // While the button is held the mouse is grabbed and no enter or leave
  // arrives, so crossing the edge of the round area is followed here.
  if (!leftHeld_) return;
  if (inside && !mouseInside_) MouseEntered();
  else if (!inside && mouseInside_) MouseLeft();
}

void TdxfColorButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const bool inside = InArea(*event);
  // The mouse-up event first; a left release inside after a left press
  // clicks before it.
  FireMouseUp(*event, inside);
  if (event->button() != Qt::LeftButton) return;
  const bool held = leftHeld_;
  leftHeld_ = false;

  const bool wasShown = shownDown_;
  if (groupIndex_ == 0) {
    down_ = shownDown_ = mousePressed_ = false;
  } else if (!inside) {
    // Released outside: no click, so the button keeps the state it had.
    mousePressed_ = false;
    shownDown_ = down_;
  } else if (!down_) {
    mousePressed_ = false;
    if (held && isEnabled()) {
      down_ = shownDown_ = true;
      BroadcastDown();
    } else {
      shownDown_ = false;
    }
  } else if (allowAllUp_ && held) {
    // A group that may be all up: a release on the down button puts it up.
    down_ = shownDown_ = mousePressed_ = false;
  } else {
    mousePressed_ = false;
  }
  if (wasShown != shownDown_) update();
}

void TdxfColorButton::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (!mouseInside_) MouseEntered();
}

void TdxfColorButton::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (mouseInside_) MouseLeft();
}

void TdxfColorButton::MouseEntered() {
  mouseInside_ = true;
  SetShownDown(down_ || mousePressed_);
}

void TdxfColorButton::MouseLeft() {
  mouseInside_ = false;
  SetShownDown(groupIndex_ != 0 ? down_ : false);
}

void TdxfColorButton::SetShownDown(bool shown) {
  if (shown == shownDown_) return;
  shownDown_ = shown;
  update();
}

void TdxfColorButton::BroadcastDown() {
  if (groupIndex_ == 0 || parentWidget() == nullptr) return;
  // The class has no meta-object of its own, so Qt's typed child search
  // would hand back every sibling widget: test each one's real type.
  for (QObject* child : parentWidget()->children())
    if (auto* b = dynamic_cast<TdxfColorButton*>(child)) b->ButtonPressed(groupIndex_, this);
}

void TdxfColorButton::ButtonPressed(int groupIndex, const TdxfColorButton* sender) {
  if (groupIndex != groupIndex_ || sender == this || !shownDown_) return;
  down_ = shownDown_ = mousePressed_ = false;
  update();
}

void TdxfColorButton::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange ||
      event->type() == QEvent::PaletteChange)
    update();
}

void TdxfColorButton::RegisterAccelerators() {
  ReleaseAccelerators();
  for (const QString& line : caption_) {
    const QKeySequence seq = QKeySequence::mnemonic(line);
    if (!seq.isEmpty()) shortcutIds_.append(grabShortcut(seq));
  }
}

void TdxfColorButton::ReleaseAccelerators() {
  for (int id : shortcutIds_) releaseShortcut(id);
  shortcutIds_.clear();
}

bool TdxfColorButton::event(QEvent* event) {
  if (event->type() == QEvent::Shortcut) {
    const auto* se = static_cast<QShortcutEvent*>(event);
    if (shortcutIds_.contains(se->shortcutId())) {
      // Only a button that could take the focus answers its accelerator.
      if (isEnabled() && isVisible()) Click();
      return true;
    }
  }
  return QWidget::event(event);
}

}  // namespace varnis::controls
