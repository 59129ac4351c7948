/*
 * Supplies the colours and fonts that give dialogs a common look. The skin colours resolve system
 * colours to plain RGB at the moment of the call, so a widget styled earlier keeps its old ones
 * until it is styled again. Title styling builds on the dialog font and then overrides size and
 * effects.
 */
#include "base/dialog_style.h"

#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

#include "base/colours.h"
#include "platform/ui/qt_color.h"

namespace varnis::base {

using platform::ColorToRGB;

TColor SkinSelectionColor() { return ColorToRGB(platform::clHighlight); }
TColor SkinSelectionTextColor() { return ColorToRGB(platform::clHighlightText); }
TColor SkinHeadColor() { return ColorToRGB(platform::clBtnShadow); }
TColor SkinBodyColor() { return ColorToRGB(platform::clBtnFace); }
TColor SkinLineColor() { return ColorToRGB(platform::clBtnText); }
TColor SkinTitleTextColor() { return ColorToRGB(platform::clBtnHighlight); }

TColor GetStyleColor(int index) {
  switch (index) {
    case 1: return SkinHeadColor();
    case 2: return 0x009FE6FF;
    case 3: return 0x0067D7FF;
    case 4: return 0x007BE1FE;
    case 5: return 0x003C8CFB;
    // Index 0, negative numbers and anything above 5 also get the body colour.
    default: return SkinBodyColor();
  }
}

TColor SortColumnColor() { return 0x005CC0F7; }

TColor ShiftColorHLS(TColor color, int deltaHue, int deltaLum, int deltaSat) {
  const HLS hls = RGBToHLS(ColorToRGB(color));
  // Components wrap modulo 256 instead of stopping at the ends: luminance 10 lowered by 20 becomes
  // 246, so a dark colour can turn light.
  auto wrap = [](int component, int delta) { return (component + delta) & 0xFF; };
  return HLSToRGB(wrap(hls.hue, deltaHue), wrap(hls.lum, deltaLum), wrap(hls.sat, deltaSat));
}

TColor ReduceLuminance(TColor color, int n) { return ShiftColorHLS(color, 0, -n, 0); }

QFont ChooseDialogFont(QFont font, bool segoeInstalled, bool vistaOrLater) {
  if (segoeInstalled) {
    font.setFamily(QString::fromLatin1(kSegoeUIFont));
    font.setPointSize(vistaOrLater ? 9 : 8);
  } else {
    // Only the family changes here; the caller's point size stays.
    font.setFamily(QString::fromLatin1(kFallbackDialogFont));
  }
  return font;
}

bool IsFontInstalled(const QString& family) {
  return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

bool IsVistaOrLater() { return true; }

void SetDialogFont(QFont& font) {
  font = ChooseDialogFont(font, IsFontInstalled(QString::fromLatin1(kSegoeUIFont)), IsVistaOrLater());
}

void SetTitleFont(QFont& font) {
  // Must come first, because it may set the point size to 9, which would undo the 12 below.
  SetDialogFont(font);
  font.setPointSize(12);
  font.setBold(false);
  font.setItalic(false);
  font.setUnderline(false);
  font.setStrikeOut(false);
}

void SetTitleFont(QWidget& widget) {
  QFont font = widget.font();
  SetTitleFont(font);
  widget.setFont(font);
  QPalette palette = widget.palette();
  const QColor text = platform::ToQColor(SkinTitleTextColor());
  // Widgets differ in which of these roles they draw their text with, so all three get the title
  // colour.
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(role, text);
  widget.setPalette(palette);
}

void StyleGradientContainer(TGradientStylable& container) {
  container.SetTopToBottomGradient(SkinBodyColor(), SkinHeadColor());
  container.SetFrame(SkinLineColor());
}

}  // namespace varnis::base
