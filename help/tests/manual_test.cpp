/*
 * Runs the manual's help browser against the built help collection, and against a collection that
 * is absent or unreadable. Initialize comes first and receives the warning callback; the show
 * calls then return the browser window, or null when nothing can be shown. Page checks go through
 * CurrentPage, so they test where a call ended up and not only that it returned a window.
 */
#include "help/manual.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHelpContentWidget>
#include <QTest>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace varnis::help {
namespace {

// The built manual, copied into a program folder of the test's own.
class ManualTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The test copies the collection file and the compiled help file side by side, under their
    // original names.
    for (const char* name : {"varnis4.qhc", "varnis4.qch"}) {
      ASSERT_TRUE(QFile::copy(QString(VARNIS_TEST_MANUAL_DIR) + '/' + name, dir.filePath(name)))
          << name;
    }
    ASSERT_TRUE(manual.Initialize(dir.filePath(kManualCollectionName), Count()));
    EXPECT_EQ(warnings, 0);
  }
  // The callback writes into the fixture, so a test can count warnings and see the last text.
  THtmlHelp::TWarning Count() {
    return [this](const QString& message) {
      ++warnings;
      lastWarning = message;
    };
  }
  // Compares by file name alone, leaving out the help namespace and folder of the page address.
  QString PageName() const { return manual.CurrentPage().fileName(); }

  // Declared before the manual, so the folder is removed only after the manual has been destroyed.
  QTemporaryDir dir;
  THtmlHelp manual;
  int warnings = 0;
  QString lastWarning;
};

TEST_F(ManualTest, ContextNumbersOpenTheirPages) {
  struct Case { int context; const char* page; };
  const Case cases[] = {
      {kHelpContextMainWindow, "hauptfenster.html"},
      {kHelpContextHazardCatalogue, "gefaehrdungskatalog.html"},
      {kHelpContextOptions, "optionen.html"},
      {kHelpContextDiagnosis, "diagnose.html"},
      {1030, "bestellassistent.html"},  // the order assistant's product page
      {kHelpContextService, "service.html"},
  };
  for (const Case& c : cases) {
    QWidget* browser = manual.ShowHelpContext(c.context);
    ASSERT_NE(browser, nullptr) << c.context;
    EXPECT_EQ(browser->objectName(), "frmHelpBrowser");
    EXPECT_EQ(PageName(), c.page) << c.context;
  }
  // The title bar names the page.
  EXPECT_EQ(manual.Browser()->windowTitle(), "Varnis 4.0 - Hilfe - Service und Hilfe");
  // An unknown number gives null and must leave the page from the last case in place.
  EXPECT_EQ(manual.ShowHelpContext(12345), nullptr);
  EXPECT_EQ(PageName(), "service.html");
}

// The order is the given context, then the context property of the form, then the contents page.
// With 99999 and the options form the second step answers; when the form holds 77777, which has no
// page either, only the contents remain.
TEST_F(ManualTest, ContextHelpFallsBackToTheFormThenToTheContents) {
  QWidget form;
  form.setProperty(kHelpContextProperty, kHelpContextOptions);
  QWidget formWithoutPage;
  formWithoutPage.setProperty(kHelpContextProperty, 77777);
  struct Case { const char* name; const QWidget* form; int context; const char* page; };
  const Case cases[] = {
      {"context present", &form, kHelpContextHazardCatalogue, "gefaehrdungskatalog.html"},
      {"context missing: the form's page", &form, 99999, "optionen.html"},
      {"context 0 without a focused context: the form's page", &form, 0, "optionen.html"},
      {"form's page missing too: the contents", &formWithoutPage, 99999, "index.html"},
      {"no form: the contents", nullptr, 99999, "index.html"},
  };
  for (const Case& c : cases) {
    ASSERT_NE(manual.ShowContextHelp(c.form, c.context), nullptr) << c.name;
    EXPECT_EQ(PageName(), c.page) << c.name;
  }
}

