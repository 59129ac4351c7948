// Table verification and repair on a real table: each damage seeded by
// writing bytes into the files is found with its exact log lines, a
// verification changes no byte, a repair fixes the damage, keeps copies of
// the damaged files under the backup names, and leaves a table that opens
// and verifies clean.
#include "engine/core/tests/cursor_core_fixture.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/support/md5.h"
#include "platform/core/byte_codec.h"
#include "platform/core/clock.h"
#include "platform/core/date_time.h"

namespace korvex {
namespace {

using testing::CodeOf;
using testing::CursorFixture;
using testing::MakeField;
using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;
using varnis::testing::ReadFileBytes;

using Lines = std::vector<std::string>;

// "items": ID autoinc, CODE VARCHAR(10) with the unique index ByCode,
// TITLE VARCHAR(30) in the text index, BODY MEMO.
constexpr uint16_t kIdAt = 25;
// Each field has a NULL byte before its value, and the constants follow from that: ID takes 1 + 4
// bytes from 25, so CODE starts at 30; CODE takes 1 + 11, so TITLE starts at 42; TITLE takes 1 +
// 31, so BODY starts at 74. Changing one size moves every offset behind it.
constexpr uint16_t kCodeAt = 30;
// Ten characters and the terminator.
constexpr uint16_t kCodeSize = 11;
constexpr uint16_t kTitleAt = 42;
constexpr uint16_t kTitleSize = 31;
constexpr uint16_t kBodyAt = 74;
constexpr int kBody = 4;
// The first record starts here: a 512-byte header and one 768-byte descriptor for each of the four
// fields, 3584 bytes together. A fifth field would move the records.
constexpr size_t kDataHeader = 512 + 768 * 4;
// Index page 1 starts at this offset; pages are numbered from 1.
constexpr size_t kIndexHeader = 25088;
constexpr size_t kPageSize = 1024;
constexpr size_t kBlockSize = 512;
// Record 1's BODY spans three blocks: 494 + 494 + 212 bytes.
constexpr size_t kLongBody = 1200;

// `compression`: the BODY field's level (0: stored as it is).
TTableDefinition ItemsDefinition(uint8_t compression) {
  // The offsets and sizes given here must agree with the constants above, because the damage cases
  // write straight into the files at those places.
  TTableDefinition definition;
  definition.Fields.push_back(MakeField(1, "ID", kFieldInteger, kSubtypeAutoInc, 0, 4, kIdAt));
  definition.Fields.push_back(MakeField(2, "CODE", kFieldString, 0, 10, kCodeSize, kCodeAt));
  definition.Fields.push_back(MakeField(3, "TITLE", kFieldString, 0, 30, kTitleSize, kTitleAt));
  definition.Fields.push_back(MakeField(kBody, "BODY", kFieldBlob, kSubtypeMemo, 0, 8, kBodyAt));
  // The level is set in the descriptor's raw bytes. This has to follow directly on BODY's
  // `push_back`, as `back()` picks the field.
  definition.Fields.back().Bytes()[kFieldDescCompressionOffset] = compression;
  // The primary index goes in first and so has number 0, which makes ByCode number 1, the number
  // the checks pass to `SelectIndex`.
  definition.Indexes.push_back(TIndexDesc::DefaultPrimary());
  TIndexDesc byCode;
  byCode.SetName("ByCode");
  byCode.SetUnique(true);
  byCode.SetFieldCount(1);
  byCode.SetFieldNumber(0, 2);
  // A key holds the field's NULL byte and its whole text slot: 1 + 11 = 12 bytes.
  byCode.SetKeySize(1 + kCodeSize);
  definition.Indexes.push_back(byCode);
  TIndexDesc text = TIndexDesc::DefaultTextIndex();
  text.SetFieldNumber(0, 3);
  text.SetFieldCount(1);
  definition.TextIndex = text;
  definition.Options.IndexPageSize = kPageSize;
  definition.Options.BlobBlockSize = kBlockSize;
  return definition;
}

// Clears the NULL byte and the text slot, marks the field as set and copies at most `size - 1`
// characters, so a terminator always remains. For CODE "A1", bytes 30 to 41 are cleared, byte 30
// becomes 1, the text fills 31 and 32, and 33 to 41 stay zero. Longer text is cut.
void PutText(std::vector<uint8_t>& record, uint16_t at, uint16_t size, const std::string& text) {
  std::memset(record.data() + at, 0, size + 1u);
  record[at] = 1;
  std::memcpy(record.data() + at + 1, text.data(), std::min<size_t>(text.size(), size - 1u));
}

// `context` must point to a `Lines` that outlives the run, since the cast is unchecked.
void OnLog(void* context, const std::string& text) { static_cast<Lines*>(context)->push_back(text); }

// Joins step and percentage into one string, such as "Verifying headers 0", so that a test can
// compare the whole progress as a list.
void OnStatus(void* context, const std::string& step, int32_t percent) {
  static_cast<Lines*>(context)->push_back(step + " " + std::to_string(percent));
}

// Tests damage the closed files through the byte helpers, go through `Run` for a verification or
// repair, and open an ordinary cursor to look at the result. The helpers find the table by
// `name_`, so `CreateItems` comes first.
class TableRepair : public CursorFixture {
 public:
  // The table: records 1..3 live (codes A1, B2, C3; record 1 with the long
  // BODY), record 4 deleted (it had a BODY too).
  void CreateItems(const std::string& name, uint8_t compression = 0) {
    // Set before anything else, because `NewCursor` below takes the table name from it.
    name_ = name;
    TDataTable& table = database_->CreateTable(name, ItemsDefinition(compression), false);
    database_->CloseTable(table, false, false, false, false);
    auto cursor = NewCursor(false, false);
    cursor->OpenCursor();
    // The BLOB calls work on the record buffer before `AppendRecord` stores it, so that the stored
    // record carries the reference to its BODY. ID is left unset and is filled by the
    // auto-increment, giving 1 to 4 in the order of the calls.
    const auto append = [&](const std::string& code, const std::string& title, const std::string& body) {
      std::vector<uint8_t> record(cursor->RecordSize(), 0);
      PutText(record, kCodeAt, kCodeSize, code);
      PutText(record, kTitleAt, kTitleSize, title);
      uint32_t size = 0;
      cursor->OpenBlob(kBody, record.data(), TDataCursor::kBlobModeWrite, false, true, size);
      cursor->PutBlob(kBody, record.data(), 0, reinterpret_cast<const uint8_t*>(body.data()),
                      static_cast<uint32_t>(body.size()), false);
      cursor->AppendRecord(record.data(), true, true, false, false, false);
    };
    append("A1", "red fox", LongBody());
    append("B2", "blue whale", "short");
    append("C3", "green frog", "tiny");
    append("D4", "grey owl", "gone");
    std::vector<uint8_t> copy(cursor->RecordSize(), 0);
    cursor->SetToBegin();
    // The walk stops with record 4 still in `copy`, and that buffer tells `DeleteRecord` which
    // record to remove.
    while (cursor->GetNextRecord(copy.data()) == 0)
      if (testing::PersonId(copy.data()) == 4) break;
    cursor->DeleteRecord(copy.data(), true);
    cursor->CloseCursor();
  }

