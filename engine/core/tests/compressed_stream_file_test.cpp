// Compressed streams on real engine files, on disk and in the "Memory"
// database, and the in-memory database across an engine restart.

#include "engine/core/compressed_stream.h"

#include "engine/support/engine_error.h"
#include "engine/core/engine_file.h"
#include "engine/core/engine_services.h"
#include "engine/core/file_registry.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

namespace korvex {
namespace {

using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

// Stores content in real engine files, sends it through backups and shared streams, and compares
// what comes back, once in a temporary directory and once in the in-memory database. The bool test
// parameter picks both the name prefix and the InMemory flag, and the two must agree. NewFile
// creates and fills a file, and Contents reads one back whole. The last test restarts the engine
// host to show that in-memory files do not outlive it.
std::string RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  // Only the letters a to g occur, less than 3 bits of information per byte, which is why level 6
  // must come out smaller.
  for (auto& b : bytes) b = static_cast<char>(random() % 7 + 'a');  // compressible
  return bytes;
}

std::unique_ptr<TEngineFile> NewFile(const std::string& name, bool inMemory,
                                     const std::string& content) {
  // Name, InMemory and Exclusive are set before CreateNew, which needs them to decide what it
  // creates.
  auto file = std::make_unique<TEngineFile>(EngineFileRegistry());
  file->SetFileName(name);
  file->InMemory = inMemory;
  file->Exclusive = true;
  file->CreateNew();
  if (!content.empty()) file->Write(content.data(), static_cast<int32_t>(content.size()));
  return file;
}

// Leaves the position at the end of the file, so a caller that wants to read on must seek first.
std::string Contents(TEngineFile& file) {
  std::string bytes(static_cast<size_t>(file.GetSize()), '\0');
  file.Seek(0, 0);
  if (!bytes.empty()) file.Read(bytes.data(), static_cast<int32_t>(bytes.size()), false);
  return bytes;
}

class CompressedStreamFiles : public testing::TestWithParam<bool> {
 protected:
  std::string Name(const std::string& leaf) const {
    return GetParam() ? "Memory/" + leaf : dir_.File(leaf);
  }
  TempDir dir_;
};

TEST_P(CompressedStreamFiles, BackupAndRestoreRoundTripAtLevels0And6) {
  const bool inMemory = GetParam();
  for (uint8_t level : {0, 6}) {
    SCOPED_TRACE(testing::Message() << "level " << int(level));
    // The level doubles as the seed, so the two rounds carry different content and cannot pass on
    // each other's files.
    const std::string content = RandomBytes(150000, level);
    const std::string tag = std::to_string(level);
    auto table = NewFile(Name("t" + tag + ".dat"), inMemory, content);
    BackupTo(*table, Name("t" + tag + ".dbk"), level, 10, nullptr);
    if (!inMemory) {
      const std::string backup = ReadFileBytes(dir_.File("t" + tag + ".dbk"));
      if (level == 0) {
        EXPECT_EQ(backup, content);
      } else {
        EXPECT_LT(backup.size(), content.size());
      }
    }

    // The target starts 50000 bytes longer than the backup's content, so equality also shows that
    // the surplus is cut off.
    auto restored = NewFile(Name("r" + tag + ".dat"), inMemory, std::string(200000, 'x'));
    RestoreFrom(*restored, Name("t" + tag + ".dbk"), 10, nullptr);
    EXPECT_EQ(Contents(*restored), content);
  }
}

TEST_P(CompressedStreamFiles, SeveralFilesInOneStream) {
  const bool inMemory = GetParam();
  const std::string a = RandomBytes(70001, 1), b = RandomBytes(3, 2);
  auto fileA = NewFile(Name("a.dat"), inMemory, a);
  auto fileB = NewFile(Name("b.dat"), inMemory, b);
  auto stream = NewFile(Name("all.bkp"), inMemory, "");
  CopyToStream(*fileA, *stream, 6, 10, nullptr);
  // Goes on where the first copy left the stream's position; a seek in between would overwrite or
  // separate the items.
  CopyToStream(*fileB, *stream, 0, 10, nullptr);

  stream->Seek(0, 0);
  // The size given is that of the original file, 70001 bytes, not the compressed length held in
  // the stream.
  SkipInStream(*stream, static_cast<int64_t>(a.size()));
  auto copyB = NewFile(Name("b2.dat"), inMemory, "");
  CopyFromStream(*copyB, *stream, 10, nullptr, static_cast<int64_t>(b.size()));
  EXPECT_EQ(Contents(*copyB), b);

  stream->Seek(0, 0);
  auto copyA = NewFile(Name("a2.dat"), inMemory, "");
  CopyFromStream(*copyA, *stream, 10, nullptr, static_cast<int64_t>(a.size()));
  EXPECT_EQ(Contents(*copyA), a);

  // A cut stream raises instead of restoring part of the file.
  const std::string whole = Contents(*stream);
  // Of the 40 bytes, 16 are the marker, 1 the level and 4 the chunk length, which leaves 19 bytes
  // of the first chunk.
  auto cut = NewFile(Name("cut.bkp"), inMemory, whole.substr(0, 40));
  cut->Seek(0, 0);
  auto copyCut = NewFile(Name("a3.dat"), inMemory, "");
  const uint16_t code = [&]() -> uint16_t {
    try {
      CopyFromStream(*copyCut, *cut, 10, nullptr, static_cast<int64_t>(a.size()));
    } catch (const EKORVEXEngineError& e) {
      return e.ErrorCode();
    }
    // Reached only if the copy succeeded; 0 matches neither accepted code, so the check below
    // fails.
    return 0;
  }();
  EXPECT_TRUE(code == KORVEX_READERR || code == KORVEX_UNCOMPRESS) << code;
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, CompressedStreamFiles, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Memory") : std::string("Disk");
                         });

TEST(MemoryDatabase, IsEmptyAfterARestart) {
  TEngineHost& host = GetEngineHost();
  host.SetActive(true);
  {
    auto table = NewFile("Memory/customers.dat", true, "some records");
    table->Close();
  }
  // Shows that closing the file did not remove it; without this, its absence after the restart
  // would prove nothing.
  EXPECT_TRUE(EngineFileRegistry().FileExists("Memory/customers.dat", true));
  host.SetActive(false);
  host.SetActive(true);
  EXPECT_FALSE(EngineFileRegistry().FileExists("Memory/customers.dat", true));
  // Leaves the host inactive for whatever test runs next in this process.
  host.SetActive(false);
}

}  // namespace
}  // namespace korvex
