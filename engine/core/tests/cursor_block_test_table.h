// The table of the bookmark and record block tests: the people table of
// the cursor fixture (ID INTEGER, NAME VARCHAR(20), an index by NAME) in a
// real database, records 1..n named "N01".., a cursor on the index by NAME
// and another one that writes, and readers of block slots.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/tests/cursor_core_fixture.h"
#include "platform/core/byte_codec.h"

namespace korvex::testing {

class BlockTableTest : public CursorFixture {
 protected:
  static constexpr int kByName = 1;

  void TearDown() override {
    other_.reset();
    writer_.reset();
    cursor_.reset();
  }

  // `count` records, ID i and name Name(i), appended in the order 1..count
  // (RecordIDs 1..count).
  void MakeTable(int count) {
    CreatePeople();
    cursor_ = OpenPeople();
    cursor_->SelectIndex(kByName);
    writer_ = OpenPeople();
    writer_->SelectIndex(kByName);
    for (int i = 1; i <= count; ++i) Add(i);
    cursor_->SetToBegin();
  }
  void Add(int id) {
    std::vector<uint8_t> record = PersonRecord(*writer_, id, Name(id));
    writer_->AppendRecord(record.data(), true, true, false, false, false);
    numbers_.push_back(TDataCursor::GetRecordNo(record.data()));
  }
  static std::string Name(int id) {
    char text[8];
    std::snprintf(text, sizeof text, "N%02d", id);
    return text;
  }
  // The record of ID `id` (1-based, as added).
  int32_t NumberOf(int id) const { return numbers_[static_cast<size_t>(id) - 1]; }

  // Another cursor of mine deletes the record of ID `id` / gives it
  // another ID (no key field).
  void Delete(int id) {
    ASSERT_TRUE(writer_->SetToBookmark(BookmarkOf(id).data(), false, false));
    std::vector<uint8_t> record(writer_->RecordSize());
    writer_->GetCurrentRecord(record.data(), false);
    writer_->DeleteRecord(record.data(), true);
  }
  void ChangeId(int id, int32_t newId, TDataCursor* by = nullptr) {
    TDataCursor& writer = by != nullptr ? *by : *writer_;
    ASSERT_TRUE(writer.SetToBookmark(BookmarkOf(id).data(), false, false));
    std::vector<uint8_t> record(writer.RecordSize());
    writer.GetCurrentRecord(record.data(), false);
    writer.GetCurrentRecord(record.data(), true);
    uint8_t value[4];
    varnis::platform::EncodeFixed32(value, static_cast<uint32_t>(newId));
    writer.SetFieldValue(1, record.data(), value, false, false);
    writer.ModifyRecord(record.data(), true, true, false);
  }

  int32_t IdOf(const uint8_t* record) { return PersonId(record); }
  int32_t CurrentId() { return IdOf(cursor_->CurrentRecord().data()); }
  // The bookmark of the record with ID `id` in the index by NAME: its key.
  std::vector<uint8_t> BookmarkOf(int id) {
    std::vector<uint8_t> record = PersonRecord(*cursor_, id, Name(id));
    TDataCursor::SetRecordID(record.data(), id);
    std::vector<uint8_t> key(kKeyBufferSize, 0);
    cursor_->BuildKey(record.data(), key.data());
    key.resize(cursor_->GetBookmarkSize());
    return key;
  }

  // Block arrays of n slots, filled with 0xAB.
  struct Block {
    Block(size_t n, size_t recordSize, size_t bookmarkSize)
        : records(n * recordSize, 0xAB), bookmarks(n * bookmarkSize, 0xAB), recordSize_(recordSize),
          bookmarkSize_(bookmarkSize) {}
    uint8_t* Record(size_t slot) { return records.data() + (slot - 1) * recordSize_; }
    uint8_t* Bookmark(size_t slot) { return bookmarks.data() + (slot - 1) * bookmarkSize_; }
    bool RecordZero(size_t slot) { return AllZero(Record(slot), recordSize_); }
    bool BookmarkZero(size_t slot) { return AllZero(Bookmark(slot), bookmarkSize_); }
    static bool AllZero(const uint8_t* bytes, size_t size) {
      for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
      return true;
    }
    std::vector<uint8_t> records;
    std::vector<uint8_t> bookmarks;

   private:
    size_t recordSize_;
    size_t bookmarkSize_;
  };
  Block NewBlock(size_t n) { return Block(n, cursor_->RecordSize(), cursor_->GetBookmarkSize()); }
  // The IDs of slots 1..n.
  std::vector<int32_t> Ids(Block& block, uint32_t n) {
    std::vector<int32_t> ids;
    for (uint32_t slot = 1; slot <= n; ++slot) ids.push_back(IdOf(block.Record(slot)));
    return ids;
  }
  static std::vector<int32_t> Range(int32_t from, int32_t to) {
    std::vector<int32_t> ids;
    for (int32_t i = from; i <= to; ++i) ids.push_back(i);
    return ids;
  }

  std::unique_ptr<TDataCursor> cursor_;
  std::unique_ptr<TDataCursor> other_;
  std::unique_ptr<TDataCursor> writer_;
  std::vector<int32_t> numbers_;
};

}  // namespace korvex::testing