  static std::string LongBody() {
    std::string body;
    while (body.size() < kLongBody) body += "lorem ipsum ";
    // The loop may overshoot, and this cuts the text to the exact length. At 12 characters a
    // round, 100 rounds give 1200, so nothing is cut at present; another length or phrase would
    // need it.
    body.resize(kLongBody);
    return body;
  }

  std::unique_ptr<TDataCursor> NewCursor(bool exclusive, bool readOnly) {
    auto cursor = std::make_unique<TDataCursor>(*database_, false);
    cursor->SetTableName(name_);
    cursor->Modes.Exclusive = exclusive;
    cursor->Modes.ReadOnly = readOnly;
    return cursor;
  }

  // What one run returned and reported. The first and last log lines carry the time, so they are
  // kept apart and the findings in `lines` can be compared exactly.
  struct Outcome {
    bool sound = false;
    Lines lines;   // without the first and the last line
    Lines edges;   // the first and the last line
    Lines status;  // "step percent"
  };

  // A verification gets a read-only cursor unless `writable` asks for the other kind; a repair
  // always gets a writable one. The cursor is exclusive in either case, which `RepairTable`
  // demands.
  Outcome Run(bool verifyOnly, bool forceRebuild = false, bool writable = false) {
    Outcome outcome;
    auto cursor = NewCursor(true, verifyOnly && !writable);
    cursor->SetLogCallback(&outcome.lines, OnLog);
    cursor->SetSteppedProgressCallback(&outcome.status, OnStatus);
    outcome.sound = cursor->RepairTable(verifyOnly, false, forceRebuild, false, false);
    EXPECT_GE(outcome.lines.size(), 2u);
    // The expectation above does not stop the function, so this guard is needed: with fewer than
    // two lines, the range below would be invalid.
    if (outcome.lines.size() >= 2) {
      // The edges have to be saved before the next statement drops them from `lines`.
      outcome.edges = {outcome.lines.front(), outcome.lines.back()};
      outcome.lines = Lines(outcome.lines.begin() + 1, outcome.lines.end() - 1);
    }
    return outcome;
  }

  std::string File(const std::string& extension) const { return dir_.File(name_ + extension); }
  std::string Bytes(const std::string& extension) const { return ReadFileBytes(File(extension)); }
  void Store(const std::string& extension, const std::string& bytes) const {
    dir_.Write(name_ + extension, bytes);
  }
  // The three files in one string, so that a single comparison shows whether any byte changed. The
  // backup files are joined in the same order with the same separator.
  std::string AllFiles() const { return Bytes(".dat") + "|" + Bytes(".idx") + "|" + Bytes(".blb"); }

  // Reads the record size from the data header and counts records from 1: record 1 starts at 3584,
  // record 3 at 3584 plus two record sizes. `data` must hold the header, and `number` must be at
  // least 1.
  static size_t RecordAt(const std::string& data, int32_t number) {
    const uint16_t size = DecodeFixed16(reinterpret_cast<const uint8_t*>(data.data()) + 45);
    return kDataHeader + static_cast<size_t>(number - 1) * size;
  }
  static int32_t I32(const std::string& bytes, size_t at) {
    return static_cast<int32_t>(DecodeFixed32(reinterpret_cast<const uint8_t*>(bytes.data()) + at));
  }
  static void SetI32(std::string& bytes, size_t at, int32_t value) {
    EncodeFixed32(reinterpret_cast<uint8_t*>(bytes.data()) + at, static_cast<uint32_t>(value));
  }
  // The RecordHash written out: MD5 of the record from byte 25 on with the
  // BLOB field's NULL byte and reference as zeros.
  static void Rehash(std::string& data, int32_t number) {
    // Needed after a deliberate change to a field when the case is about something else; otherwise
    // the checksum would be reported as a further finding.
    const size_t at = RecordAt(data, number);
    const uint16_t size = DecodeFixed16(reinterpret_cast<const uint8_t*>(data.data()) + 45);
    std::string fields = data.substr(at + kRecordFieldsOffset, size - kRecordFieldsOffset);
    // `fields` begins at byte 25 of the record, so BODY's part starts at 74 - 25 = 49 and covers
    // nine bytes: the NULL byte and the eight-byte reference.
    std::fill(fields.begin() + (kBodyAt - kRecordFieldsOffset), fields.begin() + (kBodyAt - kRecordFieldsOffset) + 9,
              '\0');
    const TMD5Digest hash = MD5DigestOfString(fields);
    // The digest replaces as many bytes as it has itself, so the string keeps its length and the
    // offsets behind it stay valid.
    data.replace(at + kRecordHashOffset, hash.size(), reinterpret_cast<const char*>(hash.data()), hash.size());
  }

