// BLOB access through the cursor on real tables: contents written, read,
// cut and grown across block sizes and compression; handles that are stale
// or another cursor's; slots that pass their chains on; memo edits of
// another user caught by the BLOB stamps; a memo written by a second
// process; and a random workload after which the table verifies and every
// memo reads as a model says.
#include "engine/core/tests/cursor_core_fixture.h"

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"

namespace korvex {
namespace {

using testing::CursorFixture;
using testing::CodeOf;
using testing::PeerScript;

// The table "memos": ID INTEGER, NOTES MEMO, DATA BLOB; the default primary
// index.
constexpr uint16_t kIdAt = 25;
constexpr uint16_t kNotesAt = 30;
constexpr uint16_t kDataAt = 39;
constexpr int kNotes = 2;
constexpr int kData = 3;

TTableDefinition MemoDefinition(uint32_t blockSize, uint8_t level) {
  TTableDefinition definition;
  definition.Fields.push_back(testing::MakeField(1, "ID", kFieldInteger, 0, 0, 4, kIdAt));
  TFieldDesc notes = testing::MakeField(2, "NOTES", kFieldBlob, kSubtypeMemo, 0, 8, kNotesAt);
  notes.Bytes()[kFieldDescCompressionOffset] = level;
  definition.Fields.push_back(notes);
  definition.Fields.push_back(testing::MakeField(3, "DATA", kFieldBlob, 0, 0, 8, kDataAt));
  definition.Indexes.push_back(TIndexDesc::DefaultPrimary());
  definition.Options.IndexPageSize = 1024;
  definition.Options.BlobBlockSize = blockSize;
  return definition;
}

int32_t Word(const uint8_t* at) { return static_cast<int32_t>(varnis::platform::DecodeFixed32(at)); }
int32_t IdOf(const std::vector<uint8_t>& record) { return Word(record.data() + kIdAt + 1); }
int32_t ReferenceOf(const std::vector<uint8_t>& record, uint16_t at = kNotesAt) { return Word(record.data() + at + 1); }
int32_t StampOf(const std::vector<uint8_t>& record, uint16_t at = kNotesAt) { return Word(record.data() + at + 5); }

std::string Contents(size_t size, uint32_t seed) {
  // Text-like bytes: compressible, yet no two sizes alike.
  std::mt19937 random(seed);
  std::string text(size, ' ');
  for (char& c : text) c = static_cast<char>('a' + random() % 6);
  return text;
}

std::string ReadMemo(TDataCursor& cursor, std::vector<uint8_t>& record, int field = kNotes) {
  uint32_t size = 0;
  cursor.OpenBlob(field, record.data(), TDataCursor::kBlobModeRead, false, false, size);
  std::string text(size, '\0');
  uint32_t got = 0;
  cursor.GetBlob(field, record.data(), 0, reinterpret_cast<uint8_t*>(text.data()), size, got, false);
  cursor.FreeBlob(field, record.data(), false);
  text.resize(got);
  return text;
}

// Opens the field for writing (auto-free: the write frees it) and makes
// the text its contents.
void WriteMemo(TDataCursor& cursor, std::vector<uint8_t>& record, const std::string& text, int field = kNotes) {
  uint32_t size = 0;
  cursor.OpenBlob(field, record.data(), TDataCursor::kBlobModeWrite, false, true, size);
  cursor.TruncateBlob(field, record.data(), 0, false);
  cursor.PutBlob(field, record.data(), 0, reinterpret_cast<const uint8_t*>(text.data()),
                 static_cast<uint32_t>(text.size()), false);
}

int32_t AppendMemo(TDataCursor& cursor, int32_t id, const std::string& text) {
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  record[kIdAt] = 1;
  varnis::platform::EncodeFixed32(record.data() + kIdAt + 1, static_cast<uint32_t>(id));
  WriteMemo(cursor, record, text);
  cursor.AppendRecord(record.data(), true, true, false, false, false);
  return TDataCursor::GetRecordNo(record.data());
}

bool SeekId(TDataCursor& cursor, int32_t id, std::vector<uint8_t>& record) {
  record.assign(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    if (IdOf(record) == id) return true;
  }
  return false;
}

void EditMemo(TDataCursor& cursor, int32_t id, const std::string& text) {
  std::vector<uint8_t> record;
  ASSERT_TRUE(SeekId(cursor, id, record));
  ASSERT_EQ(cursor.GetCurrentRecord(record.data(), true), 0);
  WriteMemo(cursor, record, text);
  cursor.ModifyRecord(record.data(), true, true, false);
}

std::string MemoOf(TDataCursor& cursor, int32_t id) {
  std::vector<uint8_t> record;
  if (!SeekId(cursor, id, record)) return "<missing>";
  return ReadMemo(cursor, record);
}

class BlobFixture : public CursorFixture {
 protected:
  void Create(uint32_t blockSize, uint8_t level) {
    TDataTable& table = database_->CreateTable("memos", MemoDefinition(blockSize, level), false);
    database_->CloseTable(table, false, false, false, false);
    cursor_ = Open();
  }
  void TearDown() override {
    other_.reset();
    cursor_.reset();
  }
  std::unique_ptr<TDataCursor> Open() {
    auto cursor = std::make_unique<TDataCursor>(*database_, false);
    cursor->SetTableName("memos");
    cursor->OpenCursor();
    return cursor;
  }
  std::unique_ptr<TDataCursor> cursor_;
  std::unique_ptr<TDataCursor> other_;
};

// ---- Contents across block sizes and compression ----------------------------------------------

class BlobSizes : public BlobFixture, public ::testing::WithParamInterface<std::tuple<uint32_t, uint8_t>> {
 protected:
  void SetUp() override { Create(std::get<0>(GetParam()), std::get<1>(GetParam())); }
};

TEST_P(BlobSizes, WriteReadTruncateAndGrowKeepEveryByte) {
  const uint32_t area = std::get<0>(GetParam()) - 18;
  // Empty, inside one block, exactly one block, one byte over, many blocks.
  const std::vector<size_t> sizes{0, 1, area, area + 1, 3 * area + 7, 40000};
  for (size_t i = 0; i < sizes.size(); ++i) AppendMemo(*cursor_, static_cast<int32_t>(i), Contents(sizes[i], i));
  for (size_t i = 0; i < sizes.size(); ++i)
    EXPECT_EQ(MemoOf(*cursor_, static_cast<int32_t>(i)), Contents(sizes[i], i)) << "size " << sizes[i];

  // Cut every memo, then grow it past its old size: reads follow each step,
  // and cutting reuses the chain (the file does not grow).
  const uint64_t before = cursor_->GetBlobFileSize();
  for (size_t i = 0; i < sizes.size(); ++i) EditMemo(*cursor_, static_cast<int32_t>(i), Contents(sizes[i] / 3, 50 + i));
  EXPECT_EQ(cursor_->GetBlobFileSize(), before);
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(MemoOf(*cursor_, static_cast<int32_t>(i)), Contents(sizes[i] / 3, 50 + i));
    EditMemo(*cursor_, static_cast<int32_t>(i), Contents(sizes[i] * 2 + 5, 90 + i));
  }
  // Read back through a cursor of its own, from the files.
  cursor_.reset();
  cursor_ = Open();
  for (size_t i = 0; i < sizes.size(); ++i)
    EXPECT_EQ(MemoOf(*cursor_, static_cast<int32_t>(i)), Contents(sizes[i] * 2 + 5, 90 + i));
  // An empty memo is NULL and keeps its chain.
  std::vector<uint8_t> record;
  ASSERT_TRUE(SeekId(*cursor_, 3, record));
  const int32_t chain = ReferenceOf(record);
  EditMemo(*cursor_, 3, "");
  ASSERT_TRUE(SeekId(*cursor_, 3, record));
  EXPECT_EQ(record[kNotesAt], 0);
  EXPECT_EQ(ReferenceOf(record), chain);
  EXPECT_EQ(ReadMemo(*cursor_, record), "");
}

TEST_P(BlobSizes, AnOpenBufferKeepsThePlainContentsAfterItsRecordIsWritten) {
  const std::string text = Contents(5000, 7);
  std::vector<uint8_t> record(cursor_->RecordSize(), 0);
  uint32_t size = 0;
  cursor_->OpenBlob(kNotes, record.data(), TDataCursor::kBlobModeWrite, false, false, size);
  cursor_->PutBlob(kNotes, record.data(), 0, reinterpret_cast<const uint8_t*>(text.data()),
                   static_cast<uint32_t>(text.size()), false);
  cursor_->AppendRecord(record.data(), true, true, false, false, false);
  // Still open (not auto-free): the buffer holds what was written.
  ASSERT_EQ(cursor_->OpenBlobCount(), 1u);
  cursor_->GetBlobSize(kNotes, record.data(), size, false);
  std::string back(size, '\0');
  uint32_t got = 0;
  cursor_->GetBlob(kNotes, record.data(), 0, reinterpret_cast<uint8_t*>(back.data()), size, got, false);
  EXPECT_EQ(back, text);
  // Freed, the buffer's field names the stored chain and stamp.
  cursor_->FreeBlob(kNotes, record.data(), false);
  std::vector<uint8_t> stored;
  ASSERT_TRUE(SeekId(*cursor_, 0, stored));
  EXPECT_EQ(ReferenceOf(record), ReferenceOf(stored));
  EXPECT_EQ(StampOf(record), StampOf(stored));
  EXPECT_EQ(MemoOf(*cursor_, 0), text);
}

INSTANTIATE_TEST_SUITE_P(BlockSizesAndLevels, BlobSizes,
                         ::testing::Combine(::testing::Values(512u, 4096u), ::testing::Values(uint8_t{0}, uint8_t{6})),
                         [](const ::testing::TestParamInfo<std::tuple<uint32_t, uint8_t>>& info) {
                           return "Block" + std::to_string(std::get<0>(info.param)) + "Level" +
                                  std::to_string(std::get<1>(info.param));
                         });

// ---- Handles ---------------------------------------------------------------------------------------

class BlobHandles : public BlobFixture {
 protected:
  void SetUp() override {
    Create(512, 0);
    AppendMemo(*cursor_, 1, "first memo");
    ASSERT_TRUE(SeekId(*cursor_, 1, record_));
  }
  std::vector<uint8_t> record_;
};

TEST_F(BlobHandles, SharedOpeningsStaleAndForeignHandlesAreRefused) {
  uint32_t size = 0;
  cursor_->OpenBlob(kNotes, record_.data(), TDataCursor::kBlobModeRead, false, false, size);
  const int32_t handle = ReferenceOf(record_);
  EXPECT_LT(handle, 0);
  EXPECT_EQ(size, 10u);
  // A second opening shares the buffer; it goes with the second free only.
  cursor_->OpenBlob(kNotes, record_.data(), TDataCursor::kBlobModeRead, false, false, size);
  EXPECT_EQ(ReferenceOf(record_), handle);
  EXPECT_EQ(cursor_->OpenBlobCount(), 1u);
  uint8_t byte = 0;
  uint32_t got = 7;
  cursor_->GetBlob(kNotes, record_.data(), size, &byte, 1, got, false);
  EXPECT_EQ(got, 0u);  // at the end: nothing
  // Writing a buffer opened for reading changes nothing.
  cursor_->PutBlob(kNotes, record_.data(), 0, reinterpret_cast<const uint8_t*>("XX"), 2, false);
  cursor_->FreeBlob(kNotes, record_.data(), false);
  EXPECT_EQ(cursor_->OpenBlobCount(), 1u);
  std::vector<uint8_t> stale = record_;
  cursor_->FreeBlob(kNotes, record_.data(), false);
  EXPECT_EQ(cursor_->OpenBlobCount(), 0u);
  EXPECT_GT(ReferenceOf(record_), 0);

  const auto code = [&](std::vector<uint8_t>& record) {
    return CodeOf([&] {
      uint32_t n = 0;
      cursor_->GetBlobSize(kNotes, record.data(), n, false);
    });
  };
  // The freed buffer's handle; then a new buffer in the same slot: the old
  // handle still names nothing.
  EXPECT_EQ(code(stale), KORVEX_INVALIDBLOBHANDLE);
  cursor_->OpenBlob(kNotes, record_.data(), TDataCursor::kBlobModeRead, false, false, size);
  EXPECT_NE(ReferenceOf(record_), handle);
  EXPECT_EQ(code(stale), KORVEX_INVALIDBLOBHANDLE);
  EXPECT_EQ(CodeOf([&] { cursor_->OpenBlob(kNotes, stale.data(), 1, false, false, size); }),
            KORVEX_INVALIDBLOBOFFSET);
  // Another cursor's handle, and a handle in another field.
  other_ = Open();
  std::vector<uint8_t> theirs;
  ASSERT_TRUE(SeekId(*other_, 1, theirs));
  other_->OpenBlob(kNotes, theirs.data(), TDataCursor::kBlobModeRead, false, false, size);
  EXPECT_EQ(code(theirs), KORVEX_INVALIDBLOBHANDLE);
  std::vector<uint8_t> moved = record_;
  std::memcpy(moved.data() + kDataAt + 1, record_.data() + kNotesAt + 1, 4);
  EXPECT_EQ(CodeOf([&] {
              uint32_t n = 0;
              cursor_->GetBlobSize(kData, moved.data(), n, false);
            }),
            KORVEX_INVALIDBLOBHANDLE);
  // A field that holds no handle at all.
  EXPECT_EQ(CodeOf([&] {
              uint32_t n = 0;
              cursor_->GetBlobSize(kData, record_.data(), n, false);
            }),
            KORVEX_INVALIDBLOBHANDLE);
  cursor_->FreeAllBlobs(true);
  EXPECT_EQ(cursor_->OpenBlobCount(), 0u);
}

TEST_F(BlobHandles, MoreThanTheOpenLimitIsRefused) {
  std::vector<std::vector<uint8_t>> copies(TDataCursor::kMaxOpenBlobs + 1, record_);
  uint32_t size = 0;
  for (size_t i = 0; i < TDataCursor::kMaxOpenBlobs; ++i)
    cursor_->OpenBlob(kNotes, copies[i].data(), TDataCursor::kBlobModeRead, false, false, size);
  EXPECT_EQ(CodeOf([&] { cursor_->OpenBlob(kNotes, copies.back().data(), 1, false, false, size); }),
            KORVEX_OPENBLOBLIMIT);
  cursor_->FreeAllBlobs(true);
}

TEST_F(BlobHandles, ExpressionsAndClonesReadTheContents) {
  TExpToken column;
  column.FieldNo = kNotes;
  TDataCursor::ComputedFieldValue(cursor_.get(), record_.data(), column);
  EXPECT_EQ(column.IsNull, 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(column.Value.data()), "first memo");

  // A clone has the contents in a buffer of its own; appended, it has a
  // chain of its own.
  std::vector<uint8_t> clone(cursor_->RecordSize(), 0);
  ASSERT_EQ(cursor_->CloneCurrentRecord(clone.data()), 0);
  clone[kIdAt] = 1;
  varnis::platform::EncodeFixed32(clone.data() + kIdAt + 1, 2);
  cursor_->AppendRecord(clone.data(), true, true, false, false, false);
  EXPECT_EQ(cursor_->OpenBlobCount(), 0u);
  std::vector<uint8_t> copy;
  ASSERT_TRUE(SeekId(*cursor_, 2, copy));
  EXPECT_NE(ReferenceOf(copy), ReferenceOf(record_));
  EXPECT_EQ(ReadMemo(*cursor_, copy), "first memo");
  EditMemo(*cursor_, 2, "changed");
  EXPECT_EQ(MemoOf(*cursor_, 1), "first memo");
}

// ---- Slots and their chains ------------------------------------------------------------------------

TEST_F(BlobHandles, AnAppendInADeletedSlotTakesOverItsChains) {
  AppendMemo(*cursor_, 2, Contents(1200, 2));
  std::vector<uint8_t> record;
  ASSERT_TRUE(SeekId(*cursor_, 2, record));
  const int32_t slot = TDataCursor::GetRecordNo(record.data());
  const int32_t chain = ReferenceOf(record);
  cursor_->DeleteRecord(record.data(), true);
  const uint64_t size = cursor_->GetBlobFileSize();

  EXPECT_EQ(AppendMemo(*cursor_, 3, Contents(900, 3)), slot);
  ASSERT_TRUE(SeekId(*cursor_, 3, record));
  EXPECT_EQ(ReferenceOf(record), chain);
  EXPECT_EQ(ReadMemo(*cursor_, record), Contents(900, 3));
  EXPECT_EQ(cursor_->GetBlobFileSize(), size);
}

// A modify whose memo needs a block the BLOB file may not add fails after
// it overwrote the first blocks of the chain: the old memo comes back, the
// edit stays open, and with room again the same post goes through.
TEST_F(BlobHandles, AFailedMemoWritePutsTheOldMemoBack) {
  const std::string old = Contents(1000, 1);
  EditMemo(*cursor_, 1, old);
  engine_.MaxTableFileSize = static_cast<int64_t>(cursor_->GetBlobFileSize());
  const std::string longer = Contents(4000, 2);
  std::vector<uint8_t> record;
  ASSERT_TRUE(SeekId(*cursor_, 1, record));
  ASSERT_EQ(cursor_->GetCurrentRecord(record.data(), true), 0);
  WriteMemo(*cursor_, record, longer);
  EXPECT_EQ(CodeOf([&] { cursor_->ModifyRecord(record.data(), true, true, false); }), KORVEX_TABLEFULL);
  other_ = Open();
  EXPECT_EQ(MemoOf(*other_, 1), old);

  engine_.MaxTableFileSize = int64_t{1} << 40;
  cursor_->ModifyRecord(record.data(), true, true, false);
  EXPECT_EQ(MemoOf(*other_, 1), longer);
  EXPECT_EQ(MemoOf(*cursor_, 1), longer);
}

// ---- Another user's memo edit ----------------------------------------------------------------------

TEST_F(BlobHandles, AMemoChangedByAnotherCursorRefusesTheStaleCopy) {
  other_ = Open();
  struct Case {
    const char* name;
    TLockProtocol protocol;
    std::function<void(TDataCursor&, std::vector<uint8_t>&)> act;
  };
  const std::vector<Case> cases{
      {"edit start, pessimistic", TLockProtocol::lpPessimistic,
       [](TDataCursor& c, std::vector<uint8_t>& r) { c.GetCurrentRecord(r.data(), true); }},
      {"edit start, optimistic", TLockProtocol::lpOptimistic,
       [](TDataCursor& c, std::vector<uint8_t>& r) { c.GetCurrentRecord(r.data(), true); }},
      {"delete", TLockProtocol::lpOptimistic,
       [](TDataCursor& c, std::vector<uint8_t>& r) { c.DeleteRecord(r.data(), true); }},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_->SetLockProtocol(c.protocol);
    std::vector<uint8_t> mine;
    ASSERT_TRUE(SeekId(*cursor_, 1, mine));
    EditMemo(*other_, 1, "theirs " + std::to_string(++round));
    EXPECT_EQ(CodeOf([&] { c.act(*cursor_, mine); }), KORVEX_KEYORRECDELETED);
    cursor_->CancelRecord();
  }
  // An optimistic post after the other's memo edit.
  session_->SetLockProtocol(TLockProtocol::lpOptimistic);
  std::vector<uint8_t> mine;
  ASSERT_TRUE(SeekId(*cursor_, 1, mine));
  ASSERT_EQ(cursor_->GetCurrentRecord(mine.data(), true), 0);
  EditMemo(*other_, 1, "theirs last");
  WriteMemo(*cursor_, mine, "mine");
  EXPECT_EQ(CodeOf([&] { cursor_->ModifyRecord(mine.data(), true, true, false); }), KORVEX_KEYORRECDELETED);
  cursor_->CancelRecord();
  cursor_->FreeAllBlobs(true);
  EXPECT_EQ(MemoOf(*cursor_, 1), "theirs last");
}

TEST_F(BlobHandles, AStaleCopyOpensTheCurrentChainOfItsRecordUntilTheRecordIsGone) {
  other_ = Open();
  EditMemo(*other_, 1, "rewritten by the other");
  // My copy still names the old stamp: the open takes the stored record's
  // chain, since it is the same record.
  uint32_t size = 0;
  cursor_->OpenBlob(kNotes, record_.data(), TDataCursor::kBlobModeRead, false, false, size);
  std::string text(size, '\0');
  uint32_t got = 0;
  cursor_->GetBlob(kNotes, record_.data(), 0, reinterpret_cast<uint8_t*>(text.data()), size, got, false);
  EXPECT_EQ(text, "rewritten by the other");
  cursor_->FreeBlob(kNotes, record_.data(), false);
  std::vector<uint8_t> current;
  ASSERT_TRUE(SeekId(*other_, 1, current));
  EXPECT_EQ(StampOf(record_), StampOf(current));

  std::vector<uint8_t> stale = current;
  other_->DeleteRecord(current.data(), true);
  EXPECT_EQ(CodeOf([&] { cursor_->OpenBlob(kNotes, stale.data(), 1, false, false, size); }),
            KORVEX_KEYORRECDELETED);
  EXPECT_EQ(cursor_->OpenBlobCount(), 0u);
}

// ---- A second process ------------------------------------------------------------------------------

// A peer's cursor on "memos". The database frees the cursor when it closes.
std::map<PeerScript*, TDataCursor*>& MemoCursors() {
  static std::map<PeerScript*, TDataCursor*> cursors;
  return cursors;
}

std::string MemoCommand(PeerScript& script, const std::string& command, const std::vector<std::string>& a) {
  if (command.empty() || command[0] != 'm') return {};
  TDataCursor*& cursor = MemoCursors()[&script];
  if (command == "mcursor") {
    if (TSafeObject::IsValid(cursor)) delete cursor;
    cursor = new TDataCursor(script.Database(), false);
    cursor->SetTableName("memos");
    cursor->OpenCursor();
    return "ok";
  }
  if (!TSafeObject::IsValid(cursor)) return {};
  std::vector<uint8_t> record;
  if (command == "mread") {
    if (!SeekId(*cursor, std::stoi(a.at(0)), record)) return "missing";
    return "ok " + std::to_string(StampOf(record)) + " " + ReadMemo(*cursor, record);
  }
  if (command == "mwrite") return EditMemo(*cursor, std::stoi(a.at(0)), a.at(1)), "ok";
  if (command == "mfill")  // id, size, seed: the memo becomes Contents(size, seed)
    return EditMemo(*cursor, std::stoi(a.at(0)), Contents(std::stoul(a.at(1)), std::stoul(a.at(2)))), "ok";
  return {};
}

const bool kMemoCommandsAdded = testing::AddPeerCommands(MemoCommand);

TEST_F(BlobHandles, AMemoWrittenByOneProcessIsReadByAnotherWithItsNewStamp) {
  session_->SetStrictChangeDetection(true);
  testing::ProcessPeer peer;
  ASSERT_EQ(peer.Call("boot 2 0 0"), "ok");
  ASSERT_EQ(peer.Call("open db " + dir_.path()), "ok 0");
  ASSERT_EQ(peer.Call("strict 1"), "ok");
  ASSERT_EQ(peer.Call("mcursor"), "ok");
  EXPECT_EQ(peer.Call("mread 1"), "ok " + std::to_string(StampOf(record_)) + " first memo");

  EditMemo(*cursor_, 1, "mine");
  ASSERT_TRUE(SeekId(*cursor_, 1, record_));
  const int32_t mine = StampOf(record_);
  EXPECT_EQ(peer.Call("mread 1"), "ok " + std::to_string(mine) + " mine");

  ASSERT_EQ(peer.Call("mwrite 1 theirs"), "ok");
  ASSERT_TRUE(SeekId(*cursor_, 1, record_));
  EXPECT_NE(StampOf(record_), mine);
  EXPECT_EQ(ReadMemo(*cursor_, record_), "theirs");
  EXPECT_EQ(peer.Call("mread 1"), "ok " + std::to_string(StampOf(record_)) + " theirs");
}

// ---- Reads through the BLOB cache and past it ------------------------------------------------------

// The BLOB cache's budget: one that keeps every value read, and one so small
// that long runs of blocks are read straight from the file.
class BlobReads : public BlobFixture, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    engine_.MaxTableBlobBufferSize = GetParam();
    Create(512, 0);
  }
  static constexpr size_t kArea = 512 - 18;
};

