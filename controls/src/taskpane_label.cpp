/*
 * Lays out and paints a single-font text label with an optional rule below it, plus a thin
 * gradient line control for the same pane. The setters store their value and call UpdateItem,
 * which fits the size first and then runs the base class update. DoDrawText serves two passes:
 * with the calc flag it only turns the rectangle into the text's extent, otherwise it draws.
 * AdjustBounds and Paint both measure through it with the same style flags, so the fitted size and
 * the painted text agree.
 */
#include "controls/taskpane_label.h"

#include "platform/ui/qt_color.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

namespace varnis::controls {

using varnis::platform::ToQColor;

TmxCustomTaskPaneLabel::TmxCustomTaskPaneLabel(QWidget* parent) : TmxCustomTaskPaneItem(parent) {
  resize(135, 25);
  Background().SetColor(varnis::platform::clBtnFace);
  Background().SetStyle(TmxBackgroundStyle::btTransparent);
}

void TmxCustomTaskPaneLabel::SetCaption(const QString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  AdjustBounds();
  UpdateItem();
}

void TmxCustomTaskPaneLabel::SetFont(const QFont& font) {
  font_ = font;
  UpdateItem();
}

void TmxCustomTaskPaneLabel::SetFontColor(TColor color) {
  font_color_ = color;
  UpdateItem();
}

void TmxCustomTaskPaneLabel::SetPen(const TmxPen& pen) {
  pen_ = pen;
  UpdateItem();
}

// The parameter takes its type from the member, so each generated setter matches its field. An
// equal value returns early and costs no layout; SetFont, SetFontColor and SetPen above update
// without such a comparison.
#define VARNIS_LABEL_SETTER(Name, member)                      \
  void TmxCustomTaskPaneLabel::Set##Name(decltype(member) v) { \
    if (v == member) return;                                   \
    member = v;                                                \
    UpdateItem();                                              \
  }
VARNIS_LABEL_SETTER(TextStyle, text_style_)
VARNIS_LABEL_SETTER(Alignment, alignment_)
VARNIS_LABEL_SETTER(Layout, layout_)
VARNIS_LABEL_SETTER(AutoSize, auto_size_)
VARNIS_LABEL_SETTER(ShowAccelChar, show_accel_char_)
VARNIS_LABEL_SETTER(WordWrap, word_wrap_)
VARNIS_LABEL_SETTER(Distance, distance_)
#undef VARNIS_LABEL_SETTER

void TmxCustomTaskPaneLabel::UpdateItem() {
  // Auto-size resizes the label, and a resize updates the item again.
  if (in_update_) return;
  in_update_ = true;
  // Sizing comes first so that the base class update works with the final bounds. The resizeEvent
  // that setGeometry may raise in here calls UpdateItem again and stops at the flag.
  AdjustBounds();
  TmxCustomTaskPaneItem::UpdateItem();
  in_update_ = false;
}

void TmxCustomTaskPaneLabel::resizeEvent(QResizeEvent* event) {
  TmxCustomTaskPaneItem::resizeEvent(event);
  UpdateItem();
}

void TmxCustomTaskPaneLabel::changeEvent(QEvent* event) {
  // The disabled text is drawn in two offset copies instead of one, so a change of the enabled
  // state needs a repaint but no new measurement.
  if (event->type() == QEvent::EnabledChange) update();
  TmxCustomTaskPaneItem::changeEvent(event);
}

uint32_t TmxCustomTaskPaneLabel::AlignmentFlag() const {
  switch (alignment_) {
    case TAlignment::taRightJustify: return kTextRight;
    case TAlignment::taCenter: return kTextCenter;
    default: return kTextLeft;
  }
}

uint32_t TmxCustomTaskPaneLabel::StyleFlags() const {
  uint32_t flags = word_wrap_ ? uint32_t{kTextWordBreak} : 0u;
  if (text_style_ == TmxTextStyle::tsPathEllipsis) flags |= kTextPathEllipsis;
  if (text_style_ == TmxTextStyle::tsEndEllipsis) flags |= kTextEndEllipsis;
  return flags;
}

void TmxCustomTaskPaneLabel::DoDrawText(QImage* canvas, TRect& rect, uint32_t flags) {
  QString text = GetLabelText();
  BeforeDrawText(rect);
  if (text.isEmpty()) {
    // Empty text resets the whole rectangle, left and top included. Paint then has c.bottom = 0,
    // and AdjustBounds is left with only borders, distance and pen width.
    rect = TRect();
    return;
  }
  // With mnemonics shown, a lone "&" is a prefix with no character behind it and would measure as
  // nothing; the added blank gives it an extent.
  if ((flags & kTextCalcRect) && show_accel_char_ && text == QStringLiteral("&")) text += QLatin1Char(' ');
  if (!show_accel_char_) flags |= kTextNoPrefix;

  int qt = Qt::AlignTop;
  if (flags & kTextRight) {
    qt |= Qt::AlignRight;
  } else if (flags & kTextCenter) {
    qt |= Qt::AlignHCenter;
  } else {
    qt |= Qt::AlignLeft;
  }
  if (flags & kTextWordBreak) qt |= Qt::TextWordWrap;
  if (flags & kTextExpandTabs) qt |= Qt::TextExpandTabs;
  if (!(flags & kTextNoPrefix)) qt |= Qt::TextShowMnemonic;
  const QFontMetrics fm(font_);

  if (flags & kTextCalcRect) {
    // Wrapped text is measured against the real width, at least one pixel. Unwrapped text gets 1
    // << 20 pixels, so the label's present width cannot limit the result.
    const int limit = (flags & kTextWordBreak) ? std::max(rect.Width(), 1) : 1 << 20;
    const QRect br = fm.boundingRect(QRect(rect.left, rect.top, limit, 1 << 20), qt, text);
    // Only the size of br is used. With right or centre alignment its position lies far out in the
    // oversized rectangle, while the result has to start at rect.left.
    rect.right = rect.left + br.width();
    rect.bottom = rect.top + br.height();
    return;
  }
  if (canvas == nullptr) return;
  if (!(flags & kTextWordBreak) && (flags & (kTextPathEllipsis | kTextEndEllipsis))) {
    // The path style keeps the start and the end (the file name) of the text.
    const Qt::TextElideMode mode = (flags & kTextPathEllipsis) ? Qt::ElideMiddle : Qt::ElideRight;
    // The mnemonic flag is passed on so that the "&" prefix is not counted as a visible character
    // when the text is shortened.
    text = fm.elidedText(text, mode, rect.Width(), qt & Qt::TextShowMnemonic);
  }
  QPainter painter(canvas);
  painter.setFont(font_);
  painter.setClipRect(rect.ToQRect());
  if (isEnabled()) {
    painter.setPen(ToQColor(font_color_));
    painter.drawText(rect.ToQRect(), qt, text);
  } else {
    // The highlight copy goes one pixel right and down, with the clip moved along, and must come
    // first: the shadow copy then covers it and leaves only an etched rim.
    painter.setPen(ToQColor(varnis::platform::clBtnHighlight));
    painter.setClipRect(rect.Offset(1, 1).ToQRect());
    painter.drawText(rect.Offset(1, 1).ToQRect(), qt, text);
    painter.setPen(ToQColor(varnis::platform::clBtnShadow));
    painter.setClipRect(rect.ToQRect());
    painter.drawText(rect.ToQRect(), qt, text);
  }
}

