// The unit cache against a model: random reads (with read-ahead in both
// directions), appends, changes, flushes, trims and transactions on a tiny
// budget, with the cache's invariants checked after every step; at the end
// the file's bytes must equal the model.
#include "engine/core/buffered_file.h"

#include "engine/core/file_registry.h"
#include "engine/core/tests/buffered_file_test_unit_file.h"
#include "platform/core/byte_codec.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::FakeCursor;
using testing::FakeTable;
using testing::UnitFile;
using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

constexpr uint16_t kUnit = 7;  // odd, so a wrong offset shows

std::string Text(const TBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
}

// Sorted list and chain hold the same buffers, both ways, within the limit
// (or above it only while a transaction or pins forced growth); every dirty
// buffer is on the list Flush looks at.
void CheckInvariants(const TBufferedFile& file, uint32_t unitCount) {
  std::set<const TBuffer*> inChain;
  const TBuffer* previous = nullptr;
  for (const TBuffer* b = file.LRUHead(); b != nullptr; b = b->Next) {
    ASSERT_EQ(b->Prev, previous);
    ASSERT_TRUE(inChain.insert(b).second) << "chain loops";
    ASSERT_TRUE(!b->Dirty || b->HandedOutSlot != TBuffer::kNotHandedOut) << "a change Flush would miss";
    previous = b;
  }
  ASSERT_EQ(file.LRUTail(), previous);
  ASSERT_EQ(inChain.size(), file.BufferCount());
  uint32_t last = 0;
  for (const TBuffer* b : inChain) {
    ASSERT_EQ(file.CachedBuffer(b->Number), b);
    ASSERT_GE(b->Number, 1u);
    ASSERT_LE(b->Number, unitCount);
  }
  for (uint32_t n = 1; n <= unitCount; ++n)
    if (const TBuffer* b = file.CachedBuffer(n)) {
      ASSERT_GT(n, last);
      last = n;
      ASSERT_TRUE(inChain.count(b));
    }
  ASSERT_LE(file.BufferCount(), file.BufferLimit());
}

TEST(BufferCacheModelTest, RandomWorkMatchesTheModel) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };

    TempDir dir;
    std::string header(UnitFile::kHeaderSize, '\0');
    const std::string path = dir.Write("model.dat", header);
    TFileRegistry files;
    FakeTable table;
    table.written = true;  // appended units may live only in the cache
    UnitFile file(files, table, kUnit, 3);
    file.SetFileName(path);
    file.Exclusive = true;
    file.Open();
    file.ReadHeader();
    file.ResetCache();
    FakeCursor cursor(file);  // the table never changes elsewhere here
    file.listGrowth = 2;

    std::map<uint32_t, std::string> model;  // unit -> content
    std::vector<TBuffer*> pinned;

    for (int step = 0; step < 3000; ++step) {
      const int op = static_cast<int>(random() % 100);
      const uint32_t count = file.UnitCount();
      if (op < 60) {
        // Read or append one unit, perhaps with read-ahead, perhaps change it.
        const uint32_t number = count == 0 || chance(15) ? count + 1 : 1 + random() % count;
        const uint8_t direction = static_cast<uint8_t>(random() % 3);
        file.readAhead = 1 + random() % 5;
        TBuffer* buffer = nullptr;
        SCOPED_TRACE("step " + std::to_string(step) + " unit " + std::to_string(number) + " of " +
                     std::to_string(count) + " direction " + std::to_string(direction) +
                     " read-ahead " + std::to_string(file.readAhead));
        ASSERT_NO_THROW(file.GetBuffer(&cursor, -1, number, direction != 0, direction, buffer));
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(buffer->Number, number);
        if (number > count) model[number] = std::string(kUnit, '\0');
        ASSERT_EQ(Text(*buffer), model[number]) << "unit " << number << " step " << step;
        if (chance(50)) {
          std::string content(kUnit, '\0');
          for (char& c : content) c = static_cast<char>('a' + random() % 26);
          buffer->SetData(content.data());
          model[number] = content;
        }
        if (chance(10) && pinned.size() < 3)
          pinned.push_back(buffer);  // keep it a while
        else
          file.ReleaseBuffer(buffer);
      } else if (op < 70) {
        if (!pinned.empty()) {
          file.ReleaseBuffer(pinned.back());
          pinned.pop_back();
        }
      } else if (op < 80) {
        file.Flush(true);
      } else if (op < 87) {
        // Begin or end a transaction; the end writes and trims as a commit does.
        table.inTransaction = !table.inTransaction;
        if (!table.inTransaction) {
          file.Flush(true);
          file.TrimCache();
        }
      } else if (op < 92) {
        file.TrimCache();
      } else if (op < 95 && pinned.empty()) {
        // Another process's change after everything was written: drop all.
        file.Flush(false);
        file.WriteHeader(false);
        file.FreeBuffers();
      } else if (op < 98) {
        file.SetMaxBuffers(1 + random() % 4);
      }
      CheckInvariants(file, file.UnitCount());
      if (::testing::Test::HasFatalFailure()) return;
    }

    for (TBuffer* buffer : pinned) file.ReleaseBuffer(buffer);
    table.inTransaction = false;
    file.Flush(false);
    file.WriteHeader(true);
    file.Close();

    std::string expected(UnitFile::kHeaderSize, '\0');
    varnis::platform::EncodeFixed32(reinterpret_cast<uint8_t*>(expected.data()),
                                    static_cast<uint32_t>(model.size()));
    for (const auto& [number, content] : model) {
      ASSERT_EQ(expected.size(), UnitFile::kHeaderSize + (number - 1) * kUnit);
      expected += content;
    }
    EXPECT_EQ(ReadFileBytes(path), expected);
    EXPECT_GT(model.size(), 50u);
  }
}

}  // namespace
}  // namespace korvex