  std::string name_;
};

// One kind of damage with the findings expected from a verification and from a repair. The line
// lists leave out the start and end lines, as `Run` does, and their order counts.
struct DamageCase {
  const char* name;
  std::function<void(TableRepair&)> damage;
  Lines verifyLines;
  Lines repairLines;
  // Checks on the repaired table through an ordinary cursor.
  std::function<void(TDataCursor&)> repaired;
  // The BODY field's compression level.
  uint8_t compression = 0;
};

// Damages one byte of a table file: XORs the byte at `offset` with `mask`.
void DamageByte(TableRepair& t, const std::string& extension, size_t offset, uint8_t mask) {
  std::string bytes = t.Bytes(extension);
  // An offset past the end fails the test and leaves the file as it was. The assertion returns
  // from this function alone, so the calling case goes on.
  ASSERT_LT(offset, bytes.size());
  bytes[offset] = static_cast<char>(bytes[offset] ^ mask);
  t.Store(extension, bytes);
}

// The file offset of the first block of record n's BODY.
size_t BodyBlockAt(TableRepair& t, int32_t number) {
  // The reference is a block number counted from 1, stored behind BODY's NULL byte. Block 1 starts
  // at 512, right after the BLOB header, and block 4 at 512 + 3 * 512 = 2048. The record must have
  // a BODY, since a reference of 0 would give an offset before the first block.
  const std::string data = t.Bytes(".dat");
  const int32_t first = TableRepair::I32(data, TableRepair::RecordAt(data, number) + kBodyAt + 1);
  return 512 + static_cast<size_t>(first - 1) * kBlockSize;
}

// Goes through an ordinary cursor, so the text comes back decompressed. A BODY that the repair has
// emptied gives an empty string.
std::string BodyOf(TDataCursor& cursor, int32_t number) {
  std::vector<uint8_t> record;
  cursor.ReadRecord(number, record, true);
  std::vector<uint8_t> body;
  cursor.ReadBlobContents(cursor.GetTableFieldDescByNumber(kBody), record.data(), body);
  return std::string(body.begin(), body.end());
}

// The repaired ByCode index finds C3 and still refuses a second A1.
void ByCodeWorks(TDataCursor& cursor) {
  // An assertion, because the index selected below must exist; a table repaired without its
  // secondary indexes would fail here.
  ASSERT_EQ(cursor.GetSecondaryIndexCount(), 1u);
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  PutText(record, kCodeAt, kCodeSize, "C3");
  cursor.SelectIndex(1);
  EXPECT_TRUE(cursor.FindKey(false, record.data(), 0, false, 0, nullptr));
  PutText(record, kCodeAt, kCodeSize, "A1");
  // Finding a key would also work in an index that had lost its unique mark. The refused append
  // shows that the mark survived the rebuild; the error also keeps the record out of the table.
  EXPECT_EQ(CodeOf([&] { cursor.AppendRecord(record.data(), true, true, false, false, false); }), KORVEX_KEYVIOL);
}

// Each entry must produce exactly the listed lines, so a damage has to avoid side effects or name
// them. A change inside the hashed fields, for instance, brings a checksum line unless the hash is
// written again.
std::vector<DamageCase> Cases() {
  // Shared by the cases whose damage lies in the index file alone: one finding when verifying, and
  // a start and an end line when repairing.
  const Lines indexVerify = {"Indexes do not match record data and are invalid"};
  const Lines indexRepair = {"Indexes do not match record data and are invalid, starting to fix indexes",
                             "Invalid indexes fixed"};
  return {
      {"duplicate RecordID",
       [](TableRepair& t) {
         std::string data = t.Bytes(".dat");
         // The RecordID lies outside the hashed bytes, so no checksum line is expected. The
         // primary index still has the old id for this record, which explains the second finding.
         TableRepair::SetI32(data, TableRepair::RecordAt(data, 3) + kRecordIdOffset, 2);
         t.Store(".dat", data);
       },
       {"Record ID 2 for physical record # 3 is invalid", "Indexes do not match record data and are invalid"},
       {"Record ID 2 for physical record # 3 is invalid, error fixed",
        "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record;
         cursor.ReadRecord(3, record, true);
         // Ids 1 to 4 have been given out, so the new one is 5, and the counter moves along with
         // it.
         EXPECT_EQ(TDataCursor::GetRecordID(record.data()), 5);
         EXPECT_EQ(cursor.GetLastRecordID(), 5);
       }},
      {"duplicate RecordID behind a counter too low",
       [](TableRepair& t) {
         // Records 1 and 3 both hold RecordID 3, the counter says 1: the new
         // id must be none of the ids in the file (2, 3, and the deleted
         // record's 4).
         std::string data = t.Bytes(".dat");
         TableRepair::SetI32(data, TableRepair::RecordAt(data, 1) + kRecordIdOffset, 3);
         TableRepair::SetI32(data, kDataLastRecordIdOffset, 1);
         t.Store(".dat", data);
       },
       {"Record ID 3 for physical record # 3 is invalid", "Indexes do not match record data and are invalid",
        "Invalid next available record ID of 1"},
       {"Record ID 3 for physical record # 3 is invalid, error fixed",
        "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed",
        "Invalid next available record ID of 1, error fixed"},
       [](TDataCursor& cursor) {
         std::vector<int32_t> ids;
         std::vector<uint8_t> record;
         for (int32_t n = 1; n <= 4; ++n) {
           cursor.ReadRecord(n, record, true);
           ids.push_back(TDataCursor::GetRecordID(record.data()));
         }
         // Record 1 is met first and keeps id 3; record 3 comes later with the same id and gets
         // the new one. The highest id in the file is the deleted record's 4, hence 5.
         EXPECT_EQ(ids, (std::vector<int32_t>{3, 2, 5, 4}));
         EXPECT_EQ(cursor.GetLastRecordID(), 5);
       }},
      {"bad RecordHash",
       [](TableRepair& t) {
         std::string data = t.Bytes(".dat");
         // Flips bits in the stored hash and leaves the fields alone, so the indexes still match
         // and the checksum is the single finding.
         data[TableRepair::RecordAt(data, 2) + kRecordHashOffset + 3] ^= 0x5a;
         t.Store(".dat", data);
       },
       {"Checksum for physical record # 2 (logical record ID of 2) is invalid and the data is most likely "
        "corrupted"},
       {"Checksum for physical record # 2 (logical record ID of 2) is invalid and the data is most likely "
        "corrupted, error fixed"},
       // The free list is built again from the deleted records.
       [](TDataCursor& cursor) { EXPECT_EQ(cursor.GetFreeRecord(), 4); }},
      {"unknown status of a live record",
       [](TableRepair& t) {
         std::string data = t.Bytes(".dat");
         // Changes the status byte alone. The record's fields and index entries are still good,
         // which is why the repair can keep it as a live record.
         data[TableRepair::RecordAt(data, 2) + kRecordStatusOffset] = 0x05;
         t.Store(".dat", data);
       },
       {"Invalid record status for physical record # 2 (logical record ID of 2)"},
       {"Invalid record status for physical record # 2 (logical record ID of 2), error fixed"},
       // The record stays; only the deleted record 4 is free.
       [](TDataCursor& cursor) {
         EXPECT_EQ(cursor.GetTableRecordCount(), 3);
         EXPECT_EQ(cursor.GetFreeRecord(), 4);
         std::vector<uint8_t> record;
         cursor.ReadRecord(2, record, true);
         EXPECT_EQ(TDataCursor::GetRecordStatus(record.data()), kRecordInUse);
       }},
      {"cut index file",
       [](TableRepair& t) {
         std::string index = t.Bytes(".idx");
         // Pages start at 25088, so a cut at 10000 removes every one of them. ByCode's descriptor
         // lies before the cut, and the index can be rebuilt from it.
         index.resize(10000);  // the header and the first descriptors stay
         t.Store(".idx", index);
       },
       indexVerify, indexRepair, ByCodeWorks},
      {"missing index file",
       [](TableRepair& t) { ASSERT_TRUE(std::filesystem::remove(t.File(".idx"))); },
       indexVerify, indexRepair,
       // Nothing is left of the secondary indexes; the primary one is built.
       [](TDataCursor& cursor) {
         // The definition of ByCode was stored in the lost file, so unlike after the cut above
         // there is nothing to rebuild it from.
         EXPECT_EQ(cursor.GetSecondaryIndexCount(), 0u);
         EXPECT_EQ(cursor.GetRecordCount(), 3);
       }},
      {"primary index without its tree",
       [](TableRepair& t) {
         std::string index = t.Bytes(".idx");
         // The root pages are 32-bit numbers in index order. The first belongs to the primary
         // index, and 0 means that it has no root.
         TableRepair::SetI32(index, kIndexHeaderRootPagesOffset, 0);
         t.Store(".idx", index);
       },
       indexVerify, indexRepair, ByCodeWorks},
      {"missing index entry",
       [](TableRepair& t) {
         // The last entry (C3) of the ByCode root leaf goes.
         std::string index = t.Bytes(".idx");
         // Index 1 is ByCode, whose root number is the second 32-bit entry, 4 bytes on.
         const int32_t root = TableRepair::I32(index, kIndexHeaderRootPagesOffset + 4);
         // Pages count from 1 like records and blocks: page 2 would start at 25088 + 1024 = 26112.
         const size_t page = kIndexHeader + static_cast<size_t>(root - 1) * kPageSize;
         auto* count = reinterpret_cast<uint8_t*>(index.data()) + page + kPageEntryCountOffset;
         // Three live records give three entries, with the deleted one not among them. If the
         // count differed, lowering it to 2 would not be the loss of just the last entry.
         ASSERT_EQ(DecodeFixed16(count), 3);
         // Lowering the count is enough: the bytes of the entry stay in the page but are no longer
         // part of it.
         EncodeFixed16(count, 2);
         t.Store(".idx", index);
       },
       {"Indexes do not match record data and are invalid"},
       {"Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record(cursor.RecordSize(), 0);
         PutText(record, kCodeAt, kCodeSize, "C3");
         cursor.SelectIndex(1);
         EXPECT_TRUE(cursor.FindKey(false, record.data(), 0, false, 0, nullptr));
       }},
      {"broken link between the pages of a level",
       [](TableRepair& t) {
         // The ByCode root, the only page of its level, names a previous
         // page that the file does not have: a walk backwards through the
         // level would go there.
         std::string index = t.Bytes(".idx");
         const int32_t root = TableRepair::I32(index, kIndexHeaderRootPagesOffset + 4);
         // The rest of the page stays intact, so a search by key from the root would still
         // succeed. The link itself has to be checked for this to be found.
         TableRepair::SetI32(index, kIndexHeader + static_cast<size_t>(root - 1) * kPageSize + kPagePrevOffset, 142);
         t.Store(".idx", index);
       },
       indexVerify, indexRepair, ByCodeWorks},
      {"duplicate unique key",
       [](TableRepair& t) {
         std::string data = t.Bytes(".dat");
         // The text starts one byte after the NULL byte. "B2" becomes "A1", the code of record 1,
         // while the index still holds the old key.
         data[TableRepair::RecordAt(data, 2) + kCodeAt + 1] = 'A';
         data[TableRepair::RecordAt(data, 2) + kCodeAt + 2] = '1';
         // With the hash matching again, the record counts as valid and the clash shows up when
         // the index is rebuilt.
         TableRepair::Rehash(data, 2);
         t.Store(".dat", data);
       },
       {"Indexes do not match record data and are invalid"},
       {"Indexes do not match record data and are invalid, starting to fix indexes",
        "Error rebuilding index keys for physical record # 2 (logical record ID of 2), error fixed but physical "
        "record deleted",
        "Deleted record with record ID 2 had the key (A1) of index ByCode", "Invalid indexes fixed"},
       [](TDataCursor& cursor) {
         // Record 1 takes the key first, so record 2 is the one that cannot be entered and is
         // deleted: three live records become two.
         EXPECT_EQ(cursor.GetTableRecordCount(), 2);
         std::vector<uint8_t> record;
         cursor.ReadRecord(2, record, true);
         EXPECT_EQ(TDataCursor::GetRecordStatus(record.data()), kRecordDeleted);
         // Two records are free now, 2 and 4, and the free list starts with the one the repair
         // deleted.
         EXPECT_EQ(cursor.GetFreeRecord(), 2);
       }},
      {"looping BLOB chain",
       [](TableRepair& t) {
         // Record 1's second block points back to itself.
         const std::string data = t.Bytes(".dat");
         std::string blob = t.Bytes(".blb");
         const int32_t first = TableRepair::I32(data, TableRepair::RecordAt(data, 1) + kBodyAt + 1);
         const size_t firstAt = 512 + static_cast<size_t>(first - 1) * kBlockSize;
         // The chain is followed one step through the file itself, so the case does not depend on
         // which block numbers the value was given.
         const int32_t second = TableRepair::I32(blob, firstAt + kBlockNextOffset);
         // Following the chain without a check would never reach the third block or an end.
         TableRepair::SetI32(blob, 512 + static_cast<size_t>(second - 1) * kBlockSize + kBlockNextOffset, second);
         t.Store(".blb", blob);
       },
       {"Recursive intra-block pointer in BLOB file for physical record # 1 (logical record ID of 1)",
        "BLOB size mismatch in BLOB file for physical record # 1 (logical record ID of 1)"},
       {"Recursive intra-block pointer in BLOB file for physical record # 1 (logical record ID of 1), error fixed",
        "BLOB size mismatch in BLOB file for physical record # 1 (logical record ID of 1), error fixed"},
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record;
         cursor.ReadRecord(1, record, true);
         std::vector<uint8_t> body;
         cursor.ReadBlobContents(cursor.GetTableFieldDescByNumber(kBody), record.data(), body);
         // The two blocks before the loop are kept: 2 * 494 = 988 of the 1200 bytes. The last 212
         // were in the third block, which can no longer be reached, and so the size is reported as
         // wrong too.
         EXPECT_EQ(body.size(), 2u * (kBlockSize - kBlockHeadSize));
         EXPECT_EQ(std::string(body.begin(), body.end()), TableRepair::LongBody().substr(0, body.size()));
       }},
      {"BLOB of another value",
       [](TableRepair& t) {
         // The first block of record 1's BODY carries another stamp.
         const std::string data = t.Bytes(".dat");
         std::string blob = t.Bytes(".blb");
         const int32_t first = TableRepair::I32(data, TableRepair::RecordAt(data, 1) + kBodyAt + 1);
         // The stamp ties a block to the value it belongs to. With another stamp the first block
         // counts as somebody else's, although its contents are unharmed.
         blob[512 + static_cast<size_t>(first - 1) * kBlockSize + kBlockStampOffset] ^= 0x11;
         t.Store(".blb", blob);
       },
       {"Invalid BLOB offset in BLOB file for physical record # 1 (logical record ID of 1)"},
       {"Invalid BLOB offset in BLOB file for physical record # 1 (logical record ID of 1), error fixed"},
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record;
         cursor.ReadRecord(1, record, true);
         std::vector<uint8_t> body;
         cursor.ReadBlobContents(cursor.GetTableFieldDescByNumber(kBody), record.data(), body);
         // The reference is dropped rather than followed, so the text is gone. A run that adopts
         // such blocks keeps it, as the test on adopted ids shows.
         EXPECT_TRUE(body.empty());
       }},
      {"BLOB beyond the file",
       [](TableRepair& t) {
         std::string data = t.Bytes(".dat");
         // Block 99 would start at 512 + 98 * 512 = 50688, far behind the end of this small file.
         // The reference is not part of the hash, so no checksum line comes with it.
         TableRepair::SetI32(data, TableRepair::RecordAt(data, 2) + kBodyAt + 1, 99);
         t.Store(".dat", data);
       },
       {"Invalid BLOB offset into BLOB file for physical record # 2 (logical record ID of 2)"},
       // The repair form lacks the blank before the bracket.
       {"Invalid BLOB offset into BLOB file for physical record # 2(logical record ID of 2), error fixed"},
       nullptr},
      {"text-index parameters",
       [](TableRepair& t) {
         // A forced rebuild writes the parameter chain; its first page then
         // gets another page type.
         ASSERT_TRUE(t.Run(false, true).sound);
         // Read after the rebuild, since that run has just written the file.
         std::string index = t.Bytes(".idx");
         // The parameter pages are listed by index number in 4-byte entries, like the roots; this
         // is the text index's entry.
         const int32_t page = TableRepair::I32(index, kIndexHeaderParamPagesOffset + 4 * kTextIndexNumber);
         // A page number of 0 would mean that no chain was written, and the subtraction below
         // would give an offset outside the file.
         ASSERT_NE(page, 0);
         index[kIndexHeader + static_cast<size_t>(page - 1) * kPageSize + kPageTypeOffset] = kPageLeaf;
         t.Store(".idx", index);
       },
       {"Invalid or corrupt text indexing parameters in index", "Indexes do not match record data and are invalid"},
       {"Invalid or corrupt text indexing parameters in index, error fixed",
        "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
       [](TDataCursor& cursor) { EXPECT_TRUE(cursor.GetStopWords().IndexOf("THE") >= 0); }},
      {"bytes after the end of a key field's text",
       [](TableRepair& t) {
         // "B2", its terminator, then a damaged byte in the slot's tail; the
         // checksum was taken over the zeros.
         const std::string data = t.Bytes(".dat");
         // The slot starts at byte 31 of the record: "B2" takes 31 and 32, the terminator 33, and
         // the damage hits 37. That byte was zero, so the XOR leaves an 'X' there. The text itself
         // still reads as "B2".
         DamageByte(t, ".dat", TableRepair::RecordAt(data, 2) + kCodeAt + 1 + 6, 'X');
       },
       {"Invalid data after the text of field CODE for physical record # 2 (logical record ID of 2)"},
       {"Invalid data after the text of field CODE for physical record # 2 (logical record ID of 2), error fixed"},
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record;
         cursor.ReadRecord(2, record, true);
         // The slot has to be back to "B2" and nine zeros. Comparing the text alone would pass
         // even with the damage in place.
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data()) + kCodeAt + 1, kCodeSize),
                   std::string("B2") + std::string(kCodeSize - 2, '\0'));
         ByCodeWorks(cursor);
       }},
      {"field placed past the record",
       [](TableRepair& t) {
         // CODE's descriptor places it far behind the record's end; the
         // verification reads the records with the descriptor as it is.
         std::string data = t.Bytes(".dat");
         // CODE is the second field, so its descriptor starts at 512 + 768. The verification
         // leaves the bad offset in place, and the hash of each live record fails with it. A
         // repair corrects the descriptor first; the records then match again, and one line is all
         // it logs.
         EncodeFixed16(reinterpret_cast<uint8_t*>(data.data()) + 512 + 768 + kFieldDescRecordOffsetOffset, 60000);
         t.Store(".dat", data);
       },
       // The records are checked as the damaged descriptor describes them.
       {"Invalid field offset for field CODE in table header",
        "Checksum for physical record # 1 (logical record ID of 1) is invalid and the data is most likely corrupted",
        "Checksum for physical record # 2 (logical record ID of 2) is invalid and the data is most likely corrupted",
        "Checksum for physical record # 3 (logical record ID of 3) is invalid and the data is most likely corrupted",
        "Indexes do not match record data and are invalid"},
       {"Invalid field offset for field CODE in table header, error fixed"},
       ByCodeWorks},
      {"record count far beyond the file",
       [](TableRepair& t) {
         // A verification reads only the records the file holds (each one
         // beyond would be an error of its own, millions of them).
         std::string data = t.Bytes(".dat");
         // The count becomes 67,108,869 in a file that holds four records.
         TableRepair::SetI32(data, kHeaderNextUnitOffset, 0x04000005);
         t.Store(".dat", data);
       },
       {"Physical record count not correct"},
       {"Physical record count not correct, error fixed"},
       ByCodeWorks},
      {"locale that is not installed",
       [](TableRepair& t) { DamageByte(t, ".dat", kDataLocaleOffset + 2, 0x20); },
       {"Invalid locale ID 2097152 in table header", "Indexes do not match record data and are invalid"},
       {"Invalid locale ID 2097152 in table header, error fixed",
        "Indexes do not match record data and are invalid, starting to fix indexes", "Invalid indexes fixed"},
       [](TDataCursor& cursor) {
         // The mask 0x20 on the third byte of the locale gives 0x20 << 16 = 2097152, the number in
         // the log. Correcting it also brings the index finding, so the rebuilt indexes are tried
         // here.
         EXPECT_EQ(cursor.GetRecordCount(), 3);
         ByCodeWorks(cursor);
       }},
      {"damaged compressed memo",
       [](TableRepair& t) { DamageByte(t, ".blb", BodyBlockAt(t, 1) + kBlockHeadSize + 9, 0x10); },
       {"Invalid compressed BLOB data in BLOB file for physical record # 1 (logical record ID of 1)"},
       {"Invalid compressed BLOB data in BLOB file for physical record # 1 (logical record ID of 1), error fixed"},
       [](TDataCursor& cursor) {
         // A compressed value is lost as a whole when its data is damaged. The memo of record 2
         // has its own block and must come through unchanged.
         EXPECT_EQ(BodyOf(cursor, 1), "");
         EXPECT_EQ(BodyOf(cursor, 2), "short");
       },
       6},
      {"compressed memo cut short",
       [](TableRepair& t) {
         // The block of record 2's BODY counts one byte less than its
         // compressed form: the chain check sets the value's size to what
         // the block holds, and the value, one byte short, can no longer
         // be decompressed.
         const size_t at = BodyBlockAt(t, 2) + kBlockUsedOffset;
         std::string blob = t.Bytes(".blb");
         auto* used = reinterpret_cast<uint8_t*>(blob.data()) + at;
         // A verification leaves the size as it is and so reports the mismatch alone. A repair
         // corrects the size first and then meets the broken data, which gives its second line.
         EncodeFixed16(used, static_cast<uint16_t>(DecodeFixed16(used) - 1));
         t.Store(".blb", blob);
       },
       {"BLOB size mismatch in BLOB file for physical record # 2 (logical record ID of 2)"},
       {"BLOB size mismatch in BLOB file for physical record # 2 (logical record ID of 2), error fixed",
        "Invalid compressed BLOB data in BLOB file for physical record # 2 (logical record ID of 2), error fixed"},
       [](TDataCursor& cursor) {
         // The long memo of record 1 was not touched, and it has to decompress to its full text.
         EXPECT_EQ(BodyOf(cursor, 1), TableRepair::LongBody());
         EXPECT_EQ(BodyOf(cursor, 2), "");
       },
       6},
      {"wrong counters",
       [](TableRepair& t) {
         std::string data = t.Bytes(".dat");
         // Three counters are damaged at once, each to a value that cannot be true: ids up to 4
         // are in use, auto-increment values up to 3 among the live records, and three records are
         // live, not 7. The findings come in this order.
         TableRepair::SetI32(data, kDataLastRecordIdOffset, 1);
         TableRepair::SetI32(data, kDataLastAutoIncOffset, 1);
         TableRepair::SetI32(data, kDataRecordCountOffset, 7);
         t.Store(".dat", data);
       },
       {"Invalid next available record ID of 1", "Invalid next available auto-increment value of 1",
        "Invalid total record count of 7"},
       {"Invalid next available record ID of 1, error fixed",
        "Invalid next available auto-increment value of 1, error fixed", "Invalid total record count of 7, error fixed"},
       [](TDataCursor& cursor) {
         // The deleted record 4 still holds RecordID 4; its autoinc value no
         // longer counts.
         EXPECT_EQ(cursor.GetLastRecordID(), 4);
         EXPECT_EQ(cursor.GetLastAutoInc(), 3);
         EXPECT_EQ(cursor.GetTableRecordCount(), 3);
       }},
  };
}

