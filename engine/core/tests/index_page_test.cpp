// Index pages: the entry forms of branch and leaf pages in the four key
// compressions, byte for byte against hand-written pages; the counting
// rules and their limits; damaged pages; and a random model of inserts and
// deletes that keeps the compression counts and the encoded size right.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "engine/core/index_file.h"
#include "engine/core/tests/engine_file_test_util.h"
#include "engine/core/tests/index_file_test_table.h"
#include "engine/support/blowfish.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using testing::FakeIndexTable;
using testing::HexBytes;
using testing::HexDiff;
using testing::PageOffsetName;
using testing::ParseFixture;
using testing::RaisedCode;
using testing::StartedEngine;
using varnis::testing::TempDir;

constexpr size_t kPageSize = 1024;
// The 13 bytes taken off are the page header: type (1), entry count (2), previous page (4), next
// page (4) and encoded size (2). That leaves 1011 bytes for entries, and the first entry starts at
// offset 13 of an image.
constexpr uint16_t kDataSize = kPageSize - 13;

// ---- Hand-written root leaf pages (page size 1024), one per compression ----

// Unique index on one INTEGER field (K = 5), no compression; the values 1
// and 2 in records 1 and 2.
const char* const kLeafNone = R"(
size 1024
@0  03             ; page type: root leaf
@1  02 00          ; entry count 2
@3  00 00 00 00    ; previous page
@7  00 00 00 00    ; next page
@11 00 00          ; encoded size: 0 when not compressed
@13 01 80 00 00 01 ; entry 1 key: not null, INTEGER 1
@18 01 00 00 00    ; entry 1 record number 1
@22 01 80 00 00 02 ; entry 2 key: not null, INTEGER 2
@27 02 00 00 00    ; entry 2 record number 2
)";

// Unique index, K = 4, duplicate bytes: keys 41 42 43 00 and 41 42 44 00.
const char* const kLeafDuplicates = R"(
size 1024
@0  03             ; page type: root leaf
@1  02 00          ; entry count 2
@11 10 00          ; encoded size 9 + 7 = 16
@13 00             ; entry 1 D (always 0)
@14 41 42 43 00    ; entry 1 key bytes 0..3
@18 01 00 00 00    ; entry 1 record number 1
@22 02             ; entry 2 D = 2
@23 44 00          ; entry 2 key bytes 2..3
@25 02 00 00 00    ; entry 2 record number 2
)";

// Non-unique index, K = 9 (5 key bytes, then the 4-byte RecordID), trailing
// bytes: keys 41 00 00 00 00|01 00 00 00 and 42 43 00 00 00|02 00 00 00.
const char* const kLeafTrailing = R"(
size 1024
@0  03             ; page type: root leaf
@1  02 00          ; entry count 2
@11 15 00          ; encoded size 10 + 11 = 21
@13 04             ; entry 1 T = 4
@14 41             ; entry 1 key byte 0
@15 01 00 00 00    ; entry 1 RecordID (the last 4 key bytes)
@19 01 00 00 00    ; entry 1 record number 1
@23 03             ; entry 2 T = 3
@24 42 43          ; entry 2 key bytes 0..1
@26 02 00 00 00    ; entry 2 RecordID
@30 02 00 00 00    ; entry 2 record number 2
)";

// Non-unique index, K = 9, full compression: keys 41 42 00 00 00|80 00 00 01,
// 41 42 43 00 00|80 00 00 02 and 41 42 43 00 00|80 00 00 03. The third has
// K - D = 1 < 5: T is 0 and the rest of its key is stored whole.
const char* const kLeafFull = R"(
size 1024
@0  03             ; page type: root leaf
@1  03 00          ; entry count 3
@11 1e 00          ; encoded size 12 + 11 + 7 = 30
@13 00 03          ; entry 1 D = 0, T = 3
@15 41 42          ; entry 1 key bytes 0..1
@17 80 00 00 01    ; entry 1 RecordID
@21 01 00 00 00    ; entry 1 record number 1
@25 02 02          ; entry 2 D = 2, T = 2
@27 43             ; entry 2 key byte 2
@28 80 00 00 02    ; entry 2 RecordID
@32 02 00 00 00    ; entry 2 record number 2
@36 08 00          ; entry 3 D = 8, T = 0
@38 03             ; entry 3 key byte 8
@39 03 00 00 00    ; entry 3 record number 3
)";

