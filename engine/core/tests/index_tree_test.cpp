// The B-tree of an index case by case: how it grows and shrinks, duplicate
// and missing keys, failures part-way through a split or a merge, the cost
// of counts and record numbers, ranges and moves at their edges, and
// searches that start over when another process changed the index.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/tests/cursor_test_table.h"
#include "engine/core/tests/engine_file_test_util.h"
#include "engine/support/locale.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using testing::ChildProcess;
using testing::CursorTestTable;
using testing::IndexDef;
using testing::LeafEntry;
using testing::TreeChecker;

constexpr int16_t kIdField = 1;
constexpr int16_t kNameField = 2;
constexpr int kByName = 1;

uint16_t CodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EKORVEXEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// A table of (ID INTEGER, Name VARCHAR(n)) with an index on Name.
class IndexTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_.Startup("korvex.lck", TServerSettings{}); }
  void TearDown() override {
    cursor_.reset();
    table_.reset();
    engine_.Shutdown();
  }

  // A new table in `dir` (the test's folder when empty).
  void MakeTable(uint16_t nameLength, IndexDef byName, uint32_t pageSize = 1024, const std::string& dir = {}) {
    cursor_.reset();
    fields_ = {{"ID", kFieldInteger}, {"Name", kFieldString, kSubtypeNone, nameLength}};
    tableDir_ = dir.empty() ? dir_.path() : dir;
    pageSize_ = pageSize;
    table_ = std::make_unique<CursorTestTable>(engine_, tableDir_, fields_, pageSize);
    table_->Create(std::nullopt, {byName});
    cursor_ = std::make_unique<TDataCursor>(*table_);
    cursor_->SelectIndex(kByName);
  }

  // Writes and closes the table, then opens its files again as any process
  // does (a created file is held exclusively until closed).
  void Reopen() {
    const int active = cursor_->ActiveIndex().Number();
    table_->Flush();
    cursor_.reset();
    table_.reset();
    table_ = std::make_unique<CursorTestTable>(engine_, tableDir_, fields_, pageSize_);
    table_->Open();
    cursor_ = std::make_unique<TDataCursor>(*table_);
    cursor_->SelectIndex(active);
  }

  std::vector<uint8_t> Record(const std::optional<std::string>& name, int32_t id = 0) {
    std::vector<uint8_t> record = table_->NewRecord();
    table_->SetInteger(record, kIdField, id);
    table_->SetText(record, kNameField, name);
    return record;
  }
  int32_t Add(const std::optional<std::string>& name, int32_t id = 0) {
    return table_->Append(*cursor_, Record(name, id));
  }
  std::vector<uint8_t> Key(const std::optional<std::string>& name, int32_t recordId = 0) {
    std::vector<uint8_t> record = Record(name);
    varnis::platform::EncodeFixed32(record.data() + kRecordIdOffset, static_cast<uint32_t>(recordId));
    std::vector<uint8_t> key(kKeyBufferSize);
    cursor_->BuildKey(record.data(), key.data());
    return key;
  }
  std::vector<LeafEntry> Check() {
    TreeChecker checker(*table_, *cursor_);
    return checker.Check(kByName);
  }
  std::vector<int32_t> Records() {
    std::vector<int32_t> records;
    for (const LeafEntry& e : Check()) records.push_back(e.record);
    return records;
  }
  TPage* Page(int32_t number) {
    TBuffer* buffer = nullptr;
    table_->index.GetBuffer(nullptr, kByName, static_cast<uint32_t>(number), false, TBufferedFile::kNoDirection,
                            buffer);
    table_->index.ReleaseBuffer(buffer);
    return static_cast<TPage*>(buffer);
  }
  // The first offset where two file images differ ("" when equal).
  static std::string FirstDifference(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return "offset " + std::to_string(i);
    return a.size() == b.size() ? "" : "length";
  }
  std::string FileBytes() {
    table_->Flush();
    return varnis::testing::ReadFileBytes(dir_.File("cursortest.idx")) +
           varnis::testing::ReadFileBytes(dir_.File("cursortest.dat"));
  }
  static std::string Name(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "N%05d", i);
    return text;
  }

  TDataEngine engine_;
  varnis::testing::TempDir dir_;
  std::vector<testing::FieldDef> fields_;
  std::string tableDir_;
  uint32_t pageSize_ = 1024;
  std::unique_ptr<CursorTestTable> table_;
  std::unique_ptr<TDataCursor> cursor_;
};