// Each case runs the same sequence: two verifications that must not write, one repair, one
// verification that finds nothing, and the case's own check.
TEST_F(TableRepair, EachSeededDamageIsFoundVerifiedWithoutWritingAndRepaired) {
  const std::vector<DamageCase> cases = Cases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const DamageCase& c = cases[i];
    SCOPED_TRACE(c.name);
    // A table name of its own for each case keeps its files and backups apart from those of the
    // cases before.
    CreateItems("items" + std::to_string(i), c.compression);
    c.damage(*this);
    // Taken after the damage, as the state that verifications must leave alone and that the
    // backups must hold.
    const std::string damaged = AllFiles();

    // With a read-only cursor a write might be refused anyway. The writable one shows that the
    // verification itself refrains from writing.
    for (bool writable : {false, true}) {
      SCOPED_TRACE(writable ? "writable cursor" : "read-only cursor");
      const Outcome verified = Run(true, false, writable);
      EXPECT_FALSE(verified.sound);
      EXPECT_EQ(verified.lines, c.verifyLines);
      EXPECT_EQ(AllFiles(), damaged) << "the verification wrote";
    }

    const Outcome repaired = Run(false);
    // A repair returns false when it found something, even if it fixed it. Whether the table is
    // sound now is the question of the next run.
    EXPECT_FALSE(repaired.sound);
    EXPECT_EQ(repaired.lines, c.repairLines);
    // The damaged files are kept under the backup names.
    EXPECT_EQ(Bytes(".dbk") + "|" + Bytes(".ibk") + "|" + Bytes(".bbk"), damaged);

    // An empty list matters as much as the result: a repair must not leave a finding for the next
    // run.
    const Outcome again = Run(true);
    EXPECT_TRUE(again.sound);
    EXPECT_EQ(again.lines, Lines{});
    // Shared and writable, as in ordinary use. `ByCodeWorks` needs it writable, because it tries
    // to append a record.
    auto cursor = NewCursor(false, false);
    cursor->OpenCursor();
    // A case may have no check of its own, as the one with a BLOB beyond the file does.
    if (c.repaired) c.repaired(*cursor);
  }
}

