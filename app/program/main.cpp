// Varnis4: the catalogue of health-and-safety texts for construction sites.
#include "app/settings.h"
#include "app/startup.h"
#include "base/startup.h"

#include <QApplication>

#include <clocale>

int main(int argc, char** argv) {
  varnis::base::InitBaseLibrary("Varnis4", argc, argv);
  QApplication application(argc, argv);
  // Qt calls setlocale(); numbers must not follow the process locale.
  std::setlocale(LC_NUMERIC, "C");
  varnis::base::InitBaseUserInterface();
  return varnis::app::RunVarnis(varnis::app::Einstellungen(), varnis::app::DefaultStartupFactories());
}
