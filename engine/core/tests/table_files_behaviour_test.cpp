// Behaviour of the data and BLOB file beyond their bytes: free chains of
// records and blocks, value chains, header writes, counters, change
// detection and record locks, each round trip read back by another process.
#include "engine/core/blob_file.h"
#include "engine/core/data_file.h"

#include "engine/core/tests/engine_file_test_util.h"
#include "engine/core/tests/table_files_fixtures.h"
#include "engine/core/tests/table_files_test_util.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::AppendRecord;
using testing::ChildProcess;
using testing::GoldenTable;
using testing::InSecondProcess;
using testing::ParseFixture;
using testing::RaisedCode;
using varnis::platform::DecodeFixed32;
using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

using TableFilesBehaviourTest = testing::TableFilesTest;

// Drives the data and BLOB file through real files in a temporary folder and checks both what the
// calls return and what lands at fixed byte offsets. A table is created, changed and written out,
// and its raw bytes are then inspected or a second process opens it; that process can only get in
// once the creating table is closed. Buffers taken from a file are released again after use.
// LinkOf reads a free-chain link straight from the file bytes, one byte past the record's status:
// for record 7 at 2816 + 6 * 56 + 1 = 3153. ViewBlock instead goes through the BLOB file's cache.
int32_t LinkOf(const std::string& file, int32_t record) {
  return static_cast<int32_t>(DecodeFixed32(
      reinterpret_cast<const uint8_t*>(file.data()) + 2816 + (record - 1) * 56 + 1));
}

TEST_F(TableFilesBehaviourTest, DeletedRecordsAreReusedLastDeletedFirstThenTheFileGrows) {
  {
    GoldenTable t(engine, dir.path());
    t.Create();
    for (int32_t id = 1; id <= 10; ++id) EXPECT_EQ(AppendRecord(t, id, "r"), id);
    // The order of the two calls decides the chain. Freeing 3 into an empty chain stores link 0 in
    // it; freeing 7 then stores link 3 and makes 7 the head.
    ASSERT_TRUE(t.data.FreeRecordSlot(nullptr, 3));
    ASSERT_TRUE(t.data.FreeRecordSlot(nullptr, 7));
    // Must come before the raw bytes are read: the slots and the new chain head may still be in
    // buffers.
    t.FlushAll();
    t.Close();
  }
  const std::string file = ReadFileBytes(dir.File("golden.dat"));
  // The head is a 32-bit item at offset 25. Comparing its lowest byte is enough for a number as
  // small as 7.
  EXPECT_EQ(file[25], 7);          // the head: the last deleted
  EXPECT_EQ(LinkOf(file, 7), 3);   // 7 -> 3
  EXPECT_EQ(LinkOf(file, 3), 0);   // 3 ends the chain
  EXPECT_EQ(file[2816 + 6 * 56], 1);  // status of 7: deleted

  // Another process inserts three records: 7, then 3, then a new 11.
  EXPECT_TRUE(InSecondProcess(dir.path(), [](GoldenTable& t) {
    // && keeps the calls in this order, which the expected slot numbers depend on. With the chain
    // used up, NextFreeRecord falls back to the next new number, here 12.
    return AppendRecord(t, 21, "a") == 7 && AppendRecord(t, 22, "b") == 3 &&
           AppendRecord(t, 23, "c") == 11 && t.data.NextFreeRecord() == 12;
  }));
  GoldenTable t(engine, dir.path());
  t.Open();
  EXPECT_EQ(t.data.NextRecordNumber(), 12);
  EXPECT_EQ(t.data.NextFreeRecord(), 12);
  // Pairs of slot and ID value. Slot 4 was never deleted, so it shows that reusing its neighbours
  // left it alone.
  const std::pair<uint32_t, uint32_t> expected[] = {{7, 21}, {3, 22}, {11, 23}, {4, 4}};
  for (const auto& [record, id] : expected) {
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(t.data.GetBuffer(nullptr, 0, record, false, TBufferedFile::kNoDirection, buffer));
    auto* r = static_cast<TRecord*>(buffer);
    EXPECT_EQ(r->GetStatus(), kRecordInUse) << record;
    // Offset 25 of the record holds the has-value byte of ID, so the number itself starts at 26.
    EXPECT_EQ(DecodeFixed32(r->Data() + 26), id) << record;
    t.data.ReleaseBuffer(r);
  }
}