TEST_F(TableRepair, ASoundTableLogsOnlyStartAndEnd) {
  // The start and end lines contain the current time, so it is held still to let them be compared
  // as whole strings.
  varnis::platform::FixedClock clock(*varnis::platform::EncodeDate(2026, 12, 17) +
                                     *varnis::platform::EncodeTime(13, 5, 9, 0));
  varnis::platform::SetClock(&clock);
  // Puts the normal clock back even when the test leaves early. It is declared after `clock` and
  // therefore destroyed before it, so the global pointer never refers to a clock that is gone.
  struct Restore {
    ~Restore() { varnis::platform::SetClock(nullptr); }
  } restore;
  CreateItems("items");
  const std::string before = AllFiles();
  const Outcome verified = Run(true);
  EXPECT_TRUE(verified.sound);
  EXPECT_EQ(verified.lines, Lines{});
  EXPECT_EQ(verified.edges, (Lines{"Verification of table items started at 17.12.2026 13:05:09",
                                   "Verification of table items completed at 17.12.2026 13:05:09"}));
  // The record step advances by 25 because the table has four records; the deleted one counts as
  // well.
  EXPECT_EQ(verified.status,
            (Lines{"Verifying headers 0", "Verifying headers 100", "Verifying record, index, and BLOB data 25",
                   "Verifying record, index, and BLOB data 50", "Verifying record, index, and BLOB data 75",
                   "Verifying record, index, and BLOB data 100", "Verifying index data 100"}));
  EXPECT_EQ(AllFiles(), before);

  // A forced rebuild is no finding.
  const Outcome rebuilt = Run(false, true);
  // The result tells whether damage was found, not whether anything was written: the indexes are
  // rebuilt here and the run still reports a sound table.
  EXPECT_TRUE(rebuilt.sound);
  EXPECT_EQ(rebuilt.lines, Lines{});
  EXPECT_EQ(rebuilt.edges.front(), "Repair of table items started at 17.12.2026 13:05:09");
  EXPECT_EQ(rebuilt.status.back(), "Rebuilding indexes 100");
  EXPECT_TRUE(Run(true).sound);
}

