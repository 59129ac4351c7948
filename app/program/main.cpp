// Varnis4: the catalogue of health-and-safety texts for construction sites.
#include "app/settings.h"
#include "app/startup.h"
#include "base/startup.h"
#include "service/usage_statistics.h"

#include <QApplication>

#include <clocale>

int main(int argc, char** argv) {
  varnis::base::InitBaseLibrary("Varnis4", argc, argv);
  // The usage statistics record this start before anything else and the
  // regular end after everything else.
  const varnis::service::TotUIStats usageStatistics;
  QApplication application(argc, argv);
  // Qt calls setlocale(); numbers must not follow the process locale.
  std::setlocale(LC_NUMERIC, "C");
  varnis::base::InitBaseUserInterface();
  return varnis::app::RunVarnis(varnis::app::Einstellungen(), varnis::app::DefaultStartupFactories());
}
