#include "platform/core/ini_file.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace varnis::platform {
namespace {

using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;
namespace fs = std::filesystem;

size_t CountFiles(const std::string& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

TEST(IniFile, Windows1252FileRoundTripsWithUmlauts) {
  TempDir dir;
  const std::string path = dir.Write(
      "ORDER.INI", "[Adresse]\r\nName1=M\xFC" "ller & S\xF6hne\r\nOrt = K\xF6ln \r\n");
  {
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("Adresse", "Name1", ""), "M\xC3\xBCller & S\xC3\xB6hne");
    EXPECT_EQ(ini.ReadString("Adresse", "Ort", ""), "K\xC3\xB6ln");  // trimmed
    ini.WriteString("Adresse", "Strasse", "Hauptstra\xC3\x9F" "e 1");
    ini.WriteString("Bestellinfo", "Currency", "\xE2\x82\xAC");
    ini.UpdateFile();
  }
  // Written back in the code page and with the file's CR LF.
  EXPECT_EQ(ReadFileBytes(path),
            "[Adresse]\r\nName1=M\xFCller & S\xF6hne\r\nOrt=K\xF6ln\r\nStrasse=Hauptstra\xDF"
            "e 1\r\n\r\n[Bestellinfo]\r\nCurrency=\x80\r\n\r\n");
  IniFile again(path);
  EXPECT_EQ(again.ReadString("adresse", "strasse", ""), "Hauptstra\xC3\x9F" "e 1");
  EXPECT_EQ(again.ReadString("BESTELLINFO", "currency", ""), "\xE2\x82\xAC");
}

TEST(IniFile, CharacterOutsideTheCodePageSwitchesTheFileToUtf8) {
  TempDir dir;
  const std::string path = dir.Write("a.ini", "[S]\nName=M\xFCller\n");
  IniFile ini(path);
  ini.WriteString("S", "Snow", "\xE2\x98\x83");
  ini.UpdateFile();
  EXPECT_EQ(ReadFileBytes(path), "[S]\nName=M\xC3\xBCller\nSnow=\xE2\x98\x83\n\n");
  EXPECT_EQ(IniFile(path).ReadString("S", "Snow", ""), "\xE2\x98\x83");
}

TEST(IniFile, NamesMatchWithoutRegardToCaseAndKeepTheirSpelling) {
  TempDir dir;
  const std::string path =
      dir.Write("Varnis4.INI", "[SYSTEM]\nDBREFRATE=60\n[Gr\xC3\xB6\xC3\x9F" "e]\n\xC3\x9C" "bung=1\n");
  IniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("system", "dbRefRate", 0), 60);
  EXPECT_EQ(ini.ReadString("GR\xC3\x96\xC3\x9F" "E", "\xC3\xBC" "BUNG", ""), "1");
  EXPECT_TRUE(ini.SectionExists("System"));
  EXPECT_TRUE(ini.ValueExists("SYSTEM", "dbrefrate"));
  EXPECT_FALSE(ini.ValueExists("SYSTEM", "Top"));
  EXPECT_FALSE(ini.ValueExists("OPTIONEN", "DBREFRATE"));

  ini.WriteInteger("system", "DbRefRate", 30);
  ini.WriteBool("optionen", "TRANSFERBEEP", true);
  ini.WriteString("SYSTEM", "SkinName", "Blau");
  EXPECT_EQ(ini.ReadSections(),
            (std::vector<std::string>{"SYSTEM", "Gr\xC3\xB6\xC3\x9F" "e", "optionen"}));
  EXPECT_EQ(ini.ReadSection("System"), (std::vector<std::string>{"DBREFRATE", "SkinName"}));
  EXPECT_EQ(ini.ReadSectionValues("system"),
            (std::vector<std::pair<std::string, std::string>>{{"DBREFRATE", "30"},
                                                              {"SkinName", "Blau"}}));
}

TEST(IniFile, TypedValues) {
  TempDir dir;
  const std::string path = dir.Write("t.ini",
                                     "[N]\na=42\nb= -7 \nc=$1F\nd=0x1f\ne=$FFFFFFFF\nf=abc\n"
                                     "g=2147483648\nh=\ni=1.5\nj=2\nk=true\nl=0\nm=1,5\n");
  IniFile ini(path);
  struct IntCase {
    const char* key;
    int32_t expected;
  } ints[] = {{"a", 42},  {"b", -7}, {"c", 31}, {"d", 31}, {"e", -1}, {"f", 99},
              {"g", 99},  {"h", 99}, {"i", 99}, {"missing", 99}};
  for (const auto& c : ints) EXPECT_EQ(ini.ReadInteger("N", c.key, 99), c.expected) << c.key;

  EXPECT_TRUE(ini.ReadBool("N", "j", false));
  EXPECT_FALSE(ini.ReadBool("N", "l", true));
  EXPECT_TRUE(ini.ReadBool("N", "k", true));  // not an integer: the fallback
  EXPECT_FALSE(ini.ReadBool("N", "k", false));
  EXPECT_TRUE(ini.ReadBool("N", "missing", true));

  EXPECT_EQ(ini.ReadFloat("N", "m", 0), 1.5);
  EXPECT_EQ(ini.ReadFloat("N", "i", -1), -1);  // "." is no German decimal mark
  FormatSettings english;
  english.decimalSeparator = '.';
  EXPECT_EQ(ini.ReadFloat("N", "i", -1, english), 1.5);

  ini.WriteFloat("N", "x", 2.5);
  ini.WriteBool("N", "y", false);
  EXPECT_EQ(ini.ReadString("N", "x", ""), "2,5");
  EXPECT_EQ(ini.ReadString("N", "y", ""), "0");
  EXPECT_EQ(ini.ReadString("N", "h", "fallback"), "");  // an empty value exists
}

