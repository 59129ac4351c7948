/*
 * Checks the helpers that rewrite paths, judge whether folders and files can be used, and report
 * version, locale and system names. Text rules run from one table; the other path checks use real
 * files in temporary folders. Where writability is probed, the tests compare folder contents or
 * file bytes and time stamps afterwards, since a probe must leave no trace. Tests that change the
 * environment do it through a scoped object that restores the old value, so a later test sees the
 * environment it expects.
 */
#include "base/paths.h"

#include "platform/core/file_share.h"
#include "platform/core/program.h"
#include "platform/core/shell_folders.h"
#include "platform/core/version_block.h"
#include "platform/testing/test_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnis::base {
namespace {

using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetProgramBaseName("Varnis4"); }
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // A null value removes the variable. Just the pointer to the name is kept, so the name must
  // outlive the object; the callers pass literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because setenv may invalidate the pointer that
    // getenv gave.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~ScopedEnv() {
    // An empty optional means the variable did not exist before, which differs from existing with
    // an empty text, so it is removed again.
    if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
  }
  // A copy would restore the variable a second time, at the wrong moment.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// "{APPL}", "{TEMP}" and "{LOCALAPP}" in an expected text stand for the
// folders of this run.
std::string Placeholders(std::string text) {
  const std::pair<std::string, std::string> folders[] = {
      {"{APPL}", platform::ExecutableFolder()},
      {"{TEMP}", platform::PrivateTempFolder()},
      {"{LOCALAPP}", platform::ShellFolderPath(platform::csidl::kLocalAppData)},
  };
  // The search starts again at the front after each replacement, so the loop ends provided that no
  // folder path contains its own placeholder.
  for (const auto& [key, value] : folders)
    for (size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key))
      text.replace(pos, key.size(), value);
  return text;
}

