// The main window's help and service-dialog commands: the manual's entry
// points and pages, the diagnosis dialog and the order assistant opened
// from their commands with the window's settings, and the help panel's
// "menu:" links limited to the window's allow-list.
#include "app/help_service_commands.h"

#include "app/crash_report.h"
#include "app/globals.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "app/tests/catalogue_fixture.h"
#include "base/paths.h"
#include "help/help_frame.h"
#include "help/manual.h"
#include "platform/testing/test_env.h"
#include "service/context_help.h"
#include "service/diagnosis.h"
#include "service/info_dialog.h"
#include "service/order_assistant.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QTest>
#include <QFile>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

namespace varnis::app {
namespace {

// Answers the next modal dialog that opens: `look` sees it first, then it
// closes.
class NextModalDialog {
 public:
  // A modal dialog runs its own event loop inside the call that opens it, so the test body is
  // stuck until something closes it. The timer keeps firing in that inner loop, which is why the
  // object is built before the command is triggered and has to live until the command returns. The
  // lambda uses `this`, but timer_ is a member and takes the connection with it when destroyed.
  explicit NextModalDialog(std::function<void(QDialog&)> look) : look_(std::move(look)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || !dialog->isVisible()) return;
      ++seen;
      // Stopped before look_ runs, as look_ may process events and another tick would then enter
      // it again for the same dialog.
      timer_.stop();
      look_(*dialog);
      dialog->done(QDialog::Rejected);
    });
    timer_.start();
  }
  // Ends at 0 or 1, because the timer stops at the first dialog; 0 after the command tells that
  // none opened.
  int seen = 0;

 private:
  std::function<void(QDialog&)> look_;
  QTimer timer_;
};

// Writes a picture only when VARNIS_SCREENSHOT_DIR is set. The result of save() is not looked at,
// so a folder that cannot be written does not fail a test.
void SaveForReview(QWidget& widget, const QString& name) {
  const QString out = qEnvironmentVariable("VARNIS_SCREENSHOT_DIR");
  if (!out.isEmpty()) widget.grab().save(out + '/' + name);
}

class HelpServiceCommandsTest : public ::testing::Test {
 protected:
  // The folders and files come before the window, so that its constructor already finds the
  // settings in place. QFile::copy does not create missing folders, hence mkpath first.
  void SetUp() override {
    DBState = 0;
    DataLoading = false;
    settings_.SkinName = "Blue";
    const std::string sysData = dir_.File("SysData");
    QDir().mkpath(QString::fromStdString(sysData));
    QFile::copy(QString(VARNIS_DEMO_POOL_DIR) + "/SysData/ORDER.INI", QString::fromStdString(sysData + "/ORDER.INI"));
    settings_.Dirs->SetVar("SysDataPath", sysData, false);
    settings_.Dirs->SetVar("LocalSetting", dir_.File("local"), false);
    settings_.SetFile = dir_.Write("Varnis4.set", "GlobalData #@# /srv/varnis\r\n");
    dir_.Write("local/Varnis4.INI", "[SYSTEM]\r\nTOP=10\r\n");
    // The update login of the installation, which the diagnosis hides.
    dir_.Write("SysData/update.conf", "[Update]\r\nServer=ortelan.example\r\nFtpPassword=wendlark-77\r\n");
    window_ = std::make_unique<TfrmHaupt>(settings_, test::QuietWindowHooks(messages_));
    window_->AttachCaches(fixture_.Caches());
    window_->OrderEMail = QStringLiteral("vertrieb@ortelan.example");
  }
  // The window goes first, while the settings, fixture and files it was built on still exist; then
  // the globals are reset, since they outlive the test.
  void TearDown() override {
    window_.reset();
    DBState = 0;
    CurrentDBName.clear();
    CurrentDBSuffix.clear();
  }

  testing::TempDir dir_;
  TOT_Einstellungen settings_;
  QStringList messages_;
  test::TCatalogueFixture fixture_;
  std::unique_ptr<TfrmHaupt> window_;
};

