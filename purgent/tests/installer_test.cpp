/*
 * Checks the functions that decide which file is moved and which window holds it back, and then
 * the move into the trash itself. The first three tests run tables of inputs and touch no files;
 * the others work on real files in a temporary folder, with the trash emptied before each test. An
 * empty name or title in the tables matters beyond this test, since the form stops at once on
 * either.
 */
#include "purgent/installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/core/shell_folders.h"
#include "platform/testing/test_env.h"
#include "purgent/tests/purgent_test_util.h"

namespace varnis::purgent {
namespace {

namespace fs = std::filesystem;
using test::Exists;

// A switch is known by its first four characters in any letter case, and its value is what follows
// the first "=", without the quotes. Missing, empty and refused values all come out as an empty
// string, so a caller cannot tell them apart. Without a "=" the whole parameter is the value:
// "/exesetup.exe" then loses its leading slash as a path does and gives "exesetup.exe", while the
// title "/titSetup" keeps it.
TEST(ReadInstallerArguments, FollowsTheArgumentTable) {
  struct Case {
    const char* name;
    std::vector<std::string> parameters;
    const char* exeName;
    const char* title;
  } cases[] = {
      {"plain", {"/exe=setup.exe", "/tit=Setup"}, "setup.exe", "Setup"},
      {"upper case, quoted full path",
       {"/EXE=\"C:\\Users\\u\\Downloads\\setup 1.exe\"", "/TIT=\"Setup - Varnis 4\""},
       "setup 1.exe", "Setup - Varnis 4"},
      {"mixed case", {"/Exe=a.exe", "/tIT=T"}, "a.exe", "T"},
      {"the last of repeated switches wins", {"/exe=a.exe", "/tit=A", "/exe=b.exe", "/tit=B"}, "b.exe", "B"},
      {"the first four characters decide", {"/exename=c.exe", "/titel=Titel"}, "c.exe", "Titel"},
      {"the value is after the first =", {"/exe=d.exe", "/tit=a=b"}, "d.exe", "a=b"},
      {"a value without = is the whole parameter", {"/exesetup.exe", "/titSetup"}, "exesetup.exe", "/titSetup"},
      {"missing", {"-exe=setup.exe", "exe=setup.exe", "/ex=setup.exe"}, "", ""},
      {"empty", {"/exe=", "/tit="}, "", ""},
      {"quotes only", {"/exe=\"\"", "/tit=\"\""}, "", ""},
      {"other switches are no value", {"-Debug", "multiinstancekill=42", "/exe=e.exe"}, "e.exe", ""},
      {"a refused name", {"/exe=..", "/tit=Setup"}, "", "Setup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InstallerArguments args = ReadInstallerArguments(c.parameters);
    EXPECT_EQ(args.exeName, c.exeName);
    EXPECT_EQ(args.dialogTitle, c.title);
  }
}

TEST(ReduceToFileName, KeepsOnlyTheLastComponentAndRefusesDotNames) {
  // Slash, backslash and colon all separate, whatever system the path comes from: in
  // "mixed/..\x:y.exe" the colon is the last one, which leaves "y.exe". A last component of "." or
  // ".." would name a folder once it is joined to the desktop path, so it becomes empty; "..." is
  // an ordinary name and stays.
  const std::pair<const char*, const char*> cases[] = {
      {"setup.exe", "setup.exe"},
      {"C:\\Users\\u\\Desktop\\setup.exe", "setup.exe"},
      {"C:setup.exe", "setup.exe"},
      {"/home/u/Desktop/setup.exe", "setup.exe"},
      {"../../.bashrc", ".bashrc"},
      {"..\\..\\etc\\passwd", "passwd"},
      {"mixed/..\\x:y.exe", "y.exe"},
      {"...", "..."},
      {"setup 1 (2).exe", "setup 1 (2).exe"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"dir/", ""},
      {"dir\\.", ""},
      {"dir/..", ""},
      {"C:", ""},
      {"/", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(ReduceToFileName(path), name) << "'" << path << "'";
}

TEST(FindWindowByTitleAndClass, MatchesCaseSensitiveSubstringsOfCaptionAndClass) {
  // The first two windows differ only in class, so index 0 or 1 tells whether the class text was
  // looked at. The third has the class text in its instance name only.
  const std::vector<platform::TopLevelWindow> windows = {
      {"Setup - Varnis 4", "setup.tmp", "TForm"},
      {"Setup - Varnis 4", "setup.tmp", "TWizardForm"},
      {"Other", "TWizardForm", "Wine"},
  };
  struct Case {
    const char* title;
    const char* classText;
    int index;  // -1: none
  } cases[] = {
      {"Varnis 4", "TWizardForm", 1},
      {"Setup - Varnis 4", "Wizard", 1},
      {"Varnis 4", "", 0},         // no class text: the first caption match
      {"varnis 4", "TWizardForm", -1},  // letter case counts
      {"Varnis 4", "twizardform", -1},
      {"Other", "TWizardForm", 2},  // the instance name counts too
      {"", "TWizardForm", -1},      // an empty title never matches
      {"", "", -1},
      {"Varnis 5", "TWizardForm", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " / " + c.classText);
    const platform::TopLevelWindow* found = FindWindowByTitleAndClass(windows, c.title, c.classText);
    // The result points into the vector, so subtracting its start gives the index; null becomes
    // -1.
    EXPECT_EQ(found ? static_cast<int>(found - windows.data()) : -1, c.index);
  }
}

// Gives each test a temporary folder for its files and an empty trash.
class RecycleFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trash_ = platform::ShellFolderPath(platform::csidl::kLocalAppData) + "/Trash";
    // Deletes the whole trash folder, so ShellFolderPath must answer with a folder meant for
    // tests.
    fs::remove_all(trash_);
  }
  testing::TempDir dir_;
  std::string trash_;
};

TEST_F(RecycleFileTest, MovesARegularFileIntoTheTrash) {
  const std::string file = dir_.Write("setup 1.exe", "installer");
  ASSERT_TRUE(RecycleFile(file));
  test::ExpectInTrash(trash_, "setup 1.exe", file, "installer");
}

// Qt's trash files a file relative to the working directory when it cannot
// make the trash; a missing data folder is therefore made first.
TEST_F(RecycleFileTest, MakesAMissingDataFolderForTheTrash) {
  // Takes away the data folder itself and not just the trash in it, so that both have to be made.
  fs::remove_all(platform::ShellFolderPath(platform::csidl::kLocalAppData));
  const std::string file = dir_.Write("setup.exe", "x");
  ASSERT_TRUE(RecycleFile(file));
  test::ExpectInTrash(trash_, "setup.exe", file, "x");
}

// RecycleFile has to refuse these by itself, without relying on a check made earlier by its
// caller.
TEST_F(RecycleFileTest, RefusesLinksFoldersAndMissingFiles) {
  const std::string target = dir_.Write("outside/secret.txt", "keep");
  const std::string link = dir_.File("link.exe");
  // The link leads to a regular file, so a check that follows links would wrongly accept it.
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string dangling = dir_.File("dangling.exe");
  ASSERT_EQ(symlink(dir_.File("nowhere").c_str(), dangling.c_str()), 0);
  const std::string folder = dir_.File("folder.exe");
  fs::create_directories(folder);
  const std::string fifo = dir_.File("fifo.exe");
  // A pipe must be told by its type alone: opening one to read would block until somebody writes
  // to it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  for (const std::string& path : {link, dangling, folder, fifo, dir_.File("missing.exe")}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(IsRegularFile(path));
    EXPECT_FALSE(RecycleFile(path));
  }
  EXPECT_TRUE(Exists(link));
  EXPECT_TRUE(Exists(folder));
  EXPECT_EQ(testing::ReadFileBytes(target), "keep");
  // Neither the link nor the file behind it may have been moved, so the trash is searched for both
  // names.
  EXPECT_FALSE(Exists(trash_ + "/files/secret.txt"));
  EXPECT_FALSE(Exists(trash_ + "/files/link.exe"));
}

}  // namespace
}  // namespace varnis::purgent
