// The engine's side of engine_bench: the workloads on the cursor API of
// engine/core, registered as "engine/<workload>".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/bench/bench_rows.h"
#include "engine/bench/bench_sides.h"
#include "engine/core/cursor_filter.h"
#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/field_descriptors.h"
#include "engine/core/session.h"
#include "engine/core/table_file_header.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"
#include "platform/core/win1252.h"

namespace korvex::bench {
namespace {

namespace vp = varnis::platform;

// ---- The tables ----------------------------------------------------------------------------

// The usual BLOB block of the engine's tables.
constexpr uint32_t kBlobBlockSize = 512;

// "rows": ID AUTOINC, NAME VARCHAR(40), AMOUNT FLOAT, DAY DATE, MEMO; the
// primary index on ID. Each field is its NULL byte, then its value.
constexpr uint16_t kIdAt = 25;
// ID takes its NULL byte and four value bytes from 25 on, so NAME starts at 25 + 1 + 4 = 30.
constexpr uint16_t kNameAt = 30;
// Forty characters and one byte more, which PutText leaves at zero.
constexpr uint16_t kNameSize = 41;
// The offsets are chained by hand: 30 + 1 + 41 = 72, then 72 + 1 + 8 = 81 for DAY and 81 + 1 + 4 =
// 86 for MEMO. A change to one field's size moves all the fields after it.
constexpr uint16_t kAmountAt = 72;
constexpr uint16_t kDayAt = 81;
constexpr uint16_t kMemoAt = 86;
constexpr int kId = 1;
constexpr int kName = 2;
constexpr int kAmount = 3;
constexpr int kDay = 4;
constexpr int kMemo = 5;
// Index numbers in "rows" (secondary indexes are added in this order).
constexpr int kByName = 1;
// These numbers are positions in definition.Indexes, where the primary index is 0, so they hold as
// long as RowsDefinition adds its indexes in this order.
constexpr int kByAmount = 2;

// "blobs": ID AUTOINC, DATA BLOB; the primary index on ID.
constexpr uint16_t kBlobDataAt = 30;
// Field numbers count from 1, so this is the second field of "blobs", although kName has the same
// value in "rows".
constexpr int kBlobData = 2;

// Builds one field descriptor. ComputeFieldSize gets nothing but the descriptor, so type, subtype
// and declared size must be in place before it runs. The record offset is written as given and is
// not checked against the neighbouring fields.
TFieldDesc Field(int16_t number, std::string_view name, uint8_t type, uint8_t subtype, uint16_t declared,
                 uint16_t offset) {
  TFieldDesc desc;
  auto bytes = desc.Bytes();
  vp::EncodeFixed16(&bytes[kFieldDescNumberOffset], static_cast<uint16_t>(number));
  EncodeShortText(&bytes[kFieldDescNameOffset], 60, name);
  desc.SetType(type);
  desc.SetSubtype(subtype);
  desc.SetDeclaredSize(declared);
  ComputeFieldSize(desc);
  vp::EncodeFixed16(&bytes[kFieldDescRecordOffsetOffset], offset);
  return desc;
}

// Describes an index over a single field. The key is a NULL byte and the value, with four more
// bytes when duplicates are allowed: 1 + 4 = 5 for the unique ID, 1 + 41 + 4 = 46 for NAME, 1 + 8
// + 4 = 13 for AMOUNT. An empty name leaves the descriptor's name unset.
TIndexDesc KeyIndex(std::string_view name, int16_t field, uint16_t valueSize, bool unique) {
  TIndexDesc desc;
  if (!name.empty()) desc.SetName(name);
  desc.SetFieldCount(1);
  desc.SetFieldNumber(0, field);
  desc.SetKeySize(static_cast<uint16_t>(1 + valueSize + (unique ? 0 : 4)));
  desc.SetUnique(unique);
  return desc;
}

// Shared by the three table definitions, so that page and block sizes don't differ between
// workloads.
TTableOptions BenchOptions() {
  TTableOptions options;
  options.IndexPageSize = 4096;
  options.BlobBlockSize = kBlobBlockSize;
  options.LocaleId = 0;
  return options;
}

// Secondary indexes: 0 none, 1 NAME, 2 NAME and AMOUNT, 3 also DAY.
TTableDefinition RowsDefinition(int secondaryIndexes, bool textIndex) {
  TTableDefinition definition;
  definition.Fields.push_back(Field(kId, "ID", kFieldInteger, kSubtypeAutoInc, 0, kIdAt));
  definition.Fields.push_back(Field(kName, "NAME", kFieldString, kSubtypeNone, 40, kNameAt));
  definition.Fields.push_back(Field(kAmount, "AMOUNT", kFieldFloat, kSubtypeNone, 0, kAmountAt));
  definition.Fields.push_back(Field(kDay, "DAY", kFieldDate, kSubtypeNone, 0, kDayAt));
  definition.Fields.push_back(Field(kMemo, "MEMO", kFieldBlob, kSubtypeMemo, 0, kMemoAt));
  definition.Indexes.push_back(KeyIndex({}, kId, 4, true));
  // The steps are cumulative: a level of 2 adds ByName and then ByAmount. The primary index is
  // pushed first and stays number 0 at each level.
  if (secondaryIndexes >= 1) definition.Indexes.push_back(KeyIndex("ByName", kName, kNameSize, false));
  if (secondaryIndexes >= 2) definition.Indexes.push_back(KeyIndex("ByAmount", kAmount, 8, false));
  if (secondaryIndexes >= 3) definition.Indexes.push_back(KeyIndex("ByDay", kDay, 4, false));
  // The text index has a member of its own beside Indexes, so asking for it doesn't shift kByName
  // or kByAmount.
  if (textIndex) {
    TIndexDesc text = TIndexDesc::DefaultTextIndex();
    text.SetFieldNumber(0, kMemo);
    text.SetFieldCount(1);
    definition.TextIndex = text;
  }
  definition.Options = BenchOptions();
  return definition;
}

// "names": ID AUTOINC, NAME VARCHAR(40); the primary index on ID and a
// case-insensitive index on NAME.
TTableDefinition NamesDefinition() {
  TTableDefinition definition;
  definition.Fields.push_back(Field(kId, "ID", kFieldInteger, kSubtypeAutoInc, 0, kIdAt));
  definition.Fields.push_back(Field(kName, "NAME", kFieldString, kSubtypeNone, 40, kNameAt));
  definition.Indexes.push_back(KeyIndex({}, kId, 4, true));
  // Same key layout as ByName in "rows"; the flag set on the next line makes the difference. It
  // comes second, so it is index 1.
  TIndexDesc byName = KeyIndex("ByNameAnyCase", kName, kNameSize, false);
  byName.SetCaseInsensitive(true);
  definition.Indexes.push_back(byName);
  definition.Options = BenchOptions();
  return definition;
}

// ID has the same place and size as in "rows", which lets FindById serve both tables.
TTableDefinition BlobsDefinition() {
  TTableDefinition definition;
  definition.Fields.push_back(Field(kId, "ID", kFieldInteger, kSubtypeAutoInc, 0, kIdAt));
  definition.Fields.push_back(Field(kBlobData, "DATA", kFieldBlob, kSubtypeNone, 0, kBlobDataAt));
  definition.Indexes.push_back(KeyIndex({}, kId, 4, true));
  definition.Options = BenchOptions();
  return definition;
}

// Converts to one byte per character, so that 40 characters fit NAME. Text that can't be converted
// throws, so a benchmark never runs on altered rows.
std::string Cp1252(const std::string& utf8) {
  std::optional<std::string> text = vp::Utf8ToWin1252(utf8);
  if (!text) throw std::runtime_error("text outside Windows-1252: " + utf8);
  return *text;
}

// ---- An engine, a session and a database in a folder of their own -----------------------

class KorvexDb {
 public:
  KorvexDb(const std::string& folder, bool forceFlush) {
    // The cache budget of each table file: a third of the run's total.
    const int64_t third = Config().cacheBytes / 3;
    // The limits are 32-bit, so a third of the budget must fit an int32_t. They are set before
    // Startup.
    engine_.MaxTableDataBufferSize = static_cast<int32_t>(third);
    engine_.MaxTableIndexBufferSize = static_cast<int32_t>(third);
    engine_.MaxTableBlobBufferSize = static_cast<int32_t>(third);
    // The count limits are set high so that the byte budget decides: 1 << 20 index pages of 4096
    // bytes would be 4 GiB, more than the 32-bit byte limit can express.
    engine_.MaxTableDataBufferCount = 1 << 20;
    engine_.MaxTableIndexBufferCount = 1 << 20;
    engine_.MaxTableBlobBufferCount = 1 << 20;
    engine_.Startup(kDefaultLockFileName, TServerSettings{});
    session_ = &engine_.CreateSession();
    // Flushing is chosen before the directory is opened, so it is in force for the tables opened
    // through this session.
    session_->SetForceBufferFlush(forceFlush);
    database_ = &session_->OpenDirectory("bench", folder, true, false, false);
  }
  // Closes the cursors while the engine, session and database they work on still exist; engine_ is
  // destroyed after this body has run.
  ~KorvexDb() {
    for (auto& cursor : cursors_) cursor->CloseCursor();
    cursors_.clear();
  }

