/*
 * Checks how folder templates become paths: %name% references are replaced by system folders,
 * program data, callback results or user variables, separators become slashes and a closing slash
 * is added. Each test starts with an empty TOTDirs and fills it with SetVar before expanding.
 * Three outcomes are kept apart: a path, an empty string when a variable has no value, and an
 * EConversionError for a bad name or a runaway expansion. Further tests cover the variable file
 * and the creation and listing of folders on disk.
 */
#include "base/folder_templates.h"

#include "base/errors.h"
#include "base/paths.h"
#include "platform/core/program.h"
#include "platform/core/shell_folders.h"
#include "platform/testing/test_env.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace varnis::base {
namespace {

using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

// stat follows links, so a link to a folder counts as one. Any failure of stat counts as no
// folder.
bool IsFolder(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The message of the EConversionError that `expand` raises; empty when none.
template <typename F>
std::string ConversionError(F expand) {
  try {
    // Exceptions of another type are not caught here and fail the test that called.
    expand();
  } catch (const EConversionError& e) {
    return e.what();
  }
  return {};
}

class FolderTemplatesTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetProgramBaseName("Varnis4"); }

  const std::string temp_ = platform::PrivateTempFolder();
  TOTDirs dirs_;
};

TEST_F(FolderTemplatesTest, SystemAndApplicationVariables) {
  // Both variables must be set in the test environment, since a std::string cannot be built from a
  // null pointer.
  const std::string dataHome = std::getenv("XDG_DATA_HOME");
  const std::string desktop = std::getenv("XDG_DESKTOP_DIR");
  EXPECT_EQ(dirs_.ExpandPath("%sys.temp%\\Ortelan\\ELF"), temp_ + "/Ortelan/ELF/");
  EXPECT_EQ(dirs_.ExpandPath("%sys.temp%/Ortelan/ELF/"), temp_ + "/Ortelan/ELF/");
  EXPECT_EQ(dirs_.ExpandPath("%SYS.Temp%"), temp_ + "/");
  EXPECT_EQ(dirs_.ExpandPath("%sys.desktop%"), desktop + "/");
  // The template has no separator after the variable; one is put between the folder and the text
  // that follows.
  EXPECT_EQ(dirs_.ExpandPath("%sys.local.appdata%Ortelan\\Varnis4"), dataHome + "/Ortelan/Varnis4/");
  EXPECT_EQ(dirs_.ExpandPath("%sys.exepath%"), platform::ExecutableFolder() + "/");
  EXPECT_EQ(dirs_.ExpandPath("%app.version%"), GetFileVersionString() + "/");
  // The closing slash is added whatever the path names, here even to the program file.
  EXPECT_EQ(dirs_.ExpandPath("%app.name%"), platform::ExecutablePath() + "/");
  EXPECT_EQ(dirs_.ExpandPath("/plain\\folder"), "/plain/folder/");
  EXPECT_EQ(dirs_.ExpandPath(""), "");

  dirs_.SetPatchSysEXEPath("/opt/varnis");
  EXPECT_EQ(dirs_.ExpandPath("%sys.exepath%\\bin"), "/opt/varnis/bin/");
}

TEST_F(FolderTemplatesTest, EmptyVariableNeverBecomesTheRoot) {
  // This value refers to a variable without a folder here, so base is set and still expands to
  // nothing.
  dirs_.SetVar("base", "%sys.windows%", false);
  for (const char* tmpl : {"%sys.windows%\\Fonts", "%sys.cookies%", "%sys.nosuch%x", "%app.nosuch%",
                           "%unknown%/etc", "base", "%base%/x", "%callback.db%/x"}) {
    // One empty variable empties the whole result. If just the reference vanished, "%unknown%/etc"
    // would become /etc and ForceDir would work on a system folder.
    EXPECT_EQ(dirs_.ExpandPath(tmpl), "") << tmpl;
    EXPECT_FALSE(dirs_.ForceDir(tmpl)) << tmpl;
  }
}