TEST_F(ManualTest, ContextZeroTakesTheFocusedControlsContext) {
  QWidget form;
  form.setObjectName("frmSuche");
  auto* layout = new QVBoxLayout(&form);
  auto* edit = new QLineEdit(&form);
  // The number sits on the edit field and not on the form, so "suche.html" can be reached only
  // through the focused control.
  edit->setProperty(kHelpContextProperty, kHelpContextSearch);
  layout->addWidget(edit);
  form.show();
  // A widget gets the keyboard focus only in the active window; the assertion below stops the test
  // if the platform didn't grant it.
  QApplication::setActiveWindow(&form);
  edit->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), edit);
  ASSERT_NE(manual.ShowContextHelp(&form, 0), nullptr);
  EXPECT_EQ(PageName(), "suche.html");
}

TEST_F(ManualTest, ContentsIndexAndSearchShowTheBrowser) {
  EXPECT_NE(manual.ShowHelpIndex(), nullptr);
  EXPECT_NE(manual.ShowHelpSearch(), nullptr);
  QWidget* browser = manual.ShowHelpContents();
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(PageName(), "index.html");
  EXPECT_TRUE(browser->isVisible());
  const QString out = qEnvironmentVariable("VARNIS_SCREENSHOT_DIR");
  // Moves away from the contents page so that a real topic is in view for the optional screenshot.
  manual.ShowHelpContext(kHelpContextMainWindow);
  // The engine builds its contents in a thread of its own.
  auto* contents = browser->findChild<QHelpContentWidget*>();
  ASSERT_NE(contents, nullptr);
  // The model stays empty until that thread is done, so the test waits up to five seconds for the
  // first row while events keep running.
  EXPECT_TRUE(QTest::qWaitFor([&] { return contents->model()->rowCount() > 0; }, 5000));
  contents->expandAll();
  QApplication::processEvents();
  if (!out.isEmpty()) browser->grab().save(out + "/help-manual.png");
}

TEST(ManualMissing, WarnsOnceAndEveryCallDoesNothing) {
  QTemporaryDir dir;
  THtmlHelp manual;
  int warnings = 0;
  QString text;
  const auto warn = [&](const QString& message) {
    ++warnings;
    text = message;
  };
  EXPECT_FALSE(manual.Initialize(dir.filePath("varnis4.qhc"), warn));
  // A repeated attempt fails again but must not show the message a second time.
  EXPECT_FALSE(manual.Initialize(dir.filePath("varnis4.qhc"), warn));
  EXPECT_EQ(warnings, 1);
  // Only the beginning is fixed; the text may go on after it.
  EXPECT_TRUE(text.startsWith("Das Hilfesystem des Programms ist auf Ihrem PC nicht installiert!!!\n"
                              "Die Hilfefunktionen im Progamm können leider nicht benutzt werden."));
  // After a failed Initialize each show call has to return null, including context help, which
  // otherwise falls back to the contents.
  EXPECT_EQ(manual.ShowHelpContents(), nullptr);
  EXPECT_EQ(manual.ShowHelpIndex(), nullptr);
  EXPECT_EQ(manual.ShowHelpSearch(), nullptr);
  EXPECT_EQ(manual.ShowHelpContext(kHelpContextMainWindow), nullptr);
  EXPECT_EQ(manual.ShowContextHelp(nullptr, kHelpContextMainWindow), nullptr);
  EXPECT_EQ(manual.Browser(), nullptr);
}

TEST(ManualMissing, ADamagedCollectionCountsAsMissing) {
  QTemporaryDir dir;
  QFile file(dir.filePath("varnis4.qhc"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The file exists but is no help database, so a check for existence alone would accept it.
  file.write("kein Hilfesystem");
  file.close();
  THtmlHelp manual;
  int warnings = 0;
  EXPECT_FALSE(manual.Initialize(file.fileName(), [&](const QString&) { ++warnings; }));
  EXPECT_EQ(warnings, 1);
}

}  // namespace
}  // namespace varnis::help
