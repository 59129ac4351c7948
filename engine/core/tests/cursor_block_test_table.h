// A small table for the bookmark and record block tests: (ID INTEGER,
// Name VARCHAR(20)) with records 1..n named "N01".., a cursor on the index
// by Name, and readers of block slots.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/tests/cursor_test_table.h"
#include "platform/core/byte_codec.h"
#include "platform/testing/test_env.h"

namespace korvex::testing {

class BlockTableTest : public ::testing::Test {
 protected:
  static constexpr int16_t kIdField = 1;
  static constexpr int16_t kNameField = 2;
  static constexpr int kByName = 1;

  void SetUp() override { engine_.Startup("korvex.lck", TServerSettings{}); }
  void TearDown() override {
    other_.reset();
    cursor_.reset();
    table_.reset();
    engine_.Shutdown();
  }

  // `count` records, ID i and name Name(i), appended in the order 1..count.
  void MakeTable(int count) {
    other_.reset();
    cursor_.reset();
    table_.reset();
    numbers_.clear();
    table_ = std::make_unique<CursorTestTable>(
        engine_, dir_.path(),
        std::vector<FieldDef>{{"ID", kFieldInteger}, {"Name", kFieldString, kSubtypeNone, 20}});
    table_->Create(std::nullopt, {IndexDef{"ByName", {kNameField}, {}}});
    cursor_ = std::make_unique<TDataCursor>(*table_);
    cursor_->SelectIndex(kByName);
    for (int i = 1; i <= count; ++i) numbers_.push_back(Add(i));
    cursor_->SetToBegin();
  }
  int32_t Add(int id) {
    std::vector<uint8_t> record = table_->NewRecord();
    table_->SetInteger(record, kIdField, id);
    table_->SetText(record, kNameField, Name(id));
    return table_->Append(*cursor_, record);
  }
  static std::string Name(int id) {
    char text[8];
    std::snprintf(text, sizeof text, "N%02d", id);
    return text;
  }
  // The record of ID `id` (1-based, as added).
  int32_t NumberOf(int id) const { return numbers_[static_cast<size_t>(id) - 1]; }
  void Delete(int id) { table_->Delete(*cursor_, NumberOf(id)); }

  // The ID in a record buffer (0 for a zero record).
  int32_t IdOf(const uint8_t* record) {
    return static_cast<int32_t>(varnis::platform::DecodeFixed32(record + table_->FieldOffset(kIdField) + 1));
  }
  int32_t CurrentId() { return IdOf(cursor_->CurrentRecord().data()); }
  // The bookmark of the record with ID `id`, taken by positioning on it.
  std::vector<uint8_t> BookmarkOf(int id) {
    std::vector<uint8_t> record = table_->NewRecord();
    table_->SetInteger(record, kIdField, id);
    table_->SetText(record, kNameField, Name(id));
    varnis::platform::EncodeFixed32(record.data() + kRecordIdOffset, static_cast<uint32_t>(id));
    std::vector<uint8_t> key(cursor_->GetBookmarkSize());
    cursor_->BuildKey(record.data(), key.data());
    return key;
  }

  // Block arrays of n slots.
  struct Block {
    Block(size_t n, size_t recordSize, size_t bookmarkSize)
        : records(n * recordSize, 0xAB), bookmarks(n * bookmarkSize, 0xAB), recordSize_(recordSize),
          bookmarkSize_(bookmarkSize) {}
    uint8_t* Record(size_t slot) { return records.data() + (slot - 1) * recordSize_; }
    uint8_t* Bookmark(size_t slot) { return bookmarks.data() + (slot - 1) * bookmarkSize_; }
    bool RecordZero(size_t slot) {
      for (size_t i = 0; i < recordSize_; ++i)
        if (Record(slot)[i] != 0) return false;
      return true;
    }
    bool BookmarkZero(size_t slot) {
      for (size_t i = 0; i < bookmarkSize_; ++i)
        if (Bookmark(slot)[i] != 0) return false;
      return true;
    }
    std::vector<uint8_t> records;
    std::vector<uint8_t> bookmarks;

   private:
    size_t recordSize_;
    size_t bookmarkSize_;
  };
  Block NewBlock(size_t n) { return Block(n, cursor_->RecordBufferSize(), cursor_->GetBookmarkSize()); }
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

  TDataEngine engine_;
  varnis::testing::TempDir dir_;
  std::unique_ptr<CursorTestTable> table_;
  std::unique_ptr<TDataCursor> cursor_;
  std::unique_ptr<TDataCursor> other_;
  std::vector<int32_t> numbers_;
};

}  // namespace korvex::testing
