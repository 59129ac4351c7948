/*
 * Checks the text a version label shows for program files built on the spot, for files without a
 * version block and for the running test program. ElfWithVersionBlock builds the bytes, Program
 * writes them into the fixture's temporary directory, and Shown points a fresh label at the path
 * and returns its text. Other tests keep one label and change its properties step by step, because
 * there the order of setters decides when the text is computed again.
 */
#include "controls/version_label.h"

#include "platform/core/byte_codec.h"
#include "platform/core/version_block.h"
#include "platform/testing/test_env.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace varnis::controls {
namespace {

using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;
using varnis::platform::EncodeFixed64;
using varnis::platform::VersionText;

// A minimal 64-bit ELF file whose only content is a version block section
// with the given file version and texts, padded with zeros to at least
// minSize bytes.
std::string ElfWithVersionBlock(const std::string& fileVersion, uint32_t flags,
                                std::vector<VersionText> texts, size_t minSize) {
  // Both version texts are in every built file, so an empty fileVersion gives a key with an empty
  // value, not a missing key.
  texts.push_back({"FileVersion", fileVersion});
  texts.push_back({"ProductVersion", fileVersion});
  // The leading numbers stay 4, 0, 0, 1 whatever version is asked for. Version "12" giving "v
  // 12.00" therefore shows that the short version is read from the text.
  const std::vector<uint8_t> bytes = varnis::platform::EncodeVersionBlock({4, 0, 0, 1, flags}, texts);
  const std::string block(bytes.begin(), bytes.end());

  // The length is passed because the names are separated by zero bytes, and a plain C string would
  // end at the first one. The names start at offsets 1 and 11, which the section calls below use;
  // renaming a section means recounting 27 and 11.
  const std::string names("\0.shstrtab\0.varnis_version\0", 27);
  constexpr size_t kHeader = 64, kSection = 64, kSections = 3;
  // 64 + 3 * 64 = 256, so the block starts at 256 + 27 = 283.
  const size_t namesOffset = kHeader + kSections * kSection;
  const size_t blockOffset = namesOffset + names.size();
  std::string file(blockOffset, '\0');
  // Appending the block below may move the string's storage, so everything written through f has
  // to be done before that.
  auto* f = reinterpret_cast<uint8_t*>(file.data());
  f[0] = 0x7F, f[1] = 'E', f[2] = 'L', f[3] = 'F', f[4] = 2, f[5] = 1, f[6] = 1;
  EncodeFixed64(f + 0x28, kHeader);   // section table offset
  EncodeFixed16(f + 0x3A, kSection);  // section entry size
  EncodeFixed16(f + 0x3C, kSections);
  EncodeFixed16(f + 0x3E, 1);  // the names section
  // Fills only name, offset and size; other header fields stay zero. Section 0 is left all zero,
  // as ELF reserves it.
  auto section = [&](size_t i, uint32_t name, size_t offset, size_t size) {
    uint8_t* s = f + kHeader + i * kSection;
    EncodeFixed32(s, name);
    EncodeFixed64(s + 0x18, offset);
    EncodeFixed64(s + 0x20, size);
  };
  section(1, 1, namesOffset, names.size());
  section(2, 11, blockOffset, block.size());
  std::copy(names.begin(), names.end(), file.begin() + static_cast<long>(namesOffset));
  file += block;
  // Padding comes after the block, so the offsets above stay valid, and a file already long enough
  // is not cut.
  if (file.size() < minSize) file.resize(minSize, '\0');
  return file;
}

class VersionLabelTest : public ::testing::Test {
 protected:
  std::string Program(const std::string& version, uint32_t flags = 0, size_t minSize = 0,
                      std::vector<VersionText> texts = {}) {
    // Each call uses the same file name, so a test should be done with one program before it
    // builds the next.
    return dir.Write("prog", ElfWithVersionBlock(version, flags, std::move(texts), minSize));
  }
  std::string Shown(const std::string& file, TVersionResources resource) {
    // A new label per call starts with the translation at "-1"; a reused one would keep the
    // translation found in an earlier file.
    TVersionLabel label;
    label.SetVersionResource(resource);
    label.SetFilename(QString::fromStdString(file));
    EXPECT_EQ(label.InfoString(), label.text());
    return label.text().toStdString();
  }
  varnis::testing::TempDir dir;
};

TEST_F(VersionLabelTest, FieldsOfAVersionBlock) {
  using R = TVersionResources;
  // The second number of the short version is padded to two digits, so 3.7 becomes 3.07, and
  // missing or unreadable numbers count as 0. Flags are named from the lowest bit up: 0b1010 has
  // bits 1 and 3, giving Pre-Release and Private. With no flag set the prefix keeps its trailing
  // space.
  struct Case {
    const char* version;
    uint32_t flags;
    R resource;
    const char* expected;
  } cases[] = {
      {"4.0.2.15", 0, R::vrFileVersion, "File Version: 4.0.2.15"},
      {"4.0.2.15", 0, R::vrProductVersion, "Product Version: 4.0.2.15"},
      {"4.0.2.15", 0, R::vrShortFileVersion, "v 4.00"},
      {"12", 0, R::vrShortFileVersion, "v 12.00"},
      {"x.y", 0, R::vrShortFileVersion, "v 0.00"},
      {"3.7", 0, R::vrShortFileVersion, "v 3.07"},
      {"", 0, R::vrFileVersion, "File Version: < No Version Info >"},
      {"4.0", 0b1010, R::vrFlags, "Flags: Pre-Release Build, Private Build"},
      {"4.0", 0b100001, R::vrFlags, "Flags: Debug Build, Special Build"},
      {"4.0", 0, R::vrFlags, "Flags: "},
      {"4.0", 0, R::vrProductName, "Product Name: < Error retrieving string version info >"},
      {"4.0", 0, R::vrComments, "Comments: < Error retrieving string version info >"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Shown(Program(c.version, c.flags), c.resource), c.expected) << c.expected;
}

TEST_F(VersionLabelTest, TextsOfAnotherProgram) {
  using R = TVersionResources;
  // Comments is present but empty while the trademark is absent, so the two answers can be told
  // apart. The literal is split after \xBC because the f that follows would be read as another
  // hexadecimal digit.
  const std::string file =
      Program("4.0", 0, 0,
              {{"CompanyName", "Ortelan GmbH"},
               {"FileDescription", "Pr\xC3\xBC" "fprogramm"},
               {"LegalCopyright", "Copyright \xC2\xA9 Ortelan GmbH"},
               {"productname", "Varnis"},  // keys are found whatever their case
               {"Comments", ""}});
  struct Case {
    R resource;
    const char* expected;
  } cases[] = {
      {R::vrCompanyName, "Company Name: Ortelan GmbH"},
      {R::vrFileDescription, "File Description: Pr\xC3\xBC" "fprogramm"},
      {R::vrLegalCopyright, "Legal Copyright: Copyright \xC2\xA9 Ortelan GmbH"},
      {R::vrProductName, "Product Name: Varnis"},
      {R::vrComments, "Comments: < No Version Info >"},
      {R::vrLegalTrademark, "Legal Trademarks: < Error retrieving string version info >"},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(file, c.resource), c.expected) << c.expected;
}

TEST_F(VersionLabelTest, FilesWithoutABlockShowNoData) {
  const std::string text = dir.Write("readme.txt", "no version here");
  EXPECT_EQ(Shown(text, TVersionResources::vrFileVersion), "File Version: < No Data Available >");
  // The version query fails before the file is opened, so a missing file
  // and a file without a block both say so.
  EXPECT_EQ(Shown(dir.File("missing"), TVersionResources::vrFileSize),
            "File Size: < No Data Available >");
  // This file exists and has a date, yet without a block the date is withheld too.
  EXPECT_EQ(Shown(text, TVersionResources::vrDateTime), "File Date/Time: < No Data Available >");
}

TEST_F(VersionLabelTest, FileSizeWithGermanSeparators) {
  // The built file is far smaller than this, so padding makes its size exactly 1234567 bytes.
  const std::string file = Program("4.0", 0, 1234567);
  EXPECT_EQ(Shown(file, TVersionResources::vrFileSize), "File Size: 1.234.567 Bytes");
}

TEST_F(VersionLabelTest, FileDateByTheDateFormat) {
  const std::string file = Program("4.0");
  std::tm local{};
  // tm_mon counts from 0, so 2 is March; tm_isdst = -1 lets mktime work out daylight saving time
  // for that day.
  local.tm_year = 2021 - 1900, local.tm_mon = 2, local.tm_mday = 5;
  local.tm_hour = 14, local.tm_min = 7, local.tm_sec = 9, local.tm_isdst = -1;
  // The first entry is the access time, the second the modification time.
  const timespec times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  TVersionLabel label;
  label.SetVersionResource(TVersionResources::vrDateTime);
  label.SetFilename(QString::fromStdString(file));
  EXPECT_EQ(label.text().toStdString(), "File Date/Time: 05.03.2021");
  label.SetDateTimeFormat("");  // ignored
  // Here mm is the month and nn the minutes. The new text appears without another SetFilename, so
  // this setter refreshes by itself.
  label.SetDateTimeFormat("dd.mm.yyyy hh:nn:ss");
  EXPECT_EQ(label.text().toStdString(), "File Date/Time: 05.03.2021 14:07:09");
}

TEST_F(VersionLabelTest, OwnProgramAndDefaults) {
  TVersionLabel label;
  EXPECT_EQ(label.VersionResource(), TVersionResources::vrFileVersion);
  EXPECT_EQ(label.VersionResourceKey(), "FileVersion");
  EXPECT_EQ(label.InfoPrefix(), "File Version:");
  EXPECT_TRUE(label.ShowInfoPrefix());
  EXPECT_FALSE(label.wordWrap());
  EXPECT_EQ(label.FileSizeFormat(), "#,#0\" Bytes\"");
  EXPECT_EQ(label.DateTimeFormat(), "dd.mm.yyyy");
  // The test program carries its own version block.
  const auto own = varnis::platform::OwnVersionBlock();
  // Both parts are needed before the dereference in the text comparison below.
  ASSERT_TRUE(own && own->Text("FileVersion"));
  EXPECT_EQ(label.text().toStdString(), "File Version: " + *own->Text("FileVersion"));
  // The first translation is taken and kept.
  EXPECT_EQ(label.LangCharset(), "040704e4");
  EXPECT_EQ(label.width(), label.sizeHint().width());  // auto-sized
}

// The texts the about and information windows show, from the block the
// build compiled into this program.
TEST_F(VersionLabelTest, OwnProgramShowsTheProductTexts) {
  using R = TVersionResources;
  struct Case {
    R resource;
    const char* expected;
  } cases[] = {
      {R::vrProductName, "Product Name: Varnis"},
      {R::vrCompanyName, "Company Name: Ortelan GmbH"},
      {R::vrLegalCopyright, "Legal Copyright: Copyright \xC2\xA9 Ortelan GmbH"},
      {R::vrFileDescription, "File Description: Varnis \xE2\x80\x93 Testprogramm"},
      {R::vrComments, "Comments: Pr\xC3\xBC" "ft einen Teil von Varnis"},
      {R::vrOriginalFilename, "Original Filename: varnis_controls_tests"},
  };
  for (const Case& c : cases) {
    // No file name is set, so the label reads the running test program.
    TVersionLabel label;
    label.SetVersionResource(c.resource);
    EXPECT_EQ(label.text().toStdString(), c.expected);
  }
}

TEST_F(VersionLabelTest, PrefixKeyAndTranslation) {
  const std::string file = Program("4.0.2.15");
  TVersionLabel label;
  label.SetFilename(QString::fromStdString(file));
  label.SetShowInfoPrefix(false);
  EXPECT_EQ(label.text(), "4.0.2.15");
  label.SetInfoPrefix("Version");
  label.SetShowInfoPrefix(true);
  EXPECT_EQ(label.text(), "Version 4.0.2.15");

  // A key change alone does not refresh; the next refresh uses it.
  label.SetVersionResourceKey("ProductName");
  EXPECT_EQ(label.text(), "Version 4.0.2.15");
  label.SetFilename(QString::fromStdString(file));
  // Program adds only the two version texts, so the file has no ProductName key.
  EXPECT_EQ(label.text(), "Version < Error retrieving string version info >");

  // This key takes effect only with the refresh that SetLangCharset causes.
  label.SetVersionResourceKey("FileVersion");
  label.SetLangCharset("040904b0");  // a translation the file does not have
  EXPECT_EQ(label.text(), "Version < Error retrieving string version info >");
  label.SetLangCharset("-1");
  EXPECT_EQ(label.text(), "Version 4.0.2.15");
  // The lookup replaced "-1" with the translation it found, so the getter does not return the
  // value just set.
  EXPECT_EQ(label.LangCharset(), "040704e4");
}

}  // namespace
}  // namespace varnis::controls