// ---- Growing and shrinking -------------------------------------------------------------

TEST_F(IndexTreeTest, FirstKeyMakesARootLeafAndAFullLeafSplitsFourToThree) {
  // Keys of 151 bytes: six fit a leaf of a 1024-byte page.
  MakeTable(149, {"ByName", {kNameField}, {}, true});
  ASSERT_EQ(table_->index.GetIndexDesc(kByName).KeySize(), 151);
  Add("A");
  const int32_t first = table_->index.GetRootPage(kByName);
  EXPECT_EQ(Page(first)->GetPageType(), kPageRootLeaf);
  EXPECT_EQ(Page(first)->Capacity(), 6u);
  for (const char* name : {"B", "C", "D", "E", "F"}) Add(name);
  EXPECT_EQ(table_->index.GetRootPage(kByName), first);
  Add("G");  // the seventh entry splits the root leaf
  const int32_t root = table_->index.GetRootPage(kByName);
  ASSERT_NE(root, first);
  TPage* top = Page(root);
  EXPECT_EQ(top->GetPageType(), kPageRootBranch);
  ASSERT_EQ(top->GetEntryCount(), 2);
  EXPECT_EQ(top->GetEntryPointer(1), first);
  EXPECT_EQ(top->GetEntryKeyCount(1), 4);
  EXPECT_EQ(top->GetEntryKeyCount(2), 3);
  TPage* left = Page(first);
  TPage* right = Page(top->GetEntryPointer(2));
  EXPECT_EQ(left->GetPageType(), kPageLeaf);
  EXPECT_EQ(right->GetPageType(), kPageLeaf);
  EXPECT_EQ(left->GetEntryCount(), 4);
  EXPECT_EQ(right->GetEntryCount(), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(right->EntryAddress(1)) + 1), "E");
  EXPECT_EQ(Records(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(IndexTreeTest, ASmallestKeyBecomesTheFirstKeyAlongTheLeftEdge) {
  MakeTable(149, {"ByName", {kNameField}, {}, true});
  for (int i = 0; i < 120; ++i) Add(Name(i + 100));
  ASSERT_EQ(Check().size(), 120u);
  const int32_t record = Add("A");
  // Every page on the left edge starts with the new key (the checker
  // checks every branch key against its child's first key).
  const std::vector<uint8_t> key = Key("A");
  int depth = 0;
  for (int32_t page = table_->index.GetRootPage(kByName); page != 0; ++depth) {
    TPage* p = Page(page);
    ASSERT_EQ(0, std::memcmp(p->EntryAddress(1), key.data(), p->KeySize()));
    page = p->GetPageType() == kPageLeaf || p->GetPageType() == kPageRootLeaf ? 0 : p->GetEntryPointer(1);
  }
  EXPECT_GE(depth, 3);
  EXPECT_EQ(Records().front(), record);
}

TEST_F(IndexTreeTest, EmptiedLeavesGoAndTheRootCollapses) {
  MakeTable(149, {"ByName", {kNameField}, {}, true});
  std::vector<int32_t> records;
  for (const char* name : {"A", "B", "C", "D", "E", "F", "G"}) records.push_back(Add(name));
  const int32_t leftLeaf = Page(table_->index.GetRootPage(kByName))->GetEntryPointer(1);
  const uint32_t pages = table_->index.PageCount();  // with the primary index's page
  // Empty the right leaf (E, F, G): it goes, the root keeps one entry and
  // collapses onto the left leaf.
  for (int i = 6; i >= 4; --i) table_->Delete(*cursor_, records[static_cast<size_t>(i)]);
  EXPECT_EQ(table_->index.GetRootPage(kByName), leftLeaf);
  EXPECT_EQ(Page(leftLeaf)->GetPageType(), kPageRootLeaf);
  EXPECT_EQ(table_->index.PageCount(), pages);  // the two pages are free, not cut off
  EXPECT_EQ(Records(), (std::vector<int32_t>(records.begin(), records.begin() + 4)));
  // A leaf keeps its last entry; the last key empties the index.
  for (int i = 3; i >= 0; --i) table_->Delete(*cursor_, records[static_cast<size_t>(i)]);
  EXPECT_EQ(table_->index.GetRootPage(kByName), 0);
  Check();
  // Freed pages are taken again before the file grows.
  Add("X");
  EXPECT_EQ(table_->index.PageCount(), pages);
}

// ---- Duplicate and missing keys ------------------------------------------------------------

TEST_F(IndexTreeTest, DuplicatesOfAUniqueIndexAreRefusedAndChangeNothing) {
  MakeTable(20, {"ByName", {kNameField}, {}, true});
  for (int i = 0; i < 300; ++i) Add(Name(i));
  const std::string before = FileBytes();
  try {
    Add(Name(150));
    FAIL() << "duplicate accepted";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_KEYVIOL);
    EXPECT_EQ(e.ErrorIndexName(), "ByName");
    EXPECT_EQ(e.ErrorTableName(), "cursortest");
  }

  EXPECT_EQ(FirstDifference(FileBytes(), before), "");
  EXPECT_EQ(Check().size(), 300u);
  // Two NULLs are duplicates too; the primary index is named "Primary".
  cursor_.reset();
  table_.reset();
  varnis::testing::TempDir other;
  table_ = std::make_unique<CursorTestTable>(
      engine_, other.path(),
      std::vector<testing::FieldDef>{{"ID", kFieldInteger}, {"Name", kFieldString, kSubtypeNone, 20}});
  table_->Create(IndexDef{"", {kNameField}, {}, true}, {});
  cursor_ = std::make_unique<TDataCursor>(*table_);
  table_->Append(*cursor_, Record(std::nullopt));
  try {
    table_->Append(*cursor_, Record(std::nullopt));
    FAIL() << "duplicate accepted";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_KEYVIOL);
    EXPECT_EQ(e.ErrorIndexName(), "Primary");
  }
}

