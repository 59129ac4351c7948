// The registry store: values by key path and name without regard to case,
// integers as decimal text, changes of two processes that both survive, and
// the in-memory stand-in behaving like the file.
#include "platform/core/registry_store.h"

#include "platform/testing/test_env.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace varnis::platform {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

// The same checks run against the file store and the in-memory stand-in.
class RegistryStoreTest : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter picks the store, true for the file and false for memory. The tests touch it only
  // through the base class, so both kinds must give the same answers.
  void SetUp() override {
    if (GetParam()) store_ = std::make_unique<FileRegistryStore>(dir_.File("Ortelan/registry.ini"));
    else store_ = std::make_unique<MemoryRegistryStore>();
  }
  // Declared before store_, so the store is destroyed first, while the directory object it works
  // in still exists.
  TempDir dir_;
  std::unique_ptr<RegistryStore> store_;
};

TEST_P(RegistryStoreTest, ValuesByKeyAndNameIgnoringCase) {
  RegistryStore& r = *store_;
  EXPECT_FALSE(r.ReadString("Software\\Ortelan\\Varnis 4.0", "Handle"));
  // Checked after the read above, so it also shows that reading a missing value does not create
  // its key.
  EXPECT_FALSE(r.KeyExists("Software\\Ortelan\\Varnis 4.0"));
  ASSERT_TRUE(r.WriteString("Software\\Ortelan\\Varnis 4.0", "EXEPath", "/opt/varnis"));
  ASSERT_TRUE(r.WriteInteger("Software\\Ortelan\\Varnis 4.0", "Handle", 4711));
  // Forward slashes, lower case and a trailing separator all lead to the key written above with
  // backslashes.
  EXPECT_TRUE(r.KeyExists("software/ortelan/varnis 4.0/"));
  EXPECT_EQ(r.ReadStringOr("SOFTWARE\\ortelan\\VARNIS 4.0", "exepath", "-"), "/opt/varnis");
  EXPECT_EQ(r.ReadInteger("Software//Ortelan\\Varnis 4.0", "HANDLE", -1), 4711);
  // A value that exists but does not parse gives the caller's default, the same as a missing one.
  EXPECT_EQ(r.ReadInteger("Software\\Ortelan\\Varnis 4.0", "EXEPath", -1), -1);  // not a number
  EXPECT_EQ(r.ReadInteger("Software\\Ortelan\\Keldra 6.0", "Handle", 0), 0);
  // A subkey is a key of its own.
  EXPECT_FALSE(r.ReadString("Software\\Ortelan\\Varnis 4.0\\Layout", "Handle"));
  // Another spelling replaces the value instead of adding a second one. The read below uses -1 as
  // default, so its 0 can only be the stored text.
  ASSERT_TRUE(r.WriteString("Software\\Ortelan\\Varnis 4.0", "handle", "0"));
  EXPECT_EQ(r.ReadInteger("Software\\Ortelan\\Varnis 4.0", "Handle", -1), 0);
  EXPECT_TRUE(r.DeleteValue("Software\\Ortelan\\Varnis 4.0", "HANDLE"));
  // The second delete finds nothing and answers false, although the key still holds EXEPath.
  EXPECT_FALSE(r.DeleteValue("Software\\Ortelan\\Varnis 4.0", "Handle"));
  EXPECT_FALSE(r.ReadString("Software\\Ortelan\\Varnis 4.0", "Handle"));
  // What would break the file is refused.
  EXPECT_FALSE(r.WriteString("Software\\Ortelan", "Bad", "two\nlines"));
  EXPECT_FALSE(r.WriteString("", "Name", "v"));
  EXPECT_FALSE(r.WriteString("Software", "", "v"));
}

