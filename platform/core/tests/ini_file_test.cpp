/*
 * Runs IniFile against real files in temporary folders and compares what its read methods return,
 * and the exact bytes that UpdateFile leaves on disk, with expected values. The usual path is to
 * write raw bytes, construct an IniFile on that path, edit it in memory, call UpdateFile, then
 * look at the file as bytes or through a fresh IniFile. Callers pass and receive UTF-8 whatever
 * the file's encoding is, so many literals spell out the bytes on both sides. Each test makes its
 * own TempDir and shares no state with the others. The last two tests bound the cost of look-ups
 * and compare random edits with a map.
 */
#include "platform/core/ini_file.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

namespace varnis::platform {
namespace {

using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;
namespace fs = std::filesystem;

// Counts the direct entries of the folder, subfolders included but not what they contain. The save
// tests use it to notice a temporary file left next to the target.
size_t CountFiles(const std::string& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

TEST(IniFile, Windows1252FileRoundTripsWithUmlauts) {
  TempDir dir;
  // FC and F6 are ü and ö in Windows-1252 and, followed by plain letters, are not valid UTF-8.
  // That is how the reader can tell the code page and return C3 BC and C3 B6.
  const std::string path = dir.Write(
      "ORDER.INI", "[Adresse]\r\nName1=M\xFC" "ller & S\xF6hne\r\nOrt = K\xF6ln \r\n");
  {
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("Adresse", "Name1", ""), "M\xC3\xBCller & S\xC3\xB6hne");
    EXPECT_EQ(ini.ReadString("Adresse", "Ort", ""), "K\xC3\xB6ln");  // trimmed
    // The literal is split after 9F because a hex escape takes in each hex digit that follows, and
    // the "e" would count as one.
    ini.WriteString("Adresse", "Strasse", "Hauptstra\xC3\x9F" "e 1");
    // The euro sign has a Windows-1252 byte, 80, so it does not force the file into UTF-8. The
    // section is new and goes to the end after a blank line.
    ini.WriteString("Bestellinfo", "Currency", "\xE2\x82\xAC");
    ini.UpdateFile();
  }
  // Written back in the code page and with the file's CR LF; the old lines
  // as they were.
  EXPECT_EQ(ReadFileBytes(path),
            "[Adresse]\r\nName1=M\xFCller & S\xF6hne\r\nOrt = K\xF6ln \r\nStrasse=Hauptstra\xDF"
            "e 1\r\n\r\n[Bestellinfo]\r\nCurrency=\x80\r\n");
  // A second object proves that the saved bytes decode to the same text, here looked up in another
  // case than they were written.
  IniFile again(path);
  EXPECT_EQ(again.ReadString("adresse", "strasse", ""), "Hauptstra\xC3\x9F" "e 1");
  EXPECT_EQ(again.ReadString("BESTELLINFO", "currency", ""), "\xE2\x82\xAC");
}

TEST(IniFile, CharacterOutsideTheCodePageSwitchesTheFileToUtf8) {
  TempDir dir;
  const std::string path = dir.Write("a.ini", "[S]\nName=M\xFCller\n");
  IniFile ini(path);
  // U+2603 has no byte in Windows-1252. The whole file changes encoding, so even the untouched
  // Name line is rewritten, from FC to C3 BC; mixing both encodings would make the file unreadable
  // in either.
  ini.WriteString("S", "Snow", "\xE2\x98\x83");
  ini.UpdateFile();
  EXPECT_EQ(ReadFileBytes(path), "[S]\nName=M\xC3\xBCller\nSnow=\xE2\x98\x83\n");
  EXPECT_EQ(IniFile(path).ReadString("S", "Snow", ""), "\xE2\x98\x83");
}

TEST(IniFile, NamesMatchWithoutRegardToCaseAndKeepTheirSpelling) {
  TempDir dir;
  const std::string path =
      dir.Write("Varnis4.INI", "[SYSTEM]\nDBREFRATE=60\n[Gr\xC3\xB6\xC3\x9F" "e]\n\xC3\x9C" "bung=1\n");
  IniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("system", "dbRefRate", 0), 60);
  // Case folding covers letters outside ASCII: Ö (C3 96) finds ö (C3 B6) and ü finds Ü. The ß is
  // the same on both sides.
  EXPECT_EQ(ini.ReadString("GR\xC3\x96\xC3\x9F" "E", "\xC3\xBC" "BUNG", ""), "1");
  EXPECT_TRUE(ini.SectionExists("System"));
  EXPECT_TRUE(ini.ValueExists("SYSTEM", "dbrefrate"));
  EXPECT_FALSE(ini.ValueExists("SYSTEM", "Top"));
  EXPECT_FALSE(ini.ValueExists("OPTIONEN", "DBREFRATE"));

