// Skins: named colour sets with a style sheet, the look of the main window.
//
// A skin gives the six skin colours that the dialog style reads
// (base/dialog_style.h: selection, selection text, head, body, line, title
// text), the colours of windows and their text, and a Qt style sheet for the
// widgets that do not paint themselves. ApplySkinColors writes the skin
// colours into the platform's system colour table, where the dialog style
// and every control that resolves system colours read them; ApplySkin also
// gives the application the skin's palette and style sheet.
//
// The registry is fixed at build time: "Blue" (the default), "Silver",
// "Black", "Green" and "UserSkin", the placeholder of a user's own skin that
// the skin lists leave out. Names compare without regard to case.
// GUI thread only (the system colour table and the application style are
// not synchronised).
#pragma once

#include "platform/core/tcolor.h"

#include <QPalette>
#include <QString>
#include <QStringList>

#include <vector>

namespace varnis::controls {

using varnis::platform::TColor;

inline constexpr char kDefaultSkinName[] = "Blue";
inline constexpr char kUserSkinName[] = "UserSkin";

struct TSkin {
  QString name;
  TColor selection = 0;      // grid selection background
  TColor selectionText = 0;  // grid selection text
  TColor head = 0;           // header panels, the end of title gradients
  TColor body = 0;           // body panels, the start of title gradients
  TColor line = 0;           // border lines of containers
  TColor titleText = 0;      // texts on title gradients
  TColor window = 0;         // the ground of lists and edits
  TColor windowText = 0;
  TColor face = 0;           // the ground of forms
};

// Every registered skin, "UserSkin" included, in registration order.
const std::vector<TSkin>& RegisteredSkins();

// The skin of that name (any case), or nullptr.
const TSkin* FindSkin(const QString& name);

// The names of the registered skins except "UserSkin".
QStringList SkinNames();

// The palette and the style sheet of a skin.
QPalette SkinPalette(const TSkin& skin);
QString SkinStyleSheet(const TSkin& skin);

// Writes the skin colours into the system colour table.
void ApplySkinColors(const TSkin& skin);

// ApplySkinColors, then the skin's palette and style sheet for the whole
// application (a QApplication must exist).
void ApplySkinToApplication(const TSkin& skin);

}  // namespace varnis::controls
