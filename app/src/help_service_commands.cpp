/*
 * Connects the main window's help and service actions to the manual, the diagnosis dialog and the
 * order assistant. InitProgramHelp takes the manual collection from the program folder and routes
 * context help requested through the service handler to the same help functions.
 * ConnectHelpAndServiceCommands tags widgets with context numbers and binds the actions. The two
 * dialog builders read window and settings afresh on each trigger, so a later change of either
 * shows up in the next dialog.
 */
#include "app/help_service_commands.h"

#include "app/crash_report.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "base/paths.h"
#include "help/help_frame.h"
#include "help/manual.h"
#include "platform/core/registry_store.h"
#include "platform/ui/desktop_opener.h"
#include "service/context_help.h"
#include "service/diagnosis.h"
#include "service/order_assistant.h"
#include "service/update_transfer.h"

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QLineEdit>
#include <QTreeView>

namespace varnis::app {

void InitProgramHelp(const QString& programFolder) {
  help::THtmlHelp::Default().Initialize(QDir(programFolder).filePath(help::kManualCollectionName));
  service::SetContextHelpHandler([](QWidget* form, int context) { help::ShowContextHelp(form, context); });
}

// Registry stays unset here: the caller supplies it, because the store behind it must live until
// Execute returns.
service::TOT_DiagnoseDlg DiagnoseDialogFor(const TOT_Einstellungen& settings) {
  service::TOT_DiagnoseDlg dialog;
  dialog.Caption = QStringLiteral("Diagnose");
  dialog.IniFile = LocalIniFileName(settings);
  dialog.SetFile = settings.SetFile;
  dialog.SupportAddress = kSupportEMail;
  // The update login lives in the installation's own file; wherever it
  // shows up in the settings, it is hidden.
  const service::UpdateServerSettings update =
      service::LoadUpdateServerSettings(settings.GetSysDataPath() + "update.conf");
  dialog.SecretValues = {update.ftpUser, update.ftpPassword, update.downloadFolder};
  return dialog;
}

// Recipients is a UTF-8 copy of the window's OrderEMail, taken at the moment of the call.
service::TOT_OrderDlg2 OrderDialogFor(const TfrmHaupt& window, const TOT_Einstellungen& settings) {
  service::TOT_OrderDlg2 dialog;
  dialog.Caption = QStringLiteral("Bestellassistent Varnis 4");
  dialog.OrderIniFile = settings.GetSysDataPath() + "ORDER.INI";
  dialog.Recipients = window.OrderEMail.toStdString();
  dialog.LocalSettingsFile = LocalIniFileName(settings);
  return dialog;
}

// The lambdas hold window and settings by reference, so the settings must outlive the window;
// programFolder is copied. The window is also the connections' context object, which ends them
// with it.
void ConnectHelpAndServiceCommands(TfrmHaupt& window, TOT_Einstellungen& settings,
                                   const QString& programFolder) {
  // The manual's pages of the window and its areas.
  const std::pair<QWidget*, int> contexts[] = {
      {&window, help::kHelpContextMainWindow},        {window.cxDBSiGeGK, help::kHelpContextHazardCatalogue},
      {window.cxDBUnterUN, help::kHelpContextDocumentation}, {window.cxDBAddrAT, help::kHelpContextAddresses},
      {window.cxDBSymbST, help::kHelpContextSymbols},  {window.bedSuche, help::kHelpContextSearch},
      {window.ghHaupt, help::kHelpContextContextHelp},
  };
  for (const auto& [widget, context] : contexts) widget->setProperty(help::kHelpContextProperty, context);

  QObject::connect(window.acHelpContents, &QAction::triggered, &window, [] { help::ShowHelpContents(); });
  QObject::connect(window.acHelpIndex, &QAction::triggered, &window, [] { help::ShowHelpIndex(); });
  QObject::connect(window.acHelpSearch, &QAction::triggered, &window, [] { help::ShowHelpSearch(); });
  QObject::connect(window.lbShowHelp, &QAction::triggered, &window, [&window, programFolder] {
    window.dpHelp->show();
    const QString pdf = QDir(programFolder).filePath(kPdfManualName);
    // Both conditions must hold to stop here: a present PDF that the desktop does not open still
    // leads to the manual page below.
    if (base::FileExistsChecked(pdf.toStdString()) && platform::Desktop().OpenDocument(pdf)) return;
    // Without the PDF the manual opens at the main window's page.
    help::ShowContextHelp(&window, help::kHelpContextMainWindow);
  });

  QObject::connect(window.acDiagnose, &QAction::triggered, &window, [&settings] {
    service::TOT_DiagnoseDlg dialog = DiagnoseDialogFor(settings);
    // The dialog receives a pointer to registry, which in turn is built on store; both locals last
    // through Execute.
    const platform::FileRegistryStore store;
    const service::StoreDiagnoseRegistry registry(store);
    dialog.Registry = &registry;
    dialog.Execute();
  });
  QObject::connect(window.acBestAssi, &QAction::triggered, &window, [&window, &settings] {
    OrderDialogFor(window, settings).Execute();
  });
}

}  // namespace varnis::app