  // The key exists as DBREFRATE, so its value is replaced and the old spelling stays. A section or
  // key that is new keeps the spelling of the call that created it, as "optionen" shows.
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
  // Integers may be decimal, or hexadecimal after $ or 0x, with spaces around them. $FFFFFFFF
  // fills 32 bits and reads as -1, while 2147483648 is one above the largest int32_t and gives the
  // fallback, as do text, an empty value and a fraction.
  struct IntCase {
    const char* key;
    int32_t expected;
  } ints[] = {{"a", 42},  {"b", -7}, {"c", 31}, {"d", 31}, {"e", -1}, {"f", 99},
              {"g", 99},  {"h", 99}, {"i", 99}, {"missing", 99}};
  // The value 99 does not occur in the section, so getting it back can mean nothing but the
  // fallback.
  for (const auto& c : ints) EXPECT_EQ(ini.ReadInteger("N", c.key, 99), c.expected) << c.key;

  // Any fallback used here by mistake would show: j=2 must read true against false, and l=0 must
  // read false against true.
  EXPECT_TRUE(ini.ReadBool("N", "j", false));
  EXPECT_FALSE(ini.ReadBool("N", "l", true));
  EXPECT_TRUE(ini.ReadBool("N", "k", true));  // not an integer: the fallback
  EXPECT_FALSE(ini.ReadBool("N", "k", false));
  EXPECT_TRUE(ini.ReadBool("N", "missing", true));

  EXPECT_EQ(ini.ReadFloat("N", "m", 0), 1.5);
  EXPECT_EQ(ini.ReadFloat("N", "i", -1), -1);  // "." is no German decimal mark
  // The decimal mark comes from FormatSettings, so the same text "1.5" that fell back above now
  // parses.
  FormatSettings english;
  english.decimalSeparator = '.';
  EXPECT_EQ(ini.ReadFloat("N", "i", -1, english), 1.5);

  // Without settings, a float is written with the comma that ReadFloat expects by default, so 2.5
  // is stored as "2,5". A boolean is stored as a digit, because ReadBool does not take words.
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
  // [A] and [a] read as one section with the keys in file order. The second x is still listed,
  // although ReadString returns the first one.
  EXPECT_EQ(ini.ReadSection("A"), (std::vector<std::string>{"x", "z", "x"}));
  // Deleting must remove both x=1 and x=9. If the first alone went, the later one would come to
  // light and the key would seem to exist with another value.
  ini.DeleteKey("a", "X");
  EXPECT_FALSE(ini.ValueExists("A", "x"));
  ini.EraseSection("b");
  EXPECT_FALSE(ini.SectionExists("B"));
  ini.UpdateFile();
  // Merging affects reading alone: both headers remain in the file. Comments and the line without
  // "=" also stay, since they are no keys.
  EXPECT_EQ(ReadFileBytes(path),
            "; Preisliste\n\n[A]\n; Kommentar\nkein Schluessel\n\n[a]\nz=3\n");
}

TEST(IniFile, RefusesTextThatWouldChangeTheFileStructure) {
  TempDir dir;
  IniFile ini(dir.File("x.ini"));
  // One good entry gives the checks after the loop something that a refused write could have
  // damaged.
  ini.WriteString("A", "k", "v");
  // Each case would read back as something else. A line break starts a new line, "a=b" would split
  // at its first "=", ";k" would become a comment, and "[k" with the value "v]" would give the
  // line "[k=v]", which looks like a section header.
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
  // A refused write must leave nothing behind, not even the section "A\nB" it named.
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"A"});
  EXPECT_EQ(ini.ReadSectionValues("A"),
            (std::vector<std::pair<std::string, std::string>>{{"k", "v"}}));
}

TEST(IniFile, MissingFileReadsEmptyAndIsCreated) {
  TempDir dir;
  const std::string path = dir.File("neu.ini");
  IniFile ini(path);
  // A missing file is no error when the object is constructed; it counts as a file without
  // sections.
  EXPECT_TRUE(ini.ReadSections().empty());
  EXPECT_EQ(ini.ReadString("A", "k", "d"), "d");
  ini.WriteString("A", "k", "v");
  ini.UpdateFile();
  // With no existing line end to copy, a new file gets plain LF, and its first section has no
  // blank line before it.
  EXPECT_EQ(ReadFileBytes(path), "[A]\nk=v\n");
  EXPECT_EQ(CountFiles(dir.path()), 1u);
}