TEST_F(TableRepair, AnErrorOfOneRecordIsLoggedAndTheRunGoesOn) {
  // The BLOB file loses its last block (the deleted record 4's BODY) while
  // its header still counts it: verifying record 4's chain fails on the
  // read, repairing first corrects the count and then finds the reference
  // beyond the file.
  CreateItems("items");
  const std::string data = Bytes(".dat");
  std::string blob = Bytes(".blb");
  // Deleting the record did not clear its BODY reference, so the block can still be looked up
  // through it.
  const int32_t last = I32(data, RecordAt(data, 4) + kBodyAt + 1);
  // Makes sure that record 4's block is the last one in the file. Otherwise the cut below would
  // hit the value of a live record, and other findings would follow.
  ASSERT_EQ(blob.size(), 512 + static_cast<size_t>(last) * kBlockSize);
  blob.resize(blob.size() - kBlockSize);
  Store(".blb", blob);

  const Outcome verified = Run(true);
  EXPECT_FALSE(verified.sound);
  // An assertion, because the next checks index into the list.
  ASSERT_EQ(verified.lines.size(), 2u);
  EXPECT_EQ(verified.lines[0], "Physical BLOB block count not correct");
  // The text between the quotes comes from the read error and is not fixed by this test, so the
  // start and the end are compared separately.
  EXPECT_EQ(verified.lines[1].rfind("Unexpected error '", 0), 0u) << verified.lines[1];
  const std::string ending =
      "' during verification for physical record # 4 (logical record ID of 4), continuing with verification";
  EXPECT_TRUE(verified.lines[1].ends_with(ending)) << verified.lines[1];

  const Outcome repaired = Run(false);
  EXPECT_FALSE(repaired.sound);
  // With the count corrected first, the reference can be recognised as lying beyond the file
  // before any read is tried. The unexpected error of the verification therefore does not come up.
  EXPECT_EQ(repaired.lines,
            (Lines{"Physical BLOB block count not correct, error fixed",
                   "Invalid BLOB offset into BLOB file for physical record # 4(logical record ID of 4), error fixed"}));
  EXPECT_TRUE(Run(true).sound);
}