TEST_P(BlobReads, ChainsInPiecesReadAtEveryOffsetAsWritten) {
  // Memo 1 grows twice with other memos written in between, so its chain
  // lies in three pieces; memo 4's lies in one.
  std::map<int32_t, std::string> written{{2, Contents(2 * kArea, 2)}, {3, Contents(kArea, 3)}};
  AppendMemo(*cursor_, 1, Contents(3 * kArea, 1));
  AppendMemo(*cursor_, 2, written[2]);
  EditMemo(*cursor_, 1, Contents(12 * kArea + 100, 4));
  AppendMemo(*cursor_, 3, written[3]);
  written[1] = Contents(30 * kArea + 7, 5);
  EditMemo(*cursor_, 1, written[1]);
  written[4] = Contents(40 * kArea, 6);
  AppendMemo(*cursor_, 4, written[4]);
  // From the file (the table closes with its only cursor), then again with
  // whatever the cache kept.
  cursor_.reset();
  cursor_ = Open();
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [id, text] : written) {
      SCOPED_TRACE("pass " + std::to_string(pass) + ", memo " + std::to_string(id));
      std::vector<uint8_t> record;
      ASSERT_TRUE(SeekId(*cursor_, id, record));
      uint32_t opened = 0;
      cursor_->OpenBlob(kNotes, record.data(), TDataCursor::kBlobModeRead, false, false, opened);
      const size_t size = opened;
      ASSERT_EQ(size, text.size());
      for (const size_t offset : {size_t{0}, size_t{1}, kArea - 1, kArea, kArea + 1, size - kArea + 3, size - 1,
                                  size, size + 5}) {
        for (const size_t count : {size_t{1}, kArea, kArea + 1, 4 * kArea + 3, size}) {
          std::string piece(count, '\0');
          uint32_t got = 0;
          cursor_->GetBlob(kNotes, record.data(), static_cast<uint32_t>(offset), reinterpret_cast<uint8_t*>(piece.data()),
                           static_cast<uint32_t>(count), got, false);
          piece.resize(got);
          EXPECT_EQ(piece, offset < size ? text.substr(offset, count) : "") << offset << " +" << count;
        }
      }
      cursor_->FreeBlob(kNotes, record.data(), false);
    }
  }
}

