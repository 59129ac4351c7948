// The start-up road of Varnis4, from the process start to the message loop.
//
// RunVarnis does, in this order: the single-instance rule (a second start
// hands "activate" to the first instance and ends), hint timing, the
// settings paths and LoadSettings, the main window with its splash, the
// data module (which loads the catalogues while the splash shows its
// gauge), and then either the options dialog on its data-path page (no
// delivered database of a group found, DBState 3: the program ends without
// a main window) or the main window with the first branch of every tree
// opened and the message loop.
//
// Every step that reaches outside (the instance guard, the data module, the
// options dialog, the version check, the message loop) is a factory or a
// hook of TStartupFactories, so tests run the road offscreen with fakes.
// DefaultStartupFactories gives the program's own.
//
// GUI thread; a QApplication must exist.
#pragma once

#include "app/globals.h"
#include "app/main_window.h"

#include <QString>

#include <functional>
#include <memory>

class QProgressBar;

namespace varnis::app {

class TOT_Einstellungen;

// The data module as the start-up holds it: alive from its creation to the
// program's end.
class TStartupDataModule {
 public:
  virtual ~TStartupDataModule() = default;
  // The caches the main window shows.
  virtual TCatalogueCaches Caches() = 0;
  // Where the module reports progress from now on (the status-bar gauge).
  virtual void SetProgressBar(QProgressBar* bar) = 0;
};

struct TStartupFactories {
  // True when this is the only instance; false when another one runs (it
  // has been told to come to the front).
  std::function<bool(const QString& title)> claimSingleInstance;
  // Sets up the crash reporter (report folder, handlers).
  std::function<void()> configureCrashReporter;
  // Binds the program's manual (help/manual.h) for the help commands and F1.
  std::function<void()> initProgramHelp;
  // Creates the data module, which loads the catalogues while the main
  // window's splash (InfoDialog) shows its progress; it sets DBState and
  // lets the splash close (FormCanClose) when it is done.
  std::function<std::unique_ptr<TStartupDataModule>(TOT_Einstellungen&, TfrmHaupt& window)> createDataModule;
  // The options dialog on the page with this tag, modally; its modal result.
  std::function<int(TfrmHaupt& owner, int pageTag)> runOptionsDialog;
  // The silent version check after the window is shown.
  std::function<void(TfrmHaupt&)> checkForUpdates;
  // The message loop (QApplication::exec by default).
  std::function<int()> runMessageLoop;
  // How long the splash stays at least (ms, above 0).
  int splashWaitTime = 3000;
  // The main window's hooks (messages, arguments).
  TMainWindowHooks windowHooks;
  // Told the main window once it exists (tests look at it).
  std::function<void(TfrmHaupt&)> onMainWindow;
};

// The program's own factories.
TStartupFactories DefaultStartupFactories();

// Runs the start-up with the settings object; the program's exit code.
int RunVarnis(TOT_Einstellungen& settings, TStartupFactories factories);

}  // namespace varnis::app
