/*
 * Checks the demo help database by creating it in a temporary folder and opening it through the
 * help frame, as a form would.
 */
#include "help/demo_help.h"

#include "help/help_frame.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace varnis::help {
namespace {

TEST(DemoHelp, MainWindowAreasHaveTheirTextsAndASecondRunChangesNothing) {
  QTemporaryDir dir;
  const std::string file = dir.filePath("varnis4.oth").toStdString();
  ASSERT_TRUE(CreateDemoHelpDatabase(file, "Varnis 4.0"));
  // The second run gets another program name. The caption checked below must still carry the
  // first, which shows that the existing texts were kept.
  ASSERT_TRUE(CreateDemoHelpDatabase(file, "Anders"));

  QWidget form;
  // The paths below end in this form name.
  form.setObjectName("frmHaupt");
  TfraOrtelHelp frame(&form);
  frame.ProgramFolder = dir.path().toStdString();
  frame.OpenHelpDatabase(file);
  EXPECT_EQ(frame.Database().HelpCount(), 12);
  const auto first = frame.Database().QueryHelp("", "", 1);
  // Must stop the test, because the next line reads the first element.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].HelpCaption, "Willkommen bei Varnis 4.0");

  struct Case { const char* path; const char* headline; };
  const Case cases[] = {
      {"|cxDBSiGeGK|pcLeft|mxcLeft|frmHaupt", "Der Gefährdungskatalog"},
      {"|bedSuche|pnlSearchLine|mxcClient|frmHaupt", "Volltextsuche"},
      {"|acNeu|frmHaupt", "Das Hauptfenster"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(frame.LocateContextHelp(c.path)) << c.path;
    EXPECT_EQ(frame.Headline(), QString::fromUtf8(c.headline)) << c.path;
  }
}

TEST(DemoHelp, MissingFolderGivesFalse) {
  QTemporaryDir dir;
  // The folder "fehlt" is never created, so the file has nowhere to go.
  EXPECT_FALSE(CreateDemoHelpDatabase(dir.filePath("fehlt/varnis4.oth").toStdString(), "Varnis 4.0"));
}

}  // namespace
}  // namespace varnis::help
