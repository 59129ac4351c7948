/*
 * Creates a help database when the file is absent and fills it, as long as it holds no help text,
 * with a welcome text and one text for each listed area of the main window. Each area text becomes
 * a Help row plus a HelpIdx row that ties it to a form and a control name, which is how QueryHelp
 * finds it later. The filling runs in one transaction, and a database that already has texts stays
 * unchanged.
 */
#include "help/demo_help.h"

#include "help/help_database.h"
#include "help/help_frame.h"

namespace varnis::help {
namespace {

struct TDemoText {
  const char* control;  // empty: the main window itself
  const char* caption;
  const char* text;
};

// The areas of the main window, by the names of their controls.
const TDemoText kMainWindowTexts[] = {
    {"", "Das Hauptfenster",
     "Links steht der Baum des gewählten Katalogs, rechts die Einzelheiten des markierten "
     "Eintrags.<br>Zeigen Sie mit der Maus auf einen Bereich und drücken Sie <B>F1</B>, um "
     "seine Hilfe zu sehen."},
    {"ribHaupt", "Das Menüband",
     "Die Register <B>Start</B>, <B>Assistenten</B> und <B>Service und Hilfe</B> enthalten "
     "alle Befehle des Programms."},
    {"tcHaupt", "Die Kataloge",
     "Wählen Sie hier den Katalog: <B>Gefährdungskatalog</B>, <B>Unterlage</B>, "
     "<B>Adressen</B>, <B>Symbole</B> oder das <B>Suchergebnis</B>."},
    {"cxDBSiGeGK", "Der Gefährdungskatalog",
     "Gewerk, Tätigkeit, Gefährdung und Lösung.<br>Ein Doppelklick auf eine Lösung übergibt "
     "sie an Keldra; eigene Einträge erscheinen in Blau."},
    {"cxDBUnterUN", "Die Unterlage für spätere Arbeiten",
     "Anlage, Bauteil, Arbeit, Gefährdung und Lösung.<br>Ein Doppelklick auf eine Lösung "
     "übergibt sie an Keldra."},
    {"cxDBAddrAT", "Adressen",
     "Behörden und Unfallversicherungsträger in ihren Gruppen."},
    {"cxDBSymbST", "Symbole",
     "Die Symbolgruppen mit ihren Bildern. Ein markiertes Symbol übergeben Sie an Keldra."},
    {"nbSuche", "Suchergebnis",
     "Die Treffer der Volltextsuche, nach Katalogen geordnet. Ein Klick zeigt den Treffer."},
    {"dxPage", "Einzelheiten",
     "Die Texte des im Baum markierten Eintrags. Die Farbe zeigt seine Ebene."},
    {"pnlSearchLine", "Volltextsuche",
     "Geben Sie einen oder mehrere Suchbegriffe ein; gesucht wird in allen Katalogen."},
    {"sbStatus", "Die Statuszeile",
     "Meldungen, der Fortschritt beim Laden, der Stand der Rückfrage an Keldra und der Name "
     "des Rechners."},
};

// Goes into SearchText1 of each area's row; lookups compare it ignoring case.
constexpr char kMainWindowName[] = "frmHaupt";

}  // namespace

bool CreateDemoHelpDatabase(const std::string& fileName, const QString& programTitle) {
  if (!CreateHelpDatabase(fileName)) return false;
  try {
    THelpDatabase db;
    db.Open(fileName);
    if (db.HelpCount() > 0) return true;
    // An exception leaves before COMMIT, and closing the connection then rolls everything back, so
    // a later call counts 0 texts and fills again.
    db.Exec("BEGIN");
    // The welcome text gets no HelpIdx row, so no lookup by form or control finds it.
    db.AppendHelp(WelcomeCaption(programTitle), WelcomeText(programTitle));
    for (const TDemoText& entry : kMainWindowTexts) {
      const std::int64_t id =
          db.AppendHelp(QString::fromUtf8(entry.caption), QString::fromUtf8(entry.text));
      auto s = db.Prepare(
          "INSERT INTO HelpIdx (SearchText1, SearchText2, HelpID, HelpType) VALUES (?1, ?2, ?3, 1)");
      // The window's own entry binds an empty control, which QueryHelp prefers when it is asked
      // for the form alone.
      s.Bind(1, QString::fromUtf8(kMainWindowName)).Bind(2, QString::fromUtf8(entry.control)).Bind(3, id);
      s.Step();
    }
    db.Exec("COMMIT");
    return true;
  } catch (const EHelpDatabaseError&) {
    return false;
  }
}

}  // namespace varnis::help