TEST_F(TableFilesBehaviourTest, AFreeChainThatLeavesTheFileIsRefused) {
  // The fixture has two records. Record 1 is deleted and is the whole free chain, so its link at
  // 2817 is the only one to damage.
  std::string data = ParseFixture(testing::kTwoAppendsOneDeleteDataFile);
  struct Case {
    const char* name;
    int32_t head;
    // Each case damages one thing only: a bad head goes with link 0, a bad link with the valid
    // head 1. Head 3 is the smallest number out of range, as it equals the next record number.
    int32_t link;
  } cases[] = {{"head beyond the file", 3, 0}, {"negative head", -1, 0},
               {"link beyond the file", 1, 9}, {"link to itself", 1, 1}};
  for (const Case& c : cases) {
    std::string bytes = data;
    varnis::platform::EncodeFixed32(reinterpret_cast<uint8_t*>(bytes.data()) + 25,
                                    static_cast<uint32_t>(c.head));
    varnis::platform::EncodeFixed32(reinterpret_cast<uint8_t*>(bytes.data()) + 2817,
                                    static_cast<uint32_t>(c.link));
    // Both files are written anew for each case, so nothing an earlier case did to them carries
    // over.
    dir.Write("golden.dat", bytes);
    dir.Write("golden.blb", ParseFixture(testing::kChainedBlobFile));
    GoldenTable t(engine, dir.path());
    t.Open();
    int32_t number = 0;
    TRecord* record = nullptr;
    EXPECT_EQ(RaisedCode([&] { t.data.TakeRecordSlot(nullptr, number, record); }),
              KORVEX_FILECORRUPT)
        << c.name;
    // Slot 5 lies past the two records of the fixture. The same table object is used after the
    // failed take, so an exception must leave it usable.
    EXPECT_EQ(RaisedCode([&] { t.data.FreeRecordSlot(nullptr, 5); }), KORVEX_FILECORRUPT);
  }
}

TEST_F(TableFilesBehaviourTest, HeaderWritesCountersAndChangeDetection) {
  {
    GoldenTable created(engine, dir.path());
    created.Create();  // a new file is held exclusively until closed
    created.Close();
  }
  GoldenTable t(engine, dir.path());
  t.Open();
  // Nothing changed: no write, counter kept.
  const uint32_t counter = t.data.ChangeCount();
  // False means that nothing was written. Without this, a table that is only read would move the
  // change counter and make other processes reload the header.
  EXPECT_FALSE(t.data.WriteHeader(false));
  EXPECT_FALSE(t.blob.WriteHeader(false));
  EXPECT_EQ(t.data.ChangeCount(), counter);
  // A forced write without a change stores the changed flag as 0.
  EXPECT_TRUE(t.data.WriteHeader(true));
  // Offset 197 is the last item of the data file's header. The fixtures have 1 there, as they were
  // written after a change.
  EXPECT_EQ(ReadFileBytes(dir.File("golden.dat"))[197], 0);

  // At the largest 32-bit number the next RecordID starts again at 1 instead of overflowing to a
  // negative one.
  t.data.SetLastRecordID(std::numeric_limits<int32_t>::max());
  EXPECT_EQ(t.data.NextRecordID(), 1);
  // BLOB stamps have their own counter: it still starts at 1 although the RecordID was just moved
  // to its maximum.
  EXPECT_EQ(t.data.NextBlobStamp(), 1);
  EXPECT_EQ(t.data.NextBlobStamp(), 2);

  // The last update of a header written at 1899-12-30 00:00.
  {
    // The fixed clock is limited to this block, so that only the forced write inside it gets the
    // date 0.0.
    testing::FixedClockScope zero(0.0);
    t.data.WriteHeader(true);
  }
  const std::string bytes = ReadFileBytes(dir.File("golden.dat"));
  double stored = 0;
  // memcpy because offset 63 is not aligned for a double.
  std::memcpy(&stored, bytes.data() + 63, 8);
  // The file stores the date less 693594, so 0.0 becomes -693594.0. GetLastUpdate adds the offset
  // again and must return exactly 0.0.
  EXPECT_EQ(stored, -693594.0);
  EXPECT_EQ(t.data.GetLastUpdate(), 0.0);

  // Another process writes the header: this one sees the counter move.
  EXPECT_FALSE(t.data.HeaderChanged());
  // The lambda only sets the count. No explicit header write is needed in it for this process to
  // see the change.
  EXPECT_TRUE(InSecondProcess(dir.path(), [](GoldenTable& other) {
    other.data.SetRecordCount(5);
    return true;
  }));
  EXPECT_TRUE(t.data.HeaderChanged());
  EXPECT_EQ(t.data.GetRecordCount(), 5);
  // By now the new header has been taken over, so the same foreign write is not reported twice.
  EXPECT_FALSE(t.data.HeaderChanged());

  // Emptying keeps the structure and restarts the counters.
  AppendRecord(t, 1, "x");
  // EmptyFile only changes the table's state here; the header write after it brings the restarted
  // counters into the file.
  t.data.EmptyFile();
  t.data.WriteHeader(false);
  EXPECT_EQ(t.data.NextRecordNumber(), 1);
  EXPECT_EQ(t.data.GetRecordCount(), 0);
  // The counter restarts at 0 and the one header write since then makes it 1, just as in a newly
  // created file.
  EXPECT_EQ(t.data.ChangeCount(), 1u);
  // 512 bytes of header and three descriptors of 768 bytes each: 512 + 3 * 768 = 2816, with no
  // record left.
  EXPECT_EQ(ReadFileBytes(dir.File("golden.dat")).size(), 2816u);
}

