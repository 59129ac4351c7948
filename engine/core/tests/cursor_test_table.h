// The table around a cursor in the index tests: a data file and an index
// file in a folder, with fields and indexes as a test defines them, the
// record writes a cursor's record operations make (append and delete, with
// the duplicate check of unique indexes), failures injected into the index
// file's reads and writes, and a checker that walks every tree of the file
// independently of the cursor.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_file.h"
#include "engine/core/engine.h"
#include "engine/core/file_registry.h"
#include "engine/core/index_file.h"
#include "engine/core/tests/table_files_test_util.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

namespace korvex::testing {

// A field of the test table.
struct FieldDef {
  std::string name;
  uint8_t type = kFieldInteger;
  uint8_t subtype = kSubtypeNone;
  uint16_t declared = 0;
};

// An index of the test table: key fields by number with their directions.
struct IndexDef {
  std::string name;
  std::vector<int16_t> fields;
  std::vector<bool> descending;  // per field; missing entries ascending
  bool unique = false;
  bool caseInsensitive = false;
  uint8_t compression = kCompressNone;
  bool noKeyStatistics = false;
};

// The index file with failures on demand: the n-th read or write from the
// moment it is armed raises the file's read or write error.
class FaultyIndexFile : public TIndexFile {
 public:
  using TIndexFile::TIndexFile;
  int32_t Read(void* buffer, int32_t count, bool acceptShort) override {
    if (readsLeft > 0 && --readsLeft == 0) RaiseError(KORVEX_READERR, {.table = "cursortest"});
    ++readCount;
    return TIndexFile::Read(buffer, count, acceptShort);
  }
  void Write(const void* buffer, int32_t count) override {
    if (writesLeft > 0 && --writesLeft == 0) RaiseError(KORVEX_WRITEERR, {.table = "cursortest"});
    TIndexFile::Write(buffer, count);
  }
  int readsLeft = 0;
  int writesLeft = 0;
  int64_t readCount = 0;
};

class CursorTestTable final : public IndexFileOwner, public CursorTable {
 public:
  CursorTestTable(TDataEngine& engine, const std::string& dir, std::vector<FieldDef> fields,
                  uint32_t pageSize = 1024, uint32_t localeId = 0)
      : data(files, *this, engine), index(files, *this, engine), fields_(std::move(fields)),
        pageSize_(pageSize), localeId_(localeId) {
    data.SetFileName(dir + "/cursortest.dat");
    index.SetFileName(dir + "/cursortest.idx");
  }
  ~CursorTestTable() override {
    data.Close();
    index.Close();
  }

  // ---- Creating and opening --------------------------------------------------------
  static TIndexDesc Describe(const IndexDef& def, const std::function<int32_t(int16_t)>& keySizeOf) {
    TIndexDesc desc;
    desc.SetName(def.name);
    desc.SetFieldCount(static_cast<uint8_t>(def.fields.size()));
    size_t keySize = def.unique ? 0 : 4;
    bool allDescending = !def.fields.empty();
    for (size_t i = 0; i < def.fields.size(); ++i) {
      const bool descending = i < def.descending.size() && def.descending[i];
      desc.SetFieldNumber(static_cast<int>(i), def.fields[i]);
      desc.SetFieldDescending(static_cast<int>(i), descending);
      allDescending = allDescending && descending;
      keySize += static_cast<size_t>(keySizeOf(def.fields[i])) + 1;
    }
    desc.SetDescending(allDescending);
    desc.SetKeySize(static_cast<uint16_t>(keySize));
    desc.SetUnique(def.unique);
    desc.SetCaseInsensitive(def.caseInsensitive);
    desc.SetCompression(def.compression);
    desc.SetNoKeyStatistics(def.noKeyStatistics);
    return desc;
  }

