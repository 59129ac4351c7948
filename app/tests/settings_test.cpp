// LoadSettings and SaveSettings over temporary homes: where the SET file is
// found and what it holds, the local ini file's keys and defaults, and what
// happens to files that cannot be written.
#include "app/globals.h"
#include "app/settings.h"

#include "platform/core/program.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varnis::app {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::TempDir;

// Creates the missing parent folders first, because most homes here start without them, and writes
// the bytes unchanged, so each test chooses its own line endings. It returns void because
// ASSERT_NE leaves a function with a plain return.
void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Points the XDG folders at a temporary home of its own; the variables are
// put back afterwards.
class SettingsTest : public ::testing::Test {
 protected:
  // The order matters: the old values are read before the first setenv, or TearDown would put the
  // temporary paths back.
  void SetUp() override {
    for (const char* name : kVars) {
      const char* v = std::getenv(name);
      // A variable that was not set is kept as nullopt and not as an empty string, so TearDown can
      // tell "unset it" from "set it to nothing".
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("HOME", home_.File("home").c_str(), 1);
    setenv("XDG_DATA_HOME", home_.File("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_.File("config").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", home_.File("docs").c_str(), 1);
    // Only the program folder is made here. The data, config and docs folders stay absent, so that
    // the first-run test can see the local folder being created.
    fs::create_directories(home_.File("prog"));
    access_.programFolder = home_.File("prog");
    // Warnings are collected instead of shown, so a test can count them and compare their text.
    access_.warn = [this](const std::string& message) { warnings_.push_back(message); };
    // The two gates are globals shared by the whole test process. They are opened here and again
    // in TearDown, because GatesStopTheirPart closes them.
    SaveSETAllowed = true;
    SaveINIAllowed = true;
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    SaveSETAllowed = true;
    SaveINIAllowed = true;
  }

  // The three places a SET file can lie, each ending in a slash so that a file name can be
  // appended directly. The local folder also holds the ini file.
  std::string LocalFolder() const { return home_.File("data") + "/Ortelan/Varnis4/"; }
  std::string SharedFolder() const { return home_.File("docs") + "/Ortelan/Varnis4/"; }
  std::string ProgramFolder() const { return home_.File("prog") + "/"; }

  // Returns the file name that LoadSettings reported. The start value "untouched" makes a load
  // that reports nothing differ from one that reports an empty name.
  std::string Load(TOT_Einstellungen& s, std::string_view what = "ALL") {
    std::string setFile = "untouched";
    LoadSettings(s, what, setFile, access_);
    return setFile;
  }

  // Has to name every variable that SetUp changes; one left out would keep its temporary path
  // after the test.
  static constexpr const char* kVars[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                          "XDG_DOCUMENTS_DIR"};
  TempDir home_;
  SettingsFileAccess access_;
  std::vector<std::string> warnings_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SettingsTest, FirstRunCreatesTheLocalFolderAndTheSetFileWithItsOneLine) {
  // Whatever the program was started as, its files keep their names.
  const std::string savedCommandLine = platform::RawCommandLine();
  // A program name and a switch unlike the real ones, to show that neither finds its way into the
  // file names checked below.
  const char* const argv[] = {"/usr/local/bin/katalog", "-Debug"};
  platform::SetRawCommandLine(2, argv);
  TOT_Einstellungen s;
  const std::string setFile = Load(s);
  // The command line belongs to the whole process, so it is put back as soon as the load is done.
  platform::SetRawCommandLineText(savedCommandLine);
  EXPECT_EQ(setFile, LocalFolder() + "Varnis4.set");
  EXPECT_EQ(s.SetFile, setFile);
  EXPECT_TRUE(fs::is_directory(LocalFolder()));
  // The name of the running test program plays no part: the identity is fixed.
  EXPECT_NE(platform::ExecutablePath().find("varnis_app_tests"), std::string::npos);
  // The file stores the placeholder and backslashes, not the resolved path. GetDBDataPath below
  // resolves it: with the documents folder at home/docs, the line becomes
  // home/docs/Ortelan/Varnis4/ and then Data/ is added.
  EXPECT_EQ(ReadFileBytes(setFile), "globaldata #@# %sys.common.documents%Ortelan\\Varnis4\r\n");
  EXPECT_EQ(LocalIniFileName(s), LocalFolder() + "Varnis4.INI");
  EXPECT_TRUE(warnings_.empty());
  // The options hold their defaults.
  EXPECT_EQ(s.HBGInfo, "2007");
  EXPECT_EQ(s.DBRefRate, 60);
  EXPECT_EQ(s.Width, 920);
  EXPECT_EQ(s.Height, 710);
  EXPECT_EQ(s.SplitterPos, 300);
  EXPECT_EQ(s.SymbolHeight, 50);
  EXPECT_EQ(s.SendToKDX, 42);
  EXPECT_TRUE(s.BestCheck && s.RegelwCheck && s.TransferBeep);
  EXPECT_EQ(s.GetDBDataPath(), SharedFolder() + "Data/");
  EXPECT_EQ(s.GetSysDataPath(), SharedFolder() + "SysData/");
}

// Every planted file carries the name of its own place as BGInfoPath. That way the test sees which
// file was really read, and not only which name was reported.
TEST_F(SettingsTest, SetFileSearchOrder) {
  struct Case {
    const char* name;
    bool beside, shared, local;
    const char* winner;  // "prog", "shared" or "local"
  };
  const Case cases[] = {
      {"all three: beside the program wins", true, true, true, "prog"},
      {"beside the program only", true, false, false, "prog"},
      {"shared and local: shared wins", false, true, true, "shared"},
      {"local only", false, false, true, "local"},
      {"none: local, created", false, false, false, "local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs empty places. Without this, the file planted beside the program in the first
    // case would still win in the third, where shared is expected.
    fs::remove_all(home_.File("data"));
    fs::remove_all(home_.File("docs"));
    // Only the file goes; the program folder itself stays as SetUp made it.
    fs::remove_all(ProgramFolder() + "Varnis4.set");
    auto plant = [](const std::string& folder, const std::string& value) {
      WriteFile(folder + "Varnis4.set", "BGInfoPath #@# " + value + "\r\n");
    };
    if (c.beside) plant(ProgramFolder(), "/from/prog");
    if (c.shared) plant(SharedFolder(), "/from/shared");
    if (c.local) plant(LocalFolder(), "/from/local");
    TOT_Einstellungen s;
    const std::string setFile = Load(s, "SET");
    const std::string folder = std::string(c.winner) == "prog"     ? ProgramFolder()
                               : std::string(c.winner) == "shared" ? SharedFolder()
                                                                   : LocalFolder();
    EXPECT_EQ(setFile, folder + "Varnis4.set");
    EXPECT_TRUE(fs::exists(setFile));
    const bool planted = c.beside || c.shared || c.local;
    // In the last case the load creates the local file itself, so the file exists but BGInfoPath
    // is empty. In the others the value names the winner, such as "/from/shared".
    EXPECT_EQ(s.Dirs->GetVar("BGInfoPath"), planted ? "/from/" + std::string(c.winner) : "");
  }
}

// GlobalData is the one setting here that moves the data folders. With it at home/pool the data
// path is home/pool/Data/, and the DBDataPath line that points to /somewhere/else has no effect.
TEST_F(SettingsTest, SetFileCannotMoveTheDerivedFolders) {
  WriteFile(LocalFolder() + "Varnis4.set",
            "GlobalData #@# " + home_.File("pool") + "\r\nDBDataPath #@# /somewhere/else\r\n");
  TOT_Einstellungen s;
  Load(s, "SET");
  EXPECT_EQ(s.GetDBDataPath(), home_.File("pool") + "/Data/");
  EXPECT_EQ(s.GetSysDataPath(), home_.File("pool") + "/SysData/");
  // The file does not mention GraphicPath, so this is its default; the save below does not write
  // it out either.
  EXPECT_EQ(s.Dirs->GetVar("GraphicPath"), "Grafiken");
  // Saving keeps GlobalData and never stores the derived folders.
  SaveSettings(s, "SET", access_);
  // Comparing the whole file shows both that the DBDataPath line is gone and that the key is
  // written in lower case, although it was read as GlobalData.
  EXPECT_EQ(ReadFileBytes(LocalFolder() + "Varnis4.set"),
            "globaldata #@# " + home_.File("pool") + "\r\n");
}

TEST_F(SettingsTest, IniRoundTripInOrderWithCaseInsensitiveKeys) {
  TOT_Einstellungen s;
  s.SkinName = "Blue";
  Load(s);
  EXPECT_EQ(s.SkinName, "Blue");  // no file: the value present before loading
  // Most values differ from their defaults so that a mixed-up key shows. HBGInfo, RegelwCheck and
  // SymbolHeight are left alone and must still be written, as 2007, 1 and 50.
  s.Top = 10;
  s.Left = 20;
  s.Width = 1000;
  s.Height = 800;
  s.SplitterPos = 250;
  s.DBRefRate = 30;
  s.BestCheck = false;
  s.UpdateCheck = 2;
  s.TransferBeep = false;
  s.SymbolWidth = 40;
  s.SendToKDX = 43;
  s.HBGInfoPath = "/media/cd/";
  s.SkinName = "Silver";
  SaveSettings(s, "INI", access_);
  EXPECT_TRUE(warnings_.empty());
  // The exact text fixes the order of keys, the spelling of SkinName among upper-case keys,
  // switches as 0 or 1, the empty line between sections and plain line feeds in a new file.
  EXPECT_EQ(ReadFileBytes(LocalIniFileName(s)),
            "[SYSTEM]\nHBGINFO=2007\nDBREFRATE=30\nBESTCHECK=0\nREGELWCHECK=1\nTOP=10\nLEFT=20\n"
            "WIDTH=1000\nHEIGHT=800\nSPLITTERPOS=250\nSkinName=Silver\n\n[OPTIONEN]\nUPDATECHECK=2\n"
            "TRANSFERBEEP=0\nSYMBOLHEIGHT=50\nSYMBOLWIDTH=40\nSENDTOKDX=43\nHBGINFOPATH=/media/cd/\n");

  // A file written by hand in other cases reads the same.
  const std::string ini = LocalIniFileName(s);
  // Section names and keys differ in case from what SaveSettings writes, and the lines end in CR
  // LF. Width is missing on purpose and must come out as its default of 920.
  WriteFile(ini, "[system]\r\nskinname=Green\r\ntop=7\r\n[Optionen]\r\nsendtokdx=43\r\n");
  TOT_Einstellungen t;
  t.SkinName = "Blue";
  Load(t);
  EXPECT_EQ(t.SkinName, "Green");
  EXPECT_EQ(t.Top, 7);
  EXPECT_EQ(t.SendToKDX, 43);
  EXPECT_EQ(t.Width, 920);
  // Saving changes the keys where they stand instead of adding twins.
  SaveSettings(t, "INI", access_);
  const std::string saved = ReadFileBytes(ini);
  // The search is case-sensitive: finding no "SkinName" while "skinname=Green" is there proves the
  // existing line was reused. The CR LF after it shows that the file's line endings are kept as
  // well.
  EXPECT_EQ(saved.find("SkinName"), std::string::npos) << saved;
  EXPECT_NE(saved.find("skinname=Green\r\n"), std::string::npos) << saved;
}

// A zero leaves the key alone instead of clearing it. The first save writes no key, the second
// writes 5, the third with 0 changes nothing, so a fresh load still reads 5.
TEST_F(SettingsTest, UpdateCheckZeroIsNeverWritten) {
  TOT_Einstellungen s;
  Load(s);
  SaveSettings(s, "INI", access_);
  EXPECT_EQ(ReadFileBytes(LocalIniFileName(s)).find("UPDATECHECK"), std::string::npos);
  s.UpdateCheck = 5;
  SaveSettings(s, "INI", access_);
  s.UpdateCheck = 0;
  SaveSettings(s, "INI", access_);
  TOT_Einstellungen t;
  Load(t);
  EXPECT_EQ(t.UpdateCheck, 5);
}

TEST_F(SettingsTest, EmptyHbgInfoPathFollowsThePersistentBgInfoPath) {
  struct Case {
    const char* name;
    const char* iniValue;  // nullptr: no key
    const char* bgInfoPath;  // nullptr: no variable
    std::string expected;
  };
  const Case cases[] = {
      {"empty key, variable set", nullptr, "/media/cdrom", "/media/cdrom/"},
      {"key set wins", "/mnt/bg/", "/media/cdrom", "/mnt/bg/"},
      {"neither", nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The SET file and the ini file both lie below this folder, so removing it clears the two
    // sources of the previous case at once.
    fs::remove_all(home_.File("data"));
    if (c.bgInfoPath)
      WriteFile(LocalFolder() + "Varnis4.set", std::string("BGInfoPath #@# ") + c.bgInfoPath + "\r\n");
    if (c.iniValue)
      WriteFile(LocalFolder() + "Varnis4.INI", std::string("[OPTIONEN]\nHBGINFOPATH=") + c.iniValue + "\n");
    TOT_Einstellungen s;
    Load(s);
    // The variable is planted without a final slash and comes back with one: /media/cdrom becomes
    // /media/cdrom/. With neither source the result stays empty and does not turn into a lone
    // slash.
    EXPECT_EQ(s.GetHBGInfoPath(), c.expected);
  }
}

TEST_F(SettingsTest, UnwritableFilesWarnAndKeepTheValues) {
  TOT_Einstellungen s;
  Load(s);
  const std::string goodSet = s.SetFile;
  const std::string goodSetBytes = ReadFileBytes(goodSet);

  // A SET file whose folder is a plain file.
  const std::string plainFile = home_.Write("plain", "not a folder");
  // A path below a plain file cannot be created by any user, so the failure does not depend on
  // permissions and also happens when the tests run as root.
  s.SetFile = plainFile + "/Varnis4.set";
  s.Dirs->SetVar("GlobalData", "/elsewhere", true);
  SaveSettings(s, "SET", access_);
  // Stops the test when the count is wrong, since the next line reads the element.
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0], "Die globale SET-Datei:\r\n\r\n" + s.SetFile +
                              "\r\n\r\nkonnte nicht geschrieben werden!");
  EXPECT_EQ(s.Dirs->GetVar("GlobalData"), "/elsewhere");
  EXPECT_EQ(ReadFileBytes(goodSet), goodSetBytes);

  // A local ini file that is a folder: the write fails, nothing is lost.
  warnings_.clear();
  const std::string ini = LocalIniFileName(s);
  // Loading alone creates no ini file, so its name is still free to be taken by a folder.
  fs::create_directories(ini);
  s.Width = 1234;
  SaveSettings(s, "ALL", access_);
  // SetFile still points below the plain file, so "ALL" fails twice: the SET warning comes first
  // and the ini warning second, which shows that one failure does not stop the other part.
  ASSERT_EQ(warnings_.size(), 2u);
  EXPECT_EQ(warnings_[1],
            "Die lokale INI-Datei:\r\n\r\n" + ini + "\r\n\r\nkonnte nicht geschrieben werden!");
  EXPECT_EQ(s.Width, 1234);
  EXPECT_TRUE(fs::is_directory(ini));
}

TEST_F(SettingsTest, GatesStopTheirPart) {
  TOT_Einstellungen s;
  Load(s);
  // The load has just created this file. It is removed so that its return, or its absence, tells
  // whether a save wrote it.
  fs::remove(s.SetFile);
  SaveSETAllowed = false;
  SaveINIAllowed = false;
  SaveSettings(s, "ALL", access_);
  EXPECT_FALSE(fs::exists(s.SetFile));
  EXPECT_FALSE(fs::exists(LocalIniFileName(s)));
  SaveSETAllowed = true;
  // The part name is given in lower case here and still has to reach the SET file; only the ini
  // gate remains closed.
  SaveSettings(s, "all", access_);
  EXPECT_TRUE(fs::exists(s.SetFile));
  EXPECT_FALSE(fs::exists(LocalIniFileName(s)));
  // A closed gate skips its part silently and is not reported as a failed write.
  EXPECT_TRUE(warnings_.empty());
}

// Reads process-wide variables, so a test that changes one of them has to put the initial value
// back.
TEST(GlobalsTest, InitialValues) {
  EXPECT_EQ(OwnDBNumber, "111111");
  // The test program is built without the pre-release flag.
  EXPECT_FALSE(PreRelease);
  EXPECT_TRUE(ReleaseBuild);
  // Only a positive field means pre-release here: 1 does, 0 and -1 do not.
  EXPECT_TRUE(PreReleaseFromVersionField(1));
  EXPECT_FALSE(PreReleaseFromVersionField(0));
  EXPECT_FALSE(PreReleaseFromVersionField(-1));
  EXPECT_TRUE(AskForPosition);
  EXPECT_FALSE(LocalChange);
  EXPECT_FALSE(DataLoading);
  EXPECT_EQ(DBState, 0);
  EXPECT_TRUE(CurrentDBName.empty() && CurrentDBSuffix.empty());
  // Both calls have to return the same object, not a copy or a new one for each call.
  EXPECT_EQ(&Einstellungen(), &Einstellungen());
}

}  // namespace
}  // namespace varnis::app