TEST_F(IndexTreeTest, MissingKeysCannotBeDeletedOrReplaced) {
  MakeTable(20, {"ByName", {kNameField}, {}, false});
  for (int i = 0; i < 200; ++i) Add(Name(i));
  const std::string before = FileBytes();
  // The right name with another RecordID is another key.
  EXPECT_EQ(CodeOf([&] { cursor_->DeleteKey(Key(Name(10), 999).data()); }), KORVEX_INDEXCORRUPT);
  EXPECT_EQ(CodeOf([&] { cursor_->ReplaceKey(Key("zz", 1).data(), Key("A", 1).data(), 1); }), KORVEX_INDEXCORRUPT);
  EXPECT_EQ(FirstDifference(FileBytes(), before), "");
  EXPECT_TRUE(cursor_->KeyExists(Key(Name(10), 11).data()));
  EXPECT_FALSE(cursor_->KeyExists(Key(Name(10), 12).data()));
  // A replace moves the entry.
  cursor_->ReplaceKey(Key(Name(10), 11).data(), Key("A", 11).data(), 11);
  EXPECT_EQ(Check().size(), 200u);
  EXPECT_TRUE(cursor_->KeyEntryPointsTo(Key("A", 11).data(), 11));
  EXPECT_FALSE(cursor_->KeyEntryPointsTo(Key("A", 11).data(), 12));
}

TEST_F(IndexTreeTest, SubtreeVerificationFindsWrongCounts) {
  MakeTable(60, {"ByName", {kNameField}, {}, true});
  for (int i = 0; i < 200; ++i) Add(Name(i));
  const int32_t root = table_->index.GetRootPage(kByName);
  EXPECT_TRUE(cursor_->VerifyIndexSubtree(root, nullptr, 200));
  EXPECT_FALSE(cursor_->VerifyIndexSubtree(root, nullptr, 199));
  TPage* top = Page(root);
  top->SetEntryKeyCount(2, top->GetEntryKeyCount(2) + 1);
  EXPECT_FALSE(cursor_->VerifyIndexSubtree(root, nullptr, 201));
}

// ---- Failures part-way ------------------------------------------------------------------------

// Runs a key insert or delete on the name index with a failure armed at
// the n-th index file read (or write), n = 1, 2, ... until the change goes
// through. After every failure the cache must hold the tree as it was: the
// checker finds the old entries, and after a flush and an emptied cache it
// finds them on disk.
class FailureTest : public IndexTreeTest {
 protected:
  // Keys of 151 bytes, six a page: a deep tree of small pages.
  void Build(int keys) {
    MakeTable(149, {"ByName", {kNameField}, {}, true, false, kCompressDuplicates});
    for (int i = 0; i < keys; ++i) Add(Name(2 * i));
    table_->Flush();
    // From now on a cache of two pages, so that a change reads pages back
    // and writes its own changed pages to make room.
    engine_.MaxTableIndexBufferSize = 3 * 1024;
  }