  // Creates both files: the fields, the primary index (the default one on
  // the RecordID when none is given) and the secondary indexes.
  void Create(const std::optional<IndexDef>& primary, const std::vector<IndexDef>& secondaries) {
    TTableOptions options;
    options.IndexPageSize = pageSize_;
    options.BlobBlockSize = 512;
    options.LocaleId = localeId_;
    data.CreateNew();
    data.SetTableOptions(options);
    std::vector<TFieldDesc> descs;
    uint16_t offset = static_cast<uint16_t>(kRecordFieldsOffset);
    for (size_t i = 0; i < fields_.size(); ++i) {
      const FieldDef& f = fields_[i];
      const int32_t size = FieldStorageSize(f.type, f.subtype, f.declared);
      descs.push_back(MakeField(static_cast<int16_t>(i + 1), f.name, f.type, f.subtype, f.declared,
                                static_cast<uint16_t>(size), offset));
      offset = static_cast<uint16_t>(offset + 1 + size);
    }
    data.SetFieldDescriptors(descs);
    data.WriteHeader(true);
    data.WriteFieldDescriptors();
    data.ResetCache();

    const auto keySizeOf = [this](int16_t number) -> int32_t {
      if (number == kRecordIdFieldNumber) return 4;
      if (number == kRecordHashFieldNumber) return 16;
      return FieldKeySize(*data.FindFieldDescByNumber(number));
    };
    index.CreateNew();
    index.SetPrimaryIndex(primary ? Describe(*primary, keySizeOf) : TIndexDesc::DefaultPrimary());
    for (const IndexDef& def : secondaries) index.AddIndex(Describe(def, keySizeOf));
    index.SetIndexDescriptor(kTextIndexNumber, TIndexDesc::DefaultTextIndex());
    index.WriteHeader(true);
    index.WriteIndexDescriptors(true);
    index.ResetCache();
  }

  void Open() {
    data.Open();
    data.ResetCache();
    index.Open();
    index.ResetCache();
  }

  // The table's flush: dirty units, headers and descriptors of both files.
  void Flush() {
    data.Flush(false);
    data.WriteHeader(false);
    data.WriteFieldDescriptors();
    index.Flush(false);
    index.WriteHeader(false);
    index.WriteIndexDescriptors(false);
  }

  // ---- Records -----------------------------------------------------------------------
  uint16_t FieldOffset(int16_t number) {
    return varnis::platform::DecodeFixed16(data.FindFieldDescByNumber(number)->Bytes().data() +
                                           kFieldDescRecordOffsetOffset);
  }
  // Puts a value into a record buffer (an empty optional: NULL).
  void SetText(std::vector<uint8_t>& record, int16_t number, const std::optional<std::string>& text) {
    const uint16_t at = FieldOffset(number);
    const uint16_t size = data.FindFieldDescByNumber(number)->StorageSize();
    std::memset(record.data() + at, 0, size + 1u);
    if (!text) return;
    record[at] = 1;
    std::memcpy(record.data() + at + 1, text->data(), std::min<size_t>(text->size(), size - 1u));
  }
  void SetInteger(std::vector<uint8_t>& record, int16_t number, std::optional<int32_t> value) {
    const uint16_t at = FieldOffset(number);
    record[at] = value ? 1 : 0;
    varnis::platform::EncodeFixed32(record.data() + at + 1, static_cast<uint32_t>(value.value_or(0)));
  }
  std::vector<uint8_t> NewRecord() const { return std::vector<uint8_t>(data.RecordSize(), 0); }

  // A record write as the cursor's append makes it: duplicate check of the
  // unique indexes (9729, nothing written), the record, the record count,
  // then the key in every index. Returns the record number.
  int32_t Append(TDataCursor& cursor, std::vector<uint8_t> record) {
    const int active = cursor.ActiveIndex().Number();
    varnis::platform::EncodeFixed32(record.data() + kRecordIdOffset,
                                    static_cast<uint32_t>(data.GetLastRecordID() + 1));
    TKeyBuffer key{};
    for (int i = 0; i <= index.GetIndexCount(); ++i) {
      if (!index.GetIndexDesc(i).Unique()) continue;
      cursor.SwitchIndex(i);
      cursor.BuildKey(record.data(), key.data());
      if (cursor.KeyExists(key.data())) {
        try {
          cursor.RaiseKeyViolation();
        } catch (...) {
          cursor.SwitchIndex(active);
          throw;
        }
      }
    }
    data.NextRecordID();
    int32_t number = 0;
    TRecord* slot = nullptr;
    data.TakeRecordSlot(nullptr, number, slot);
    slot->SetData(record.data());
    data.ReleaseBuffer(slot);
    data.IncRecordCount();
    for (int i = 0; i <= index.GetIndexCount(); ++i) {
      cursor.SwitchIndex(i);
      cursor.BuildKey(record.data(), key.data());
      cursor.InsertKey(key.data(), number);
    }
    cursor.SwitchIndex(active);
    cursor.ComputeRangeBounds();
    return number;
  }

