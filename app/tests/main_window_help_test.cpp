// The help panel of the real main window over the demo pool's help
// database: F1 over a catalogue tree shows the tree's text, F1 over the
// search line the text of its panel.
#include "app/globals.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "app/tests/catalogue_fixture.h"
#include "help/help_frame.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

namespace varnis::app {
namespace {

TEST(MainWindowHelp, F1OverTheMainWindowsAreasShowsTheDemoPoolsTexts) {
  DBState = 0;
  DataLoading = false;
  QTemporaryDir sysData;
  ASSERT_TRUE(QFile::copy(QString(VARNIS_DEMO_POOL_DIR) + "/SysData/varnis4.oth",
                          sysData.filePath("varnis4.oth")));
  // QFile::copy carries the permissions over, so a read-only original would give a read-only copy;
  // the owner gets write access here.
  QFile::setPermissions(sysData.filePath("varnis4.oth"), QFile::ReadOwner | QFile::WriteOwner);
  TOT_Einstellungen settings;
  settings.SkinName = "Blue";
  settings.Dirs->SetVar("SysDataPath", sysData.path().toStdString(), false);
  ASSERT_EQ(settings.GetSysDataPath(), sysData.path().toStdString() + "/");
  TMainWindowHooks hooks;
  // Messages and saving are cut off, so the test neither waits for a box nor writes settings.
  hooks.message = [](const QString&) {};
  hooks.arguments = {QStringLiteral("varnis4")};
  hooks.saveSettings = [](TOT_Einstellungen&) {};
  test::TCatalogueFixture fixture;

  auto window = std::make_unique<TfrmHaupt>(settings, hooks);
  window->AttachCaches(fixture.Caches());
  window->show();
  QApplication::setActiveWindow(window.get());
  QApplication::processEvents();
  help::TfraOrtelHelp* help = window->ghHaupt;
  ASSERT_TRUE(help->IsOpen());

  struct Case { const char* name; QWidget* control; const char* headline; };
  const Case cases[] = {
      {"the hazard tree", window->cxDBSiGeGK->viewport(), "Der Gefährdungskatalog"},
      {"the search line", window->bedSuche, "Volltextsuche"},
  };
  for (const Case& c : cases) {
    // ShowHelpAt takes a screen position, so the window has to be shown and laid out before. The
    // tree is given by its viewport, the child widget that covers its rows.
    help->ShowHelpAt(c.control->mapToGlobal(c.control->rect().center()));
    EXPECT_EQ(help->Headline(), QString::fromUtf8(c.headline)) << c.name;
  }
  // The last case left the search line's text in the panel; this brings the tree's text back for
  // the picture.
  help->ShowHelpAt(window->cxDBSiGeGK->viewport()->mapToGlobal(QPoint(20, 20)));
  const QString out = qEnvironmentVariable("VARNIS_SCREENSHOT_DIR");
  if (!out.isEmpty()) window->grab().save(out + "/main-window-help.png");
  // Destroyed by hand, so that the window is gone before the globals it shares with other tests
  // are reset.
  window.reset();
  DBState = 0;
  CurrentDBName.clear();
  CurrentDBSuffix.clear();
}

}  // namespace
}  // namespace varnis::app