// One row drives both directions of the test: the keys are appended to give the fixture, and the
// fixture is loaded to give the keys. The record number of a key is its index plus 1, so the
// fixture has to number its entries the same way.
struct GoldenPage {
  const char* name;
  // K counts the whole stored key. For a non-unique index that includes the 4-byte RecordID at its
  // end, so a 5-byte field gives K = 9.
  uint16_t keySize;
  bool unique;
  uint8_t compression;
  std::vector<const char*> keys;  // records 1, 2, ... in order
  const char* fixture;
};

// Built once, on the first call. The order matters: the encryption test takes the full-compression
// row by its index 3, so new rows belong at the end.
const std::vector<GoldenPage>& GoldenPages() {
  static const std::vector<GoldenPage> pages = {
      {"none", 5, true, kCompressNone, {"01 80 00 00 01", "01 80 00 00 02"}, kLeafNone},
      {"duplicates", 4, true, kCompressDuplicates, {"41 42 43 00", "41 42 44 00"}, kLeafDuplicates},
      {"trailing",
       9,
       false,
       kCompressTrailing,
       {"41 00 00 00 00 01 00 00 00", "42 43 00 00 00 02 00 00 00"},
       kLeafTrailing},
      {"full",
       9,
       false,
       kCompressFull,
       {"41 42 00 00 00 80 00 00 01", "41 42 43 00 00 80 00 00 02", "41 42 43 00 00 80 00 00 03"},
       kLeafFull},
  };
  return pages;
}

std::string AsString(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Gives the tests real page buffers from an index file in a temporary directory, and helpers that
// speak of keys and images as byte vectors. Entry positions are 1-based throughout.
class IndexPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_.SetFileName(dir_.File("customer.idx"));
    file_.CreateNew();
  }

  // Makes an empty page ready for entries. The file hands out its buffer under another pointer
  // type, so ownership is released and taken up again as TPage; the static_cast is right only as
  // long as TIndexFile creates TPage buffers. keySize includes the RecordID when the index is not
  // unique.
  std::unique_ptr<TPage> NewPage(uint16_t keySize, bool unique, uint8_t compression, bool noStats = false,
                                 uint8_t type = kPageRootLeaf) {
    std::unique_ptr<TPage> page(static_cast<TPage*>(file_.NewBuffer().release()));
    page->Clear(kNoIndexPageTag);
    page->Prepare(keySize, unique, compression, noStats);
    page->SetPageType(type);
    return page;
  }

  // InsertEntry takes the number of entries that go before the new one and returns its 1-based
  // position, so passing the entry count appends. The compression counts are worked out last, once
  // the key is in place; without that call D and T would not describe the key and Store could
  // refuse the page or write it uncompressed.
  static uint16_t Append(TPage& page, const std::vector<uint8_t>& key, int32_t pointer) {
    const uint16_t position = page.InsertEntry(key.data(), page.GetEntryCount());
    page.SetEntryPointer(position, pointer);
    page.UpdateCompression(position, true);
    return position;
  }

  // Stored over bytes that are not zero: a flush writes its pages into a
  // run image that still holds the last flush's units, so Store must write
  // every byte of the page itself (the compared images show any it leaves).
  static std::vector<uint8_t> Image(TPage& page) {
    std::vector<uint8_t> image(kPageSize, 0xA5);
    page.Store(image.data());
    return image;
  }

  // The page in memory holds its keys in full, whatever the compression, so K bytes can be read
  // straight from the entry address. The position must exist: EntryAddress raises
  // KORVEX_INDEXCORRUPT for one beyond the entry count.
  static std::vector<uint8_t> Key(const TPage& page, uint16_t position) {
    const uint8_t* key = page.EntryAddress(position);
    return {key, key + page.KeySize()};
  }

  // Members are built in this order and destroyed in reverse. file_ refers to files_, table_ and
  // the engine, so it has to stay last, and dir_ stays first so that the directory outlives the
  // file in it.
  TempDir dir_;
  StartedEngine started_;
  TFileRegistry files_;
  FakeIndexTable table_{started_.engine};
  TIndexFile file_{files_, table_, started_.engine};
};