TEST_F(HelpServiceCommandsTest, TheDialogsGetTheWindowsSettings) {
  const service::TOT_DiagnoseDlg diagnose = DiagnoseDialogFor(settings_);
  EXPECT_EQ(diagnose.Caption, "Diagnose");
  EXPECT_EQ(diagnose.IniFile, LocalIniFileName(settings_));
  EXPECT_EQ(diagnose.SetFile, settings_.SetFile);
  EXPECT_EQ(diagnose.SupportAddress, kSupportEMail);
  // The value comes from the update.conf written by SetUp, so this also proves that it is looked
  // up under the SysDataPath of the settings.
  EXPECT_NE(std::find(diagnose.SecretValues.begin(), diagnose.SecretValues.end(), "wendlark-77"),
            diagnose.SecretValues.end());

  const service::TOT_OrderDlg2 order = OrderDialogFor(*window_, settings_);
  EXPECT_EQ(order.Caption, "Bestellassistent Varnis 4");
  // SysDataPath was set without a closing slash; the path has to come out with exactly one.
  EXPECT_EQ(order.OrderIniFile, dir_.File("SysData") + "/ORDER.INI");
  EXPECT_EQ(order.Recipients, "vertrieb@ortelan.example");
  EXPECT_EQ(order.LocalSettingsFile, LocalIniFileName(settings_));

  // Neither command is a "not yet available" one any more.
  const std::vector<QAction*> later = window_->NotYetAvailableCommands();
  for (QAction* a : {window_->acDiagnose, window_->acBestAssi, window_->acHelpContents, window_->acHelpIndex,
                     window_->acHelpSearch, window_->lbShowHelp})
    EXPECT_EQ(std::find(later.begin(), later.end(), a), later.end()) << a->objectName().toStdString();
}

TEST_F(HelpServiceCommandsTest, DiagnosisAndOrderAssistantOpenFromTheirCommands) {
  window_->show();
  struct Case { QAction* command; const char* title; const char* form; const char* picture; };
  const Case cases[] = {
      {window_->acDiagnose, "Diagnose", "TfrmDiagnose", "diagnosis-from-main-window.png"},
      {window_->acBestAssi, "Bestellassistent Varnis 4", "TfrmBestAssi2", "order-assistant-from-main-window.png"},
  };
  for (const Case& c : cases) {
    QString title;
    bool rightForm = false;
    QStringList iniLines;
    // Has to exist before trigger(), which returns once the dialog is closed. What the checks need
    // is copied out here, as the dialog may be gone by then.
    NextModalDialog answer([&](QDialog& dialog) {
      title = dialog.windowTitle();
      rightForm = c.command == window_->acDiagnose ? dynamic_cast<service::TfrmDiagnose*>(&dialog) != nullptr
                                                    : dynamic_cast<service::TfrmBestAssi2*>(&dialog) != nullptr;
      if (auto* diagnose = dynamic_cast<service::TfrmDiagnose*>(&dialog)) iniLines = diagnose->IniLines();
      SaveForReview(dialog, c.picture);
    });
    // QAction::trigger() does nothing on a disabled action, which would leave seen at 0.
    c.command->setEnabled(true);
    c.command->trigger();
    EXPECT_EQ(answer.seen, 1) << c.title;
    EXPECT_EQ(title, c.title);
    EXPECT_TRUE(rightForm) << c.form;
    if (c.command == window_->acDiagnose) {
      // first() needs a non-empty list, so the test ends here otherwise. The lines start with a
      // comment naming the local ini file and contain its settings, such as the TOP=10 from SetUp.
      ASSERT_FALSE(iniLines.isEmpty());
      EXPECT_EQ(iniLines.first(), QString::fromStdString("; " + LocalIniFileName(settings_)));
      EXPECT_TRUE(iniLines.contains("TOP=10"));
    }
  }
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
}

