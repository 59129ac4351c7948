// The "memos" table of the remote BLOB tests: ID INTEGER, NOTES MEMO,
// DATA BLOB, at fixed record offsets, and the few steps every BLOB test
// takes on it (a new record, putting a whole value, reading one back).
#pragma once

#include "engine/core/data_cursor.h"
#include "engine/core/tests/table_files_test_util.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex::testing {

// The table "memos": ID INTEGER, NOTES MEMO, DATA BLOB.
inline constexpr uint16_t kIdAt = 25;
inline constexpr uint16_t kNotesAt = 30;
inline constexpr uint16_t kDataAt = 39;
inline constexpr uint16_t kNotes = 2;
inline constexpr uint16_t kData = 3;
inline constexpr size_t kLarge = 64 * 1024;

inline uint16_t OffsetOf(uint16_t field) { return field == kNotes ? kNotesAt : kDataAt; }

inline std::string Pattern(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) & 0xff);
  return bytes;
}

inline std::vector<uint8_t> NewMemo(const TDataCursor& cursor, int32_t id) {
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  record[kIdAt] = 1;
  varnis::platform::EncodeFixed32(record.data() + kIdAt + 1, static_cast<uint32_t>(id));
  return record;
}

inline int32_t IdOf(const std::vector<uint8_t>& record) {
  return static_cast<int32_t>(varnis::platform::DecodeFixed32(record.data() + kIdAt + 1));
}

// Opens the field for writing (freed by the record's write) and makes
// `contents` its whole value.
inline void Put(TDataCursor& cursor, std::vector<uint8_t>& record, uint16_t field, const std::string& contents) {
  uint32_t size = 0;
  cursor.OpenBlob(field, record.data(), TDataCursor::kBlobModeWrite, false, true, size);
  cursor.TruncateBlob(field, record.data(), 0, false);
  cursor.PutBlob(field, record.data(), 0, reinterpret_cast<const uint8_t*>(contents.data()),
                 static_cast<uint32_t>(contents.size()), false);
}

// The field's value read through an open buffer, "<null>" for NULL.
inline std::string Read(TDataCursor& cursor, std::vector<uint8_t>& record, uint16_t field) {
  if (record[OffsetOf(field)] == 0) return "<null>";
  uint32_t size = 0;
  cursor.OpenBlob(field, record.data(), TDataCursor::kBlobModeRead, false, false, size);
  std::string contents(size, '\0');
  uint32_t read = 0;
  cursor.GetBlob(field, record.data(), 0, reinterpret_cast<uint8_t*>(contents.data()), size, read, false);
  cursor.FreeBlob(field, record.data(), false);
  EXPECT_EQ(read, size);
  return contents;
}

// One record as a test compares it.
struct Row {
  int32_t id = 0;
  std::string notes;
  std::string data;
  bool operator==(const Row&) const = default;
};

// The table in physical order; every buffer it opened is freed again.
inline std::vector<Row> Rows(TDataCursor& cursor) {
  std::vector<Row> rows;
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == TDataCursor::kRecordDelivered)
    rows.push_back({IdOf(record), Read(cursor, record, kNotes), Read(cursor, record, kData)});
  EXPECT_EQ(cursor.OpenBlobCount(), 0u);
  return rows;
}

inline TTableDefinition MemosDefinition() {
  TTableDefinition definition;
  definition.Fields.push_back(MakeField(1, "ID", kFieldInteger, 0, 0, 4, kIdAt));
  definition.Fields.push_back(MakeField(2, "NOTES", kFieldBlob, kSubtypeMemo, 0, 8, kNotesAt));
  definition.Fields.push_back(MakeField(3, "DATA", kFieldBlob, 0, 0, 8, kDataAt));
  definition.Indexes.push_back(TIndexDesc::DefaultPrimary());
  definition.Options.IndexPageSize = 1024;
  definition.Options.BlobBlockSize = 512;
  return definition;
}

// Record 1 small, 2 NULL, 3 with 64 KiB over many blocks, 4 both.
inline void FillMemos(TDataCursor& cursor) {
  for (int32_t id = 1; id <= 4; ++id) {
    std::vector<uint8_t> record = NewMemo(cursor, id);
    if (id != 2) Put(cursor, record, kNotes, "memo " + std::to_string(id));
    if (id >= 3) Put(cursor, record, kData, Pattern(id == 3 ? kLarge : 700, id));
    cursor.AppendRecord(record.data(), true, true, false, false, false);
  }
}

}  // namespace korvex::testing