TEST_F(IndexPageTest, LeafPagesOfTheFourCompressionsMatchTheHandWrittenPages) {
  for (const GoldenPage& golden : GoldenPages()) {
    SCOPED_TRACE(golden.name);
    const std::string fixture = ParseFixture(golden.fixture);
    const std::vector<uint8_t> expected(fixture.begin(), fixture.end());

    auto written = NewPage(golden.keySize, golden.unique, golden.compression);
    for (size_t i = 0; i < golden.keys.size(); ++i)
      Append(*written, HexBytes(golden.keys[i]), static_cast<int32_t>(i + 1));
    EXPECT_EQ(HexDiff(AsString(Image(*written)), fixture, PageOffsetName), "");
    // Storing the page has to leave it marked as not changed.
    EXPECT_FALSE(written->Dirty);

    // Loads the hand-written bytes, not the image just stored, so an error made alike by Store and
    // Load cannot cancel itself out.
    auto read = NewPage(golden.keySize, golden.unique, golden.compression);
    read->Load(expected.data());
    ASSERT_EQ(read->GetEntryCount(), golden.keys.size());
    for (uint16_t i = 1; i <= read->GetEntryCount(); ++i) {
      EXPECT_EQ(Key(*read, i), HexBytes(golden.keys[i - 1u])) << "entry " << i;
      EXPECT_EQ(read->GetEntryPointer(i), i);
      // D and T are kept beside the expanded keys after a load, and must equal those counted when
      // the keys were inserted, or the next write would produce different bytes.
      EXPECT_EQ(read->GetDupCount(i), written->GetDupCount(i));
      EXPECT_EQ(read->GetTrailCount(i), written->GetTrailCount(i));
    }
    EXPECT_EQ(read->GetUsedBytes(), written->GetUsedBytes());
  }
}

// The counts and stored bytes of single entries as the format defines them.
struct EntryCase {
  const char* name;
  uint16_t keySize;
  bool unique;
  uint8_t compression;
  // The last key is the one examined. A key before it is there to give it something to share bytes
  // with.
  std::vector<const char*> keys;
  const char* lastEntry;  // the last entry as stored, record number included
  uint8_t dup;
  uint8_t trail;
};

TEST_F(IndexPageTest, EntryEncodingsOfEachCompressionMode) {
  // An encoded entry is its count bytes, the key bytes from D up to K - T (a RecordID excepted,
  // which is kept), then the record number. In the case where K - D is exactly 5, D = 4 and T may
  // be at most 9 - 4 - 4 = 1. The zero at key byte 4 is dropped, and 04 01, the RecordID and the
  // record number make 10 bytes.
  const EntryCase cases[] = {
      {"duplicates: second key shares 2 bytes",
       4,
       true,
       kCompressDuplicates,
       {"41 42 43 00", "41 42 44 00"},
       "02 44 00 02 00 00 00",
       2,
       0},
      {"trailing, unique: three zero bytes",
       4,
       true,
       kCompressTrailing,
       {"41 00 00 00"},
       "03 41 01 00 00 00",
       0,
       3},
      {"trailing, non-unique: zeros before the RecordID",
       9,
       false,
       kCompressTrailing,
       {"41 00 00 00 00 01 00 00 00"},
       "04 41 01 00 00 00 01 00 00 00",
       0,
       4},
      {"trailing ignores duplicates",
       4,
       true,
       kCompressTrailing,
       {"41 42 00 00", "41 42 43 00"},
       "01 41 42 43 02 00 00 00",
       0,
       1},
      {"full, unique: D and T",
       6,
       true,
       kCompressFull,
       {"41 42 43 00 00 00", "41 42 44 45 00 00"},
       "02 02 44 45 02 00 00 00",
       2,
       2},
      {"full, non-unique, K - D below 5: T is 0",
       9,
       false,
       kCompressFull,
       {"41 42 43 44 45 00 00 00 01", "41 42 43 44 45 00 00 00 02"},
       "08 00 02 02 00 00 00",
       8,
       0},
      {"full, non-unique, K - D exactly 5",
       9,
       false,
       kCompressFull,
       {"41 42 43 44 41 00 00 00 01", "41 42 43 44 00 00 00 00 02"},
       "04 01 00 00 00 02 02 00 00 00",
       4,
       1},
      {"duplicates, identical keys: D = K",
       4,
       true,
       kCompressDuplicates,
       {"41 42 43 44", "41 42 43 44"},
       "04 02 00 00 00",
       4,
       0},
      {"no compression",
       4,
       true,
       kCompressNone,
       {"41 42 43 44", "41 42 43 45"},
       "41 42 43 45 02 00 00 00",
       0,
       0},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = NewPage(c.keySize, c.unique, c.compression);
    for (size_t i = 0; i < c.keys.size(); ++i)
      Append(*page, HexBytes(c.keys[i]), static_cast<int32_t>(i + 1));
    const uint16_t last = page->GetEntryCount();
    EXPECT_EQ(page->GetDupCount(last), c.dup);
    EXPECT_EQ(page->GetTrailCount(last), c.trail);
    const std::vector<uint8_t> expected = HexBytes(c.lastEntry);
    const std::vector<uint8_t> image = Image(*page);
    // GetUsedBytes tells the encoded size of compressed pages only; an uncompressed entry has the
    // fixed size K + 4. The last entry ends at 13 + used, so it is found by counting back: with
    // duplicates 9 + 7 = 16 bytes are used and the entry starts at 13 + 16 - 7 = 22.
    const size_t used =
        c.compression == kCompressNone ? size_t{last} * (c.keySize + 4u) : page->GetUsedBytes();
    // Both sizes are unsigned. Were used the smaller one, the subtraction below would wrap and the
    // iterators would point outside the image.
    ASSERT_GE(used, expected.size());
    const std::vector<uint8_t> stored(
        image.begin() + 13 + static_cast<std::ptrdiff_t>(used - expected.size()),
        image.begin() + 13 + static_cast<std::ptrdiff_t>(used));
    EXPECT_EQ(stored, expected);
    if (c.compression != kCompressNone) {
      // The size formula must agree with the bytes really written. For the first case it is 1
      // count byte + (4 - 2) key bytes + 4 for the record number = 7.
      EXPECT_EQ(page->EncodedEntrySize(c.dup, c.trail), expected.size());
    }
  }
}

