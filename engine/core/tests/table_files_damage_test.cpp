// Damaged table files: a seeded bit flip in every header byte, seeded flips
// in descriptors, records and blocks, extreme header values, truncations. Opening,
// verifying and reading such files gives one of the documented engine
// errors or works; it never crashes, hangs or allocates what the file says
// (the sanitizers watch).
#include "engine/core/blob_file.h"
#include "engine/core/data_file.h"

#include "engine/core/tests/table_files_fixtures.h"
#include "engine/core/tests/table_files_test_util.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::GoldenTable;
using testing::ParseFixture;
using varnis::platform::DecodeFixed32;
using varnis::testing::TempDir;

// What a damaged table may raise on open, verification and reading:
//   9217  a file shorter than its header, descriptors or counted units
//   12035 / 12036  a version or signature byte
//   8961  a header or descriptor defect
//   8962 / 8963  a free chain or BLOB chain that leaves the file or loops
//   8711  a BLOB chain shorter than the value's size
//   10029 a BLOB length beyond a block
//   9498  a BLOB block size that no BLOB file can have
//   10498 the encrypted flag set on a table whose password nobody knows
//   15878 a locale that is not installed
const std::set<uint16_t> kDocumentedCodes = {9217, 12035, 12036, 8961, 8962, 8963,
                                             8711, 9498, 10029, 10498, 15878};

class TableFilesDamageTest : public testing::TableFilesTest {
 protected:
  // Writes the two files, then opens, verifies and reads every record, its
  // memo and one new record. Fails the test for any exception that is not a
  // documented engine error.
  void Exercise(const std::string& data, const std::string& blob, const std::string& what) {
    dir.Write("golden.dat", data);
    dir.Write("golden.blb", blob);
    const auto guarded = [&](const std::function<void()>& step) {
      try {
        step();
      } catch (const EKORVEXEngineError& e) {
        EXPECT_TRUE(kDocumentedCodes.count(e.ErrorCode())) << what << ": " << e.what();
        return false;
      } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": " << e.what();
        return false;
      }
      return true;
    };
    GoldenTable t(engine, dir.path());
    if (!guarded([&] { t.Open(); })) return;
    guarded([&] { t.data.Verify(); });
    guarded([&] { t.blob.Verify(); });
    guarded([&] {
      const uint32_t records = t.data.UnitCount();
      for (uint32_t n = 1; n <= records; ++n) {
        TBuffer* buffer = nullptr;
        t.data.GetBuffer(nullptr, 0, n, false, TBufferedFile::kNoDirection, buffer);
        auto* record = static_cast<TRecord*>(buffer);
        const bool memo = record->GetStatus() == kRecordInUse && t.data.RecordSize() >= 51 &&
                          record->Data()[42] == 1;
        const int32_t first =
            memo ? static_cast<int32_t>(DecodeFixed32(record->Data() + 43)) : 0;
        const int32_t stamp =
            memo ? static_cast<int32_t>(DecodeFixed32(record->Data() + 47)) : 0;
        t.data.ReleaseBuffer(record);
        std::vector<uint8_t> value;
        if (memo) t.blob.ReadValue(nullptr, first, stamp, value);
      }
    });
    guarded([&] {
      int32_t number = 0;
      TRecord* record = nullptr;
      t.data.TakeRecordSlot(nullptr, number, record);
      t.data.ReleaseBuffer(record);
    });
    guarded([&] {
      TRepairLog log = [](std::string_view) {};
      t.data.Repair(log, true);
      t.blob.Repair(log, true);
    });
  }

  const std::string data = ParseFixture(testing::kTwoAppendsOneDeleteDataFile);
  const std::string blob = ParseFixture(testing::kChainedBlobFile);
};

// Every byte of every header item gets one flipped bit (seeded), so each
// item is damaged in a different place on every byte.
TEST_F(TableFilesDamageTest, SeededBitFlipInEveryHeaderByte) {
  std::mt19937 random(197);
  std::uniform_int_distribution<int> bit(0, 7);
  for (size_t at = 0; at <= kDataHeaderChangedOffset; ++at) {
    std::string damaged = data;
    const int flipped = bit(random);
    damaged[at] = static_cast<char>(damaged[at] ^ (1 << flipped));
    Exercise(damaged, blob, "data byte " + std::to_string(at) + " bit " + std::to_string(flipped));
  }
  for (size_t at = 0; at <= kBlobHeaderChangedOffset; ++at) {
    std::string damaged = blob;
    const int flipped = bit(random);
    damaged[at] = static_cast<char>(damaged[at] ^ (1 << flipped));
    Exercise(data, damaged, "BLOB byte " + std::to_string(at) + " bit " + std::to_string(flipped));
  }
}

TEST_F(TableFilesDamageTest, SeededFlipsInDescriptorsRecordsAndBlocks) {
  std::mt19937 random(20261217);
  const auto flips = [&](const std::string& file, size_t from, size_t to, int count) {
    std::vector<std::string> out;
    std::uniform_int_distribution<size_t> where(from, to - 1);
    std::uniform_int_distribution<int> what(1, 255);
    for (int i = 0; i < count; ++i) {
      std::string damaged = file;
      const size_t at = where(random);
      damaged[at] = static_cast<char>(damaged[at] ^ what(random));
      out.push_back(damaged);
    }
    return out;
  };
  int i = 0;
  for (const std::string& damaged : flips(data, 512, 2816, 120))
    Exercise(damaged, blob, "descriptor flip " + std::to_string(i++));
  for (const std::string& damaged : flips(data, 2816, data.size(), 60))
    Exercise(damaged, blob, "record flip " + std::to_string(i++));
  for (const std::string& damaged : flips(blob, 512, blob.size(), 60))
    Exercise(data, damaged, "block flip " + std::to_string(i++));
  // Whole header items set to extreme values.
  const size_t items[] = {25, 29, 33, 41, 45, 47, 49, 51, 55, 59};
  for (size_t at : items)
    for (uint32_t value : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
      std::string damaged = data;
      varnis::platform::EncodeFixed32(reinterpret_cast<uint8_t*>(damaged.data()) + at, value);
      Exercise(damaged, blob, "data item " + std::to_string(at) + " = " + std::to_string(value));
      std::string blobDamaged = blob;
      if (at <= 29) {
        varnis::platform::EncodeFixed32(reinterpret_cast<uint8_t*>(blobDamaged.data()) + at, value);
        Exercise(data, blobDamaged, "BLOB item " + std::to_string(at));
      }
    }
}

// Cuts inside and at the edges of the header, each descriptor and each
// unit, and a stride through the rest.
TEST_F(TableFilesDamageTest, Truncations) {
  const auto cuts = [](size_t size, std::initializer_list<size_t> edges) {
    std::set<size_t> at;
    for (size_t edge : edges)
      for (size_t d = 0; d < 3; ++d) {
        if (edge >= d) at.insert(edge - d);
        if (edge + d < size) at.insert(edge + d);
      }
    for (size_t i = 0; i < size; i += 29) at.insert(i);
    return at;
  };
  for (size_t size : cuts(data.size(), {0, 33, 197, 512, 1280, 2048, 2816, 2872}))
    Exercise(data.substr(0, size), blob, "data cut to " + std::to_string(size));
  for (size_t size : cuts(blob.size(), {0, 29, 33, 512, 1024, 1536}))
    Exercise(data, blob.substr(0, size), "BLOB cut to " + std::to_string(size));
}

}  // namespace
}  // namespace korvex
