/*
 * Brings up the process-wide state first and Qt's own texts later, once an application object
 * exists. The raw command line becomes the switch list, which the steps after it consult, so the
 * calls cannot be reordered freely.
 */
#include "base/startup.h"

#include "base/command_line.h"
#include "base/date_entry.h"
#include "base/debug_log.h"
#include "platform/core/program.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QString>
#include <QTranslator>

namespace varnis::base {

void InitBaseLibrary(std::string programBaseName, int argc, const char* const* argv) {
  platform::SetProgramBaseName(std::move(programBaseName));
  platform::SetRawCommandLine(argc, argv);
  ReplaceCommandLineSwitches(platform::RawCommandLine());
  RunCommandLineStartup();
  InitDebugLog([](std::string_view name) { return HasCommandLineSwitch(name); });
  InitSmartDateEntry();
}

bool InstallQtGermanTranslation(const QString& folder) {
  // Owned by the application, so it ends with it; a later application gets
  // its own.
  static QPointer<QTranslator> installed;
  // QPointer turns null when the application deletes its translator, so a new application object
  // loads the file again.
  if (installed) return true;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  auto* translator = new QTranslator(app);
  if (!translator->load(QStringLiteral("qtbase_de"), folder) ||
      !QCoreApplication::installTranslator(translator)) {
    // Otherwise the rejected translator would stay a child of the application. The static pointer
    // remains null, so a later call can try another folder.
    delete translator;
    DebugLog("Qt's German translation qtbase_de not found in " + folder.toStdString() +
             "; Qt's own texts stay English");
    return false;
  }
  installed = translator;
  return true;
}

bool InitBaseUserInterface() {
  return InstallQtGermanTranslation(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

}  // namespace varnis::base