TEST_F(TableFilesBehaviourTest, LookUpsOfFieldsByNameAndNumber) {
  GoldenTable t(engine, dir.path());
  t.Create();
  // Names are compared without regard to case, and positions count from 1.
  EXPECT_EQ(t.data.FieldPositionByName("name"), 2);
  // The two system fields have no descriptor in the file and answer with negative positions, which
  // leaves 0 free to mean not found.
  EXPECT_EQ(t.data.FieldPositionByName("recordid"), -1);
  EXPECT_EQ(t.data.FieldPositionByName("RECORDHASH"), -2);
  // The start of a name is not a match.
  EXPECT_EQ(t.data.FieldPositionByName("NAM"), 0);
  ASSERT_NE(t.data.FindFieldDescByName("RecordHash"), nullptr);
  EXPECT_EQ(t.data.FindFieldDescByName("RecordHash")->StorageSize(), 16);
  ASSERT_NE(t.data.FindFieldDescByNumber(3), nullptr);
  EXPECT_EQ(t.data.FindFieldDescByNumber(3)->Type(), kFieldBlob);
  EXPECT_EQ(t.data.FindFieldDescByNumber(4), nullptr);
  // Position 0 is the not-found answer of FieldPositionByName, so passing it on gives null rather
  // than some field. The same holds one past the last field.
  EXPECT_EQ(t.data.GetFieldDesc(0), nullptr);
  EXPECT_EQ(t.data.GetFieldDesc(4), nullptr);
  // Negative positions work here too: -1 is the RecordID with its 4 bytes.
  EXPECT_EQ(t.data.GetFieldDesc(-1)->StorageSize(), 4);
}

TEST_F(TableFilesBehaviourTest, RecordLocksAreSeenByAnotherProcess) {
  {
    GoldenTable t(engine, dir.path());
    t.Create();
    t.Close();
  }
  GoldenTable t(engine, dir.path());
  t.Open();
  ASSERT_TRUE(t.data.LockRecord(5));
  ASSERT_TRUE(t.data.LockSemaphore(2));
  const std::string path = dir.path();
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    // The child starts an engine of its own, so the locks are settled between two processes and
    // not inside one engine.
    TDataEngine own;
    own.Startup("korvex.lck", TServerSettings{});
    GoldenTable other(own, path);
    other.Open();
    // The refusals come from locks the parent holds; 6 and 3 show that only the same numbers
    // collide. Locking all records must fail because the parent still has record 5.
    const bool expected = !other.data.LockRecord(5) && other.data.LockRecord(6) &&
                          !other.data.LockSemaphore(2) && other.data.LockSemaphore(3) &&
                          !other.data.LockAllRecords();
    // The verdict goes back as one character, since a failed expectation inside the child would
    // not count in this process.
    channel.Send(expected ? 'o' : 'f');
  });
  EXPECT_EQ(child.Receive(), 'o');
  // The child got a lock on record 6. It has to be gone before all records can be locked below.
  child.Wait();
  EXPECT_TRUE(t.data.UnlockRecord(5));
  // Semaphore 2 is still held at this point and does not stand in the way of the record locks.
  EXPECT_TRUE(t.data.LockAllRecords());
  EXPECT_TRUE(t.data.UnlockAllRecords());
}