TEST_P(BlobReads, AMemoRewrittenElsewhereReadsAsRewritten) {
  const size_t size = 40 * kArea;
  std::string current = Contents(size, 7);
  AppendMemo(*cursor_, 1, current);
  other_ = Open();
  testing::ProcessPeer peer;
  ASSERT_EQ(peer.Call("boot 2 0 0"), "ok");
  ASSERT_EQ(peer.Call("open db " + dir_.path()), "ok 0");
  ASSERT_EQ(peer.Call("mcursor"), "ok");
  struct Case {
    const char* name;
    bool strict;
    bool inTransaction;  // the other cursor's change is still only in the cache
    bool byProcess;
  } cases[] = {
      // The process first: without strict change detection its cache would
      // keep the record as it was before the cursors' changes below. Mine
      // without it sees the change when a read misses the cache: the table
      // is checked before anything is read from the file, so the value is
      // never a mix of cached and changed blocks.
      {"another process", false, false, true},
      {"another process, strict change detection", true, false, true},
      {"another cursor", false, false, false},
      {"another cursor in a transaction", false, true, false},
  };
  uint32_t seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_->SetStrictChangeDetection(c.strict);
    ASSERT_EQ(peer.Call(c.strict ? "strict 1" : "strict 0"), "ok");
    EXPECT_EQ(MemoOf(*cursor_, 1), current);
    // The same size: the chain is written over in place.
    const std::string text = Contents(size, ++seed);
    if (c.byProcess) {
      ASSERT_EQ(peer.Call("mfill 1 " + std::to_string(size) + " " + std::to_string(seed)), "ok");
    } else {
      if (c.inTransaction) database_->StartTransaction(false, nullptr);
      EditMemo(*other_, 1, text);
    }
    // Without strict detection only a miss checks: the larger cache answers
    // the whole read from what it kept.
    if (c.byProcess && GetParam() > 4096) session_->SetStrictChangeDetection(true);
    EXPECT_EQ(MemoOf(*cursor_, 1), text);
    if (c.inTransaction) database_->Commit(false, true);
    current = text;
  }
  EXPECT_EQ(peer.Call("mread 1").substr(0, 3), "ok ");
  EXPECT_EQ(MemoOf(*cursor_, 1), current);
}