  // Returns the number of failures met.
  int FailThrough(bool writes, const std::function<void()>& change) {
    const std::vector<int32_t> before = Records();
    int failures = 0;
    for (int n = 1;; ++n) {
      table_->Flush();
      table_->index.FreeBuffers();
      table_->index.ResetCache();
      (writes ? table_->index.writesLeft : table_->index.readsLeft) = n;
      const uint16_t code = CodeOf(change);
      table_->index.readsLeft = table_->index.writesLeft = 0;
      if (code == 0) break;
      ++failures;
      EXPECT_EQ(code, writes ? KORVEX_WRITEERR : KORVEX_READERR);
      // Whatever the flush writes now is the tree as it was.
      table_->Flush();
      table_->index.FreeBuffers();
      EXPECT_EQ(Records(), before) << "after a failure at " << n;
      if (HasFailure() || n > 200) return failures;
    }
    return failures;
  }

  // Pages of the name index's tree.
  int32_t LivePages() {
    TreeChecker checker(*table_, *cursor_);
    checker.Check(kByName);
    return checker.Pages();
  }

  // The index alone: the record writes around it are not part of this.
  void Insert(const std::string& name, int32_t record) { cursor_->InsertKey(Key(name).data(), record); }
  void Remove(const std::string& name) { cursor_->DeleteKey(Key(name).data()); }
};

TEST_F(FailureTest, FailedReadsAndWritesDuringSplitsLeaveTheTreeAsItWas) {
  Build(120);
  // Keys that fill one leaf until it splits, and its parents with it.
  int reads = 0, writes = 0;
  for (int i = 0; i < 20 && !HasFailure(); ++i) {
    const std::string name = Name(101) + std::string(static_cast<size_t>(i), 'x');
    (i % 2 == 0 ? writes : reads) += FailThrough(i % 2 == 0, [&] { Insert(name, 1000 + i); });
  }
  EXPECT_GT(reads, 20);
  EXPECT_GT(writes, 10);
  EXPECT_EQ(Check().size(), 140u);
}

TEST_F(FailureTest, FailedReadsAndWritesDuringMergesLeaveTheTreeAsItWas) {
  Build(120);
  // Deleting a run of neighbours empties leaves and makes branches merge
  // and share.
  int reads = 0, writes = 0;
  const int32_t pagesBefore = LivePages();
  for (int i = 30; i < 56 && !HasFailure(); ++i)
    (i % 2 == 0 ? writes : reads) += FailThrough(i % 2 == 0, [&] { Remove(Name(2 * i)); });
  EXPECT_GT(reads, 26);
  EXPECT_GT(writes, 13);
  EXPECT_EQ(Check().size(), 94u);
  // Emptied leaves went, and with them branch pages.
  EXPECT_LT(LivePages(), pagesBefore - 5);
}

TEST_F(FailureTest, AFullFileDuringASplitLeavesTheTreeAsItWas) {
  Build(100);
  const std::vector<int32_t> before = Records();
  // No page may be appended any more.
  engine_.MaxTableFileSize = kIndexFileHeaderSize + int64_t{table_->index.PageCount()} * 1024 - 1;
  uint16_t code = 0;
  int added = 0;
  for (int i = 0; code == 0 && i < 200; ++i) {
    code = CodeOf([&] { Add(Name(1) + std::to_string(i)); });
    if (code == 0) ++added;
  }
  ASSERT_EQ(code, KORVEX_TABLEFULL);
  EXPECT_EQ(Records().size(), before.size() + static_cast<size_t>(added));
  table_->Flush();
  table_->index.FreeBuffers();
  EXPECT_EQ(Records().size(), before.size() + static_cast<size_t>(added));
  // With room again the same key goes in.
  engine_.MaxTableFileSize = int64_t{1} << 40;
  Add(Name(1) + "again");
  EXPECT_EQ(Records().size(), before.size() + static_cast<size_t>(added) + 1);
}

// ---- The cost of counts --------------------------------------------------------------------------