TEST_F(FolderTemplatesTest, UserVariables) {
  dirs_.SetVar("Data", "/srv/data", false);
  // A template that is exactly the name of a variable stands for that variable even without
  // percent signs.
  EXPECT_EQ(dirs_.ExpandPath("data"), "/srv/data/");
  EXPECT_EQ(dirs_.ExpandPath("%data%"), "/srv/data/");
  EXPECT_EQ(dirs_.ExpandPath("%DATA%sub"), "/srv/data/sub/");

  // The value names b before b exists: references are resolved when a path is expanded, not when
  // the variable is set.
  dirs_.SetVar("a", "%b%\\x", false);
  dirs_.SetVar("b", "/folder", false);
  EXPECT_EQ(dirs_.ExpandPath("a"), "/folder/x/");
  EXPECT_EQ(dirs_.ExpandPath("%a%y"), "/folder/x/y/");
  dirs_.SetVar("local", "%sys.temp%Ortelan", false);
  EXPECT_EQ(dirs_.ExpandPath("%local%\\ELF"), temp_ + "/Ortelan/ELF/");

  // Another case of the name changes the one entry.
  dirs_.SetVar("DATA", "/other", true);
  EXPECT_EQ(dirs_.GetVar("data"), "/other");
  // The four are data, a, b and local. Names are stored in lower case, and setting one again
  // replaces its value and its persistent flag in place.
  EXPECT_EQ(dirs_.DynaStack().Vars().Items().size(), 4u);
  EXPECT_EQ(dirs_.DynaStack().Vars().Items()[0].Name, "data");
  EXPECT_TRUE(dirs_.DynaStack().Vars().Items()[0].Persistent);
  EXPECT_EQ(dirs_.GetVar("nothing"), "");

  // The percent sign delimits references, so it cannot be part of a name.
  EXPECT_EQ(ConversionError([&] { dirs_.SetVar("bad%name", "x", false); }), "Error: Invalid variable name!");
  EXPECT_FALSE(dirs_.DynaStack().VarExists("bad%name"));
}

TEST_F(FolderTemplatesTest, CallbackVariables) {
  EXPECT_EQ(dirs_.ExpandPath("%callback.db%x"), "");

  std::string asked;
  dirs_.OnCallBack = [&](const std::string& name) {
    asked = name;
    return "/cb/" + name;
  };
  // The callback receives what follows "callback.", with its case and further dots kept.
  EXPECT_EQ(dirs_.ExpandPath("%callback.Data.Path%\\x"), "/cb/Data.Path/x/");
  EXPECT_EQ(asked, "Data.Path");

  // An exception from the callback is swallowed and treated like a variable without a value.
  dirs_.OnCallBack = [](const std::string&) -> std::string { throw std::runtime_error("no"); };
  EXPECT_EQ(dirs_.ExpandPath("%callback.db%x"), "");
}

TEST_F(FolderTemplatesTest, EndlessExpansionsRaiseDynaStackError) {
  dirs_.SetVar("self", "/x/%self%", false);
  dirs_.SetVar("ping", "%pong%a", false);
  dirs_.SetVar("pong", "%ping%b", false);
  dirs_.SetVar("twice", "%twice%%twice%", false);
  // A percent sign without a partner raises the same error, in a value as here or in the template
  // itself, as with "%open".
  dirs_.SetVar("lone", "/x%y", false);
  // A chain in which every level doubles the one below it.
  dirs_.SetVar("v0", "/folder", false);
  // v60 would hold 2 to the power of 60 copies of "/folder", so the expansion must stop at a
  // limit, long before the result is complete.
  for (int i = 1; i <= 60; ++i)
    dirs_.SetVar("v" + std::to_string(i), "%v" + std::to_string(i - 1) + "%%v" + std::to_string(i - 1) + "%", false);
  // A long value repeated many times in one pass.
  dirs_.SetVar("long", std::string(20000, 'x'), false);
  // No loop here: the two copies make 40000 characters, so the error comes from size alone.
  dirs_.SetVar("many", "%long%%long%", false);

  for (const char* tmpl : {"self", "ping", "%twice%", "lone", "v60", "many", "%open"}) {
    EXPECT_EQ(ConversionError([&] { dirs_.ExpandPath(tmpl); }), "Dyna-Stack Error!") << tmpl;
  }
  // The error passes through these two methods and is not turned into false or an empty list.
  EXPECT_EQ(ConversionError([&] { dirs_.ForceDir("%self%"); }), "Dyna-Stack Error!");
  EXPECT_EQ(ConversionError([&] { dirs_.GetUnavailableFolders("self"); }), "Dyna-Stack Error!");
  // Short chains still expand.
  EXPECT_EQ(dirs_.ExpandPath("v3"), "/folder/folder/folder/folder/folder/folder/folder/folder/");
}