INSTANTIATE_TEST_SUITE_P(CacheBudgets, BlobReads, ::testing::Values(1 << 20, 4096),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return info.param > 4096 ? std::string("KeepsValues") : std::string("ReadsPastIt");
                         });

// ---- A random workload -----------------------------------------------------------------------------

TEST_F(BlobFixture, ARandomWorkloadLeavesATableThatVerifiesAndReadsAsTheModel) {
  Create(512, 6);
  std::mt19937 random(20261217);
  std::map<int32_t, std::string> model;
  int32_t nextId = 1;
  for (int step = 0; step < 160; ++step) {
    const uint32_t pick = random() % 10;
    const size_t size = random() % 3 == 0 ? 0 : random() % 3000;
    const std::string text = Contents(size, random());
    if (model.empty() || pick < 4) {
      AppendMemo(*cursor_, nextId, text);
      model[nextId++] = text;
      continue;
    }
    auto it = model.begin();
    std::advance(it, random() % model.size());
    if (pick < 8) {
      EditMemo(*cursor_, it->first, text);
      it->second = text;
    } else {
      std::vector<uint8_t> record;
      ASSERT_TRUE(SeekId(*cursor_, it->first, record));
      cursor_->DeleteRecord(record.data(), true);
      model.erase(it);
    }
  }
  EXPECT_EQ(cursor_->OpenBlobCount(), 0u);
  cursor_.reset();
  cursor_ = Open();
  ASSERT_EQ(cursor_->GetTableRecordCount(), static_cast<int32_t>(model.size()));
  for (const auto& [id, text] : model) EXPECT_EQ(MemoOf(*cursor_, id), text) << "id " << id;

  // No two slots share a first block, live or deleted.
  std::set<int32_t> chains;
  std::vector<uint8_t> record;
  for (int32_t n = 1; n <= static_cast<int32_t>(cursor_->Table().DataFile().UnitCount()); ++n) {
    cursor_->ReadRecord(n, record, true);
    const int32_t chain = ReferenceOf(record);
    if (chain != 0) EXPECT_TRUE(chains.insert(chain).second) << "record " << n;
  }
  const TDataTable::TRepairResults results = cursor_->Table().RepairFiles(TRepairLog{}, true);
  EXPECT_TRUE(results.Data);
  EXPECT_TRUE(results.Index);
  EXPECT_TRUE(results.Blob);
}

}  // namespace
}  // namespace korvex