// Page requests of one operation (cache hits and reads).
class CostTest : public IndexTreeTest {
 protected:
  int64_t Requests(const std::function<void()>& body) {
    const int64_t before = int64_t{table_->index.Hits()} + table_->index.Misses();
    body();
    return int64_t{table_->index.Hits()} + table_->index.Misses() - before;
  }
  struct Cost {
    int64_t recNo;
    int64_t range;
  };
  Cost Measure(int keys, bool statistics) {
    varnis::testing::TempDir dir;
    MakeTable(60, {"ByName", {kNameField}, {}, true, false, kCompressNone, !statistics}, 1024, dir.path());
    for (int i = 0; i < keys; ++i) Add(Name(i));
    Cost cost{};
    cost.recNo = Requests([&] {
      EXPECT_TRUE(cursor_->SetToRecNo(keys / 2));
      EXPECT_EQ(cursor_->GetRecNo(), keys / 2);
    });
    const std::vector<uint8_t> from = Record(Name(keys / 4)), to = Record(Name(keys / 2));
    cost.range = Requests([&] {
      cursor_->SetRange(false, from.data(), 1, to.data(), 1);
      EXPECT_EQ(cursor_->GetRecordCount(), keys / 2 - keys / 4 + 1);
      EXPECT_EQ(cursor_->GetRecNo(), keys / 2 - keys / 4);  // the current record stays
    });
    cursor_->ResetRange();
    cursor_.reset();
    table_.reset();
    return cost;
  }
};

TEST_F(CostTest, RecordNumbersAndRangeCountsReadOnePathPerDescent) {
  // Keys of 62 bytes on 1024-byte pages: about 15 a page.
  const Cost small = Measure(300, true);
  const Cost large = Measure(3000, true);
  // Ten times the keys: one level more, a few requests more per descent.
  EXPECT_LE(large.recNo, small.recNo + 4);
  EXPECT_LE(large.range, small.range + 6);
  EXPECT_LE(large.recNo, 20);
  EXPECT_LE(large.range, 30);
  // Without key statistics the counts walk the leaves instead.
  const Cost walking = Measure(3000, false);
  EXPECT_GT(walking.recNo, 5 * large.recNo);
  EXPECT_GT(walking.range, 5 * large.range);
}

// ---- Ranges and moves at their edges -------------------------------------------------------------

TEST_F(IndexTreeTest, RangesWithAnOpenEndReachTheEndOfTheIndex) {
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    varnis::testing::TempDir dir;
    MakeTable(20, {"ByName", {kNameField}, {descending}, false}, 1024, dir.path());
    for (int i = 0; i < 100; ++i) Add(Name(i));
    Add(std::nullopt);
    const std::vector<uint8_t> middle = Record(Name(40));
    // From a key to the end of the index, in index order.
    cursor_->SetRange(false, middle.data(), 1, nullptr, 0);
    EXPECT_EQ(cursor_->GetRecordCount(), descending ? 41 + 1 : 60);
    // From the beginning of the index to a key.
    cursor_->SetRange(false, nullptr, 0, middle.data(), 1);
    EXPECT_EQ(cursor_->GetRecordCount(), descending ? 60 : 41 + 1);
    cursor_->SetRange(false, nullptr, 0, nullptr, 0);
    EXPECT_EQ(cursor_->GetRecordCount(), 101);
    cursor_->ResetRange();
    cursor_.reset();
    table_.reset();
  }
}

TEST_F(IndexTreeTest, RangeEdgesAndRecordNumbersInside) {
  MakeTable(20, {"ByName", {kNameField}, {}, true});
  std::vector<int32_t> records;
  for (int i = 0; i < 100; ++i) records.push_back(Add(Name(i)));
  const std::vector<uint8_t> tenth = Record(Name(9)), twentieth = Record(Name(19));
  cursor_->SetRange(false, tenth.data(), 0, twentieth.data(), 0);
  EXPECT_EQ(cursor_->GetRecordCount(), 11);
  cursor_->SetToBegin();
  EXPECT_EQ(cursor_->GetPhysicalRecNo(), records[9]);
  EXPECT_EQ(cursor_->GetRecNo(), 1);  // the range's first record
  EXPECT_TRUE(cursor_->Bof());
  // A key below the range moves to its first record, reporting no hit.
  const std::vector<uint8_t> below = Key(Name(3));
  EXPECT_FALSE(cursor_->SearchKey(below.data(), false, false));
  EXPECT_EQ(cursor_->GetPhysicalRecNo(), records[9]);
  const std::vector<uint8_t> above = Key(Name(50));
  EXPECT_FALSE(cursor_->SearchKey(above.data(), true, false));
  EXPECT_EQ(cursor_->GetPhysicalRecNo(), records[19]);
  cursor_->MoveBy(5);
  EXPECT_TRUE(cursor_->Eof());
  EXPECT_EQ(cursor_->GetPhysicalRecNo(), records[19]);
  // A range whose start lies above its end holds nothing.
  cursor_->SetRange(false, twentieth.data(), 0, tenth.data(), 0);
  EXPECT_EQ(cursor_->GetRecordCount(), 0);
  cursor_->MoveBy(1);
  EXPECT_TRUE(cursor_->Bof() && cursor_->Eof());
  EXPECT_EQ(cursor_->GetRecNo(), 0);
  // A range between two keys with none between them is empty too.
  const std::vector<uint8_t> a = Record(Name(10) + "a"), b = Record(Name(10) + "b");
  cursor_->SetRange(false, a.data(), 0, b.data(), 0);
  EXPECT_EQ(cursor_->GetRecordCount(), 0);
}