TEST_F(IndexPageTest, RunsAreCountedUpTo254Bytes) {
  // K = 300: two unique keys equal over 299 bytes give D = 254, and a key
  // of one byte and 299 zeros gives T = 254.
  std::vector<uint8_t> a(300, 0x41), b(300, 0x41);
  b[299] = 0x42;
  auto dup = NewPage(300, true, kCompressFull);
  Append(*dup, a, 1);
  Append(*dup, b, 2);
  EXPECT_EQ(dup->GetDupCount(2), 254);
  EXPECT_EQ(dup->GetTrailCount(2), 0);
  // The first entry shares nothing and does not end in zeros: 300 key bytes, 2 count bytes and 4
  // for the record number. The second leaves out 254 bytes, so the 45 equal bytes past the limit
  // are stored along with the one that differs, 306 + 52 = 358 in all.
  EXPECT_EQ(dup->GetUsedBytes(), (300 + 6) + (300 - 254 + 6));

  std::vector<uint8_t> zeros(300, 0);
  zeros[0] = 0x41;
  auto trail = NewPage(300, true, kCompressTrailing);
  Append(*trail, zeros, 1);
  EXPECT_EQ(trail->GetTrailCount(1), 254);

  // Non-unique: at most K - D - 4, the RecordID not counted.
  std::vector<uint8_t> nonUnique(9, 0);
  auto nu = NewPage(9, false, kCompressTrailing);
  Append(*nu, nonUnique, 1);
  // Here all 9 bytes are zero, RecordID included. Only the 5 before the RecordID count, 9 - 0 - 4,
  // and the RecordID is stored although it is zero.
  EXPECT_EQ(nu->GetTrailCount(1), 5);

  // The part of a run beyond 254 has to come back from the stored bytes, which the counts alone
  // would not show.
  for (const auto& page : {&dup, &trail}) {
    const std::vector<uint8_t> image = Image(**page);
    auto back = NewPage((*page)->KeySize(), true, (*page)->CompressionMode());
    back->Load(image.data());
    for (uint16_t i = 1; i <= (*page)->GetEntryCount(); ++i) EXPECT_EQ(Key(*back, i), Key(**page, i));
  }
}

