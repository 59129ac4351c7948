// The program's own start-up factories.
#include "app/crash_report.h"
#include "app/globals.h"
#include "app/help_service_commands.h"
#include "app/main_window.h"
#include "app/options_dialog.h"
#include "app/settings.h"
#include "app/src/program_data_module.h"
#include "app/startup.h"
#include "base/debug_log.h"
#include "base/dialogs.h"
#include "base/message_boxes.h"
#include "platform/ui/single_instance.h"

#include <QApplication>

#include <memory>

namespace varnis::app {

// Building the set runs no start-up step; the callables do their work when they are called.
TStartupFactories DefaultStartupFactories() {
  TStartupFactories f;
  // The guard lives as long as the program (the factories are kept by
  // RunVarnis until it returns).
  auto guard = std::make_shared<std::unique_ptr<platform::SingleInstanceGuard>>();
  // A captured unique_ptr would make the lambda move-only. Through the shared_ptr, copies of the
  // factory refer to one and the same guard.
  f.claimSingleInstance = [guard](const QString& title) {
    *guard = std::make_unique<platform::SingleInstanceGuard>(title);
    (*guard)->SetActivateHandler([] {
      // The window is looked up when the request arrives, so a request that comes before there is
      // a main window does nothing.
      if (QWidget* window = base::MainWindow()) {
        if (window->isMinimized()) window->showNormal();
        window->raise();
        window->activateWindow();
      }
    });
    // The handler is set first, so that it is in place once this instance has claimed the title.
    return (*guard)->TryToRun();
  };
  f.configureCrashReporter = [] {
    std::string folder;
    InitCrashLogFolder(folder);
    ConfigureCrashReporter(folder);
  };
  f.initProgramHelp = [] { InitProgramHelp(QCoreApplication::applicationDirPath()); };
  f.createDataModule = CreateProgramDataModule;
  f.windowHooks.askBGInfoPath = [](TfrmHaupt& window) { return window.AskBGInfoPath(); };
  f.runOptionsDialog = [](TfrmHaupt& window, int pageTag) {
    TfrmOptions dialog(window, Einstellungen());
    dialog.SelectPage(pageTag);
    // Closing the dialog in another way than accepting it counts as mrCancel.
    return dialog.exec() == QDialog::Accepted ? base::mrOk : base::mrCancel;
  };
  f.checkForUpdates = [](TfrmHaupt& window) { window.CheckForUpdates(false); };
  return f;
}

}  // namespace varnis::app