// ---- BLOB chains ---------------------------------------------------------------

struct BlockView {
  // The fields stand in the order in which ViewBlock fills them. Only the first block of a chain
  // carries the size of the value; the following ones have 0 there.
  int32_t prev, next, used, stamp, size;
};

// Copies the block's header items so that the buffer can be released at once. Looking at a block
// also loads it into the cache if it is not there, which matters where reads are counted.
BlockView ViewBlock(TBlobFile& blob, uint32_t number) {
  TBuffer* buffer = nullptr;
  EXPECT_TRUE(blob.GetBuffer(nullptr, 0, number, false, TBufferedFile::kNoDirection, buffer));
  auto* block = static_cast<TBlock*>(buffer);
  BlockView view{block->GetPrevBlock(), block->GetNextBlock(), block->GetUsedBytes(),
                 block->GetStamp(), block->GetBlobSize()};
  blob.ReleaseBuffer(block);
  return view;
}

TEST_F(TableFilesBehaviourTest, ValuesFillChainsAndShorterValuesKeepThem) {
  GoldenTable t(engine, dir.path());
  t.Create();
  // 0 stands for no block and is a valid link, while 1 becomes valid only once a block has been
  // allocated.
  EXPECT_TRUE(t.blob.IsValidBlock(0));
  EXPECT_FALSE(t.blob.IsValidBlock(1));
  int32_t empty = 0;
  // An empty value for a field without blocks takes none: the first block stays 0 and the next
  // number stays 1.
  ASSERT_TRUE(t.blob.WriteValue(nullptr, empty, 1, {}));
  EXPECT_EQ(empty, 0);
  EXPECT_EQ(t.blob.NextBlockNumber(), 1);

  int32_t first = 0;
  const std::vector<uint8_t> long1000 = testing::MemoValue();
  ASSERT_TRUE(t.blob.WriteValue(nullptr, first, 5, long1000));
  EXPECT_EQ(first, 1);
  const BlockView b1 = ViewBlock(t.blob, 1), b2 = ViewBlock(t.blob, 2), b3 = ViewBlock(t.blob, 3);
  // A 512-byte block has 18 bytes of header and 494 of data, so 1000 bytes split into 494 + 494 +
  // 12.
  EXPECT_EQ((std::vector<int32_t>{b1.used, b2.used, b3.used}), (std::vector<int32_t>{494, 494, 12}));
  EXPECT_EQ((std::vector<int32_t>{b1.size, b2.size, b3.size}), (std::vector<int32_t>{1000, 0, 0}));

  // 100 bytes: the first block changes, the other two stay linked as they were.
  const std::vector<uint8_t> short100(100, 0x42);
  ASSERT_TRUE(t.blob.WriteValue(nullptr, first, 6, short100));
  const BlockView c1 = ViewBlock(t.blob, 1), c2 = ViewBlock(t.blob, 2);
  EXPECT_EQ(c1.used, 100);
  EXPECT_EQ(c1.size, 100);
  EXPECT_EQ(c1.stamp, 6);
  // The link stays although the value now ends in block 1. A reader must therefore stop at the
  // size, 100, and not follow the chain to its end.
  EXPECT_EQ(c1.next, 2);
  EXPECT_EQ(c2.used, 494);
  EXPECT_EQ(t.blob.NextBlockNumber(), 4);

  // Exactly one data area ends in its block.
  int32_t exact = 0;
  // The boundary case: 494 bytes fill one block completely, and no empty second block may be
  // allocated or linked.
  ASSERT_TRUE(t.blob.WriteValue(nullptr, exact, 7, std::vector<uint8_t>(494, 1)));
  EXPECT_EQ(exact, 4);
  EXPECT_EQ(ViewBlock(t.blob, 4).next, 0);
  // The empty value of a field with blocks: size 0 and the new stamp.
  ASSERT_TRUE(t.blob.WriteValue(nullptr, exact, 8, {}));
  EXPECT_EQ(ViewBlock(t.blob, 4).size, 0);
  EXPECT_EQ(ViewBlock(t.blob, 4).stamp, 8);
  t.FlushAll();
  t.Close();

  EXPECT_TRUE(InSecondProcess(dir.path(), [&](GoldenTable& other) {
    std::vector<uint8_t> value;
    // The reader passes the stamp it expects along with the first block; 6 is the stamp of the
    // latest write.
    bool good = other.blob.ReadValue(nullptr, 1, 6, value) == TBlobFile::ReadResult::kRead &&
                value == short100;
    good = good && other.blob.ReadValue(nullptr, 4, 8, value) == TBlobFile::ReadResult::kRead &&
           value.empty();
    // Growing again reuses the two linked blocks.
    int32_t block = 1;
    // 1000 bytes need three blocks, and 1 to 3 are still chained. The next number stays 5 because
    // block 4 was the last one allocated.
    good = good && other.blob.WriteValue(nullptr, block, 9, long1000) &&
           other.blob.NextBlockNumber() == 5;
    return good;
  }));
  GoldenTable again(engine, dir.path());
  again.Open();
  std::vector<uint8_t> value;
  EXPECT_EQ(again.blob.ReadValue(nullptr, 1, 9, value), TBlobFile::ReadResult::kRead);
  EXPECT_EQ(value, long1000);
}

