/*
 * Checks the version block from encoding to reading it back out of an executable. A small sample
 * block is built at compile time and compared with a byte table written by hand, then with the
 * run-time encoder and the decoder. Damaged copies of that sample must be refused. The last test
 * leaves the sample and reads the block of the test program itself, once from memory and once from
 * its file.
 */
#include "platform/core/version_block.h"

#include "platform/core/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnis::platform {
namespace {

constexpr VersionNumbers kNumbers{4, 0, 2, 15, kVersionFlagPreRelease};
// The empty second value covers a text that consists of its key and a zero length.
constexpr VersionText kTexts[] = {{"CompanyName", "Ortelan"}, {"Comments", ""}};

// The layout, byte for byte; built at compile time as the generated source does.
constexpr auto kImage = VersionBlockImage<EncodedVersionBlockSize(kTexts)>(kNumbers, kTexts);
// The size of 54 is the fixed part of 20, plus 2 + 11 + 2 + 7 = 22 for the first text and 2 + 8 +
// 2 + 0 = 12 for the second.
constexpr uint8_t kExpected[] = {
    0xBD, 0x04, 0xEF, 0xFE,              // signature
    4, 0, 0, 0, 2, 0, 15, 0,             // 4.0.2.15
    2, 0, 0, 0,                          // flags: pre-release
    54, 0,                               // size of the block
    2, 0,                                // two texts
    11, 0, 'C', 'o', 'm', 'p', 'a', 'n', 'y', 'N', 'a', 'm', 'e', 7, 0, 'O', 'r', 't', 'e', 'l', 'a', 'n',
    8, 0, 'C', 'o', 'm', 'm', 'e', 'n', 't', 's', 0, 0,
};
// A wrong length already stops the build, before any test runs.
static_assert(kImage.size() == sizeof kExpected);

TEST(VersionBlock, LayoutByteForByte) {
  EXPECT_EQ(std::vector<uint8_t>(kImage.begin(), kImage.end()),
            std::vector<uint8_t>(std::begin(kExpected), std::end(kExpected)));
  EXPECT_EQ(EncodeVersionBlock(kNumbers, kTexts),
            std::vector<uint8_t>(std::begin(kExpected), std::end(kExpected)));
  const auto b = DecodeVersionBlock(kImage);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->major, 4);
  EXPECT_EQ(b->release, 2);
  EXPECT_EQ(b->build, 15);
  EXPECT_EQ(b->flags, kVersionFlagPreRelease);
  ASSERT_NE(b->Text("companyname"), nullptr);  // keys ignore case
  EXPECT_EQ(*b->Text("companyname"), "Ortelan");
  // An empty value still gives a pointer to an empty string; nullptr is kept for a key the block
  // does not have.
  ASSERT_NE(b->Text("Comments"), nullptr);
  EXPECT_EQ(*b->Text("Comments"), "");
  EXPECT_EQ(b->Text("ProductName"), nullptr);
}

TEST(VersionBlock, DamagedBlocksAreRefused) {
  const std::vector<uint8_t> good(kImage.begin(), kImage.end());
  // Every cut-off end is refused.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_FALSE(DecodeVersionBlock(std::span(good.data(), n)).has_value()) << n;
  // Bytes after the stated size (a section's padding) are not part of it.
  std::vector<uint8_t> padded = good;
  padded.resize(good.size() + 32, 0xAA);
  EXPECT_TRUE(DecodeVersionBlock(padded).has_value());

  // Each row changes one byte, the low one of its field where the field is a length, size or
  // count. The value length at 33 follows from 20 + 2 + 11.
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
  } cases[] = {
      {"signature", 0, 0x00},
      {"size below the fixed part", 16, 19},
      {"size past the texts", 16, 55},
      {"size shorter than the texts", 16, 53},
      {"one text more than there are", 18, 3},
      {"key length past the end", 20, 200},
      {"value length past the end", 33, 40},
  };
  for (const Case& c : cases) {
    // The damage is done to the padded copy, so the buffer itself is long enough for most rows. A
    // value length of 40 ends at 35 + 40 = 75, inside the 86 bytes but past the block's 54, so the
    // decoder must check against the stated size.
    std::vector<uint8_t> bad = padded;
    bad[c.offset] = c.value;
    EXPECT_FALSE(DecodeVersionBlock(bad).has_value()) << c.what;
  }
  EXPECT_FALSE(ReadVersionBlockFromFile("/nonexistent").has_value());
}

TEST(VersionBlock, TooLargeABlockIsNotEncoded) {
  // The value alone would just fit a 16-bit length. With its key, two lengths and the fixed part
  // the block comes to 65567 bytes.
  const std::string huge(kVersionBlockMaxSize, 'x');
  const VersionText texts[] = {{"Comments", huge}};
  EXPECT_THROW(EncodeVersionBlock(kNumbers, texts), std::length_error);
}

// What the build compiles into each program, read from memory and from the
// program's file as another program reads it.
TEST(VersionBlock, OwnBlockCarriesTheProductTexts) {
  const auto own = OwnVersionBlock();
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->major, 4);
  const auto fromFile = ReadVersionBlockFromFile(ExecutablePath());
  ASSERT_TRUE(fromFile.has_value());
  // Compares keys, values and their order, so both ways of reading must give the same block.
  EXPECT_EQ(fromFile->texts, own->texts);
  EXPECT_EQ(fromFile->build, own->build);
  EXPECT_EQ(fromFile->flags, own->flags);

  struct Case {
    const char* key;
    const char* value;  // nullptr: any text that is not empty
  } cases[] = {
      {"CompanyName", "Ortelan GmbH"},
      {"ProductName", "Varnis"},
      {"LegalCopyright", "Copyright \xC2\xA9 Ortelan GmbH"},
      {"FileDescription", "Varnis \xE2\x80\x93 Testprogramm"},
      {"InternalName", "varnis_platform_core_tests"},
      {"OriginalFilename", "varnis_platform_core_tests"},
      {"Comments", nullptr},
  };
  for (const Case& c : cases) {
    // The pointer leads into fromFile, which has to outlive its use.
    const std::string* text = fromFile->Text(c.key);
    ASSERT_NE(text, nullptr) << c.key;
    if (c.value) EXPECT_EQ(*text, c.value) << c.key;
    else EXPECT_FALSE(text->empty()) << c.key;
  }
  const std::string* fileVersion = own->Text("FileVersion");
  ASSERT_NE(fileVersion, nullptr);
  EXPECT_EQ(*fileVersion, std::to_string(own->major) + "." + std::to_string(own->minor) + "." +
                              std::to_string(own->release) + "." + std::to_string(own->build));
  ASSERT_NE(own->Text("ProductVersion"), nullptr);
  EXPECT_EQ(*own->Text("ProductVersion"), *fileVersion);
}

}  // namespace
}  // namespace varnis::platform