TEST_F(TableRepair, AdoptedBlobIdsAreTakenWithoutAMessage) {
  CreateItems("items");
  const std::string data = Bytes(".dat");
  std::string blob = Bytes(".blb");
  const int32_t first = I32(data, RecordAt(data, 1) + kBodyAt + 1);
  // The same damage as in the case "BLOB of another value", which there costs record 1 its BODY.
  blob[512 + static_cast<size_t>(first - 1) * kBlockSize + kBlockStampOffset] ^= 0x11;
  Store(".blb", blob);
  for (const bool verifyOnly : {true, false}) {
    Lines lines;
    auto cursor = NewCursor(true, false);
    cursor->SetLogCallback(&lines, OnLog);
    // The second argument asks for foreign stamps to be adopted. Both runs then return true for a
    // table that a plain verification would reject.
    EXPECT_TRUE(cursor->RepairTable(verifyOnly, true, false, false, false));
    // The start and the end line, with no finding between them.
    EXPECT_EQ(lines.size(), 2u);
  }
  // A plain verification, without adoption, accepts the table now, so the repair has made the
  // stamps agree in the files.
  EXPECT_TRUE(Run(true).sound);
  auto cursor = NewCursor(false, false);
  cursor->OpenCursor();
  std::vector<uint8_t> record;
  cursor->ReadRecord(1, record, true);
  std::vector<uint8_t> body;
  cursor->ReadBlobContents(cursor->GetTableFieldDescByNumber(kBody), record.data(), body);
  // The text is complete, all three blocks of it, where a repair without adoption would have
  // emptied the field.
  EXPECT_EQ(std::string(body.begin(), body.end()), LongBody());
}