TEST_F(IndexTreeTest, MovesAtTheEnds) {
  MakeTable(20, {"ByName", {kNameField}, {}, true});
  std::vector<int32_t> records;
  for (int i = 0; i < 50; ++i) records.push_back(Add(Name(i)));
  cursor_->SetToBegin();
  EXPECT_TRUE(cursor_->Bof());
  EXPECT_EQ(cursor_->GetPhysicalRecNo(), records.front());
  EXPECT_EQ(cursor_->CurrentRecord()[table_->FieldOffset(kNameField) + 1u], 'N');
  cursor_->SetToEnd();
  EXPECT_TRUE(cursor_->Eof());
  EXPECT_EQ(cursor_->GetPhysicalRecNo(), records.back());
  EXPECT_TRUE(cursor_->SetToRecNo(47));
  cursor_->MoveBy(5);  // three are left
  EXPECT_TRUE(cursor_->Eof());
  EXPECT_EQ(cursor_->GetRecNo(), 50);
  EXPECT_FALSE(cursor_->SetToRecNo(0));
  EXPECT_TRUE(cursor_->Bof());
  EXPECT_EQ(cursor_->GetPhysicalRecNo(), records.front());
  EXPECT_FALSE(cursor_->SetToRecNo(51));
  EXPECT_TRUE(cursor_->Eof());
  EXPECT_EQ(cursor_->GetPhysicalRecNo(), records.back());
}

TEST_F(IndexTreeTest, FindKeyOnLeadingFieldsAndEqualEntries) {
  // Name, then ID: FindKey on one field finds the first entry with it.
  table_ = std::make_unique<CursorTestTable>(
      engine_, dir_.path(),
      std::vector<testing::FieldDef>{{"ID", kFieldInteger}, {"Name", kFieldString, kSubtypeNone, 20}});
  table_->Create(std::nullopt, {{"ByNameId", {kNameField, kIdField}, {}, false}});
  cursor_ = std::make_unique<TDataCursor>(*table_);
  cursor_->SelectIndex(1);
  std::map<std::pair<std::string, int>, int32_t> records;
  for (const char* name : {"Berg", "Adler", "Berg", "Cramer", "Berg"})
    for (int id = 3; id >= 1; --id) records[{name, id}] = table_->Append(*cursor_, Record(name, id));
  std::vector<uint8_t> out(table_->data.RecordSize());
  const std::vector<uint8_t> berg = Record("Berg", 0);
  ASSERT_TRUE(cursor_->FindKey(false, berg.data(), 1, false, 0, out.data()));
  // The first Berg by ID; of the three equal (Berg, 1) the first added.
  EXPECT_EQ(cursor_->GetPhysicalRecNo(), 3);
  EXPECT_EQ(cursor_->GetRecNo(), 4);
  EXPECT_EQ(out, cursor_->CurrentRecord());
  // The full key (both fields) finds the first of the equal entries too.
  const std::vector<uint8_t> berg2 = Record("Berg", 2);
  ASSERT_TRUE(cursor_->FindKey(false, berg2.data(), 0, false, 0, nullptr));
  EXPECT_EQ(cursor_->GetPhysicalRecNo(), 2);
  // Three characters of the name.
  const std::vector<uint8_t> cra = Record("Craxx", 0);
  EXPECT_TRUE(cursor_->FindKey(false, cra.data(), 0, false, 3, nullptr));
  EXPECT_EQ(cursor_->GetRecNo(), 13);
  // Not found: the record where the search ended is handed out anyway.
  const std::vector<uint8_t> bz = Record("Bz", 0);
  std::fill(out.begin(), out.end(), uint8_t{0xAA});
  EXPECT_FALSE(cursor_->FindKey(false, bz.data(), 1, false, 0, out.data()));
  EXPECT_EQ(out, cursor_->CurrentRecord());
  // Nearest after the last key: the last entry, at the end.
  const std::vector<uint8_t> zz = Key("Zz");
  EXPECT_FALSE(cursor_->SearchKey(zz.data(), true, false));
  EXPECT_TRUE(cursor_->Eof());
  EXPECT_EQ(cursor_->GetRecNo(), 15);
  // FindKey ends on the last entry itself, not after it.
  EXPECT_FALSE(cursor_->FindKey(false, Record("Zz", 0).data(), 1, true, 0, nullptr));
  EXPECT_FALSE(cursor_->Eof());
  EXPECT_EQ(cursor_->GetRecNo(), 15);
}