TEST(IniFile, CommentsStayAndDuplicateSectionsMerge) {
  TempDir dir;
  const std::string path = dir.Write("c.ini",
                                     "; Preisliste\n\n[A]\n; Kommentar\nx=1\nkein Schluessel\n\n"
                                     "[B]\ny=2\n[a]\nz=3\nx=9\n");
  IniFile ini(path);
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(ini.ReadString("A", "x", ""), "1");  // the first occurrence wins
  EXPECT_EQ(ini.ReadSection("A"), (std::vector<std::string>{"x", "z", "x"}));
  ini.DeleteKey("a", "X");
  EXPECT_FALSE(ini.ValueExists("A", "x"));
  ini.EraseSection("b");
  EXPECT_FALSE(ini.SectionExists("B"));
  ini.UpdateFile();
  EXPECT_EQ(ReadFileBytes(path),
            "; Preisliste\n\n[A]\n; Kommentar\nkein Schluessel\nz=3\n\n");
}

TEST(IniFile, RefusesTextThatWouldChangeTheFileStructure) {
  TempDir dir;
  IniFile ini(dir.File("x.ini"));
  ini.WriteString("A", "k", "v");
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } bad[] = {
      {"A", "k", "x\r\n[Evil]\r\nk=1"}, {"A", "k", "x\ny=1"}, {"A", "a=b", "v"},
      {"A", ";k", "v"},                 {"A", "[k", "v]"},    {"A", "", "v"},
      {"A", "  ", "v"},                 {"A\nB", "k", "v"},   {"A", "k\n", "v"},
  };
  for (const auto& b : bad)
    EXPECT_THROW(ini.WriteString(b.section, b.key, b.value), IniFileError) << b.key;
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"A"});
  EXPECT_EQ(ini.ReadSectionValues("A"),
            (std::vector<std::pair<std::string, std::string>>{{"k", "v"}}));
}

TEST(IniFile, MissingFileReadsEmptyAndIsCreated) {
  TempDir dir;
  const std::string path = dir.File("neu.ini");
  IniFile ini(path);
  EXPECT_TRUE(ini.ReadSections().empty());
  EXPECT_EQ(ini.ReadString("A", "k", "d"), "d");
  ini.WriteString("A", "k", "v");
  ini.UpdateFile();
  EXPECT_EQ(ReadFileBytes(path), "[A]\nk=v\n\n");
  EXPECT_EQ(CountFiles(dir.path()), 1u);
}

TEST(IniFile, FailedUpdateRaisesAndLeavesTheOldFile) {
  TempDir dir;
  // The ini path is a directory: nothing can replace it.
  const std::string asDir = dir.File("dir.ini");
  fs::create_directory(asDir);
  dir.Write("dir.ini/inside", "keep");
  {
    IniFile ini(asDir);
    ini.WriteString("A", "k", "v");
    try {
      ini.UpdateFile();
      FAIL() << "no error";
    } catch (const IniFileError& e) {
      EXPECT_NE(std::string(e.what()).find(asDir), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(fs::is_directory(asDir));
  EXPECT_EQ(ReadFileBytes(asDir + "/inside"), "keep");
  EXPECT_EQ(CountFiles(dir.path()), 1u);  // no temporary file left behind

  // The file's folder has become a file.
  const std::string folder = dir.File("folder");
  const std::string path = dir.Write("folder/a.ini", "[A]\nk=old\n");
  IniFile ini(path);
  ini.WriteString("A", "k", "new");
  fs::rename(folder, dir.File("moved"));
  dir.Write("folder", "a plain file");
  EXPECT_THROW(ini.UpdateFile(), IniFileError);
  EXPECT_EQ(ReadFileBytes(dir.File("folder")), "a plain file");
  EXPECT_EQ(ReadFileBytes(dir.File("moved/a.ini")), "[A]\nk=old\n");
}

TEST(IniFile, FailedUpdateInReadOnlyFolder) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  TempDir dir;
  const std::string path = dir.Write("ro/a.ini", "[A]\nk=old\n");
  IniFile ini(path);
  ini.WriteString("A", "k", "new");
  chmod(dir.File("ro").c_str(), 0500);
  EXPECT_THROW(ini.UpdateFile(), IniFileError);
  chmod(dir.File("ro").c_str(), 0700);
  EXPECT_EQ(ReadFileBytes(path), "[A]\nk=old\n");
}

TEST(IniFile, UpdateKeepsPermissionsAndReplacesALinkWithoutFollowing) {
  TempDir dir;
  const std::string path = dir.Write("p.ini", "[A]\nk=1\n");
  chmod(path.c_str(), 0640);
  IniFile ini(path);
  ini.WriteString("A", "k", "2");
  ini.UpdateFile();
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const std::string victim = dir.Write("victim", "precious");
  const std::string link = dir.File("link.ini");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  IniFile linked(link);
  linked.WriteString("A", "k", "v");
  linked.UpdateFile();
  EXPECT_EQ(ReadFileBytes(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(ReadFileBytes(link), "precious\n\n[A]\nk=v\n\n");
}

}  // namespace
}  // namespace varnis::platform