TEST_F(PathsTest, TextRules) {
  struct Case {
    const char* name;
    std::function<std::string()> actual;
    // May hold placeholders; they are filled in when the case is compared.
    std::string expected;
  };
  // The inner lambda copies both pointers, as it runs long after the outer call has returned. An
  // empty file part gives the folder with a closing slash; otherwise the last component of the
  // file part is appended. A folder variable without a folder here empties the whole result, file
  // part included.
  const auto expand = [](const char* folder, const char* file) {
    return [=] { return ExpandPathVariables(folder, file); };
  };
  // Bits count from 1: bit n has the weight 2 to the power of n - 1, so bit 32 tests 0x80000000.
  // Zero and negative numbers have weight 0 and count as set, even in the value 0; numbers above
  // 32 count as not set.
  const auto bit = [](int n, uint32_t value) {
    return [=] { return std::string(BitIsSet(n, value) ? "true" : "false"); };
  };
  // One folder variable is replaced per call, at each place it occurs. In "%TEMP%/%APPL%" that is
  // %APPL%, because its place in the variable table decides, not its place in the text. The slash
  // before it merges with the leading slash of the inserted folder, so "%TEMP%{APPL}/" is right.
  // File variables such as %APPLINI% count only when they are the whole file part; with an x
  // behind it the text stays as it is.
  const Case cases[] = {
      {"lower-case variable with a backslash", expand("%appl%\\sub", ""), "{APPL}/sub/"},
      {"only the first variable of the table", expand("%TEMP%/%APPL%", ""), "%TEMP%{APPL}/"},
      {"second variable after the first", expand("%APPL%%TEMP%", ""), "{APPL}/%TEMP%/"},
      {"every occurrence of the variable", expand("%temp%/a%TEMP%", ""), "{TEMP}/a{TEMP}/"},
      {"temp folder alone", expand("%TEMP%", ""), "{TEMP}/"},
      {"program folder and file", expand("%APPL%", "nohelp.txt"), "{APPL}/nohelp.txt"},
      {"application data without separator", expand("%LOCALAPP%Ortelan", ""), "{LOCALAPP}/Ortelan/"},
      {"empty folder, plain file", expand("", "plain.txt"), "plain.txt"},
      {"both empty", expand("", ""), ""},
      {"folder without variables", expand("/data/folder", ""), "/data/folder/"},
      {"backslash folder", expand("/data\\folder\\", ""), "/data/folder/"},
      {"file part keeps its last component", expand("/data", "sub\\dir/name.txt"), "/data/name.txt"},
      {"doubled separators collapse", expand("/a//b\\\\c", ""), "/a/b/c/"},
      {"network prefix written with slashes", expand("\\\\server\\share", ""), "//server/share/"},
      {"leading double slash keeps both", expand("//server//share", ""), "//server/share/"},
      {"lower-case ini variable", expand("/data", "%applini%"), "/data/Varnis4.ini"},
      {"set variable", expand("/data", "%APPLSET%"), "/data/Varnis4.set"},
      {"local set variable", expand("/data/", "%APPLSETLOCAL%"), "/data/Varnis4.lc.set"},
      {"ini variable with more text stays", expand("/data", "%APPLINI%x"), "/data/%APPLINI%x"},
      {"folder variable with no folder here", expand("%WIN%\\system", ""), ""},
      {"no folder also drops the file part", expand("%winsys%", "x.dll"), ""},
      {"collapse: empty", [] { return CollapseBackslashes(""); }, ""},
      {"collapse: network prefix", [] { return CollapseBackslashes("\\\\srv\\\\share\\x"); }, "//srv/share/x"},
      {"collapse: mixed network prefix", [] { return CollapseBackslashes("\\/srv"); }, "//srv"},
      {"collapse: leading backslash", [] { return CollapseBackslashes("\\x\\\\y"); }, "/x/y"},
      {"collapse: mixed runs", [] { return CollapseBackslashes("a\\\\b//c/\\d"); }, "a/b/c/d"},
      {"extension: dot before last separator", [] { return GetFileExtension("/a.b/c"); }, ""},
      {"extension: dot before last backslash", [] { return GetFileExtension("a.b\\c"); }, ""},
      {"extension: name ending in a dot", [] { return GetFileExtension("name."); }, ""},
      {"extension: none", [] { return GetFileExtension("name"); }, ""},
      {"extension: last one", [] { return GetFileExtension("/x/archive.tar.gz"); }, ".gz"},
      {"replace: dot added", [] { return ReplaceFileExt("name", "ini"); }, "name.ini"},
      {"replace: extension replaced", [] { return ReplaceFileExt("name.txt", ".ini"); }, "name.ini"},
      {"replace: empty removes", [] { return ReplaceFileExt("/d/name.txt", ""); }, "/d/name"},
      {"replace: folder dot untouched", [] { return ReplaceFileExt("/a.b/c", "x"); }, "/a.b/c.x"},
      {"bit 1 of 1", bit(1, 1), "true"},
      {"bit 2 of 1", bit(2, 1), "false"},
      {"bit 0 has weight 0", bit(0, 0), "true"},
      {"negative bit has weight 0", bit(-3, 0), "true"},
      {"bit 32", bit(32, 0x80000000u), "true"},
      {"bit beyond 32", bit(33, 0xFFFFFFFFu), "false"},
      {"filter upper-cased first", [] { return FilterChars("Ab1-ä", "AB1Ä", true); }, "AB1Ä"},
      {"filter as written", [] { return FilterChars("Ab1-ä", "AB1Ä", false); }, "A1"},
      {"filter digits", [] { return FilterChars("0815-abc ", "0123456789", false); }, "0815"},
  };
  // Running the calls here ties each result to the name of its row.
  for (const Case& c : cases) EXPECT_EQ(c.actual(), Placeholders(c.expected)) << c.name;
}

TEST_F(PathsTest, PathAvailableOnRealFolders) {
  TempDir dir;
  dir.Write("full/a.txt", "x");
  mkdir(dir.File("empty").c_str(), 0700);
  const std::string file = dir.Write("file.txt", "x");

  EXPECT_TRUE(ot_PathAvailable(dir.File("full")));
  EXPECT_TRUE(ot_PathAvailable(dir.File("empty") + "/"));
  EXPECT_TRUE(ot_PathAvailable(dir.path() + "\\full\\"));
  EXPECT_FALSE(ot_PathAvailable(dir.File("missing")));
  EXPECT_FALSE(ot_PathAvailable(dir.File("missing/deeper")));
  // A file is there but is not a folder, and neither is a path that leads through it.
  EXPECT_FALSE(ot_PathAvailable(file));
  EXPECT_FALSE(ot_PathAvailable(file + "/sub"));
  EXPECT_FALSE(ot_PathAvailable("relative/folder"));
  EXPECT_FALSE(ot_PathAvailable(""));
  // A file system that reports no size is not ready.
  EXPECT_FALSE(DriveReady("/proc/self"));
  EXPECT_FALSE(ot_PathAvailable("/proc/self"));
  // Readiness is a matter of the file system, so a folder that does not exist yet does not make it
  // unready.
  EXPECT_TRUE(DriveReady(dir.File("missing/deeper")));
}