TEST_F(IndexPageTest, TheFirstEntrysDupCountReadsAsZeroWhateverItHolds) {
  for (const uint8_t mode : {kCompressDuplicates, kCompressFull}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // A first entry whose D byte holds 7 (beyond nothing to share with).
    std::vector<uint8_t> image(kPageSize, 0);
    const std::vector<uint8_t> header = HexBytes("03 01 00 00 00 00 00 00 00 00 00 0A 00");
    std::copy(header.begin(), header.end(), image.begin());
    // D is 7 with K = 4, yet all four key bytes follow. Taken at its word, D would leave 4 - 7 key
    // bytes to read. On a later entry such a count is an error: the damaged-page test has D = 5 in
    // a second entry and expects it to be refused.
    const std::vector<uint8_t> entry = mode == kCompressDuplicates
                                           ? HexBytes("07 41 42 43 44 05 00 00 00")
                                           : HexBytes("07 00 41 42 43 44 05 00 00 00");
    std::copy(entry.begin(), entry.end(), image.begin() + 13);
    auto page = NewPage(4, true, mode);
    page->Load(image.data());
    EXPECT_EQ(Key(*page, 1), HexBytes("41 42 43 44"));
    EXPECT_EQ(page->GetDupCount(1), 0);
    EXPECT_EQ(page->GetEntryPointer(1), 5);
    // Written back as 0.
    EXPECT_EQ(Image(*page)[13], 0);
  }
}

// A branch entry is the key, a 4-byte pointer and, with statistics, a 4-byte key count. For K = 5
// that is 13 bytes and 1011 / 13 = 77 entries; without statistics it is 9 bytes and 112 entries.
TEST_F(IndexPageTest, BranchEntriesCarryKeyCountsUnlessTheIndexKeepsNoStatistics) {
  const std::vector<uint8_t> k1 = HexBytes("01 80 00 00 07"), k2 = HexBytes("01 80 00 00 09");
  auto stats = NewPage(5, true, kCompressFull, /*noStats=*/false, kPageBranch);
  Append(*stats, k1, 11);
  Append(*stats, k2, 12);
  stats->SetEntryKeyCount(1, 40);
  stats->SetEntryKeyCount(2, 2);
  // Raises the count of 2 to 3, so the page total is 40 + 3 = 43 and the image shows 03 in the
  // second entry.
  stats->IncEntryKeyCount(2);
  EXPECT_EQ(stats->KeyCount(), 43);
  EXPECT_EQ(stats->KeyCountBefore(2), 40);
  EXPECT_EQ(stats->GetUsedBytes(), 0);  // branch pages are never compressed
  EXPECT_EQ(stats->Capacity(), kDataSize / (5u + 8u));
  std::vector<uint8_t> image = Image(*stats);
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 13, image.begin() + 39),
            HexBytes("01 80 00 00 07 0B 00 00 00 28 00 00 00 01 80 00 00 09 0C 00 00 00 03 00 00 00"));
  // Prepared with a different key size, uniqueness and compression on purpose: Assign has to take
  // over the layout of the source along with its entries, or the images would differ.
  auto copy = NewPage(0, false, kCompressNone);
  copy->Assign(*stats);
  EXPECT_EQ(copy->KeySize(), 5);
  EXPECT_EQ(copy->KeyCount(), 43);
  EXPECT_EQ(Image(*copy), image);

  auto bare = NewPage(5, true, kCompressNone, /*noStats=*/true, kPageRootBranch);
  Append(*bare, k1, 11);
  Append(*bare, k2, 12);
  bare->SetEntryKeyCount(1, 40);  // ignored without statistics
  EXPECT_EQ(bare->GetEntryKeyCount(1), 0);
  EXPECT_EQ(bare->Capacity(), kDataSize / (5u + 4u));
  // Nineteen bytes are compared: two entries of 9 and the zero after them, which shows that no key
  // count was written behind the second pointer.
  image = Image(*bare);
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 13, image.begin() + 32),
            HexBytes("01 80 00 00 07 0B 00 00 00 01 80 00 00 09 0C 00 00 00 00"));

  auto leaf = NewPage(5, true, kCompressNone);
  Append(*leaf, k1, 1);
  // A leaf entry stands for one key and stores no count, so sums over leaf and branch pages can
  // use the same calls.
  EXPECT_EQ(leaf->GetEntryKeyCount(1), 1);
  EXPECT_EQ(leaf->KeyCountBefore(1), 0);
  EXPECT_EQ(leaf->KeyCount(), 1);

  auto empty = NewPage(5, true, kCompressNone, false, kPageBranch);
  // Pointer and count reads on an empty page give 0 and a pointer write does nothing, whereas
  // EntryAddress raises for the same position.
  EXPECT_EQ(empty->GetEntryPointer(1), 0);
  EXPECT_EQ(empty->GetEntryKeyCount(1), 0);
  empty->SetEntryPointer(1, 5);  // nothing on an empty page
  EXPECT_EQ(empty->GetEntryCount(), 0);
}