// Lookups on a case-insensitive index over a tree of several levels: names
// of umlauts and case variants with many ties, against a model ordered by
// the upper-case form and then the record.
TEST_F(IndexTreeTest, CaseInsensitiveLookupsOfUmlautsCaseAndTies) {
  MakeTable(6, {"ByNameAnyCase", {kNameField}, {}, false, true});
  std::mt19937 rng(18);
  const std::string letters = "aA\xE4\xC4oO\xF6\xD6uU\xFC\xDC\xDF\xFF\x9F";
  const auto name = [&] {
    std::string text;
    for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) text.push_back(letters[rng() % letters.size()]);
    return text;
  };
  const auto folded = [](std::string text) {
    for (char& c : text) c = static_cast<char>(UpperCaseChar(static_cast<unsigned char>(c)));
    return text;
  };
  std::map<std::pair<std::string, int32_t>, int32_t> model;  // (upper case, record) -> record
  for (int i = 0; i < 400; ++i) {
    const std::string text = name();
    const int32_t record = Add(text, i);
    model[{folded(text), record}] = record;
  }
  std::vector<uint8_t> out(table_->data.RecordSize());
  for (int i = 0; i < 300; ++i) {
    const std::string ask = name();
    SCOPED_TRACE(ask);
    const auto first = model.lower_bound({folded(ask), 0});
    const bool present = first != model.end() && first->first.first == folded(ask);
    ASSERT_EQ(cursor_->FindKey(false, Record(ask).data(), 0, false, 0, out.data()), present);
    EXPECT_EQ(out, cursor_->CurrentRecord());
    if (present) EXPECT_EQ(cursor_->GetPhysicalRecNo(), first->second);
    // Nearest: the first entry at or after the name, the last one past all.
    cursor_->FindKey(false, Record(ask).data(), 0, true, 0, nullptr);
    EXPECT_EQ(cursor_->GetPhysicalRecNo(), first != model.end() ? first->second : model.rbegin()->second);
  }
}

TEST_F(IndexTreeTest, IndexesMatchingLeadingFields) {
  table_ = std::make_unique<CursorTestTable>(
      engine_, dir_.path(),
      std::vector<testing::FieldDef>{{"ID", kFieldInteger}, {"Name", kFieldString, kSubtypeNone, 20}});
  table_->Create(std::nullopt, {{"ByName", {kNameField}, {}, false},
                                {"ByNameIdNoCase", {kNameField, kIdField}, {}, false, true},
                                {"ByIdDown", {kIdField}, {true}, true}});
  cursor_ = std::make_unique<TDataCursor>(*table_);
  struct Row {
    const char* name;
    std::vector<int16_t> fields;
    bool strict;
    bool caseInsensitive;
    int index;  // -1: none
  };
  const Row rows[] = {
      {"the RecordID: the default primary index", {kRecordIdFieldNumber}, false, false, 0},
      {"a text with the case option of the index", {kNameField}, false, false, 1},
      {"the other case option: a longer index", {kNameField}, false, true, 2},
      {"two fields in key order", {kNameField, kIdField}, false, true, 2},
      {"two fields, another case option", {kNameField, kIdField}, false, false, -1},
      {"two fields out of order", {kIdField, kNameField}, false, true, -1},
      {"a number: any case option", {kIdField}, false, true, 3},
      {"descending index, strict", {kIdField}, true, false, -1},
  };
  for (const Row& row : rows) {
    int found = -1;
    const bool matched = cursor_->FindMatchingIndex(static_cast<int>(row.fields.size()), row.fields.data(), found,
                                                    row.strict, row.caseInsensitive);
    EXPECT_EQ(matched ? found : -1, row.index) << row.name;
  }
  // Without a prefix the field counts must agree.
  TIndexDesc wanted;
  wanted.SetFieldCount(1);
  wanted.SetFieldNumber(0, kNameField);
  wanted.SetCaseInsensitive(true);
  EXPECT_TRUE(cursor_->IndexMatchesFields(wanted, table_->index.GetIndexDesc(2), false, true));
  EXPECT_FALSE(cursor_->IndexMatchesFields(wanted, table_->index.GetIndexDesc(2), false, false));
}