TEST_F(FolderTemplatesTest, PersistentVariablesRoundTrip) {
  TempDir dir;
  dirs_.SetVar("Datenpfad", "/srv/Ärger € \\daten", true);
  dirs_.SetVar("Temp", "/not/saved", false);
  dirs_.SetVar("Zweite", "%Datenpfad%/x", true);
  // Temp is left out because it is not persistent. Values are written as set, with references
  // unexpanded and backslashes kept.
  EXPECT_EQ(dirs_.GetPersistentVars(),
            "datenpfad #@# /srv/Ärger € \\daten\r\nzweite #@# %Datenpfad%/x\r\n");

  const std::string file = dir.File("Varnis4.dirs");
  dirs_.SaveToFile(file);
  // In memory the text is UTF-8, on disk Windows-1252: one byte C4 for the umlaut and 80 for the
  // euro sign.
  EXPECT_EQ(ReadFileBytes(file), "datenpfad #@# /srv/\xC4rger \x80 \\daten\r\nzweite #@# %Datenpfad%/x\r\n");

  TOTDirs loaded;
  EXPECT_TRUE(loaded.LoadFromFile(file));
  const auto& items = loaded.DynaStack().Vars().Items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Name, "datenpfad");
  EXPECT_EQ(items[0].Value, "/srv/Ärger € \\daten");
  EXPECT_TRUE(items[0].Persistent);
  EXPECT_EQ(items[1].Name, "zweite");
  EXPECT_EQ(loaded.ExpandPath("zweite"), "/srv/Ärger € /daten/x/");
  EXPECT_FALSE(loaded.DynaStack().VarExists("temp"));

  EXPECT_FALSE(loaded.LoadFromFile(dir.File("missing.dirs")));
}

TEST_F(FolderTemplatesTest, SaveRefusesWhatTheFileCannotHold) {
  TempDir dir;
  const std::string file = dir.Write("Varnis4.dirs", "old #@# /kept\r\n");
  struct Case {
    const char* name;
    const char* value;
  };
  // Omega has no place in Windows-1252. A line break or a separator inside a name would be read
  // back as a different entry, so saving refuses these instead of changing them.
  for (const Case& c : {Case{"greek", "/Ω"}, Case{"Ω", "/x"}, Case{"lines", "/a\r\nb #@# /c"},
                        Case{"name #@# part", "/x"}}) {
    TOTDirs bad;
    // This entry could be saved and comes first; the old file must stay whole all the same, not be
    // half replaced.
    bad.SetVar("ok", "/fine", true);
    bad.SetVar(c.name, c.value, true);
    EXPECT_THROW(bad.SaveToFile(file), EConversionError) << c.name;
    EXPECT_EQ(ReadFileBytes(file), "old #@# /kept\r\n") << c.name;
  }
  EXPECT_THROW(dirs_.SaveToFile(dir.File("no/folder/x.dirs")), EFileError);
}