TEST_F(IndexPageTest, OverfullByCountOrByEncodedSize) {
  // Capacity is 1011 / 9 = 112 entries. The page in memory accepts one more without an error, so
  // callers have to ask IsOverfull before writing. The same key is used throughout: the unique
  // flag does not make InsertEntry reject equal keys.
  auto plain = NewPage(5, true, kCompressNone);
  std::vector<uint8_t> key(5, 1);
  while (plain->GetEntryCount() < plain->Capacity()) Append(*plain, key, 1);
  EXPECT_FALSE(plain->IsOverfull());
  Append(*plain, key, 1);
  EXPECT_TRUE(plain->IsOverfull());
  // An overfull page cannot be written.
  std::vector<uint8_t> image(kPageSize);
  EXPECT_EQ(RaisedCode([&] { plain->Store(image.data()); }), KORVEX_INDEXCORRUPT);

  auto packed = NewPage(5, true, kCompressDuplicates);
  int32_t n = 0;
  // The first entry takes 1 + 5 + 4 = 10 bytes and the next ones 6 each, as they share 4 key bytes
  // with the one before. 167 entries use 10 + 166 * 6 = 1006 bytes; the 168th brings it to 1012,
  // over the limit of 1011.
  while (!packed->IsOverfull()) {
    std::vector<uint8_t> k = HexBytes("01 80 00 00 00");
    k[3] = static_cast<uint8_t>(n >> 8);
    k[4] = static_cast<uint8_t>(n);
    Append(*packed, k, ++n);
  }
  // Duplicate-byte entries take 6 or 7 bytes here, far more than K + 4 fit.
  EXPECT_GT(packed->GetEntryCount(), packed->Capacity());
  EXPECT_GT(packed->GetUsedBytes(), kDataSize);
  packed->DeleteEntry(packed->GetEntryCount());
  // The delete was not preceded by UpdateCompression, so the encoded size is summed afresh from
  // the stored counts. No other count needs care, because the last entry has no follower whose D
  // depends on it.
  packed->RecountUsedBytes();
  EXPECT_FALSE(packed->IsOverfull());
  packed->Store(image.data());
}

TEST_F(IndexPageTest, ParameterPagesKeepTheirDataRaw) {
  auto page = NewPage(0, false, kCompressNone, false, kPageParameter);
  page->SetFullSize();
  ASSERT_EQ(page->Size(), kDataSize);
  // The values wrap at 256 and do not look like entries: byte 100 is 700 mod 256 = 188, found at
  // image offset 113.
  for (uint32_t i = 0; i < kDataSize; ++i) page->Data()[i] = static_cast<uint8_t>(i * 7);
  page->SetNextPage(9);
  const std::vector<uint8_t> image = Image(*page);
  EXPECT_EQ(image[0], kPageParameter);
  EXPECT_EQ(image[7], 9);
  EXPECT_EQ(image[13 + 100], static_cast<uint8_t>(700));
  // Prepared as a root leaf, so Load must take the page type from the image and set the full data
  // size by itself.
  auto back = NewPage(0, false, kCompressNone);
  back->Load(image.data());
  EXPECT_EQ(back->Size(), kDataSize);
  EXPECT_TRUE(std::equal(back->Data(), back->Data() + kDataSize, page->Data()));
}

