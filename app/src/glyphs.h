// The pictures of the main window: command glyphs and the tree images,
// drawn here so that the program carries no image files.
#pragma once

#include <QIcon>
#include <QImage>

namespace varnis::app::glyphs {

enum class Glyph {
  kSend, kSendMode, kEdit, kCopy, kPaste, kDelete, kNew, kRefresh, kInfo, kHelp, kFolder, kOptions,
  kOrder, kVersion, kHotline, kDiagnosis, kDocument, kExpand, kCollapse, kPin, kShrink, kStandard,
  kExit, kColumns, kAddress, kSymbol, kBook, kPrint,
};

QIcon CommandIcon(Glyph glyph);

// Image `index` of the tree image list (16 x 16): 0 a database, then the
// levels of the four trees, from 13 on the selected variants.
QImage TreeImage(int index);
inline constexpr int kTreeImageCount = 26;

}  // namespace varnis::app::glyphs