TEST_F(FolderTemplatesTest, ReadingTheVariableFile) {
  TempDir dir;
  // UTF-8, LF line ends, a line without separator, a last line without end.
  const std::string utf8 = dir.Write("utf8.dirs", "Eins #@# /ä\nno separator\n\nzwei #@# a #@# b\r\ndrei #@# /last");
  ASSERT_TRUE(dirs_.LoadFromFile(utf8));
  EXPECT_EQ(dirs_.GetVar("eins"), "/ä");
  // The line is split at its first separator; later ones belong to the value.
  EXPECT_EQ(dirs_.GetVar("zwei"), "a #@# b");
  EXPECT_EQ(dirs_.GetVar("drei"), "/last");
  EXPECT_EQ(dirs_.DynaStack().Vars().Items().size(), 3u);

  // Windows-1252 bytes.
  TOTDirs legacy;
  // C4 followed by a plain letter is not valid UTF-8, so the bytes are read as Windows-1252.
  ASSERT_TRUE(legacy.LoadFromFile(dir.Write("legacy.dirs", "pfad #@# /\xC4rger\x80\r\n")));
  EXPECT_EQ(legacy.GetVar("pfad"), "/Ärger€");

  // Text after the last CR LF is not a line here.
  TOTDirs text;
  text.SetPersistentVars("a #@# 1\r\nb #@# 2");
  EXPECT_EQ(text.GetVar("a"), "1");
  EXPECT_FALSE(text.DynaStack().VarExists("b"));
  // Reading adds to the variables and does not clear them, so a is still there.
  text.SetPersistentVars("");
  EXPECT_EQ(text.DynaStack().Vars().Items().size(), 1u);

  // A bad name stops the reading; what came before stays set.
  TOTDirs stopped;
  EXPECT_EQ(ConversionError([&] { stopped.LoadFromFile(dir.Write("bad.dirs", "first #@# 1\r\nx%y #@# 2\r\nlast #@# 3\r\n")); }),
            "Error: Invalid variable name!");
  EXPECT_EQ(stopped.GetVar("first"), "1");
  EXPECT_FALSE(stopped.DynaStack().VarExists("last"));
}

TEST_F(FolderTemplatesTest, ForceDirCreatesLevelByLevel) {
  TempDir dir;
  dirs_.SetVar("base", dir.path(), false);
  EXPECT_TRUE(dirs_.ForceDir("%base%\\a\\b/c"));
  EXPECT_TRUE(IsFolder(dir.File("a/b/c")));
  EXPECT_TRUE(dirs_.ForceDir("%base%/a/b/c"));

  dir.Write("file", "x");
  // A plain file stands where a folder level is needed.
  EXPECT_FALSE(dirs_.ForceDir("%base%/file/sub"));
  EXPECT_FALSE(IsFolder(dir.File("file/sub")));

  // Making the object touches nothing on disk; the folder appears with ForceDirectory. TOTDirs
  // counts the object until FreeDirectory, after which the pointer must not be used.
  TOTDirectory* directory = dirs_.NewDirectory("%base%/d/e");
  EXPECT_EQ(dirs_.DynaStack().DirectoryCount(), 1u);
  EXPECT_EQ(directory->GetPath(), dir.path() + "/d/e/");
  EXPECT_FALSE(directory->Available());
  EXPECT_TRUE(directory->ForceDirectory());
  EXPECT_TRUE(directory->Available());
  dirs_.FreeDirectory(directory);
  EXPECT_EQ(dirs_.DynaStack().DirectoryCount(), 0u);

  EXPECT_FALSE(dirs_.ForceDir("relative/folder"));
  EXPECT_FALSE(dirs_.ForceDir("C:\\Ortelan"));
}

TEST_F(FolderTemplatesTest, UnavailableFolders) {
  TempDir dir;
  dir.Write("there/x", "x");
  dirs_.SetVar("base", dir.path(), false);
  dirs_.SetVar("present", "%base%/there", false);
  dirs_.SetVar("absent", "%base%\\missing", false);
  dirs_.SetVar("other", "/no/such/folder", false);
  dirs_.SetVar("upper", "%BASE%/missing2", false);  // the reference is compared with case
  // A folder that expands to nothing is listed by its template.
  dirs_.SetVar("lost", "%nirgends%/%base%/x", false);
  dirs_.SetVar("share", "\\\\server\\share\\%base%", false);
  // Listed are the variables whose value contains "%base%" and whose folder is not available, in
  // the order they were set, each closed by CR LF. That leaves absent, lost and share: present
  // exists, other does not mention base, and upper writes it in capitals. A network path counts as
  // unavailable.
  EXPECT_EQ(dirs_.GetUnavailableFolders("base"), dir.path() + "/missing/\r\n" +
                                                     "%nirgends%/%base%/x\r\n" + "//server/share" +
                                                     dir.path() + "/\r\n");
  EXPECT_EQ(dirs_.GetUnavailableFolders("nobody"), "");
}

}  // namespace
}  // namespace varnis::base