  // Leaves the new table closed, so that Open can then take it in either mode, exclusive included.
  void Create(const std::string& table, const TTableDefinition& definition) {
    TDataTable& created = database_->CreateTable(table, definition, false);
    database_->CloseTable(created, false, false, false, false);
  }
  // Name and mode must be set before OpenCursor. The cursor is stored once it has opened, so a
  // throw leaves nothing half open in the list. The reference stays valid when later calls grow
  // the vector, because the vector holds pointers; it ends with this KorvexDb.
  TDataCursor& Open(const std::string& table, bool exclusive) {
    auto cursor = std::make_unique<TDataCursor>(*database_, false);
    cursor->SetTableName(table);
    cursor->Modes.Exclusive = exclusive;
    cursor->OpenCursor();
    cursors_.push_back(std::move(cursor));
    return *cursors_.back();
  }
  TDataDirectory& Database() { return *database_; }

 private:
  TDataEngine engine_;
  // Not owned: both pointers refer to objects handed out by reference from engine_ and the
  // session, so nothing here deletes them.
  TDataSession* session_ = nullptr;
  TDataDirectory* database_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
};

// ---- Records ---------------------------------------------------------------------------------

void PutText(uint8_t* record, uint16_t at, uint16_t size, const std::string& text) {
  // A NULL byte of 1 marks a value as present; 0, as left by clearing the record, means NULL.
  record[at] = 1;
  // Copies at most size - 1 bytes, so 50 characters for NAME are cut to 40. No terminator is
  // written and a shorter text doesn't clear the rest, so callers must zero the buffer first.
  std::memcpy(record + at + 1, text.data(), std::min<size_t>(text.size(), size - 1u));
}
// Stores the bit pattern of the double as a fixed 64-bit integer after the NULL byte, with no
// rounding.
void PutDouble(uint8_t* record, uint16_t at, double value) {
  record[at] = 1;
  vp::EncodeFixed64(record + at + 1, std::bit_cast<uint64_t>(value));
}
void PutInt32(uint8_t* record, uint16_t at, int32_t value) {
  record[at] = 1;
  vp::EncodeFixed32(record + at + 1, static_cast<uint32_t>(value));
}
// Skips the NULL byte without testing it, so it is meant for fields known to hold a value.
int32_t GetInt32(const uint8_t* record, uint16_t at) {
  return static_cast<int32_t>(vp::DecodeFixed32(record + at + 1));
}

// A row converted once to the engine's text form.
struct EngineRow {
  std::string name;
  double amount;
  int32_t day;
  std::string memo;
};

// Keeps one converted set for the whole process. A call with another count clears and refills the
// same vector, which invalidates rows taken from an earlier call; the callers here all pass the
// configured row count.
const std::vector<EngineRow>& EngineRows(int count) {
  static std::vector<EngineRow> rows;
  if (static_cast<int>(rows.size()) != count) {
    rows.clear();
    for (const BenchRow& row : Rows(count))
      rows.push_back({Cp1252(row.name), row.amount, EngineDay(row.dayOffset), Cp1252(row.memo)});
  }
  return rows;
}

// Opens the BLOB for writing and puts the whole content at offset 0. The record buffer is passed
// to both calls, so this must come after the buffer is cleared and before AppendRecord stores it.
// The size must fit 32 bits.
void PutBlob(TDataCursor& cursor, int field, uint8_t* record, const void* data, size_t size) {
  uint32_t opened = 0;
  cursor.OpenBlob(field, record, TDataCursor::kBlobModeWrite, false, true, opened);
  cursor.PutBlob(field, record, 0, static_cast<const uint8_t*>(data), static_cast<uint32_t>(size), false);
}

// Clearing the record removes the tail of a longer previous name and leaves ID NULL, to be
// numbered by AUTOINC. Rows loaded into an empty table thus get IDs 1, 2, 3 in load order, which
// the lookups rely on.
void AppendRow(TDataCursor& cursor, std::vector<uint8_t>& record, const EngineRow& row) {
  std::fill(record.begin(), record.end(), 0);
  PutText(record.data(), kNameAt, kNameSize, row.name);
  PutDouble(record.data(), kAmountAt, row.amount);
  PutInt32(record.data(), kDayAt, row.day);
  PutBlob(cursor, kMemo, record.data(), row.memo.data(), row.memo.size());
  cursor.AppendRecord(record.data(), false, true, false, false, false);
}

void AppendBlobRecord(TDataCursor& cursor, std::vector<uint8_t>& record, const std::vector<uint8_t>& image) {
  std::fill(record.begin(), record.end(), 0);
  PutBlob(cursor, kBlobData, record.data(), image.data(), image.size());
  cursor.AppendRecord(record.data(), false, true, false, false, false);
}

// Positions on the record of the key in the active index and copies it.
bool FindById(TDataCursor& cursor, std::vector<uint8_t>& key, std::vector<uint8_t>& record, int32_t id) {
  // The key buffer has the layout of a record, with ID the one field filled and one field
  // compared. The index on ID must already be active; this function doesn't select it.
  std::fill(key.begin(), key.end(), 0);
  PutInt32(key.data(), kIdAt, id);
  return cursor.FindKey(false, key.data(), 1, false, 0, record.data());
}

// ---- The read set: "rows" with NAME and AMOUNT indexes and the text index on MEMO ----------

struct ReadSet {
  // Owns the cursor below, which is valid as long as db is.
  std::unique_ptr<KorvexDb> db;
  TDataCursor* cursor = nullptr;
  int rows = 0;
};

// Builds and fills the table on the first call and returns the same set afterwards. The read
// workloads share its one cursor, so each selects the index it needs and must leave no range or
// filter behind.
ReadSet& TheReadSet() {
  static ReadSet set;
  if (set.db == nullptr) {
    set.rows = Config().rows;
    set.db = std::make_unique<KorvexDb>(NewFolder("engine-read"), false);
    set.db->Create("rows", RowsDefinition(2, true));
    set.cursor = &set.db->Open("rows", true);
    std::vector<uint8_t> record(set.cursor->RecordSize());
    for (const EngineRow& row : EngineRows(set.rows)) AppendRow(*set.cursor, record, row);
    set.cursor->SelectIndex(0);
  }
  return set;
}

// ---- Inserts --------------------------------------------------------------------------------

void Inserts(benchmark::State& state, int mode, int secondaryIndexes) {
  const bool forced = mode == kInsertSharedForced;
  // Forced flushing is slow per row, so that mode is capped at kForcedFlushRows.
  const int count = forced ? std::min(Config().rows, kForcedFlushRows) : Config().rows;
  // Converting the rows here keeps text conversion out of the timed part.
  const auto& rows = EngineRows(Config().rows);
  for (auto _ : state) {
    // Every iteration inserts into an empty table in a new folder. Creating it comes before the
    // clock starts, and closing it comes after the time is taken.
    KorvexDb db(NewFolder("engine-insert"), forced);
    db.Create("rows", RowsDefinition(secondaryIndexes, false));
    TDataCursor& cursor = db.Open("rows", mode == kInsertExclusive);
    std::vector<uint8_t> record(cursor.RecordSize());
    const auto start = std::chrono::steady_clock::now();
    const bool transactions = mode == kInsertTransaction;
    if (transactions) db.Database().StartTransaction(false, nullptr);
    for (int i = 0; i < count; ++i) {
      AppendRow(cursor, record, rows[static_cast<size_t>(i)]);
      // Testing i + 1 gives full batches: with 100 rows per commit, the first commit follows row
      // 99, and a new transaction opens at once for the next batch.
      if (transactions && (i + 1) % kRowsPerCommit == 0) {
        db.Database().Commit(false, true);
        db.Database().StartTransaction(false, nullptr);
      }
    }
    // Commits the rest of the rows. When the count is a multiple of the batch size, this last
    // transaction is empty.
    if (transactions) db.Database().Commit(false, true);
    // The time is handed over by hand, which counts only if the benchmark is registered with
    // manual time.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// ---- Lookups, ranges, counts and positions -------------------------------------------------

void LookupByKey(benchmark::State& state) {
  ReadSet& set = TheReadSet();
  TDataCursor& cursor = *set.cursor;
  cursor.SelectIndex(0);
  std::vector<uint8_t> key(cursor.RecordSize()), record(cursor.RecordSize());
  TimedLookups(state, set.rows, 1, [&](int32_t id) { return FindById(cursor, key, record, id); });
}

// The name of a random row; the search stands on the first record of it.
void LookupByName(benchmark::State& state) {
  ReadSet& set = TheReadSet();
  TDataCursor& cursor = *set.cursor;
  cursor.SelectIndex(kByName);
  const auto& rows = EngineRows(set.rows);
  std::vector<uint8_t> key(cursor.RecordSize()), record(cursor.RecordSize());
  TimedLookups(state, set.rows, 2, [&](int32_t id) {
    std::fill(key.begin(), key.end(), 0);
    // IDs start at 1 and rows at 0, so ID 1 is rows[0].
    PutText(key.data(), kNameAt, kNameSize, rows[static_cast<size_t>(id - 1)].name);
    return cursor.FindKey(false, key.data(), 1, false, 0, record.data());
  });
  // Puts the shared cursor back on the primary index.
  cursor.SelectIndex(0);
}

// The ASCII name of a random row asked in lower case.
void LookupByNameAnyCase(benchmark::State& state) {
  static std::unique_ptr<KorvexDb> db;
  static TDataCursor* cursor = nullptr;
  const int count = Config().rows;
  // A separate table is needed because the NAME index of the read set is case-sensitive. It is
  // filled once and kept for later runs.
  if (db == nullptr) {
    db = std::make_unique<KorvexDb>(NewFolder("engine-names"), false);
    db->Create("names", NamesDefinition());
    cursor = &db->Open("names", true);
    std::vector<uint8_t> record(cursor->RecordSize());
    for (const BenchRow& row : Rows(count)) {
      std::fill(record.begin(), record.end(), 0);
      PutText(record.data(), kNameAt, kNameSize, AsciiName(row.name));
      cursor->AppendRecord(record.data(), false, true, false, false, false);
    }
  }
  cursor->SelectIndex(1);
  // The lower-case names are prepared before timing starts, so the loop measures the search and
  // the filling of its key.
  std::vector<std::string> asks;
  for (const BenchRow& row : Rows(count)) asks.push_back(Cp1252(LowerAscii(AsciiName(row.name))));
  std::vector<uint8_t> key(cursor->RecordSize()), record(cursor->RecordSize());
  TimedLookups(state, count, 7, [&](int32_t id) {
    std::fill(key.begin(), key.end(), 0);
    PutText(key.data(), kNameAt, kNameSize, asks[static_cast<size_t>(id - 1)]);
    return cursor->FindKey(false, key.data(), 1, false, 0, record.data());
  });
}

void RangeScan(benchmark::State& state, int length) {
  ReadSet& set = TheReadSet();
  TDataCursor& cursor = *set.cursor;
  cursor.SelectIndex(0);
  length = std::min(length, set.rows);
  // Starts are limited so that a range never runs past the last ID: with 1000 rows and a length of
  // 100 there are 901 starts, and the last one covers 901 to 1000.
  const std::vector<int32_t> starts = RandomKeys(set.rows - length + 1, 1024, 3);
  std::vector<uint8_t> low(cursor.RecordSize()), high(cursor.RecordSize()), record(cursor.RecordSize());
  size_t i = 0;
  int64_t seen = 0;
  for (auto _ : state) {
    const int32_t first = starts[i++ % starts.size()];
    PutInt32(low.data(), kIdAt, first);
    // Both bounds belong to the range, hence the - 1: first 5 and length 10 give 5 to 14.
    PutInt32(high.data(), kIdAt, first + length - 1);
    cursor.SetRange(false, low.data(), 1, high.data(), 1);
    cursor.SetToBegin();
    int count = 0;
    while (cursor.GetNextRecord(record.data()) == 0) ++count;
    // IDs have no gaps, so a range of `length` keys must give exactly that many records.
    if (count != length) state.SkipWithError("range scan saw a wrong number of records");
    seen += count;
  }
  // Without this the next workload on the shared cursor would see the last range alone.
  cursor.ResetRange();
  state.SetItemsProcessed(seen);
}

void RangeCount(benchmark::State& state) {
  ReadSet& set = TheReadSet();
  TDataCursor& cursor = *set.cursor;
  cursor.SelectIndex(kByAmount);
  const std::vector<int32_t> starts = RandomKeys(1000, 1024, 4);
  std::vector<uint8_t> low(cursor.RecordSize()), high(cursor.RecordSize());
  size_t i = 0;
  int64_t total = 0;
  for (auto _ : state) {
    // Starts of 1 to 1000 over 2000 put the lower bound in the first half of the span, and the
    // window is half a span wide, so it stays inside. A start of 500 counts from a quarter to
    // three quarters.
    const double from = kAmountSpan * starts[i++ % starts.size()] / 2000.0;
    PutDouble(low.data(), kAmountAt, from);
    PutDouble(high.data(), kAmountAt, from + kAmountSpan / 2);
    cursor.SetRange(false, low.data(), 1, high.data(), 1);
    total += cursor.GetRecordCount();
  }
  benchmark::DoNotOptimize(total);
  cursor.ResetRange();
  cursor.SelectIndex(0);
  state.SetItemsProcessed(state.iterations());
}

void PositionByRecNo(benchmark::State& state) {
  ReadSet& set = TheReadSet();
  TDataCursor& cursor = *set.cursor;
  cursor.SelectIndex(0);
  const std::vector<int32_t> numbers = RandomKeys(set.rows, 4096, 5);
  std::vector<uint8_t> record(cursor.RecordSize());
  size_t i = 0;
  for (auto _ : state) {
    const int32_t n = numbers[i++ % numbers.size()];
    // In ID order without gaps, record number n is the record with ID n, so reading the ID back
    // proves the position. A return of 0 from GetCurrentRecord means a record was read.
    if (!cursor.SetToRecNo(n) || cursor.GetCurrentRecord(record.data(), false) != 0 ||
        GetInt32(record.data(), kIdAt) != n)
      state.SkipWithError("positioning missed");
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- Filters and text search ------------------------------------------------------------------

// A filter of the cursor, added (parsed and optimised) like a prepared
// statement, then activated, walked and deactivated.
TFilter* AddTextFilter(TDataCursor& cursor, const std::string& text) {
  // The caller keeps the returned pointer and gives it back through DropFilter.
  return cursor.AddFilter(nullptr, text, nullptr, false, nullptr, false, false, false, false);
}

int64_t WalkFiltered(TDataCursor& cursor, std::vector<uint8_t>& record, TFilter* filter) {
  // The filter is active before the cursor goes to the beginning, so the walk starts at the first
  // match. Deactivating it at the end gives the shared cursor all its rows again.
  cursor.ActivateFilter(filter);
  cursor.SetToBegin();
  int64_t count = 0;
  while (cursor.GetNextRecord(record.data()) == 0) ++count;
  cursor.DeactivateFilter(filter);
  return count;
}

// One timed search with a filter of its own: a filter keeps its answer
// after deactivation, so each search adds a fresh one, outside the timing
// as SQLite prepares its statement outside it, and drops it afterwards.
int64_t FreshFilterWalk(benchmark::State& state, TDataCursor& cursor, std::vector<uint8_t>& record,
                        const std::string& text) {
  state.PauseTiming();
  TFilter* filter = AddTextFilter(cursor, text);
  state.ResumeTiming();
  const int64_t count = WalkFiltered(cursor, record, filter);
  state.PauseTiming();
  cursor.DropFilter(filter);
  state.ResumeTiming();
  return count;
}

void Filter(benchmark::State& state, int perMille, bool indexed) {
  ReadSet& set = TheReadSet();
  TDataCursor& cursor = *set.cursor;
  cursor.SelectIndex(0);
  // AMOUNT has an index in the read set and DAY has none, so the two texts compare an indexed and
  // an unindexed condition. A perMille of 10 asks for values below a hundredth of the span.
  const std::string text = indexed ? "AMOUNT < " + std::to_string(kAmountSpan * perMille / 1000.0)
                                   : "DAY < '" + DayText(kDaySpan * perMille / 1000) + "'";
  std::vector<uint8_t> record(cursor.RecordSize());
  int64_t seen = 0;
  for (auto _ : state) seen += FreshFilterWalk(state, cursor, record, text);
  // The total is divided by the iterations, giving the rows found per search; the items counted
  // below are searches, not rows.
  state.counters["rows_seen"] = benchmark::Counter(static_cast<double>(seen), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}

void TextSearch(benchmark::State& state) {
  ReadSet& set = TheReadSet();
  TDataCursor& cursor = *set.cursor;
  cursor.SelectIndex(0);
  std::vector<std::string> texts;
  // Each word goes between single quotes as it is, so the search words must not contain one.
  for (const std::string& word : SearchWords()) texts.push_back("TEXTSEARCH('" + Cp1252(word) + "' IN MEMO)");
  std::vector<uint8_t> record(cursor.RecordSize());
  size_t i = 0;
  int64_t seen = 0;
  for (auto _ : state) seen += FreshFilterWalk(state, cursor, record, texts[i++ % texts.size()]);
  state.counters["rows_seen"] = benchmark::Counter(static_cast<double>(seen), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}

// ---- BLOBs ------------------------------------------------------------------------------------

// A "blobs" table per size, holding kBlobsKept records of that size.
struct BlobSet {
  std::unique_ptr<KorvexDb> db;
  TDataCursor* cursor = nullptr;
  // IDs of the records available to the read and replace workloads, oldest first.
  std::deque<int32_t> ids;
};

BlobSet& TheBlobSet(uint32_t size) {
  // A std::map keeps its elements in place, so a returned reference survives the adding of another
  // size.
  static std::map<uint32_t, BlobSet> sets;
  BlobSet& set = sets[size];
  if (set.db == nullptr) {
    set.db = std::make_unique<KorvexDb>(NewFolder("engine-blobs"), false);
    set.db->Create("blobs", BlobsDefinition());
    set.cursor = &set.db->Open("blobs", true);
    std::vector<uint8_t> record(set.cursor->RecordSize());
    for (int i = 0; i < BlobsKept(); ++i) {
      AppendBlobRecord(*set.cursor, record, BlobImage(size));
      // Must follow its append directly, since it reports the number given last.
      set.ids.push_back(set.cursor->GetLastAutoInc());
    }
  }
  return set;
}

void BlobWrite(benchmark::State& state, uint32_t size) {
  BlobSet& set = TheBlobSet(size);
  std::vector<uint8_t> record(set.cursor->RecordSize());
  // The new IDs are not added to set.ids: the table grows, but reads and replacements keep to the
  // records they know.
  for (auto _ : state) AppendBlobRecord(*set.cursor, record, BlobImage(size));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * size);
}

void BlobRead(benchmark::State& state, uint32_t size) {
  BlobSet& set = TheBlobSet(size);
  TDataCursor& cursor = *set.cursor;
  cursor.SelectIndex(0);
  std::vector<uint8_t> key(cursor.RecordSize()), record(cursor.RecordSize()), contents(size);
  size_t i = 0;
  for (auto _ : state) {
    if (!FindById(cursor, key, record, set.ids[i++ % set.ids.size()])) {
      state.SkipWithError("BLOB record not found");
      // Leaving the loop early is allowed here because SkipWithError was called first.
      break;
    }
    uint32_t opened = 0, read = 0;
    cursor.OpenBlob(kBlobData, record.data(), TDataCursor::kBlobModeRead, false, false, opened);
    // The length reported by OpenBlob is the number of bytes asked for. It fits `contents` because
    // the records in set.ids were written with this same size.
    cursor.GetBlob(kBlobData, record.data(), 0, contents.data(), opened, read, false);
    cursor.FreeBlob(kBlobData, record.data(), false);
    if (read != size) state.SkipWithError("BLOB read short");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * size);
}

void BlobReplace(benchmark::State& state, uint32_t size) {
  BlobSet& set = TheBlobSet(size);
  TDataCursor& cursor = *set.cursor;
  cursor.SelectIndex(0);
  std::vector<uint8_t> key(cursor.RecordSize()), record(cursor.RecordSize());
  for (auto _ : state) {
    if (!FindById(cursor, key, record, set.ids.front())) {
      state.SkipWithError("BLOB record not found");
      break;
    }
    cursor.DeleteRecord(record.data(), false);
    // The queue turns over at constant length: with IDs 1, 2, 3 the record 1 is deleted, 4 is
    // appended, and 2, 3, 4 remain. The next iteration takes 2.
    set.ids.pop_front();
    AppendBlobRecord(cursor, record, BlobImage(size));
    set.ids.push_back(cursor.GetLastAutoInc());
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- Two processes appending to one table ------------------------------------------------------

void TwoProcessAppends(benchmark::State& state) {
  // Each callback uses a temporary KorvexDb, destroyed when its statement ends. The table is
  // therefore closed again before the next step opens it, and the final count comes from a fresh
  // engine.
  TwoProcessAppendRun(
      state, "engine",
      [](const std::string& folder) { KorvexDb(folder, false).Create("rows", RowsDefinition(2, false)); },
      [](const std::string& folder) -> int64_t { return KorvexDb(folder, false).Open("rows", false).GetTableRecordCount(); });
}

}  // namespace

void RunEnginePeer(const std::string& folder, int first) {
  KorvexDb db(folder, false);
  TDataCursor& cursor = db.Open("rows", false);
  const auto& rows = EngineRows(Config().rows);
  std::vector<uint8_t> record(cursor.RecordSize());
  const int each = PeerAppendCount();
  // Opening the table and converting the rows come before the wait, so that the processes start
  // together on the appends alone.
  WaitForStart(folder, first);
  // The row index wraps around: with 1000 rows and first = 900, the append at i = 150 takes row
  // 50. `first` thus gives each process its own starting point in the rows.
  for (int i = 0; i < each; ++i) AppendRow(cursor, record, rows[static_cast<size_t>((first + i) % Config().rows)]);
}

// Fills the cache of EngineRows ahead of time, so that a later measurement doesn't include the
// conversion.
void PrepareEngineRows() { EngineRows(Config().rows); }

// Builds the table for the SQL workloads once and keeps it open for the process. It has the NAME
// and AMOUNT indexes but no text index.
TDataDirectory& EngineSqlDatabase() {
  static std::unique_ptr<KorvexDb> db;
  if (db == nullptr) {
    db = std::make_unique<KorvexDb>(NewFolder("engine-sql"), false);
    db->Create("rows", RowsDefinition(2, false));
    // A local cursor, not one from Open, which would stay open as long as db. This one holds the
    // table exclusively and must be closed after loading, so that statements can open it
    // themselves.
    TDataCursor cursor(db->Database(), false);
    cursor.SetTableName("rows");
    cursor.Modes.Exclusive = true;
    cursor.OpenCursor();
    std::vector<uint8_t> record(cursor.RecordSize());
    for (const EngineRow& row : EngineRows(Config().rows)) AppendRow(cursor, record, row);
    cursor.CloseCursor();
  }
  return db->Database();
}

// Runs a fixed mix without timing or checking it: the load if not yet done, 10000 lookups by ID,
// one text search and a walk over the whole table.
void RunEnginePeak() {
  ReadSet& set = TheReadSet();
  std::vector<uint8_t> key(set.cursor->RecordSize()), record(set.cursor->RecordSize());
  for (int32_t id : RandomKeys(set.rows, 10000, 6)) FindById(*set.cursor, key, record, id);
  TFilter* filter = AddTextFilter(*set.cursor, "TEXTSEARCH('" + Cp1252(SearchWords()[0]) + "' IN MEMO)");
  WalkFiltered(*set.cursor, record, filter);
  set.cursor->DropFilter(filter);
  // The filter is dropped by now, so this walk reads every row.
  set.cursor->SetToBegin();
  while (set.cursor->GetNextRecord(record.data()) == 0) {
  }
}

void RegisterEngine() {
  // The names of the initialisers tie each function to its workload. likeScan is null because the
  // engine side has no function for it.
  RegisterWorkloads("engine", {
    .inserts = Inserts,
    .lookupByKey = LookupByKey,
    .lookupByName = LookupByName,
    .lookupByNameAnyCase = LookupByNameAnyCase,
    .rangeScan = RangeScan,
    .rangeCount = RangeCount,
    .positionByRecNo = PositionByRecNo,
    .filter = Filter,
    .textSearch = TextSearch,
    .likeScan = nullptr,
    .blobWrite = BlobWrite,
    .blobRead = BlobRead,
    .blobReplace = BlobReplace,
    .twoProcessAppends = TwoProcessAppends,
  });
}

}  // namespace korvex::bench