  std::vector<uint8_t> ReadRecord(int32_t number) {
    TBuffer* buffer = nullptr;
    data.GetBuffer(nullptr, 0, static_cast<uint32_t>(number), false, TBufferedFile::kNoDirection, buffer);
    std::vector<uint8_t> record(buffer->Data(), buffer->Data() + data.RecordSize());
    data.ReleaseBuffer(buffer);
    return record;
  }

  // The cursor's delete: the key from every index, then the record.
  void Delete(TDataCursor& cursor, int32_t number) {
    const int active = cursor.ActiveIndex().Number();
    const std::vector<uint8_t> record = ReadRecord(number);
    TKeyBuffer key{};
    for (int i = 0; i <= index.GetIndexCount(); ++i) {
      cursor.SwitchIndex(i);
      cursor.BuildKey(record.data(), key.data());
      cursor.DeleteKey(key.data());
    }
    cursor.SwitchIndex(active);
    data.FreeRecordSlot(nullptr, number);
    data.DecRecordCount();
    cursor.ComputeRangeBounds();
  }

  // ---- The cursor's table --------------------------------------------------------------------
  TDataFile& DataFile() override { return data; }
  TIndexFile& IndexFile() override { return index; }
  std::string DisplayName() const override { return "cursortest"; }
  std::string DatabaseName() const override { return "testdb"; }
  bool StrictChangeDetection() const override { return false; }
  bool CheckTableChanged() override {
    ++changeChecks;
    if (beforeChangeCheck) beforeChangeCheck();
    if (!detectChanges) return false;
    const bool dataMoved = data.HeaderChanged();
    const bool indexMoved = index.RefreshHeader();
    if (!dataMoved && !indexMoved) return false;
    ++changesSeen;
    data.FreeBuffers();
    index.FreeBuffers();
    return true;
  }

  // ---- The files' owner -----------------------------------------------------------------
  bool InTransaction() const override { return false; }
  bool WrittenSinceOpen() const override { return written_; }
  void MarkWritten() override { written_ = true; }
  bool ForceBufferFlush() const override { return false; }
  std::string TableName() const override { return "cursortest"; }
  void CheckPassword(const TMD5Digest&) override {}
  void EncryptBuffer(void*, size_t) override {}
  void DecryptBuffer(void*, size_t) override {}
  bool IsEncrypted() const override { return false; }
  void MarkChanged() override {}
  uint32_t IndexPageSize() const override { return pageSize_; }
  const TFieldDesc* FieldDescByNumber(int32_t number) const override {
    return const_cast<TDataFile&>(data).FindFieldDescByNumber(static_cast<int16_t>(number));
  }

  TFileRegistry files;
  TDataFile data;
  FaultyIndexFile index;
  // Change detection: off unless a test asks for it (it re-reads headers).
  bool detectChanges = false;
  std::function<void()> beforeChangeCheck;
  int changeChecks = 0;
  int changesSeen = 0;

 private:
  std::vector<FieldDef> fields_;
  uint32_t pageSize_;
  uint32_t localeId_;
  bool written_ = false;
};

// ---- Checking trees ------------------------------------------------------------------------

// One leaf entry in tree order.
struct LeafEntry {
  std::vector<uint8_t> key;
  int32_t record = 0;
};

// Walks every index of the file and its free-page chain and reports the
// first broken rule through gtest: page types and depths, non-empty pages,
// strictly ascending keys within and across pages, branch keys equal to
// their child's first key, branch counts equal to their subtree's keys,
// both links of every level, non-root branches at least half full, pages
// that encode and decode to the same entries, and every page of the file
// either in exactly one tree or in the free chain. Returns the leaf entries
// of index `indexNumber` in order.
class TreeChecker {
 public:
  TreeChecker(CursorTestTable& table, TDataCursor& cursor) : table_(table), cursor_(cursor) {}

