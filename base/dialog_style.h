// The common look of the maker's dialogs: the dialog and title fonts, the
// skin colours, a few fixed style colours and the title-panel style of a
// container (through an interface that the container implements).
//
// Skin colours are read at the moment of the call from the system colour
// table of the platform (platform/core/tcolor.h), which a skin overwrites at
// start-up; without a skin they are the classic system colours. They are
// returned resolved ($00BBGGRR), so arithmetic on them (ReduceLuminance)
// works on the real colour. Callers re-apply them when the skin changes.
//
// Fonts: "Segoe UI" is the dialog font when the system has it. Debian has
// neither it nor the classic fallback "Tahoma"; "DejaVu Sans" takes
// Tahoma's place (sans serif, always installed with the program). The sizes
// stay as the classic rule has them: 9 points for "Segoe UI" (every system
// here counts as a current one, so never 8), the caller's size for the
// fallback, 12 points for titles.
//
// GUI thread only for the font routines; the colour routines are safe from
// any thread once the colour table is set.
#pragma once

#include <QFont>
#include <QString>

#include "platform/core/tcolor.h"

class QWidget;

namespace varnis::base {

using platform::TColor;

// Grid selection background and text, header panels (end of title
// gradients), body panels (start of title gradients), border lines of
// containers, title texts on gradient panels.
TColor SkinSelectionColor();
TColor SkinSelectionTextColor();
TColor SkinHeadColor();
TColor SkinBodyColor();
TColor SkinLineColor();
TColor SkinTitleTextColor();

// 0 SkinBodyColor, 1 SkinHeadColor, 2 and 3 the first and second gradient
// colour of a hot navigation button ($009FE6FF, $0067D7FF), 4 and 5 those of
// a selected one ($007BE1FE, $003C8CFB); any other index SkinBodyColor.
TColor GetStyleColor(int index);

// $005CC0F7, the base of the colour of sorted grid columns.
TColor SortColumnColor();

// Adds the deltas to hue, luminance and saturation (RGBToHLS), each wrapping
// modulo 256 without clamping, and converts back (HLSToRGB). A system colour
// is resolved first.
TColor ShiftColorHLS(TColor color, int deltaHue, int deltaLum, int deltaSat);

// ShiftColorHLS(color, 0, -n, 0). Because of the wrap-around a large n
// lightens a dark colour: the program uses 186 for inactive selections and
// 231 for sorted columns.
TColor ReduceLuminance(TColor color, int n);

inline constexpr char kSegoeUIFont[] = "Segoe UI";
inline constexpr char kFallbackDialogFont[] = "DejaVu Sans";

// The dialog font rule as a pure function: "Segoe UI" at 9 points (8 on an
// old system) when installed, else kFallbackDialogFont with font's size.
QFont ChooseDialogFont(QFont font, bool segoeInstalled, bool vistaOrLater);

// Whether a font family is installed (the font database of the application).
bool IsFontInstalled(const QString& family);

// Always true here: the smaller dialog font was for systems older than the
// ones this program runs on.
bool IsVistaOrLater();

// ChooseDialogFont with what this system has.
void SetDialogFont(QFont& font);

// SetDialogFont, then 12 points, not bold, not italic, not underlined, not
// struck out.
void SetTitleFont(QFont& font);

// The widget's font as SetTitleFont makes it, and its text in
// SkinTitleTextColor.
void SetTitleFont(QWidget& widget);

// A panel that can take the title-panel style: a background shaded from top
// to bottom between two colours, and a frame of all four border lines in one
// colour. The base library owns this interface so that it needs nothing of
// the controls built on it; the task-pane container (controls/container.h)
// implements it.
class TGradientStylable {
 public:
  virtual void SetTopToBottomGradient(TColor top, TColor bottom) = 0;
  virtual void SetFrame(TColor lineColor) = 0;

 protected:
  ~TGradientStylable() = default;
};

// Styles a container as a title panel: a top-to-bottom gradient from
// SkinBodyColor to SkinHeadColor and all four border lines in SkinLineColor.
void StyleGradientContainer(TGradientStylable& container);

}  // namespace varnis::base