TEST_F(TableFilesBehaviourTest, FreeBlocksAreTakenFromTheChainHead) {
  GoldenTable t(engine, dir.path());
  t.Create();
  int32_t first = 0;
  ASSERT_TRUE(t.blob.WriteValue(nullptr, first, 1, testing::MemoValue()));  // blocks 1..3
  // Chain 3 -> 1 as a repair or emptying would leave it.
  TBuffer* buffer = nullptr;
  ASSERT_TRUE(t.blob.GetBuffer(nullptr, 0, 3, false, TBufferedFile::kNoDirection, buffer));
  // Written as a value, the blocks are linked 1, 2, 3. Turning 3 to 1 and ending the chain at 1
  // leaves block 2 off the free chain, so it must not be handed out below.
  static_cast<TBlock*>(buffer)->SetNextBlock(1);
  t.blob.ReleaseBuffer(buffer);
  ASSERT_TRUE(t.blob.GetBuffer(nullptr, 0, 1, false, TBufferedFile::kNoDirection, buffer));
  static_cast<TBlock*>(buffer)->SetNextBlock(0);
  t.blob.ReleaseBuffer(buffer);
  t.blob.SetFirstFreeBlock(3);
  int32_t number = 0;
  TBlock* block = nullptr;
  ASSERT_TRUE(t.blob.AllocateBlock(nullptr, number, block));
  EXPECT_EQ(number, 3);
  // A link left in place would tie the new value to block 1, which is still free.
  EXPECT_EQ(block->GetNextBlock(), 0);  // cleared
  t.blob.ReleaseBuffer(block);
  ASSERT_TRUE(t.blob.AllocateBlock(nullptr, number, block));
  EXPECT_EQ(number, 1);
  t.blob.ReleaseBuffer(block);
  ASSERT_TRUE(t.blob.AllocateBlock(nullptr, number, block));
  // The chain is empty after 3 and 1, so the file grows: 4 follows the three blocks written first.
  EXPECT_EQ(number, 4);
  t.blob.ReleaseBuffer(block);
}