TEST_F(PathsTest, DriveLettersAndNetworkPathsAreUnavailable) {
  // A network path stays one after it was written with "/" (and "//x" is
  // no way around the rule to reach "/x").
  for (const std::string path :
       {std::string("C:\\Windows"), std::string("c:/data"), std::string("C:"),
        std::string("\\\\server\\share\\x"), std::string("\\\\server"),
        std::string("//server/share/"), std::string("//tmp"),
        ExpandPathVariables("\\\\server\\share", "")}) {
    // Linux treats //tmp as /tmp, so asking the system would find a folder. The refusal has to
    // come from how the path is written, and it must be the same in all five checks.
    EXPECT_FALSE(ot_PathAvailable(path)) << path;
    EXPECT_FALSE(DriveReady(path)) << path;
    EXPECT_FALSE(FileExistsChecked(path + "\\f.txt")) << path;
    EXPECT_FALSE(DirectoryWritable(path)) << path;
    EXPECT_FALSE(CanCreateTempFile(path)) << path;
  }
}

TEST_F(PathsTest, FileExistsChecked) {
  TempDir dir;
  const std::string file = dir.Write("sub/a.txt", "x");
  EXPECT_TRUE(FileExistsChecked(file));
  EXPECT_TRUE(FileExistsChecked(dir.path() + "\\sub\\a.txt"));
  // A folder is not a file, even though the name exists.
  EXPECT_FALSE(FileExistsChecked(dir.File("sub")));
  EXPECT_FALSE(FileExistsChecked(dir.File("sub/b.txt")));
  EXPECT_FALSE(FileExistsChecked(dir.File("nosub/a.txt")));
  EXPECT_FALSE(FileExistsChecked("a.txt"));
}

// A folder that cannot be opened gives the same empty list as an empty one. The order is whatever
// readdir delivers, which is no matter for the callers, as they expect one entry at most.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// The time stamp is kept as well as the bytes, because rewriting the same content would show in
// the time alone.
struct FileState {
  std::string bytes;
  timespec mtime;
};

FileState StateOf(const std::string& path) {
  struct stat st{};
  // ASSERT_EQ returns without a value and cannot be used in a function that has a result, so this
  // is an EXPECT.
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return {ReadFileBytes(path), st.st_mtim};
}

void ExpectUnchanged(const FileState& before, const std::string& path) {
  const FileState after = StateOf(path);
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
  EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
}

// A settings file with an old, fixed time stamp: any write would change it.
std::string OldSettingsFile(const TempDir& dir) {
  const std::string path = dir.Write("Varnis4.set", "[SYSTEM]\r\nDATAPATH=/srv/data\r\n");
  // The first entry is the access time, the second the modification time. A file just written
  // would carry the present time, and another write within the same clock step might not show.
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  return path;
}

TEST_F(PathsTest, FileWritableLeavesExistingFilesAlone) {
  TempDir dir;
  const std::string path = OldSettingsFile(dir);
  const FileState before = StateOf(path);
  EXPECT_TRUE(FileWritable(path));
  EXPECT_TRUE(FileWritable(dir.path() + "\\Varnis4.set"));
  // One comparison covers both calls: neither spelling of the path may truncate, rewrite or touch
  // the file.
  ExpectUnchanged(before, path);
}

TEST_F(PathsTest, FileWritableOnMissingFilesLeavesNothingBehind) {
  TempDir dir;
  EXPECT_TRUE(FileWritable(dir.File("new.ini")));
  EXPECT_FALSE(FileWritable(dir.File("nofolder/new.ini")));
  // A dangling link is not followed, and its target is not created.
  ASSERT_EQ(symlink(dir.File("target.ini").c_str(), dir.File("link.ini").c_str()), 0);
  // A plain open with O_CREAT would follow the link and create target.ini.
  EXPECT_FALSE(FileWritable(dir.File("link.ini")));
  // The link being alone shows three things: the probe for new.ini was removed, nofolder was not
  // created and neither was the target.
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"link.ini"});
  // Names that place nothing here create nothing in the working folder.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The working folder belongs to the whole process. Until it is set back, just EXPECT checks
  // follow, so a failure cannot skip the way back.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_FALSE(FileWritable("relative.ini"));
  // On Linux this is a valid relative file name, backslash included. A probe that merely opened it
  // would leave a file of that name in the working folder.
  EXPECT_FALSE(FileWritable("C:\\Varnis4.ini"));
  EXPECT_FALSE(FileWritable("\\\\server\\share\\Varnis4.ini"));
  EXPECT_EQ(chdir(cwd), 0);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"link.ini"});
}