TEST_F(HelpServiceCommandsTest, HelpCommandsShowTheManualAndThePanel) {
  // The manual beside the program (the build puts it beside the tests too).
  help::THtmlHelp& manual = help::THtmlHelp::Default();
  int warnings = 0;
  ASSERT_TRUE(manual.Initialize(QDir(QCoreApplication::applicationDirPath()).filePath(help::kManualCollectionName),
                                [&](const QString&) { ++warnings; }));
  EXPECT_EQ(warnings, 0);
  EXPECT_EQ(window_->property(help::kHelpContextProperty).toInt(), help::kHelpContextMainWindow);
  EXPECT_EQ(window_->cxDBSiGeGK->property(help::kHelpContextProperty).toInt(), help::kHelpContextHazardCatalogue);
  window_->show();
  // Hidden on purpose, so that finding the panel visible after the loop proves that one of the
  // commands opened it.
  window_->dpHelp->hide();

  struct Case { QAction* command; const char* page; int pane; };
  const Case cases[] = {
      {window_->acHelpContents, "index.html", 0},
      {window_->acHelpIndex, "index.html", 1},
      {window_->acHelpSearch, "index.html", 2},
      // No PDF manual beside the program: the manual's page of the window.
      {window_->lbShowHelp, "hauptfenster.html", 0},
  };
  // The manual is one shared object, so its browser and page carry over from case to case. The
  // window title checked after the loop therefore belongs to the last case, hauptfenster.html.
  for (const Case& c : cases) {
    c.command->trigger();
    ASSERT_NE(manual.Browser(), nullptr) << c.page;
    EXPECT_TRUE(manual.Browser()->isVisible());
    EXPECT_EQ(manual.CurrentPage().fileName(), c.page) << c.command->objectName().toStdString();
  }
  EXPECT_TRUE(window_->dpHelp->isVisible());
  EXPECT_EQ(manual.Browser()->windowTitle(), "Varnis 4.0 - Hilfe - Das Hauptfenster");
  SaveForReview(*manual.Browser(), "manual-from-main-window.png");
  manual.Browser()->close();

  // F1 in a service dialog goes to the manual's page of the dialog.
  EXPECT_STREQ(service::kHelpContextPropertyName, help::kHelpContextProperty);
  InitProgramHelp(QCoreApplication::applicationDirPath());
  // The key goes to the dialog while its modal loop runs. It is made the active window first, as
  // Qt matches window shortcuts against the active window.
  NextModalDialog answer([](QDialog& dialog) {
    QApplication::setActiveWindow(&dialog);
    QTest::keyClick(&dialog, Qt::Key_F1);
  });
  window_->acDiagnose->trigger();
  EXPECT_EQ(answer.seen, 1);
  EXPECT_EQ(manual.CurrentPage().fileName(), "diagnose.html");
  // The handler is not part of the fixture; without this it would stay set for later tests in the
  // same process.
  service::SetContextHelpHandler({});
  manual.Browser()->close();
}

TEST_F(HelpServiceCommandsTest, MenuLinksRunOnlyTheAllowedCommands) {
  window_->show();
  help::TfraOrtelHelp& panel = *window_->ghHaupt;
  // An allowed command runs: the info window opens.
  panel.FollowLink(QStringLiteral("menu:frmHaupt:acInfo"));
  ASSERT_NE(window_->InfoDialog->Window(), nullptr);
  EXPECT_TRUE(window_->InfoDialog->Window()->isVisible());
  window_->InfoDialog->ForceFormClose();

  // Commands that end the program, change data or are not the window's do
  // nothing, whatever the spelling.
  int triggered = 0;
  // Counting the signal also catches a command that runs without a visible effect.
  for (QAction* a : {window_->acBeenden, window_->acGKDBNew, window_->acdxEditDelete, window_->bbPasteTree})
    QObject::connect(a, &QAction::triggered, [&] { ++triggered; });
  // The second link has dots and other letter case, and still must not reach acGKDBNew; the fifth
  // names no command at all and must also give no message.
  for (const char* link : {"menu:frmHaupt:acBeenden", "menu.FRMHAUPT.acgkdbnew", "menu:frmHaupt:acdxEditDelete",
                           "menu:frmHaupt:bbPasteTree", "menu:frmHaupt:NoSuchCommand", "menu:frmAndere:acInfo"})
    panel.FollowLink(QString::fromLatin1(link));
  EXPECT_EQ(triggered, 0);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
}

}  // namespace
}  // namespace varnis::app