TEST(IniFile, FailedUpdateRaisesAndLeavesTheOldFile) {
  TempDir dir;
  // The ini path is a directory: nothing can replace it.
  const std::string asDir = dir.File("dir.ini");
  fs::create_directory(asDir);
  dir.Write("dir.ini/inside", "keep");
  {
    // Constructing on a directory does not throw either. The error comes from UpdateFile, and is
    // caught by hand here so that its message can be checked for the path.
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
  // The one entry counted is the directory dir.ini itself.
  EXPECT_EQ(CountFiles(dir.path()), 1u);  // no temporary file left behind

  // The file's folder has become a file.
  const std::string folder = dir.File("folder");
  const std::string path = dir.Write("folder/a.ini", "[A]\nk=old\n");
  IniFile ini(path);
  ini.WriteString("A", "k", "new");
  // The order matters: the object has read the file before its folder is moved away and a plain
  // file takes the folder's name. The save then has no folder to write into.
  fs::rename(folder, dir.File("moved"));
  dir.Write("folder", "a plain file");
  EXPECT_THROW(ini.UpdateFile(), IniFileError);
  EXPECT_EQ(ReadFileBytes(dir.File("folder")), "a plain file");
  // The old file is unharmed under its new path, and the edit was not written there.
  EXPECT_EQ(ReadFileBytes(dir.File("moved/a.ini")), "[A]\nk=old\n");
}

TEST(IniFile, FailedUpdateInReadOnlyFolder) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  TempDir dir;
  const std::string path = dir.Write("ro/a.ini", "[A]\nk=old\n");
  IniFile ini(path);
  ini.WriteString("A", "k", "new");
  // Taking the write permission from the folder, not the file, prevents creating, renaming or
  // deleting entries in it.
  chmod(dir.File("ro").c_str(), 0500);
  EXPECT_THROW(ini.UpdateFile(), IniFileError);
  // Permission is given back so that the folder's contents can be deleted later. EXPECT_THROW does
  // not leave the test when it fails, so this line is still reached.
  chmod(dir.File("ro").c_str(), 0700);
  EXPECT_EQ(ReadFileBytes(path), "[A]\nk=old\n");
}

TEST(IniFile, UpdateKeepsPermissionsAndReplacesALinkWithoutFollowing) {
  TempDir dir;
  const std::string path = dir.Write("p.ini", "[A]\nk=1\n");
  // The mode 0640 has to survive the save; a newly created file would otherwise get its mode from
  // the process defaults.
  chmod(path.c_str(), 0640);
  IniFile ini(path);
  ini.WriteString("A", "k", "2");
  ini.UpdateFile();
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const std::string victim = dir.Write("victim", "precious");
  const std::string link = dir.File("link.ini");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  IniFile linked(link);
  linked.WriteString("A", "k", "v");
  linked.UpdateFile();
  EXPECT_EQ(ReadFileBytes(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(link));
  // Reading went through the link, so the victim's text is the first line here. Being no key, it
  // is kept, gets the line end it lacked, and the new section follows after a blank line. Saving
  // replaced the link itself, which is why the victim is unchanged.
  EXPECT_EQ(ReadFileBytes(link), "precious\n\n[A]\nk=v\n");
}

// A save changes nothing but what was written: every other line keeps its
// exact bytes, whatever its spacing, line end or encoding.
TEST(IniFile, SaveWithoutChangesKeepsEveryByte) {
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"stray CR before CR LF", "[S]\r\nk=1\r\r\nj=2\r\n"},
      {"blank lines, spacing, no final line end", "; Kopf\n\n\n[A]\n  x = 1 \n\t\n[B]\ny=2"},
      {"duplicate section", "[A]\nx=1\n[B]\ny=2\n[a]\nz=3\n"},
      {"mixed line ends", "[A]\nx=1\r\ny=2\rz=3\n"},
      {"byte order mark", "\xEF\xBB\xBF[A]\r\nx=\xC3\xA4\r\n"},
      {"Windows-1252", "[Adresse]\r\nOrt = K\xF6ln \r\n\r\n"},
      {"empty", ""},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    TempDir dir;
    const std::string path = dir.Write("same.ini", f.bytes);
    IniFile ini(path);
    // Writing back the value just read must count as no change. In "  x = 1 " the value reads as
    // "1", and rewriting the line as "x=1" would lose its spacing.
    if (ini.ValueExists("A", "x")) ini.WriteString("A", "x", ini.ReadString("A", "x", ""));
    // Erasing a section or deleting a key that is not there must neither raise an error nor mark
    // anything for rewriting.
    ini.EraseSection("Missing");
    ini.DeleteKey("A", "missing");
    ini.UpdateFile();
    EXPECT_EQ(ReadFileBytes(path), f.bytes);
  }
}