TEST_P(RegistryStoreTest, ListsSubkeysAndValuesInTheirSpelling) {
  RegistryStore& r = *store_;
  EXPECT_TRUE(r.SubKeyNames("Software\\Ortelan").empty());
  // An unknown key gives an empty list of subkeys, but no list of values at all.
  EXPECT_FALSE(r.KeyValues("Software\\Ortelan\\Varnis 4.0"));
  ASSERT_TRUE(r.WriteString("Software\\Ortelan\\Varnis 4.0", "EXEPath", "/opt/varnis"));
  ASSERT_TRUE(r.WriteString("Software\\Ortelan\\Varnis 4.0", "Handle", "4711"));
  // This overwrites Handle. The name keeps the spelling of its first write and only the value
  // changes, so the list below expects Handle with 12.
  ASSERT_TRUE(r.WriteString("software\\ortelan\\varnis 4.0", "HANDLE", "12"));
  // A key that only has keys below it counts as a subkey, once.
  ASSERT_TRUE(r.WriteString("Software\\Ortelan\\Keldra 6.0\\Layout", "Left", "1"));
  ASSERT_TRUE(r.WriteString("Software\\Ortelan\\Keldra 6.0\\Fenster", "Top", "2"));
  // Shares the leading text of Ortelan without lying below it, so a plain prefix comparison would
  // wrongly list it.
  ASSERT_TRUE(r.WriteString("Software\\OrtelanX", "Other", "3"));
  std::vector<std::string> keys = r.SubKeyNames("SOFTWARE/ortelan/");
  // Sorted here so that the check does not depend on the order the store returns.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"Keldra 6.0", "Varnis 4.0"}));
  EXPECT_EQ(r.SubKeyNames("Software\\Ortelan\\Keldra 6.0").size(), 2u);
  // The empty path stands for the root. The keys written as "software" and "Software" count as one
  // there.
  EXPECT_EQ(r.SubKeyNames("").size(), 1u);  // "Software"
  const auto values = r.KeyValues("software\\ortelan\\VARNIS 4.0");
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (RegistryStore::ValueList{{"EXEPath", "/opt/varnis"}, {"Handle", "12"}}));
  // Keldra 6.0 has subkeys but no values of its own, and that answers like an unknown key.
  EXPECT_FALSE(r.KeyValues("Software\\Ortelan\\Keldra 6.0"));
}

INSTANTIATE_TEST_SUITE_P(FileAndMemory, RegistryStoreTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

TEST(FileRegistryStore, DefaultFileFollowsTheConfigHome) {
  TempDir dir;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate the pointer from getenv. Afterwards old only tells
  // whether the variable was set.
  const std::string saved = old ? old : "";
  // A configuration home that does not exist yet is made on the way.
  const std::string home = dir.path() + "/fresh/.config";
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  FileRegistryStore r;
  EXPECT_EQ(r.FileName(), home + "/Ortelan/registry.ini");
  ASSERT_TRUE(r.WriteString("Software\\Ortelan\\Varnis 4.0", "EXEPath", "/opt/v"));
  EXPECT_EQ(ReadFileBytes(home + "/Ortelan/registry.ini"),
            "[Software\\Ortelan\\Varnis 4.0]\nEXEPath=/opt/v\n");
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

TEST(FileRegistryStore, UnwritableFileAnswersFalseAndKeepsNothingHalf) {
  TempDir dir;
  // A regular file stands where the store needs a directory, so the write fails even for a user
  // whom permission bits would not stop.
  const std::string plain = dir.Write("plain", "x");
  FileRegistryStore r(plain + "/registry.ini");
  EXPECT_FALSE(r.WriteString("Software", "A", "1"));
  EXPECT_FALSE(r.ReadString("Software", "A"));
  MemoryRegistryStore m;
  m.failWrites = true;
  EXPECT_FALSE(m.WriteString("Software", "A", "1"));
}

TEST(FileRegistryStore, ChangesOfTwoProcessesBothSurvive) {
  TempDir dir;
  const std::string file = dir.File("registry.ini");
  constexpr int kValues = 20;
  // Each process builds its own store after the fork, so the file is all they share. A writer that
  // saved a stale copy of it would drop the other's values.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileRegistryStore r(file);
    bool ok = true;
    // The write stands left of the &&, so the remaining writes still run after one has failed.
    for (int i = 0; i < kValues; ++i) ok = r.WriteInteger("Software\\Ortelan\\Keldra 6.0", "V" + std::to_string(i), i) && ok;
    // _exit keeps the child from running the destructor of dir or going on with the parent's
    // tests. Its status carries the result.
    _exit(ok ? 0 : 1);
  }
  FileRegistryStore r(file);
  for (int i = 0; i < kValues; ++i)
    EXPECT_TRUE(r.WriteInteger("Software\\Ortelan\\Varnis 4.0", "V" + std::to_string(i), i));
  int status = 0;
  // The child must have ended before the values are read, or its last ones could still be missing.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int i = 0; i < kValues; ++i) {
    EXPECT_EQ(r.ReadInteger("Software\\Ortelan\\Varnis 4.0", "V" + std::to_string(i), -1), i);
    // The parent's store never wrote these, so it has to pick up what the child put into the file.
    EXPECT_EQ(r.ReadInteger("Software\\Ortelan\\Keldra 6.0", "V" + std::to_string(i), -1), i);
  }
}

TEST(RegistryKeys, Normalized) {
  // Separators become single backslashes and those at either end are dropped, while the spelling
  // of the names stays.
  EXPECT_EQ(NormalizeRegistryKey("Software/Ortelan//Varnis 4.0\\"), "Software\\Ortelan\\Varnis 4.0");
  EXPECT_EQ(NormalizeRegistryKey("\\\\Software"), "Software");
  EXPECT_EQ(NormalizeRegistryKey(""), "");
}

}  // namespace
}  // namespace varnis::platform
