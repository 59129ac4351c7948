/*
 * Paints title strips for dialogs: a panel renders itself into an image of its own size, and
 * paintEvent copies that image to the widget. Setters store a value and call update, so the
 * drawing happens at the next paint event. The dialog panel stacks background, etched line, icon,
 * title and caption in that order; the Ex panel puts a stretched picture under them and wraps the
 * caption beside the icon. The position helpers work on plain rectangles and need no widget.
 */
#include "controls/title_panel.h"

#include "platform/ui/qt_color.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QScreen>

#include <algorithm>

namespace varnis::controls {

using varnis::platform::ToQColor;
using varnis::platform::ToQRgb;

namespace {

// Gap in pixels between the icon and the right edge; the caption rectangle keeps the same gap on
// the icon's other side.
constexpr int kIconMargin = 8;

// The shadow line and, below it, the highlight line across the bottom rows.
void DrawEtchedLine(QImage& image, const TRect& r) {
  // The rectangle's bottom is exclusive: a panel 60 high gets its shadow on row 58 and its
  // highlight on row 59.
  const struct {
    int y;
    QRgb color;
  } lines[] = {{r.bottom - 2, ToQRgb(varnis::platform::clBtnShadow)},
               {r.bottom - 1, ToQRgb(varnis::platform::clBtnHighlight)}};
  for (const auto& line : lines) {
    // The image can be smaller than the rectangle, because the Ex panel passes its full size along
    // with a capped buffer. Rows and columns outside the image must be skipped, or the write would
    // leave its memory.
    if (line.y < 0 || line.y >= image.height()) continue;
    // Writing QRgb values straight into a row needs a 32-bit image; both callers create
    // Format_RGB32.
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(line.y));
    for (int x = std::max(r.left, 0); x < std::min(r.right, image.width()); ++x)
      row[x] = line.color;
  }
}

// Text written with its cell's top left at (x, y), as the classic TextOut.
void TextOut(QPainter& p, const QFont& font, const QColor& color, int x, int y,
             const QString& text) {
  p.setFont(font);
  p.setPen(color);
  // Drawing at a point places the baseline there, so the ascent is added: y = 10 with an ascent of
  // 12 gives a baseline at 22. The metrics use the painter's device to match its resolution.
  const QFontMetrics fm(font, p.device());
  p.drawText(QPoint(x, y + fm.ascent()), text);
}

QImage IconImage(const QIcon& icon) {
  if (icon.isNull()) return QImage();
  // An icon may deliver a pixmap smaller than requested, which is why the callers position it by
  // the image's actual size.
  return icon.pixmap(QSize(kTitlePanelIconSize, kTitlePanelIconSize)).toImage();
}

}  // namespace

QPoint TitlePanelIconPosition(const TRect& client, int iconWidth, int iconHeight) {
  // For a 200 by 60 client and a 32 by 32 icon this gives x = 200 - 32 - 8 = 160 and y = (60 - 32)
  // / 2 = 14. The client's top is not added, so the rectangle is expected to start at 0.
  return QPoint(client.right - iconWidth - kIconMargin, (client.Height() - iconHeight) / 2);
}

TRect TitlePanelExCaptionRect(const TRect& client, bool hasIcon, int iconWidth, int captionLeft,
                              int captionTop) {
  // With a 32 pixel icon in a 200 pixel client the caption ends at 200 - 48 = 152, eight pixels
  // before the icon at 160; without an icon it ends at 192. A large captionLeft can make the
  // rectangle empty.
  const int right =
      hasIcon ? client.right - (iconWidth + 2 * kIconMargin) : client.right - kIconMargin;
  return TRect(captionLeft, captionTop, right, client.bottom);
}

QSize TitlePanelExBufferSize(const QSize& client, const QSize& desktop) {
  return QSize(std::min(client.width(), desktop.width()),
               std::min(client.height(), desktop.height()));
}

// --- TCustomTitlePanel ---

TCustomTitlePanel::TCustomTitlePanel(QWidget* parent) : QWidget(parent) {
  // Qt then skips erasing the background, which requires each paint to cover the whole widget; the
  // rendered image has the widget's full size and does so.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(200, 38);
}

TCustomTitlePanel::~TCustomTitlePanel() = default;

void TCustomTitlePanel::SetIconCopy(const QImage& icon) {
  // The pixels are copied, so the panel does not depend on the caller's image. The icon type stays
  // untouched here because SetIconType shares this path.
  icon_ = icon.copy();
  update();
}

void TCustomTitlePanel::SetIcon(const QImage& icon) {
  SetIconCopy(icon);
  iconType_ = TIconType::itCustom;
}

void TCustomTitlePanel::SetIconType(TIconType type) {
  switch (type) {
    case TIconType::itForm: {
      // Only a window with an icon of its own counts; windowIcon() alone
      // would fall back to the application's icon.
      const QWidget* form = window();
      // A panel that is its own window, or a form without a usable icon, leaves both the current
      // icon and the current type as they were.
      if (form == this || !form->testAttribute(Qt::WA_SetWindowIcon) ||
          form->windowIcon().isNull())
        return;
      SetIconCopy(IconImage(form->windowIcon()));
      iconType_ = TIconType::itForm;
      break;
    }
    case TIconType::itApplication:
      // The icon is a snapshot taken now; a later change of the application's icon needs another
      // call. A null icon gives a null image, and the panel is then drawn without one.
      SetIconCopy(IconImage(QGuiApplication::windowIcon()));
      iconType_ = TIconType::itApplication;
      break;
    case TIconType::itCustom:
      // Keeps whatever image is present and only changes the type.
      iconType_ = TIconType::itCustom;
      break;
  }
}