  std::vector<LeafEntry> Check(int indexNumber) {
    active_ = cursor_.ActiveIndex().Number();
    std::vector<LeafEntry> result;
    std::vector<bool> seen(table_.index.PageCount() + 1, false);
    for (int i = 0; i <= table_.index.GetIndexCount(); ++i) {
      std::vector<LeafEntry> entries;
      CheckIndex(i, seen, entries);
      if (i == indexNumber) {
        result = std::move(entries);
        depth_ = levels_.size();
        pages_ = 0;
        for (const Level& level : levels_) pages_ += static_cast<int32_t>(level.pages.size());
      }
    }
    // The free chain: pages not in any tree, each once.
    int32_t free = table_.index.GetFirstFreePage();
    while (free != 0) {
      EXPECT_TRUE(free > 0 && static_cast<uint32_t>(free) <= table_.index.PageCount()) << "free page " << free;
      if (free <= 0 || static_cast<uint32_t>(free) > table_.index.PageCount()) break;
      EXPECT_FALSE(seen[static_cast<size_t>(free)]) << "page " << free << " free and in use, or freed twice";
      if (seen[static_cast<size_t>(free)]) break;
      seen[static_cast<size_t>(free)] = true;
      TPage* page = Load(kNoIndexNumber, free);
      free = page->GetNextPage();
      table_.index.ReleaseBuffer(page);
    }
    for (size_t p = 1; p < seen.size(); ++p) EXPECT_TRUE(seen[p]) << "page " << p << " lost";
    return result;
  }

  // Levels and pages of the tree of the index Check returned (0: empty).
  size_t Depth() const { return depth_; }
  int32_t Pages() const { return pages_; }

 private:
  TPage* Load(int tag, int32_t number) {
    TBuffer* buffer = nullptr;
    table_.index.GetBuffer(nullptr, tag, static_cast<uint32_t>(number), false, TBufferedFile::kNoDirection,
                           buffer);
    return static_cast<TPage*>(buffer);
  }

  // The page written into a page image and read back decodes to the same
  // entries (the cached page itself stays dirty).
  void CheckRoundTrip(const TPage& page, int tag, size_t width) {
    std::unique_ptr<TBuffer> copy = table_.index.NewBuffer();
    copy->Assign(page);
    std::vector<uint8_t> image(table_.index.PageSize());
    copy->Store(image.data());
    std::unique_ptr<TBuffer> fresh = table_.index.NewBuffer();
    fresh->Clear(tag);
    fresh->Load(image.data());
    const auto& back = static_cast<const TPage&>(*fresh);
    ASSERT_EQ(back.GetEntryCount(), page.GetEntryCount()) << "page " << page.Number;
    for (uint16_t i = 1; i <= page.GetEntryCount(); ++i)
      ASSERT_EQ(0, std::memcmp(back.EntryAddress(i), page.EntryAddress(i), width))
          << "page " << page.Number << " entry " << i << " decodes differently";
  }

  struct Level {
    std::vector<int32_t> pages;
  };