TEST_F(TableRepair, PreconditionsAreCheckedBeforeAnythingOpens) {
  CreateItems("items");
  // The flags describe the cursor and the call; `code` is the expected error, or 0 if the call
  // must go through.
  struct Case {
    const char* name;
    bool exclusive;
    bool readOnly;
    bool open;
    bool verifyOnly;
    uint16_t code;
  };
  // Each of the first three cases breaks one condition and meets the others, so the error can be
  // traced to it. The last two differ in `verifyOnly` alone: a read-only cursor may verify but not
  // repair.
  const Case cases[] = {
      {"open cursor", true, false, true, true, KORVEX_TABLEOPEN},
      {"shared cursor", false, false, false, true, KORVEX_NEEDEXCLACCESS},
      {"read-only repair", true, true, false, false, KORVEX_OSEACCES},
      {"read-only verification", true, true, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cursor = NewCursor(c.exclusive, c.readOnly);
    if (c.open) cursor->OpenCursor();
    EXPECT_EQ(CodeOf([&] { cursor->RepairTable(c.verifyOnly, false, false, false, false); }), c.code);
    // The call leaves the cursor as it found it: still open when it was refused for being open,
    // and closed again after the verification that went through.
    EXPECT_EQ(cursor->IsOpen(), c.open);
    // Neither a refusal nor a completed run may leave this mode set, as the cursor can be used
    // again afterwards.
    EXPECT_FALSE(cursor->Modes.OpenForRepair);
  }
}

}  // namespace
}  // namespace korvex