void TCustomTitlePanel::SetColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  update();
}

void TCustomTitlePanel::SetCaption(const QString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  update();
}

QImage TCustomTitlePanel::RenderImage() const {
  if (width() <= 0 || height() <= 0) return QImage();
  QImage image(size(), QImage::Format_RGB32);
  image.fill(ToQRgb(color_));
  return image;
}

void TCustomTitlePanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, RenderImage());
}

void TCustomTitlePanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  update();
}

void TCustomTitlePanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The caption is drawn with the widget's font and the palette's WindowText colour, so a change
  // of either makes the picture outdated.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
    update();
}

// --- TDialogTitlePanel ---

TDialogTitlePanel::TDialogTitlePanel(QWidget* parent) : TCustomTitlePanel(parent) {
  SetColor(varnis::platform::clWhite);
  resize(width(), 60);
  // The title stands out above the caption: the panel's font, bold.
  titleFont_ = font();
  // The copy is taken once: a later change of the panel's font reaches the caption but not the
  // title.
  titleFont_.setBold(true);
}

void TDialogTitlePanel::SetTitle(const QString& title) {
  if (title == title_) return;
  title_ = title;
  update();
}

void TDialogTitlePanel::SetTitleFont(const QFont& font) {
  titleFont_ = font;
  update();
}

void TDialogTitlePanel::SetTitleFontColor(TColor color) {
  if (color == titleFontColor_) return;
  titleFontColor_ = color;
  update();
}

void TDialogTitlePanel::SetTitleLeft(int value) {
  if (value == titleLeft_) return;
  titleLeft_ = value;
  update();
}

void TDialogTitlePanel::SetTitleTop(int value) {
  if (value == titleTop_) return;
  titleTop_ = value;
  update();
}

void TDialogTitlePanel::SetCaptionLeft(int value) {
  if (value == captionLeft_) return;
  captionLeft_ = value;
  update();
}

void TDialogTitlePanel::SetCaptionTop(int value) {
  if (value == captionTop_) return;
  captionTop_ = value;
  update();
}

void TDialogTitlePanel::DrawTitle(QImage& image) const {
  // Opens its own painter on the image. An image accepts one active painter at a time, so the
  // callers close theirs before calling this.
  QPainter p(&image);
  TextOut(p, titleFont_, ToQColor(titleFontColor_), titleLeft_, titleTop_, title_);
}

QImage TDialogTitlePanel::RenderImage() const {
  if (width() <= 0 || height() <= 0) return QImage();
  const TRect r(0, 0, width(), height());
  QImage image(size(), QImage::Format_RGB32);
  image.fill(ToQRgb(Color()));
  DrawEtchedLine(image, r);
  if (!Icon().isNull()) {
    QPainter p(&image);
    p.drawImage(TitlePanelIconPosition(r, Icon().width(), Icon().height()), Icon());
  }
  DrawTitle(image);
  QPainter p(&image);
  // One line, cut where the panel ends.
  TextOut(p, font(), palette().color(QPalette::WindowText), captionLeft_, captionTop_,
          Caption());
  return image;
}

// --- TDialogTitlePanelEx ---

TDialogTitlePanelEx::TDialogTitlePanelEx(QWidget* parent) : TDialogTitlePanel(parent) {}

void TDialogTitlePanelEx::SetBitmap(const QImage& bitmap) {
  // A null image removes the picture and leaves the plain colour.
  bitmap_ = bitmap.copy();
  update();
}

QImage TDialogTitlePanelEx::RenderImage() const {
  if (width() <= 0 || height() <= 0) return QImage();
  const TRect r(0, 0, width(), height());
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  const QSize desktop = screen ? screen->size() : size();
  // The buffer never exceeds the desktop in either direction: a panel 3000 wide on a desktop 1920
  // wide is rendered 1920 wide and stretched at the end. Without a screen the panel's own size is
  // the limit.
  const QSize bufferSize = TitlePanelExBufferSize(size(), desktop);
  if (bufferSize.isEmpty()) return QImage();

  QImage buffer(bufferSize, QImage::Format_RGB32);
  buffer.fill(ToQRgb(Color()));
  if (!bitmap_.isNull()) {
    // Stretched without smoothing, pixel for pixel as a plain stretch copy.
    QPainter p(&buffer);
    // The picture is stretched to the full panel rectangle, not to the buffer; what lies beyond a
    // smaller buffer is cut off.
    p.drawImage(r.ToQRect(), bitmap_);
  }
  DrawEtchedLine(buffer, r);
  const bool hasIcon = !Icon().isNull();
  if (hasIcon) {
    QPainter p(&buffer);
    p.drawImage(TitlePanelIconPosition(r, Icon().width(), Icon().height()), Icon());
  }
  const TRect captionRect =
      TitlePanelExCaptionRect(r, hasIcon, Icon().width(), CaptionLeft(), CaptionTop());
  DrawTitle(buffer);
  {
    QPainter p(&buffer);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    // In a narrow panel the icon can take all the room: a width of 50 with a 32 pixel icon puts
    // the right limit at 2, and the caption is left out if it starts at or beyond that.
    if (!captionRect.IsEmpty())
      p.drawText(captionRect.ToQRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                 Caption());
  }
  if (buffer.size() == size()) return buffer;
  // A panel larger than the desktop shows the buffer stretched over it.
  return buffer.scaled(size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

}  // namespace varnis::controls