void TmxCustomTaskPaneLabel::Paint(QImage& canvas) {
  TmxCustomTaskPaneItem::Paint(canvas);
  TRect r = AdjustClientRect();
  // Kept apart from r because DoDrawText clears the rectangle when the text is empty, and the rule
  // below must still span the full inner width.
  const int innerLeft = r.left, innerRight = r.right;
  const uint32_t flags = StyleFlags() | kTextExpandTabs | AlignmentFlag();
  TRect c = r;
  DoDrawText(nullptr, c, flags | kTextCalcRect);
  int underline = c.bottom + distance_;
  if (layout_ != TTextLayout::tlTop) {
    // With r from 0 to 40, text 16 high, a distance of 2 and a pen of 1, centring shifts by (40 -
    // 16 - 2) / 2 = 11, so the text covers 11 to 27 and the rule lies at 29. Bottom layout shifts
    // by 40 - 16 - 2 - 1 = 21, which puts the rule at 39, the last row.
    const int shift = layout_ == TTextLayout::tlCenter ? (r.Height() - c.bottom - distance_) / 2
                                                       : r.Height() - c.bottom - distance_ - pen_.width;
    r.top += shift;
    r.bottom = r.top + c.Height();
    underline = r.bottom + distance_;
  }
  DoDrawText(&canvas, r, flags);
  if (pen_.width > 0) {
    // A wider pen is centred on the underline row.
    QPainter painter(&canvas);
    // A width of 3 starts one row above the underline row; a width of 2 starts on it, since (2 -
    // 1) / 2 is 0, and grows downwards.
    const int first = underline - (pen_.width - 1) / 2;
    painter.fillRect(QRect(innerLeft, first, innerRight - innerLeft, pen_.width), ToQColor(pen_.color));
  }
}

void TmxCustomTaskPaneLabel::AdjustBounds() {
  if (!auto_size_) return;
  TRect r = AdjustClientRect();
  DoDrawText(nullptr, r, kTextExpandTabs | kTextCalcRect | StyleFlags());
  // After measuring, r.right and r.bottom are label coordinates that already contain the left and
  // top offset, so only the far borders are added.
  int w = r.right + Border().Right();
  int h = Border().Bottom() + r.bottom + distance_ + pen_.width;
  const TAlign align = GetAlign(this);
  // An aligned label keeps the dimension that its alignment dictates: the height at the left or
  // right, the width at the top or bottom, both when it fills the client area.
  if (align == TAlign::alLeft || align == TAlign::alRight || align == TAlign::alClient) h = height();
  if (align == TAlign::alTop || align == TAlign::alBottom || align == TAlign::alClient) w = width();
  BeforeAutoSize(w, h);
  setGeometry(x(), y(), std::max(w, 0), std::max(h, 0));
}

TmxCustomTaskPaneLine::TmxCustomTaskPaneLine(QWidget* parent) : TmxCustomTaskPaneItem(parent) {
  resize(100, 11);
  // Borders of 5 above and below take 10 of the 11 rows, leaving a line one pixel high.
  Border().SetBorders(5, 5, 5, 5);
  Background().Gradient().SetBeginColor(0xFFEFDB);
  Background().Gradient().SetEndColor(0xFFFFFF);
}

void TmxCustomTaskPaneLine::Paint(QImage& canvas) {
  // The parent's image goes down first, so the border area around the gradient shows the parent
  // and not stale pixels.
  PaintParentImage(this, canvas);
  Background().FillAndGradient(canvas, AdjustClientRect());
}

TColor TmxTaskPaneLine::EdgeColor(int index) const {
  if (index == 0) return Background().Gradient().BeginColor();
  if (index == 1) return Background().Gradient().EndColor();
  return 0xFFFFFF;
}

// Index 0 is the gradient's begin and 1 its end. Another index changes no colour, and EdgeColor
// answers it with white.
void TmxTaskPaneLine::SetEdgeColor(int index, TColor color) {
  if (index == 0) Background().Gradient().SetBeginColor(color);
  if (index == 1) Background().Gradient().SetEndColor(color);
  update();
}

}  // namespace varnis::controls