TEST(IniFile, SaveRewritesOnlyTheChangedLines) {
  TempDir dir;
  const std::string path = dir.Write("s.ini", "[S]\r\nk=1\r\r\n j = 3 \r\n\r\n[T]\r\nm=4");
  IniFile ini(path);
  EXPECT_EQ(ini.ReadString("S", "k", ""), "1");  // the stray CR ends the line
  // The CR LF after the stray CR yields an empty line, not a key.
  EXPECT_EQ(ini.ReadSection("S"), (std::vector<std::string>{"k", "j"}));
  ini.WriteInteger("S", "k", 2);
  // The new key goes below the last key of its section and above the blank line that separates it
  // from [T]. In section T the last line has no line end, so it must receive one first, or
  // "m=4n=6" would result.
  ini.WriteString("S", "neu", "5");
  ini.WriteString("T", "n", "6");
  ini.WriteString("U", "o", "7");
  ini.UpdateFile();
  EXPECT_EQ(ReadFileBytes(path),
            "[S]\r\nk=2\r\r\n j = 3 \r\nneu=5\r\n\r\n[T]\r\nm=4\r\nn=6\r\n\r\n[U]\r\no=7\r\n");
  // A second save after the first one changes nothing again.
  ini.UpdateFile();
  // This also shows that the object's lines still match the file after a save, so nothing is
  // appended twice.
  EXPECT_EQ(ReadFileBytes(path),
            "[S]\r\nk=2\r\r\n j = 3 \r\nneu=5\r\n\r\n[T]\r\nm=4\r\nn=6\r\n\r\n[U]\r\no=7\r\n");
}

// The mark is no part of the first line, whatever encoding the rest has: a
// file that is UTF-8 apart from one stray byte keeps its first section.
TEST(IniFile, ByteOrderMarkIsStrippedInEveryEncoding) {
  TempDir dir;
  const std::string path =
      dir.Write("bom.ini", "\xEF\xBB\xBF[Allgemein]\r\nName=M\xFCller\r\n");
  {
    IniFile ini(path);
    // Left in place, the mark would stand before "[" and the header would not be recognised. The
    // lone FC makes the rest Windows-1252 in spite of the mark.
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"Allgemein"});
    EXPECT_EQ(ini.ReadString("allgemein", "Name", ""), "M\xC3\xBCller");
    ini.WriteString("Allgemein", "Ort", "K\xC3\xB6ln");
    ini.UpdateFile();
  }
  // The mark is written back, yet the new line is encoded as the rest is: ö becomes the single
  // byte F6.
  EXPECT_EQ(ReadFileBytes(path), "\xEF\xBB\xBF[Allgemein]\r\nName=M\xFCller\r\nOrt=K\xF6ln\r\n");
  EXPECT_EQ(IniFile(path).ReadSections(), std::vector<std::string>{"Allgemein"});

  const std::string utf8 = dir.Write("utf8.ini", "\xEF\xBB\xBF[A]\nx=\xC3\xA4\n");
  IniFile ini(utf8);
  EXPECT_EQ(ini.ReadString("A", "x", ""), "\xC3\xA4");
  // Here the file is UTF-8, so the euro sign is stored as three bytes, not as the 80 of the code
  // page.
  ini.WriteString("A", "y", "\xE2\x82\xAC");
  ini.UpdateFile();
  EXPECT_EQ(ReadFileBytes(utf8), "\xEF\xBB\xBF[A]\nx=\xC3\xA4\ny=\xE2\x82\xAC\n");
}

