// The main window's document commands: captions, screen tips and the
// assistants behind them (document_assistants.h).
#include "app/data_module.h"
#include "app/document_assistants.h"
#include "app/exchange.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "controls/screen_tip.h"

#include <QAction>

namespace varnis::app {

namespace {

// One row of the command table. The two member pointers name an action and a handler without
// binding either to an object: the action is looked up in this window while wiring, the handler in
// whichever assistants object exists when the action fires.
struct DocumentCommand {
  QAction* TfrmHaupt::*action;
  void (TDocumentAssistants::*execute)();
  const char* header;
  const char* description;
};

// Starts with a space because it is appended directly to a finished sentence, as in "... Behörde.
// Das Dokument wird ...".
constexpr const char* kHandedOn = " Das Dokument wird an die vorhandene Textverarbeitung als RTF-Datei übergeben.";

}  // namespace

// May run more than once. Each call builds a fresh environment and replaces the assistants, but
// only the first one wires actions and screen tips; a second wiring would run a handler twice per
// trigger.
void TfrmHaupt::ConnectDocumentAssistants() {
  TDocumentEnvironment environment;
  environment.mainWindow = this;
  environment.sysDataPath = settings_.GetSysDataPath();
  // Without a data module, addresses keeps its default value. Otherwise it receives pointers into
  // db and lambdas holding the raw db pointer, so they are valid only as long as that module
  // lives.
  if (TdmDB* db = caches_.DataModule) {
    environment.addresses = {&db->kbmAD, &db->kbmADTemp, &db->kbmALTemp,
                             [db](int blnr) { db->SelectAuthorities(blnr); }, [db] { db->EmptyADTemp(); }};
  }
  environment.requestProjectData = [this] { RequestProjectData(); };
  // The explicit return type matters: with a deduced one the lambda would return a copy of the
  // project data instead of a reference to the window's own.
  environment.projectData = [this]() -> const TOT_ProjectDataExchange& { return ProjectData(); };
  // Has to be read before the assignment below, after which documents_ is non-null on the first
  // call too.
  const bool connected = documents_ != nullptr;
  // Destroys the previous assistants, so pointers obtained earlier from DocumentAssistants()
  // dangle from here on.
  documents_ = std::make_unique<TDocumentAssistants>(std::move(environment));
  if (connected) return;  // caches attached again: the commands stay as they are

  const DocumentCommand commands[] = {
      {&TfrmHaupt::acEntAss, &TDocumentAssistants::acEntAssExecute, "Entscheidungshilfe für Vorankündigung",
       "Öffnet den Assistenten zur Entscheidungshilfe für eine Vorankündigung"},
      {&TfrmHaupt::acLAdresse, &TDocumentAssistants::acLAdresseExecute, "Vorankündigung erstellen",
       "Erstellt - nach Abfrage des Baustellenorts - eine entsprechende Vorankündigung für Ihr Bauvorhaben und "
       "fügt die Adresse des zuständigen Amts automatisch ein."},
      {&TfrmHaupt::acUnfall, &TDocumentAssistants::acUnfallExecute, "Erstellen einer Unfallanzeige",
       "Erstellt nach Abfrage der entsprechenden Unfallkasse/Berufsgenossenschaft eine entsprechende "
       "Unfallanzeige für die entsprechende Behörde."},
      {&TfrmHaupt::acEHilfeAP, &TDocumentAssistants::acEHilfeAPExecute, "Formular für einen Notfall-Plan",
       "Erstellt ein leicht verständliches ausführliches Dokument mit den wichtigsten Angaben zum richtigen "
       "Verhalten bei  einem Notfall. Darin enthalten sind Angaben zur Baustelle, die wichtigsten "
       "Rettungsrufnummern, die zu benachrichtigenden Personen, die Lage der Sicherheitseinrichtungen sowie ein "
       "entsprechendes Meldebeispiel."},
      {&TfrmHaupt::acMBauOrd, &TDocumentAssistants::acMBauOrdExecute, "Erstellen einer Musterbaustellenordnung",
       "Erstellt eine Musterbaustellenordnung und füllt die entsprechenden Formularfelder mit den Daten des "
       "aktuell geöffneten Projekts."},
      {&TfrmHaupt::acBVOrga, &TDocumentAssistants::acBVOrgaExecute, "Erstellen eines Zuständigkeiten-Organigramms",
       "Erstellt ein Organigramm der Zuständigkeiten und füllt die entsprechenden Formularfelder mit den Daten "
       "des aktuell geöffneten Projekts."},
      {&TfrmHaupt::acBrandAP, &TDocumentAssistants::acBrandAPExecute, "Formular für einen Brand-Alarm-Plan",
       "Erstellt ein ausführliches Dokument mit den wichtigsten Angaben zum korrekten Melden bei einem "
       "Brand/Feuer. Die darin enthaltenen Angaben zeigen den Ablauf der entsprechenden Benachrichtigungskette."},
      {&TfrmHaupt::acEHilfe, &TDocumentAssistants::acEHilfeExecute,
       "Merkblatt für das Verhalten bei Unfall/Erste Hilfe",
       "Erstellt ein leicht verständliches Dokument mit den wichtigsten Angaben zum richtigen Verhalten bei  "
       "einem Unfall oder einem Erste-Hilfe Einsatz."},
      {&TfrmHaupt::acBrand, &TDocumentAssistants::acBrandExecute, "Merkblatt für das Verhalten bei Brand/Feuer",
       "Erstellt ein leicht verständliches Dokument mit den wichtigsten Angaben zum richtigen Verhalten bei  "
       "einem Brand/Feuer."},
  };
  for (const DocumentCommand& command : commands) {
    QAction* action = this->*command.action;
    QString description = QString::fromUtf8(command.description);
    // Seven of the nine commands get the hand-over sentence; acEntAss and acLAdresse keep their
    // table text unchanged.
    if (command.action != &TfrmHaupt::acEntAss && command.action != &TfrmHaupt::acLAdresse)
      description += QString::fromUtf8(kHandedOn);
    strepHaupt->Assign(action, strepHaupt->Add(QString::fromUtf8(command.header), description, true));
    // execute is captured by value because the table is local and gone when the action fires.
    // documents_ is read at trigger time, so a later replacement is picked up without
    // reconnecting. Passing this as context ends the connection with the window.
    QObject::connect(action, &QAction::triggered, this,
                     [this, execute = command.execute] { (documents_.get()->*execute)(); });
  }
}

// The window keeps ownership. The result is null until ConnectDocumentAssistants has run, and
// should be fetched again after each further call rather than stored.
TDocumentAssistants* TfrmHaupt::DocumentAssistants() const { return documents_.get(); }

}  // namespace varnis::app
