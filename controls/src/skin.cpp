/*
 * Holds a fixed table of colour skins and applies one of them to the application. The table is
 * built on first use and then only read, so pointers handed out by FindSkin stay valid. Applying a
 * skin feeds the same colours through three channels: the system colours, the Qt palette and a
 * style sheet.
 */
#include "controls/skin.h"

#include "platform/ui/qt_color.h"

#include <QApplication>

namespace varnis::controls {

using varnis::platform::RGB;
using varnis::platform::ToQColor;

namespace {

// The eight colours share one type, so a swapped pair compiles without notice; keep calls in the
// order face, body, head, line, titleText, window, windowText, selection.
TSkin MakeSkin(const char* name, TColor face, TColor body, TColor head, TColor line, TColor titleText,
               TColor window, TColor windowText, TColor selection) {
  TSkin skin;
  skin.name = QString::fromLatin1(name);
  // A selection of middle luminance: the inactive selection takes it
  // lightened by the wrap-around of ReduceLuminance (base/dialog_style.h).
  skin.selection = selection;
  skin.selectionText = RGB(255, 255, 255);
  skin.head = head;
  skin.body = body;
  skin.line = line;
  skin.titleText = titleText;
  skin.window = window;
  skin.windowText = windowText;
  skin.face = face;
  return skin;
}

std::vector<TSkin> BuildSkins() {
  const TColor white = RGB(255, 255, 255);
  const TColor black = RGB(0, 0, 0);
  std::vector<TSkin> skins;
  skins.push_back(MakeSkin("Blue", RGB(191, 219, 255), RGB(227, 239, 255), RGB(175, 210, 255),
                           RGB(101, 147, 207), RGB(21, 66, 139), white, black, RGB(51, 102, 204)));
  skins.push_back(MakeSkin("Silver", RGB(208, 212, 221), RGB(242, 244, 247), RGB(200, 205, 215),
                           RGB(140, 146, 160), RGB(60, 60, 70), white, black, RGB(90, 100, 130)));
  skins.push_back(MakeSkin("Black", RGB(83, 83, 83), RGB(110, 110, 110), RGB(60, 60, 60),
                           RGB(30, 30, 30), white, RGB(240, 240, 240), black, RGB(70, 70, 160)));
  skins.push_back(MakeSkin("Green", RGB(204, 230, 204), RGB(235, 247, 235), RGB(170, 215, 170),
                           RGB(90, 150, 90), RGB(20, 80, 20), white, black, RGB(40, 120, 40)));
  // The user skin starts as a copy of "Blue" under its own name. It has to be a copy, since a
  // reference into the vector could dangle after the push_back.
  TSkin user = skins.front();
  user.name = QString::fromLatin1(kUserSkinName);
  skins.push_back(user);
  return skins;
}

// QColor::name() gives the #rrggbb form that style sheets read; the grey of 83, 83, 83 becomes
// #535353.
QString Css(TColor color) { return ToQColor(color).name(); }

}  // namespace

const std::vector<TSkin>& RegisteredSkins() {
  static const std::vector<TSkin> skins = BuildSkins();
  return skins;
}

// Ignores case and also finds the user skin, which SkinNames leaves out of its list.
const TSkin* FindSkin(const QString& name) {
  for (const TSkin& skin : RegisteredSkins())
    if (skin.name.compare(name, Qt::CaseInsensitive) == 0) return &skin;
  return nullptr;
}

QStringList SkinNames() {
  QStringList names;
  for (const TSkin& skin : RegisteredSkins())
    if (skin.name.compare(QLatin1String(kUserSkinName), Qt::CaseInsensitive) != 0) names << skin.name;
  return names;
}

// setColor without a colour group sets active, inactive and disabled alike, so disabled text gets
// the same colour as enabled text.
QPalette SkinPalette(const TSkin& skin) {
  QPalette palette;
  palette.setColor(QPalette::Window, ToQColor(skin.face));
  palette.setColor(QPalette::Button, ToQColor(skin.body));
  palette.setColor(QPalette::Base, ToQColor(skin.window));
  palette.setColor(QPalette::AlternateBase, ToQColor(skin.body));
  palette.setColor(QPalette::Text, ToQColor(skin.windowText));
  palette.setColor(QPalette::WindowText, ToQColor(skin.windowText));
  palette.setColor(QPalette::ButtonText, ToQColor(skin.windowText));
  palette.setColor(QPalette::Highlight, ToQColor(skin.selection));
  palette.setColor(QPalette::HighlightedText, ToQColor(skin.selectionText));
  // Tooltips are black on white in each skin, here and in SkinStyleSheet; change both together.
  palette.setColor(QPalette::ToolTipBase, QColor(Qt::white));
  palette.setColor(QPalette::ToolTipText, QColor(Qt::black));
  return palette;
}

QString SkinStyleSheet(const TSkin& skin) {
  return QStringLiteral(
             "QStatusBar { background: %1; color: %4; }"
             "QStatusBar::item { border: 1px solid %2; }"
             "QSplitter::handle { background: %3; }"
             "QToolTip { background: #ffffff; color: #000000; border: 1px solid %2; }")
      .arg(Css(skin.head), Css(skin.line), Css(skin.face), Css(skin.windowText));
}

void ApplySkinColors(const TSkin& skin) {
  // The system colours the dialog style reads its skin colours from.
  using namespace varnis::platform;
  // The mask keeps the low byte of the colour constant, which is the index passed on.
  SetSystemColor(clHighlight & 0xFF, skin.selection);
  SetSystemColor(clHighlightText & 0xFF, skin.selectionText);
  // From here on the slots do not match the skin fields by name: head goes to the shadow, body to
  // the face, line to the text and titleText to the highlight. Code reading these system colours
  // depends on this mapping.
  SetSystemColor(clBtnShadow & 0xFF, skin.head);
  SetSystemColor(clBtnFace & 0xFF, skin.body);
  SetSystemColor(clBtnText & 0xFF, skin.line);
  SetSystemColor(clBtnHighlight & 0xFF, skin.titleText);
}

void ApplySkinToApplication(const TSkin& skin) {
  // The system colours go first, so that widgets reacting to the palette or style sheet change
  // already read the new ones.
  ApplySkinColors(skin);
  QApplication::setPalette(SkinPalette(skin));
  qApp->setStyleSheet(SkinStyleSheet(skin));
}

}  // namespace varnis::controls