TEST_F(PathsTest, FileHeldExclusivelyByAnotherProcessIsNotWritable) {
  TempDir dir;
  const std::string path = OldSettingsFile(dir);
  const FileState before = StateOf(path);
  // The child reports over ready that it holds the lock; the parent tells it over release to let
  // go.
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it does not run the exit handlers or flush the buffers
  // copied from the test program. Codes 2 and 3 tell which pipe step failed.
  if (child == 0) {
    // Holds the file the way an exclusive open does until told to let go.
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    const char ok = (fd >= 0 && platform::TryShareLock(fd, platform::ShareLock::kExclusive)) ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    char done;
    // Blocks until the parent has made its checks; the descriptor and with it the lock stay open
    // meanwhile.
    if (read(release[0], &done, 1) != 1) _exit(3);
    _exit(0);
  }
  char ok = 0;
  // Waits for the child's report. Without it FileWritable could run before the lock is taken and
  // find the file free.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  EXPECT_FALSE(FileWritable(path));
  ExpectUnchanged(before, path);

  ASSERT_EQ(write(release[1], "x", 1), 1);
  int status = 0;
  // The end of the child closes its descriptor and so releases the lock. Checking again before
  // that could still find the file held.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

  EXPECT_TRUE(FileWritable(path));
  ExpectUnchanged(before, path);
}

TEST_F(PathsTest, DirectoryWritable) {
  TempDir dir;
  mkdir(dir.File("empty").c_str(), 0700);
  const std::string file = dir.Write("file.txt", "x");
  EXPECT_TRUE(CanCreateTempFile(dir.File("empty")));
  EXPECT_TRUE(DirectoryWritable(dir.File("empty")));
  EXPECT_TRUE(DirectoryWritable(dir.path() + "\\empty\\"));
  // Checked after the three probes above, so a file left by any of them would show.
  EXPECT_TRUE(FolderEntries(dir.File("empty")).empty()) << "probe file left behind";

  EXPECT_FALSE(DirectoryWritable(dir.File("missing")));
  EXPECT_FALSE(CanCreateTempFile(dir.File("missing")));
  EXPECT_FALSE(DirectoryWritable(file));
  EXPECT_FALSE(CanCreateTempFile(file));
  // This folder exists, but /proc takes no new files, not even from root, so the result does not
  // depend on the user who runs the tests.
  EXPECT_FALSE(CanCreateTempFile("/proc/self"));
  EXPECT_FALSE(DirectoryWritable("/proc/self"));
  EXPECT_FALSE(CanCreateTempFile("relative"));
}

TEST_F(PathsTest, Folders) {
  const std::string dataHome = std::getenv("XDG_DATA_HOME");
  const std::string userData = GetUserDataFolder();
  EXPECT_EQ(userData, dataHome + "/Ortelan/Varnis4/");
  struct stat st{};
  // The folder is there after the call, so callers can write to it at once.
  EXPECT_TRUE(stat(userData.c_str(), &st) == 0 && S_ISDIR(st.st_mode));

  const std::string desktop = std::getenv("XDG_DESKTOP_DIR");
  EXPECT_EQ(GetDesktopFolder(), desktop + "/");
  // There is no separate desktop shared by all users here; both calls give the same folder.
  EXPECT_EQ(GetCommonDesktopFolder(), desktop + "/");

  TempDir dir;
  // The temporary string may die after this line because setenv copies the value. Declared after
  // dir, the object restores the variable before the folder is removed. A desktop folder that does
  // not exist is replaced by the temp folder.
  ScopedEnv missing("XDG_DESKTOP_DIR", dir.File("no-desktop").c_str());
  EXPECT_EQ(GetDesktopFolder(), platform::PrivateTempFolder() + "/");
}

TEST_F(PathsTest, UserDataFolderFallsBackToTemp) {
  TempDir dir;
  // No folder can be created below a plain file, whatever the rights of the user, which forces the
  // fallback.
  const std::string blocker = dir.Write("data", "a file where the data folder should be");
  ScopedEnv data("XDG_DATA_HOME", blocker.c_str());
  EXPECT_EQ(GetUserDataFolder(), platform::PrivateTempFolder() + "/");
}