TEST_F(IndexPageTest, DamagedPagesRaiseIndexCorruptAndLeaveThePageAsItWas) {
  struct Damage {
    const char* name;
    uint16_t keySize;
    bool unique;
    uint8_t compression;
    const char* page;  // header and entries
  };
  // Bytes not given are zero. Three cases rest on the entry count: 255 * 9 = 2295, and 80 branch
  // entries * 13 = 1040, both over 1011; and 200 compressed entries, where the zeros read as D = 0
  // with a full key, 10 bytes each, so the entries run off the page after 101. The RecordID case
  // has T = 6, but only 9 - 4 = 5 bytes may be dropped.
  const Damage cases[] = {
      {"D above K", 4, true, kCompressDuplicates,
       "03 02 00 00 00 00 00 00 00 00 00 00 00  00 41 42 43 44 01 00 00 00  05"},
      {"T above K", 4, true, kCompressTrailing, "03 01 00 00 00 00 00 00 00 00 00 00 00  05 41"},
      {"D + T above K", 4, true, kCompressFull,
       "03 02 00 00 00 00 00 00 00 00 00 00 00  00 00 41 42 43 44 01 00 00 00  03 02"},
      {"T eats into the RecordID", 9, false, kCompressFull, "03 01 00 00 00 00 00 00 00 00 00 00 00  00 06"},
      {"entries beyond the page", 5, true, kCompressNone, "03 FF 00"},
      {"compressed entries beyond the page", 5, true, kCompressDuplicates, "03 C8 00"},
      {"branch entries beyond the page", 5, true, kCompressNone, "01 50 00"},
      {"unknown page type with entries", 5, true, kCompressNone, "09 01 00"},
      {"unknown compression", 5, true, 7, "03 01 00"},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    std::vector<uint8_t> image(kPageSize, 0);
    const std::vector<uint8_t> bytes = HexBytes(d.page);
    std::copy(bytes.begin(), bytes.end(), image.begin());
    auto page = NewPage(d.keySize, d.unique, d.compression);
    // An entry that is there before the load. The failed Load must not have replaced it, so both
    // the entry count and the pointer 77 are looked at afterwards.
    Append(*page, std::vector<uint8_t>(d.keySize, 0x33), 77);
    EXPECT_EQ(RaisedCode([&] { page->Load(image.data()); }), KORVEX_INDEXCORRUPT);
    EXPECT_EQ(page->GetEntryCount(), 1);
    EXPECT_EQ(page->GetEntryPointer(1), 77);
  }
  auto page = NewPage(5, true, kCompressNone);
  EXPECT_EQ(RaisedCode([&] { page->EntryAddress(1); }), KORVEX_INDEXCORRUPT);
}

TEST_F(IndexPageTest, CountsThatContradictTheKeysAreRefusedWhenWritten) {
  auto page = NewPage(4, true, kCompressFull);
  Append(*page, HexBytes("41 42 00 00"), 1);
  Append(*page, HexBytes("41 42 43 00"), 2);
  std::vector<uint8_t> image(kPageSize);
  // ReplaceKey leaves D and T as they were. With D = 2 the first two bytes would not be written,
  // and a reader would rebuild 41 42 43 00 from the entry before, a different key.
  page->ReplaceKey(HexBytes("51 42 43 00").data(), 2);  // D = 2 no longer holds
  EXPECT_EQ(RaisedCode([&] { page->Store(image.data()); }), KORVEX_INDEXCORRUPT);
  page->SetDupCount(2, 0);
  // D is set right first, so that only T is wrong. Leaving out three bytes would turn 51 42 43 00
  // into 51 00 00 00 when read back.
  page->SetTrailCount(2, 3);  // the key does not end in three zeros
  EXPECT_EQ(RaisedCode([&] { page->Store(image.data()); }), KORVEX_INDEXCORRUPT);
}

