/*
 * Builds the screen tips for the main window's service buttons. ServiceScreenTipTexts holds header
 * and description by kind number, CreateServiceScreenTip turns them into a tip of the given
 * repository, and CreateServiceScreenTips does so for a table of actions and assigns the tips. A
 * kind without texts travels as an empty header and then as a null pointer, so nothing is assigned
 * for it. The footer is set separately, on the repository, by SetScreenTipFooter.
 */
#include "app/screen_tips.h"

#include "app/main_window.h"
#include "controls/screen_tip.h"

#include <QAction>

namespace varnis::app {

TScreenTipTexts ServiceScreenTipTexts(int kind) {
  // Two line breaks leave an empty line between the paragraphs of a description.
  const QString gap = QStringLiteral("\r\n\r\n");
  switch (kind) {
    case 0:
      return {QStringLiteral("Versions Check"),
              QStringLiteral("Prüft die Programmversion auf Aktualität. Es wird geprüft, ob die installierte "
                             "Version des Programms auf dem aktuellen Stand ist.") +
                  gap +
                  QStringLiteral("Falls nicht, kann über den Update-Button die aktuelle Programmversion kostenlos "
                                 "geladen und das Update automatisch gestartet werden.")};
    case 1:
      return {QStringLiteral("Hotline starten"),
              QStringLiteral("Öffnet das Hotline-Modul, mit dem eine Online-Verbindung zu uns angefordert werden "
                             "kann.") +
                  gap +
                  QStringLiteral("Diese Hotline-Sitzung kann für die Problemlösung sowie für Online-Schulungen "
                                 "eingesetzt werden. Alles was benötigt wird, ist eine Internetverbindung und ein "
                                 "Telefon.")};
    case 2:
      return {QStringLiteral("Diagnose"),
              QStringLiteral("Liefert Diagnose-Informationen, die im Falle eines Falles für die Hotline wichtig "
                             "sind.")};
    case 4:
      return {QStringLiteral("Globales Daten-Verzeichnis öffnen"),
              QStringLiteral("Öffnet das voreingestellte globale Daten-Verzeichnis im Explorer.")};
    case 5:
      return {QStringLiteral("Benutzer Temp-Verzeichnis öffnen"),
              QStringLiteral("Öffnet das voreingestellte Benutzer Temp-Verzeichnis im Explorer.")};
    case 6:
      return {QStringLiteral("Benutzer Einstellungen-Verzeichnis öffnen"),
              QStringLiteral("Öffnet das voreingestellte lokale Benutzer Einstellungen-Verzeichnis im Explorer.")};
    case 7:
      return {QStringLiteral("Info"),
              QStringLiteral("Zeigt Programmname, Version und die Kontaktdaten für Fragen und Bestellungen.")};
    case 8:
      return {QStringLiteral("Bestellassistent"),
              QStringLiteral("Führt Schritt für Schritt durch eine Bestellung von Programmen und Daten und "
                             "erstellt das Bestellformular.")};
    case 9:
      return {QStringLiteral("Hilfe öffnen"),
              QStringLiteral("Öffnet das Handbuch im PDF-Format.") + gap +
                  QStringLiteral("Das Handbuch kann jederzeit im PDF-Reader betrachtet und auch ausgedruckt "
                                 "werden.")};
    // 3 and numbers outside the list give empty texts; callers recognise this by the empty header.
    default:
      return {};
  }
}

controls::TScreenTip* CreateServiceScreenTip(controls::TScreenTipRepository& repository, int kind,
                                             bool useStandardFooter) {
  const TScreenTipTexts texts = ServiceScreenTipTexts(kind);
  // Nothing is added to the repository for such a kind, and the caller must be ready for the null
  // pointer.
  if (texts.header.isEmpty()) return nullptr;
  return repository.Add(texts.header, texts.description, useStandardFooter);
}

// The contact line is stored with the repository; a single tip merely passes useStandardFooter.
void SetScreenTipFooter(controls::TScreenTipRepository& repository) {
  repository.SetFooter(QStringLiteral("Hotline: ") + QString::fromUtf8(kHotlineContact));
}

void CreateServiceScreenTips(TfrmHaupt& window) {
  // The pointers are read at the time of the call, so the actions and strepHaupt must exist before
  // it. A new button needs a pair here and a case with the same number in ServiceScreenTipTexts.
  const std::pair<int, QAction*> buttons[] = {
      {0, window.acVersionCheck}, {1, window.lbHotline},     {2, window.acDiagnose},
      {4, window.bbOpenDataDir},  {5, window.bbOpenTempDir}, {6, window.bbOpenLocalSettingsDir},
      {7, window.acInfo},         {8, window.acBestAssi},    {9, window.lbShowHelp},
  };
  for (const auto& [kind, action] : buttons)
    if (const controls::TScreenTip* tip = CreateServiceScreenTip(*window.strepHaupt, kind, true))
      window.strepHaupt->Assign(action, tip);
}

}  // namespace varnis::app
