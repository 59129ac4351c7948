// The program's own data module for the start-up (startup.h): the engine
// component, the data module over the settings' data folder, with the
// main window's splash as its gauge while it loads and the status bar's
// afterwards; its messages go to the message boxes and the debug log.
#pragma once

#include "app/startup.h"

#include <memory>
#include <string>

namespace varnis::app {

class TdmDB;
struct TDataModuleHooks;

// The caches and services of the data module as the main window reads them
// (`dbDataPath`: the folder of the delivered tables and pictures).
TCatalogueCaches WindowCaches(TdmDB& db, const std::string& dbDataPath);
// What the data module asks of the main window; messages go to the
// message boxes and the debug log.
TDataModuleHooks WindowHooks(TfrmHaupt& window);

std::unique_ptr<TStartupDataModule> CreateProgramDataModule(TOT_Einstellungen& settings, TfrmHaupt& window);

}  // namespace varnis::app