  void CheckIndex(int indexNumber, std::vector<bool>& seen, std::vector<LeafEntry>& entries) {
    const int32_t root = table_.index.GetRootPage(indexNumber);
    if (root == 0) return;
    const TIndexDesc& desc = table_.index.GetIndexDesc(indexNumber);
    levels_.clear();
    leafDepth_.reset();
    Walk(indexNumber, desc, root, 1, nullptr, seen, entries);
    // Both links of every level, in tree order.
    for (const Level& level : levels_) {
      for (size_t i = 0; i < level.pages.size(); ++i) {
        TPage* page = Load(indexNumber, level.pages[i]);
        EXPECT_EQ(page->GetPrevPage(), i == 0 ? 0 : level.pages[i - 1]) << "page " << level.pages[i];
        EXPECT_EQ(page->GetNextPage(), i + 1 == level.pages.size() ? 0 : level.pages[i + 1])
            << "page " << level.pages[i];
        table_.index.ReleaseBuffer(page);
      }
    }
    // Keys strictly ascending across the leaves.
    cursor_.SwitchIndex(indexNumber);
    for (size_t i = 1; i < entries.size(); ++i) {
      const int order = cursor_.CompareKeys(entries[i - 1].key.data(), entries[i].key.data(), desc.KeySize());
      EXPECT_LT(order, 0) << "leaf entries " << i - 1 << " and " << i << " out of order";
      if (order >= 0) break;
    }
    cursor_.SwitchIndex(active_);
  }

  // Returns the keys below the page.
  int64_t Walk(int indexNumber, const TIndexDesc& desc, int32_t number, size_t depth, const uint8_t* firstKey,
               std::vector<bool>& seen, std::vector<LeafEntry>& entries) {
    const size_t K = desc.KeySize();
    EXPECT_TRUE(number > 0 && static_cast<uint32_t>(number) <= table_.index.PageCount()) << "page " << number;
    if (number <= 0 || static_cast<uint32_t>(number) > table_.index.PageCount()) return 0;
    EXPECT_FALSE(seen[static_cast<size_t>(number)]) << "page " << number << " reached twice";
    if (seen[static_cast<size_t>(number)]) return 0;
    seen[static_cast<size_t>(number)] = true;
    if (levels_.size() < depth) levels_.resize(depth);
    levels_[depth - 1].pages.push_back(number);

    TPage* page = Load(indexNumber, number);
    const uint8_t type = page->GetPageType();
    const bool branch = type == kPageRootBranch || type == kPageBranch;
    const uint16_t count = page->GetEntryCount();
    EXPECT_GT(count, 0) << "page " << number << " empty";
    const bool typeFits = depth == 1 ? (type == kPageRootBranch || type == kPageRootLeaf)
                                     : (type == kPageBranch || type == kPageLeaf);
    EXPECT_TRUE(typeFits) << "page " << number << " at depth " << depth << " of type " << int(type);
    if (branch && depth > 1) {
      EXPECT_GE(count, page->Capacity() / 2) << "branch page " << number << " underfull";
    }
    EXPECT_FALSE(page->IsOverfull()) << "page " << number << " overfull";
    if (firstKey != nullptr && count > 0) {
      EXPECT_EQ(0, std::memcmp(firstKey, page->EntryAddress(1), K)) << "branch key of page " << number;
    }
    CheckRoundTrip(*page, indexNumber, K + (branch && !desc.NoKeyStatistics() ? 8 : 4));

    // Copy out: the walk below may evict the page.
    std::vector<LeafEntry> own;
    std::vector<int32_t> counts;
    for (uint16_t i = 1; i <= count; ++i) {
      own.push_back({std::vector<uint8_t>(page->EntryAddress(i), page->EntryAddress(i) + K),
                     page->GetEntryPointer(i)});
      counts.push_back(page->GetEntryKeyCount(i));
    }
    table_.index.ReleaseBuffer(page);
    if (!branch) {
      if (!leafDepth_) leafDepth_ = depth;
      EXPECT_EQ(*leafDepth_, depth) << "leaves at different depths";
      entries.insert(entries.end(), own.begin(), own.end());
      return count;
    }
    int64_t total = 0;
    for (size_t i = 0; i < own.size(); ++i) {
      const int64_t below = Walk(indexNumber, desc, own[i].record, depth + 1, own[i].key.data(), seen, entries);
      if (!desc.NoKeyStatistics()) {
        EXPECT_EQ(counts[i], below) << "count of entry " << i + 1 << " of page " << number;
      }
      total += below;
    }
    return total;
  }

  CursorTestTable& table_;
  TDataCursor& cursor_;
  int active_ = 0;
  std::vector<Level> levels_;
  std::optional<size_t> leafDepth_;
  size_t depth_ = 0;
  int32_t pages_ = 0;
};

}  // namespace korvex::testing