TEST_F(TableFilesBehaviourTest, ChainsAreReadThroughTheCacheOrPastItInRuns) {
  auto pattern = [](size_t blocks, uint8_t seed) {
    std::vector<uint8_t> value(blocks * 494);
    // From one block to the next the bytes shift by 494 * 7 + 1 = 3459, or 131 modulo 256. Blocks
    // that are swapped, repeated or taken from the other value therefore show up in the
    // comparison.
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(seed + i * 7 + i / 494);
    return value;
  };
  struct Case {
    const char* name;
    int32_t cacheBytes;  // the BLOB cache's budget
    const char* password;
    bool changeBlock3;  // a change of block 3 that only the cache holds
    // Counts read calls on the file, not blocks: a run of neighbouring blocks is one read.
    uint32_t reads;
    bool keeps;  // the blocks read stay cached
  } cases[] = {
      // Block 1 alone (the size is not known before it); then the 9 blocks
      // the value still needs from block 2 on (2..10, with 6..8 of the
      // other value); 9 and 10 are cached then, and 11 follows 10: 11..13.
      {"cached", 1 << 20, "", false, 3, true},
      {"cached, block 3 changed in the cache", 1 << 20, "", true, 3, true},
      // Runs longer than the small cache's limit: block 1; 2..10 past the
      // cache, of which 2..5 are the value's; 9 alone (it does not follow
      // 5); 10..13 past the cache. Only blocks 1 and 9 stay cached.
      {"past the cache", 4096, "", false, 4, false},
      {"past the cache, block 3 changed in the cache", 4096, "", true, 4, false},
      {"past the cache, enciphered", 4096, "Kz9#open-sesame", true, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    // Set before the table is made, so that its BLOB cache gets this budget.
    engine.MaxTableBlobBufferSize = c.cacheBytes;
    GoldenTable t(engine, folder.path());
    t.Create(c.password);
    // The longest run asked for is 9 blocks, 2 to 10. The large cache takes it in, but 4096 bytes
    // are only 8 blocks of 512.
    EXPECT_EQ(t.blob.PastCacheRun() >= 9, c.keeps);
    int32_t first = 0, second = 0;
    ASSERT_TRUE(t.blob.WriteValue(nullptr, first, 1, pattern(5, 1)));   // blocks 1..5
    ASSERT_TRUE(t.blob.WriteValue(nullptr, second, 1, pattern(3, 2)));  // blocks 6..8
    const std::vector<uint8_t> value = pattern(10, 3);
    // Ten blocks are needed and five are there. 6 to 8 belong to the second value, so the chain
    // jumps from 5 to 9.
    ASSERT_TRUE(t.blob.WriteValue(nullptr, first, 2, value));  // blocks 1..5, then 9..13
    EXPECT_EQ(ViewBlock(t.blob, 5).next, 9);
    t.FlushAll();
    // The flush has to come first, as dropping the buffers would otherwise lose the values. An
    // empty cache is what makes the read counts below exact.
    t.blob.FreeBuffers();

    std::vector<uint8_t> expected = value;
    if (c.changeBlock3) {
      TBuffer* buffer = nullptr;
      ASSERT_TRUE(t.blob.GetBuffer(nullptr, 0, 3, false, TBufferedFile::kNoDirection, buffer));
      const std::vector<uint8_t> changed(494, 0xEE);
      // Not flushed, so the file still has the old bytes. A read past the cache must use the
      // cached block 3 in place of what it finds in the file.
      static_cast<TBlock*>(buffer)->WriteData(0, 494, changed.data());
      t.blob.ReleaseBuffer(buffer);
      std::copy(changed.begin(), changed.end(), expected.begin() + 2 * 494);
    }
    // Taken after the change, because fetching block 3 for it may have cost a read of its own.
    const uint32_t before = t.blob.Reads();
    std::vector<uint8_t> read;
    ASSERT_EQ(t.blob.ReadValue(nullptr, first, 2, read), TBlobFile::ReadResult::kRead);
    EXPECT_EQ(read, expected);
    EXPECT_EQ(t.blob.Reads() - before, c.reads);
    for (const uint32_t block : {2u, 4u, 10u, 13u}) EXPECT_EQ(t.blob.CachedBuffer(block) != nullptr, c.keeps) << block;
    EXPECT_NE(t.blob.CachedBuffer(9), nullptr);
    TBuffer* third = t.blob.CachedBuffer(3);
    // The changed block must still be in the cache and still dirty, or its change would never
    // reach the file.
    EXPECT_EQ(third != nullptr && third->Dirty, c.changeBlock3);
    // Read again, after other uses put the cached blocks out of the order
    // the read left them in: what was kept comes from the cache.
    for (const uint32_t block : {4u, 2u, 11u, 1u}) ViewBlock(t.blob, block);
    // Counted only from here, since the views above may have loaded blocks themselves.
    const uint32_t again = t.blob.Reads();
    ASSERT_EQ(t.blob.ReadValue(nullptr, first, 2, read), TBlobFile::ReadResult::kRead);
    EXPECT_EQ(read, expected);
    // With the small cache, blocks 1 and 9 are found in it, while the runs 2 to 10 and 10 to 13
    // are read from the file again.
    EXPECT_EQ(t.blob.Reads() - again, c.keeps ? 0u : 2u);
  }
}

TEST_F(TableFilesBehaviourTest, CompressedValuesStoreTheCompressedLength) {
  TFieldDesc field = testing::GoldenFields()[2];
  field.Bytes()[kFieldDescCompressionOffset] = 6;
  TBlobBuffer buffer(engine, nullptr, field);
  buffer.SetSize(5000);
  EXPECT_TRUE(buffer.Modified);
  // Has to precede Compress, which replaces Data; the copy is what the result is compared with at
  // the end.
  buffer.SaveCopy();
  buffer.Compress();
  EXPECT_LT(buffer.Data.size(), 200u);
  GoldenTable t(engine, dir.path());
  t.Create();
  int32_t first = 0;
  ASSERT_TRUE(t.blob.WriteValue(nullptr, first, 1, buffer.Data));
  // The block knows only the compressed length. The original 5000 is not kept in the BLOB file and
  // has to be given to Decompress.
  EXPECT_EQ(ViewBlock(t.blob, 1).size, static_cast<int32_t>(buffer.Data.size()));
  std::vector<uint8_t> stored;
  ASSERT_EQ(t.blob.ReadValue(nullptr, first, 1, stored), TBlobFile::ReadResult::kRead);
  buffer.Data = stored;
  buffer.Decompress(5000);
  EXPECT_EQ(buffer.Data, buffer.SavedCopy);
  EXPECT_EQ(buffer.Data.size(), 5000u);
}

TEST_F(TableFilesBehaviourTest, DamagedChainsGiveErrorsNeverHangs) {
  struct Case {
    const char* name;
    // 526 is the value size in block 1; 1028 and 1032 are the next link and the used count of
    // block 2.
    size_t at;  // byte in the chained fixture
    uint32_t value;
    uint16_t expected;
  } cases[] = {
      {"next beyond the file", 1028, 9, KORVEX_MEMOCORRUPT},
      {"next negative", 1028, 0xFFFFFFFF, KORVEX_MEMOCORRUPT},
      {"next to itself", 1028, 2, KORVEX_MEMOCORRUPT},
      {"loop back to the first block", 1028, 1, KORVEX_MEMOCORRUPT},
      {"chain ends early", 1028, 0, KORVEX_ENDOFBLOB},
      {"size beyond all blocks", 526, 0x7FFFFFFF, KORVEX_MEMOCORRUPT},
      {"negative size", 526, 0xFFFFFFF0, KORVEX_MEMOCORRUPT},
      {"used count short", 1032, 10, KORVEX_ENDOFBLOB},
      {"used count beyond the area", 1032, 0xFFFF, 0},
  };
  for (const Case& c : cases) {
    std::string blob = ParseFixture(testing::kChainedBlobFile);
    varnis::platform::EncodeFixed32(reinterpret_cast<uint8_t*>(blob.data()) + c.at, c.value);
    if (c.at == 1032) {  // a u16 item
      blob[1034] = 0;
      blob[1035] = 0;
    }
    dir.Write("golden.dat", ParseFixture(testing::kTwoAppendsOneDeleteDataFile));
    dir.Write("golden.blb", blob);
    GoldenTable t(engine, dir.path());
    t.Open();
    std::vector<uint8_t> value;
    // A chain that merely runs out is told apart from a broken link. With next 0 only 494 + 494 =
    // 988 of 1000 bytes are found; with a used count of 10 it is 494 + 10 + 12 = 516.
    EXPECT_EQ(RaisedCode([&] { t.blob.ReadValue(nullptr, 1, 1, value); }), c.expected) << c.name;
    int32_t first = 1;
    const uint16_t written =
        RaisedCode([&] { t.blob.WriteValue(nullptr, first, 2, testing::MemoValue()); });
    // Writing walks the same damaged chain. It may overwrite the value or refuse the chain, but no
    // other error is accepted.
    EXPECT_TRUE(written == 0 || written == KORVEX_MEMOCORRUPT) << c.name;
  }
}

}  // namespace
}  // namespace korvex