// Random inserts and deletes against a sorted model: after every step the
// stored counts give the encoded size, and the page written and read back
// holds the model's keys.
TEST_F(IndexPageTest, CompressionCountsStayRightThroughInsertsAndDeletes) {
  struct Setup {
    uint16_t keySize;
    bool unique;
    uint8_t compression;
  };
  const Setup setups[] = {{6, true, kCompressDuplicates}, {6, true, kCompressTrailing},
                          {6, true, kCompressFull},       {9, false, kCompressDuplicates},
                          {9, false, kCompressTrailing},  {9, false, kCompressFull},
                          {7, false, kCompressFull}};
  // A fixed seed makes a failing step come up again on the next run.
  std::mt19937 random(20240517);
  for (const Setup& s : setups) {
    SCOPED_TRACE(::testing::Message()
                 << "K " << s.keySize << " unique " << s.unique << " mode " << int(s.compression));
    auto page = NewPage(s.keySize, s.unique, s.compression);
    std::map<std::vector<uint8_t>, int32_t> model;
    for (int step = 0; step < 400; ++step) {
      // Two steps in three insert, and a page with 30 entries must delete, so both kinds of change
      // occur and the page stays far from full.
      const bool insert = model.size() < 30 && (model.empty() || random() % 3 != 0);
      if (insert) {
        std::vector<uint8_t> key(s.keySize, 0);
        // A random number of leading bytes drawn from three values, then zeros. Such keys often
        // share their first bytes and end in zeros, which gives both D and T something to count.
        const int used = 1 + static_cast<int>(random() % s.keySize);
        for (int i = 0; i < used; ++i)
          key[static_cast<size_t>(i)] = static_cast<uint8_t>(0x40 + random() % 3);
        if (!s.unique) key[s.keySize - 1u] = static_cast<uint8_t>(step);  // a RecordID
        // The RecordID byte holds only the low 8 bits of the step, and unique keys come from a
        // small set, so a key can turn up again. The step is then skipped, as the map holds one
        // entry per key.
        if (model.count(key) != 0) continue;
        const auto at = model.emplace(key, step).first;
        // The map orders its vectors byte by byte, which is the order of keys in the page, so the
        // distance is the number of entries before the new one.
        const uint16_t index = static_cast<uint16_t>(std::distance(model.begin(), at));
        const uint16_t position = page->InsertEntry(key.data(), index);
        page->SetEntryPointer(position, step);
        page->UpdateCompression(position, true);
      } else {
        auto it = model.begin();
        std::advance(it, static_cast<long>(random() % model.size()));
        const uint16_t position = static_cast<uint16_t>(std::distance(model.begin(), it) + 1);
        // Has to come before the delete, while the entry is still in place. Its follower then has
        // another entry before it and needs a new D: with 41 40, 41 41 and 41 41 42 at the start
        // of three keys, removing the middle one takes the last one's D from 2 to 1.
        page->UpdateCompression(position, false);
        page->DeleteEntry(position);
        model.erase(it);
      }
      // Taken before the recount overwrites it. This is the size kept up to date step by step, and
      // it must equal the sum made from the stored counts.
      const uint16_t used = page->GetUsedBytes();
      page->RecountUsedBytes();
      ASSERT_EQ(page->GetUsedBytes(), used) << "step " << step;

      // The round trip proves the counts fit the keys: a D left over from an old neighbour would
      // make Store raise or give a wrong key on loading.
      const std::vector<uint8_t> image = Image(*page);
      auto back = NewPage(s.keySize, s.unique, s.compression);
      back->Load(image.data());
      ASSERT_EQ(back->GetEntryCount(), model.size());
      uint16_t position = 1;
      for (const auto& [key, pointer] : model) {
        ASSERT_EQ(Key(*back, position), key) << "step " << step << " entry " << position;
        ASSERT_EQ(back->GetEntryPointer(position), pointer);
        ++position;
      }
    }
  }
}

TEST_F(IndexPageTest, EncryptedPagesDecipherToThePlainPage) {
  // Set before any page is stored, because Store and Load encipher and decipher with the table's
  // password.
  table_.SetPassword("geheim");
  const GoldenPage& golden = GoldenPages()[3];
  auto page = NewPage(golden.keySize, golden.unique, golden.compression);
  for (size_t i = 0; i < golden.keys.size(); ++i)
    Append(*page, HexBytes(golden.keys[i]), static_cast<int32_t>(i + 1));
  std::vector<uint8_t> image = Image(*page);
  const std::string plain = ParseFixture(golden.fixture);
  EXPECT_NE(AsString(image), plain);

  // Deciphers without help from the page class, which pins down the key (the MD5 digest of the
  // password) and the extent: the whole page, header included. 1024 is a multiple of Blowfish's
  // 8-byte block, so no bytes are left over.
  TBlowfishContext cipher;
  const TMD5Digest key = MD5DigestOfString("geheim");
  BlowfishInit(cipher, key.data(), key.size());
  // A copy, since the buffer is deciphered in place and the enciphered image is still needed for
  // the Load below.
  std::vector<uint8_t> deciphered = image;
  BlowfishDecryptBuffer(cipher, deciphered.data(), deciphered.size());
  EXPECT_EQ(HexDiff(AsString(deciphered), plain, PageOffsetName), "");

  auto back = NewPage(golden.keySize, golden.unique, golden.compression);
  back->Load(image.data());
  EXPECT_EQ(back->GetEntryCount(), golden.keys.size());
  EXPECT_EQ(Key(*back, 3), HexBytes(golden.keys[2]));
}

}  // namespace
}  // namespace korvex
