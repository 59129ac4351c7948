// The main window's help and service-dialog commands.
//
// The help commands show the program's manual (help/manual.h): "Inhalt",
// "Suche über Index" and "Suche über Schlüsselwort" its three entry points,
// "Hilfe öffnen" shows the help panel and then the manual, the PDF manual
// "varnis4-manual_de.pdf" in the program folder when there is one, else the
// manual's page of the main window. The main window and its areas carry the
// manual's help contexts (the "helpContext" property) so that dialogs and
// help links find their pages.
//
// The diagnosis command ("&Diagnose") shows the diagnosis dialog over the
// local settings file, the SET file and the program's registry store, and
// the order command ("Bestell-Assistent") the order assistant over the
// system-data folder's ORDER.INI (service/diagnosis.h,
// service/order_assistant.h). Each dialog is made for one run and goes
// afterwards.
//
// InitProgramHelp is the program's start-up of the manual: it binds the
// help collection beside the program (a missing one is reported once) and
// sends F1 of the service dialogs to the manual's context rule.
//
// GUI thread only.
#pragma once

#include <QString>

namespace varnis::service {
class TOT_DiagnoseDlg;
class TOT_OrderDlg2;
}  // namespace varnis::service

namespace varnis::app {

class TfrmHaupt;
class TOT_Einstellungen;

inline constexpr char kPdfManualName[] = "varnis4-manual_de.pdf";

// Binds <programFolder>/varnis4.qhc and routes the service dialogs' F1 to
// the manual. Once per run, after the application object exists.
void InitProgramHelp(const QString& programFolder);

// Connects the help, diagnosis and order commands of `window` and gives its
// areas their help contexts. `programFolder` is where the PDF manual would
// lie.
void ConnectHelpAndServiceCommands(TfrmHaupt& window, TOT_Einstellungen& settings,
                                   const QString& programFolder);

// What the commands hand their dialogs, for the window's settings (the
// registry and the mailer stay the caller's to set).
service::TOT_DiagnoseDlg DiagnoseDialogFor(const TOT_Einstellungen& settings);
service::TOT_OrderDlg2 OrderDialogFor(const TfrmHaupt& window, const TOT_Einstellungen& settings);

}  // namespace varnis::app
