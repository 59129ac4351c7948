// The desktop opener hands over only web and mail addresses, allowed
// documents and folders; everything else never reaches the desktop.
#include "platform/ui/desktop_opener.h"

#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace varnis::platform {
namespace {

using testing::TempDir;

// Runs a table of targets through Open. Some files are real, so that a refusal is due to their
// kind and not to their absence.
TEST(DesktopOpener, OpensWhatIsSafeAndRefusesTheRest) {
  TempDir dir;
  const QString doc = QString::fromStdString(dir.Write("Vorank1.RTF", "{\\rtf1}"));
  const QString script = QString::fromStdString(dir.Write("run.sh", "#!/bin/sh\n"));
  const QString entry = QString::fromStdString(dir.Write("x.desktop", "[Desktop Entry]\n"));
  const QString noExt = QString::fromStdString(dir.Write("README", "x"));
  // The link has a document's extension but leads to run.sh, so a check of the name alone would
  // let it through.
  std::filesystem::create_symlink(script.toStdString(), dir.File("looks.pdf"));
  const QString linkedScript = QString::fromStdString(dir.File("looks.pdf"));
  const QString folder = QString::fromStdString(dir.path());

  struct Case {
    const char* name;
    QString target;
    QString launched;  // empty: refused
  };
  // A plain path and its file address must both end as the same file address. The upper-case
  // extension of Vorank1.RTF is accepted. The missing document has an allowed extension, so only
  // its absence can refuse it, and the relative name is refused although a file of that name
  // exists in the temporary folder.
  const Case cases[] = {
      {"https address", "https://www.ortelan.example/x?a=1", "https://www.ortelan.example/x?a=1"},
      {"http address", "http://ortelan.example", "http://ortelan.example"},
      {"mail address", "mailto:support@ortelan.example?subject=Support", "mailto:support@ortelan.example?subject=Support"},
      {"document", doc, QUrl::fromLocalFile(doc).toString()},
      {"document as file address", QUrl::fromLocalFile(doc).toString(), QUrl::fromLocalFile(doc).toString()},
      {"folder", folder, QUrl::fromLocalFile(folder).toString()},
      {"script", script, ""},
      {"desktop entry", entry, ""},
      {"file without extension", noExt, ""},
      {"link named like a document", linkedScript, ""},
      {"missing document", folder + "/missing.rtf", ""},
      {"relative document", "Vorank1.RTF", ""},
      {"ftp address", "ftp://ortelan.example/x", ""},
      {"javascript", "javascript:alert(1)", ""},
      {"mail without address", "mailto:", ""},
      {"web without host", "http:///etc/passwd", ""},
      {"other scheme", "smb://server/share", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh launcher for each case keeps an earlier launch from being counted here.
    RecordingUrlLauncher launcher;
    DesktopOpener opener(launcher);
    // The return value and the launcher's record are checked separately, since a refused target
    // must also leave the launcher untouched.
    EXPECT_EQ(opener.Open(c.target), !c.launched.isEmpty());
    if (c.launched.isEmpty()) {
      EXPECT_TRUE(launcher.launched.empty());
    } else {
      ASSERT_EQ(launcher.launched.size(), 1u);
      EXPECT_EQ(launcher.launched[0].toString(), c.launched);
    }
  }
}

TEST(DesktopOpener, TypedEntriesCheckTheirKindAndPassTheLaunchersAnswer) {
  RecordingUrlLauncher launcher;
  DesktopOpener opener(launcher);
  EXPECT_FALSE(opener.OpenWebAddress("mailto:a@b.example"));
  EXPECT_FALSE(opener.OpenMailAddress("https://ortelan.example"));
  EXPECT_TRUE(opener.OpenMailAddress("support@ortelan.example"));
  // One launch in all: the two calls with the wrong kind of address launched nothing, and the bare
  // mail address gained its "mailto:" prefix.
  ASSERT_EQ(launcher.launched.size(), 1u);
  EXPECT_EQ(launcher.launched[0].toString(), "mailto:support@ortelan.example");
  launcher.result = false;  // the desktop found no program
  EXPECT_FALSE(opener.OpenWebAddress("https://ortelan.example"));

  SetDesktopLauncher(&launcher);
  EXPECT_FALSE(Desktop().OpenWebAddress("https://ortelan.example"));
  // A launch that reports failure is still recorded, so the count went from 1 to 2 with opener and
  // to 3 through Desktop().
  EXPECT_EQ(launcher.launched.size(), 3u);
  // The launcher is a local variable, so its registered pointer must not outlive this test.
  SetDesktopLauncher(nullptr);
}

}  // namespace
}  // namespace varnis::platform
