// Start-up of the base library, the first thing a program of the maker does.
//
// InitBaseLibrary fixes the program's identity and raw command line, then
// runs the start-up steps in the order the programs rely on: the command-line
// step (a "multiinstancekill=" request is carried out and waited for), then
// the debug log reads its switches ("Debug", "DebugEx", "NoLogging",
// "NoODS") from the program's switch list; last, free date entry gets its
// German texts and date words.
//
// Call once at the start of main(), before other threads exist.
//
// InitBaseUserInterface is the second step, run once right after the
// QApplication exists: it installs Qt's German translation ("qtbase_de" from
// Qt's translations folder), so that what Qt shows on its own (standard
// button texts, the context menus of edits, its file dialogs) reads German
// like the program's own dialogs. Without the translation file (Debian
// package qt6-translations-l10n) Qt stays English and the debug log says so.
// GUI thread only.
#pragma once

#include <string>

class QString;

namespace varnis::base {

void InitBaseLibrary(std::string programBaseName, int argc, const char* const* argv);

// Answers whether the German translation is installed (also when an earlier
// call installed it; it is installed once).
bool InitBaseUserInterface();

// Installs "qtbase_de.qm" from `folder` for the running application, once;
// answers false, installing nothing, when the file cannot be loaded there.
bool InstallQtGermanTranslation(const QString& folder);

}  // namespace varnis::base