// A damaged or planted file with very many sections or keys must not stall
// the reader: every look-up takes a bounded number of name comparisons.
TEST(IniFile, LookUpsDoNotGrowWithTheNumberOfNames) {
  TempDir dir;
  for (const int n : {50, 5000}) {
    SCOPED_TRACE(n);
    std::string text;
    // The text holds n sections with one key each, then one section with n keys, so that both
    // kinds of look-up are put under load.
    for (int i = 0; i < n; ++i) text += "[S" + std::to_string(i) + "]\nk=" + std::to_string(i) + "\n";
    text += "[Many]\n";
    for (int i = 0; i < n; ++i) text += "K" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    IniFile ini(dir.Write("many.ini", text));
    // The file has 3n + 1 names, so reading may cost about one comparison per name. Comparing each
    // of 5000 sections with the ones before it would take about 12.5 million, against a limit of
    // 15000.
    const auto limit = static_cast<uint64_t>(3 * n);
    EXPECT_LE(ini.NameComparisons(), limit) << "reading";

    const uint64_t before = ini.NameComparisons();
    for (int i = 0; i < n; i += 7) {
      const std::string number = std::to_string(i);
      // Names are asked for in the opposite case to the stored one, so the count includes matches
      // found by folding.
      ASSERT_EQ(ini.ReadString("s" + number, "K", ""), number);
      ASSERT_EQ(ini.ReadString("MANY", "k" + number, ""), number);
      ini.WriteString("many", "k" + number, "x");
      ini.DeleteKey("S" + number, "k");
    }
    // The loop runs n / 7 + 1 times, 8 times for n = 50, with four calls each. That allows two
    // comparisons a call, one for the section and one for the key.
    EXPECT_LE(ini.NameComparisons() - before, static_cast<uint64_t>(8 * (n / 7 + 1))) << "look-ups";
    EXPECT_FALSE(ini.ValueExists("S0", "k"));
    EXPECT_EQ(ini.ReadString("Many", "K7", ""), "x");
  }
}

// Random writes, deletions and erasures against a plain map as the model;
// after each save the file read anew must hold what the object held.
TEST(IniFile, RandomEditsAgreeWithAModel) {
  TempDir dir;
  const std::string path =
      dir.Write("m.ini", "; Kopf\r\n[A]\r\nk0=x\r\n\r\n[b]\r\nk1=y\r\n[a]\r\nk0=z\r\nk2=w");
  // The model uses lower-case names and holds what reads should return: k0 is x from [A], as the
  // later k0=z is hidden by it.
  std::map<std::string, std::map<std::string, std::string>> model = {
      {"a", {{"k0", "x"}, {"k2", "w"}}}, {"b", {{"k1", "y"}}}};
  // The fixed seed gives the same sequence in each run, so a failure can be repeated from the step
  // number it prints.
  std::mt19937 random(7);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* sections[] = {"A", "a", "B", "c"};
  const char* keys[] = {"k0", "K0", "k1", "k2", "K3"};
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  auto ini = std::make_unique<IniFile>(path);
  for (int step = 0; step < 400; ++step) {
    const std::string section = sections[pick(4)];
    const std::string key = keys[pick(5)];
    // Of six actions one erases, one deletes and four write, which keeps the sections from staying
    // empty.
    const int action = pick(6);
    if (action == 0) {
      ini->EraseSection(section);
      model.erase(lower(section));
    } else if (action == 1) {
      ini->DeleteKey(section, key);
      // The test for the section comes first because operator[] would add it to the model.
      if (model.count(lower(section))) model[lower(section)].erase(lower(key));
    } else {
      // With just three values, many writes repeat what is already stored and so exercise the
      // unchanged case too.
      const std::string value = std::to_string(pick(3));
      ini->WriteString(section, key, value);
      model[lower(section)][lower(key)] = value;
    }
    // Each step reads all 20 pairs of spellings, to catch an edit that disturbs another key. The
    // "-" is never written as a value, so it stands for a missing key.
    for (const char* s : sections)
      for (const char* k : keys) {
        const auto sec = model.find(lower(s));
        const bool present = sec != model.end() && sec->second.count(lower(k));
        ASSERT_EQ(ini->ReadString(s, k, "-"), present ? sec->second.at(lower(k)) : "-")
            << "step " << step << " " << s << "/" << k;
      }
    if (step % 50 == 49) {
      // The lists are taken before the save because they hold what the model does not: the order,
      // the spelling and sections without keys.
      const auto sectionsBefore = ini->ReadSections();
      std::vector<std::vector<std::pair<std::string, std::string>>> valuesBefore;
      for (const std::string& s : sectionsBefore) valuesBefore.push_back(ini->ReadSectionValues(s));
      ini->UpdateFile();
      // The random edits go on with the reloaded object, so later saves start from lines that went
      // through the disk.
      ini = std::make_unique<IniFile>(path);
      ASSERT_EQ(ini->ReadSections(), sectionsBefore) << "step " << step;
      for (size_t i = 0; i < sectionsBefore.size(); ++i)
        ASSERT_EQ(ini->ReadSectionValues(sectionsBefore[i]), valuesBefore[i]) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace varnis::platform