TEST_F(PathsTest, VersionFields) {
  const auto own = platform::OwnVersionBlock();
  ASSERT_TRUE(own.has_value());
  // The index is the field number: 0 to 3 are the parts of the version, 4 to 7 are flags reported
  // as 1 or 0.
  const int expected[] = {own->major,
                          own->minor,
                          own->release,
                          own->build,
                          (own->flags & platform::kVersionFlagDebug) ? 1 : 0,
                          (own->flags & platform::kVersionFlagSpecialBuild) ? 1 : 0,
                          (own->flags & platform::kVersionFlagPrivateBuild) ? 1 : 0,
                          (own->flags & platform::kVersionFlagPreRelease) ? 1 : 0};
  const std::string self = platform::ExecutablePath();
  for (int field = 0; field < 8; ++field) {
    EXPECT_EQ(GetOwnVersionField(field), expected[field]) << field;
    // Without a path the running program is meant, so all three ways must agree.
    EXPECT_EQ(GetVersionField(field), expected[field]) << field;
    EXPECT_EQ(GetVersionField(field, self), expected[field]) << field;
    // A file without a version block gives -1, which cannot be confused with a field that is 0.
    EXPECT_EQ(GetVersionField(field, "/bin/sh"), -1) << field;
  }
  // Field numbers outside 0 to 7 give -1, with or without a path.
  for (int field : {-1, 8, 100}) {
    EXPECT_EQ(GetOwnVersionField(field), -1);
    EXPECT_EQ(GetVersionField(field), -1);
    EXPECT_EQ(GetVersionField(field, self), -1);
  }
  const std::string text = std::to_string(own->major) + "." + std::to_string(own->minor) + "." +
                           std::to_string(own->release) + "." + std::to_string(own->build);
  EXPECT_EQ(GetFileVersionString(), text);
  EXPECT_EQ(GetFileVersionString(self), text);
  // The text form reports a missing block or a missing file as an empty string, where the field
  // form gives -1.
  EXPECT_EQ(GetFileVersionString("/bin/sh"), "");
  EXPECT_EQ(GetFileVersionString("/no/such/file"), "");
  EXPECT_EQ(GetVersionField(0, "/no/such/file"), -1);
  EXPECT_EQ(GetVersionField(0, "/tmp"), -1);
}

TEST_F(PathsTest, LocaleTexts) {
  struct Case {
    const char* lcAll;
    const char* lang;
    const char* language;
    const char* country;
  };
  // Encoding and modifier are cut off, so "fr_CH.UTF-8@euro" counts as fr_CH. Language and country
  // are looked up separately: de_IT falls back to DEU, yet its country code is Italy's 39. A bare
  // "de" counts as Germany. LC_ALL wins over LANG, and unknown or unset locales give empty texts.
  const Case cases[] = {
      {nullptr, "de_DE.UTF-8", "DEU", "49"},
      {nullptr, "de_AT", "DEA", "43"},
      {nullptr, "en_US.UTF-8", "ENU", "1"},
      {nullptr, "fr_CH.UTF-8@euro", "FRS", "41"},
      {nullptr, "de", "DEU", "49"},
      {nullptr, "de_IT", "DEU", "39"},
      {"en_GB.UTF-8", "de_DE.UTF-8", "ENG", "44"},
      {nullptr, "C.UTF-8", "", ""},
      {nullptr, "xx_YY", "", ""},
      {nullptr, nullptr, "", ""},
  };
  // LC_MESSAGES ranks between LC_ALL and LANG, so a value set on the machine could hide the LANG
  // of a case.
  ScopedEnv messages("LC_MESSAGES", nullptr);
  for (const Case& c : cases) {
    // These two live for one pass of the loop, so no case sees the values of the one before.
    ScopedEnv all("LC_ALL", c.lcAll);
    ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(GetLanguageShort(), c.language) << (c.lang ? c.lang : "(none)");
    EXPECT_EQ(GetCountryCode(), c.country) << (c.lang ? c.lang : "(none)");
  }
}

TEST_F(PathsTest, SystemNames) {
  // Both names depend on the machine, so all that can be asked is that they are not empty.
  EXPECT_FALSE(GetComputerNameStr().empty());
  EXPECT_FALSE(GetUserNameStr().empty());
}

}  // namespace
}  // namespace varnis::base
