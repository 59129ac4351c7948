#include "base/command_line.h"
#include "base/debug_log.h"
#include "base/startup.h"
#include "platform/core/program.h"
#include "platform/testing/test_env.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QString>

#include <unistd.h>

#include <gtest/gtest.h>

namespace varnis::base {
namespace {

struct Capture : DebuggerOutput {
  bool IsAttached() override { return true; }
  void Write(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// The switches of a real command line reach the debug log through the
// program-wide switch list.
TEST(Startup, CommandLineSwitchesDriveTheDebugLog) {
  struct Case {
    std::vector<const char*> args;
    bool toFile, toDebugger, debugEx;
  } cases[] = {
      {{"/opt/varnis/varnis4"}, false, false, false},
      {{"/opt/varnis/varnis4", "-Debug"}, true, true, false},
      {{"/opt/varnis/varnis4", "/DEBUGEX"}, true, true, true},
      {{"/opt/varnis/varnis4", "-Debug", "/NoODS"}, true, false, false},
      {{"/opt/varnis/varnis4", "-DebugEx", "-nologging"}, false, false, true},
      {{"/opt/my varnis/varnis4", "-HELPEDIT"}, false, false, false},
  };
  for (const auto& c : cases) {
    Capture capture;
    SetDebuggerOutput(&capture);
    InitBaseLibrary("Varnis4", static_cast<int>(c.args.size()), c.args.data());
    const std::string log = GetDebugLogFileName();
    unlink(log.c_str());
    DebugLog("probe");
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(platform::ProgramBaseName(), "Varnis4");
    EXPECT_EQ(IsDebugEx(), c.debugEx);
    EXPECT_EQ(access(log.c_str(), F_OK) == 0, c.toFile);
    EXPECT_EQ(capture.lines.size(), c.toDebugger ? 1u : 0u);
    SetDebuggerOutput(nullptr);
    unlink(log.c_str());
  }
  const char* none[] = {"/opt/varnis/varnis4"};
  InitBaseLibrary("Varnis4", 1, none);
}

// Linux arguments carry paths with "/" and blanks; the rebuilt command line
// quotes such values so that the switch parser reads them whole.
TEST(Startup, SwitchValuesWithPathsSurviveTheRawCommandLine) {
  const char* args[] = {"/opt/varnis/purgent", "/exe=/home/u/My Desktop/setup 1.exe",
                        "-tit:Setup \"Varnis\" 4", "-Debug", "plain word"};
  platform::SetRawCommandLine(5, args);
  const std::string& raw = platform::RawCommandLine();
  const SwitchList list = ParseCommandLine(raw.substr(raw.find('"', 1) + 1));
  ASSERT_GE(ListIndexOfName(list, "exe"), 0);
  EXPECT_EQ(list[ListIndexOfName(list, "exe")], "exe=/home/u/My Desktop/setup 1.exe");
  ASSERT_GE(ListIndexOfName(list, "tit"), 0);
  EXPECT_EQ(list[ListIndexOfName(list, "tit")], "tit=Setup \\\"Varnis\\\" 4");
  EXPECT_TRUE(ListHasName(list, "Debug"));
  EXPECT_EQ(list.size(), 3u);
}

// Once the user-interface start-up ran, what Qt shows on its own reads
// German: its standard button texts, the widgets that use them and the
// context menu of an edit.
TEST(Startup, QtsOwnTextsReadGermanAfterTheUserInterfaceStartUp) {
  // A folder without the translation installs nothing.
  EXPECT_FALSE(InstallQtGermanTranslation(QStringLiteral("/nonexistent")));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));

  ASSERT_TRUE(InitBaseUserInterface());
  EXPECT_TRUE(InitBaseUserInterface());  // installed once, still there
  struct Case {
    const char* context;
    const char* english;
    const char* german;
  } cases[] = {
      {"QPlatformTheme", "&Yes", "&Ja"},        {"QPlatformTheme", "&No", "&Nein"},
      {"QPlatformTheme", "Cancel", "Abbrechen"}, {"QPlatformTheme", "Close", "Schließen"},
      {"QPlatformTheme", "Save", "Speichern"},   {"QLineEdit", "&Copy", "&Kopieren"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QCoreApplication::translate(c.context, c.english), QString::fromUtf8(c.german)) << c.english;

  QDialogButtonBox box(QDialogButtonBox::Yes | QDialogButtonBox::Cancel);
  EXPECT_EQ(box.button(QDialogButtonBox::Yes)->text(), QStringLiteral("&Ja"));
  EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
}

}  // namespace
}  // namespace varnis::base