// ---- Changes by another process ----------------------------------------------------------------

// The parent's descents meet a cache miss, ask whether the table changed,
// and at that moment a second process adds records in front of all others.
// The parent starts over and answers as the changed index does.
TEST_F(IndexTreeTest, SearchesStartOverWhenAnotherProcessChangedTheIndex) {
  const std::string dir = dir_.path();
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    TDataEngine own;
    own.Startup("korvex.lck", TServerSettings{});
    int batch = 0;
    while (channel.Receive() == 'g') {
      bool good = false;
      try {
        CursorTestTable other(own, dir,
                              {{"ID", kFieldInteger}, {"Name", kFieldString, kSubtypeNone, 20}});
        other.Open();
        TDataCursor cursor(other);
        for (int i = 0; i < 50; ++i) {
          std::vector<uint8_t> record = other.NewRecord();
          other.SetText(record, kNameField, "A" + std::to_string(batch * 100 + i));
          other.Append(cursor, record);
        }
        other.Flush();
        good = true;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
      }
      ++batch;
      channel.Send(good ? 'd' : 'f');
    }
    own.Shutdown();
  });

  MakeTable(20, {"ByName", {kNameField}, {}, true});
  std::vector<int32_t> records;
  for (int i = 0; i < 300; ++i) records.push_back(Add(Name(i)));
  Reopen();
  table_->detectChanges = true;
  // At the next check, which a page read makes on a cache miss, the other
  // process changes the table first.
  bool armed = false;
  table_->beforeChangeCheck = [&] {
    if (!armed) return;
    armed = false;
    child.Send('g');
    ASSERT_EQ(child.Receive(), 'd');
  };
  const auto changeAtPageRead = [&] {
    table_->index.FreeBuffers();
    table_->data.FreeBuffers();
    armed = true;
  };

  const int before = table_->changesSeen;
  changeAtPageRead();
  const std::vector<uint8_t> wanted = Record(Name(100));
  ASSERT_TRUE(cursor_->FindKey(false, wanted.data(), 0, false, 0, nullptr));
  EXPECT_EQ(table_->changesSeen, before + 1);
  EXPECT_EQ(cursor_->GetPhysicalRecNo(), records[100]);
  EXPECT_EQ(cursor_->GetRecNo(), 50 + 101);
  EXPECT_EQ(cursor_->GetRecordCount(), 350);

  // A move whose page read finds the change re-finds its record and moves
  // on from there.
  changeAtPageRead();
  cursor_->MoveBy(1);
  EXPECT_EQ(table_->changesSeen, before + 2);
  EXPECT_EQ(cursor_->GetPhysicalRecNo(), records[101]);
  EXPECT_EQ(cursor_->GetRecNo(), 100 + 102);

  // A record number and a range count after a change.
  changeAtPageRead();
  EXPECT_TRUE(cursor_->SetToRecNo(1));
  EXPECT_EQ(table_->changesSeen, before + 3);
  EXPECT_EQ(cursor_->GetRecordCount(), 450);
  changeAtPageRead();
  const std::vector<uint8_t> from = Record("A"), to = Record("B");
  cursor_->SetRange(false, from.data(), 1, to.data(), 1);
  EXPECT_EQ(cursor_->GetRecordCount(), 200);
  EXPECT_EQ(table_->changesSeen, before + 4);
  cursor_->ResetRange();
  Check();
  child.Send('q');
}

}  // namespace
}  // namespace korvex
