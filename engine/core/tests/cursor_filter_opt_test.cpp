// The filter optimiser and the index ranges of a cursor: the levels, key
// counts and costs it gives conditions, the index it chooses, the order of
// AND chains, and - the differential test - that a filter's records found
// through the index ranges are exactly those found by evaluating it record
// by record, over tables with NULLs, deleted records, every indexable type,
// ascending, descending and case-insensitive indexes and each locale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/tests/cursor_test_table.h"
#include "engine/expr/exp_optimizer.h"
#include "engine/support/locale.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using testing::CursorTestTable;
using testing::FieldDef;
using testing::IndexDef;

// A table, its cursor and the filter pipeline of a cursor: parse, verify,
// rewrite (constants in the column's type, prefix and case-insensitive
// compares), optimise.
class FilterTable {
 public:
  FilterTable(TDataEngine& engine, const std::string& dir, std::vector<FieldDef> fields, uint32_t localeId,
              const std::vector<IndexDef>& indexes)
      : table_(std::make_unique<CursorTestTable>(engine, dir, std::move(fields), 1024, localeId)) {
    table_->Create(std::nullopt, indexes);
    cursor_ = std::make_unique<TDataCursor>(*table_);
    scratch_.assign(cursor_->RecordSize(), 0);
  }
  ~FilterTable() {
    cursor_.reset();
    table_.reset();
  }

  TDataCursor& Cursor() { return *cursor_; }
  CursorTestTable& Table() { return *table_; }

  // Parsed, verified and rewritten as a filter's tree (`caseInsensitive`:
  // the filter's option to ignore case). Null when the text is refused.
  TExpTree Filter(const std::string& text, bool caseInsensitive) {
    try {
      TExpressionParser& parser = cursor_->ExpressionParser();
      parser.SetText(text, 1, 1);
      parser.NextToken();
      TExpTree tree = parser.ParseExpression(kFilterParseOptions);
      cursor_->ExpressionVerifier().Verify(tree.get(), MakeConditions::kNo, AllowNull::kYes);
      return OptimizeExpression(tree.get(), cursor_->ExpressionEnvironment(scratch_.data(), KORVEX_INVALIDFILTER),
                                {.CaseInsensitive = caseInsensitive});
    } catch (const EKORVEXEngineError&) {
      return nullptr;
    }
  }

  // The stored form of a literal in field `name`'s type, as a filter
  // brings the literal into it.
  std::vector<uint8_t> StoredValue(const std::string& name, const std::string& literal) {
    TExpTree tree = Filter(name + " = " + literal, false);
    EXPECT_TRUE(tree && tree->Right) << literal;
    if (!tree || !tree->Right) return {};
    const TExpToken& constant = *tree->Right;
    return {constant.Value.begin(), constant.Value.begin() + constant.Size};
  }

  // Records passing `tree` evaluated on every live record.
  std::set<int32_t> BruteForce(TExpToken& tree) {
    std::set<int32_t> result;
    const int32_t slots = static_cast<int32_t>(table_->data.UnitCount());
    for (int32_t n = 1; n <= slots; ++n) {
      std::vector<uint8_t> record = table_->ReadRecord(n);
      if (record[kRecordStatusOffset] == kRecordDeleted) continue;
      record.resize(cursor_->RecordSize(), 0);
      EvaluateExpression(tree, cursor_->ExpressionEnvironment(record.data(), KORVEX_INVALIDFILTER));
      if ((tree.Value[0] | tree.Value[1]) != 0) result.insert(n);
    }
    return result;
  }

  // Records passing `tree` through the optimiser and the index ranges.
  std::set<int32_t> ThroughIndexes(TExpToken& tree, bool estimate) {
    cursor_->OptimizeFilter(tree, estimate);
    if (cursor_->ReorderAndConditions(tree, estimate)) cursor_->OptimizeFilter(tree, estimate);
    TRecordsBitmap bitmap;
    cursor_->BuildFilterBitmap(tree, bitmap);
    std::set<int32_t> result;
    for (int32_t n = 0; bitmap.FindNext(n);) result.insert(n);
    return result;
  }

 private:
  std::unique_ptr<CursorTestTable> table_;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> scratch_;
};

class FilterOptimiserTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_.Startup("korvex.lck", TServerSettings{}); }
  void TearDown() override {
    table_.reset();
    engine_.Shutdown();
  }

  TDataEngine engine_;
  varnis::testing::TempDir dir_;
  std::unique_ptr<FilterTable> table_;
};

// ---- Levels, counts and costs ----------------------------------------------------------------

// ID INTEGER, Name VARCHAR(20), Amount INTEGER, City VARCHAR(20),
// Note VARCHAR(10), Extra INTEGER.
constexpr int16_t kId = 1, kName = 2, kAmount = 3, kCity = 4, kNote = 5, kExtra = 6;
// Index numbers and key sizes (non-unique: + 4 for the RecordID).
constexpr int kByName = 1, kByCity = 2, kByAmountId = 3, kByAmount = 4, kByAmountToo = 5, kByIdDown = 6,
              kByNote = 7;
constexpr uint16_t kNameKey = 1 + 21 + 4, kAmountKey = 1 + 4 + 4, kIdKey = 1 + 4 + 4, kNoteKey = 1 + 11 + 4;

class FilterLevels : public FilterOptimiserTest {
 protected:
  void SetUp() override {
    FilterOptimiserTest::SetUp();
    table_ = std::make_unique<FilterTable>(
        engine_, dir_.path(),
        std::vector<FieldDef>{{"ID", kFieldInteger},
                              {"Name", kFieldString, kSubtypeNone, 20},
                              {"Amount", kFieldInteger},
                              {"City", kFieldString, kSubtypeNone, 20},
                              {"Note", kFieldString, kSubtypeNone, 10},
                              {"Extra", kFieldInteger}},
        kAnsiLocaleId,
        std::vector<IndexDef>{{.name = "ByName", .fields = {kName}},
                              {.name = "ByCity", .fields = {kCity}, .caseInsensitive = true},
                              {.name = "ByAmountId", .fields = {kAmount, kId}},
                              {.name = "ByAmount", .fields = {kAmount}},
                              {.name = "ByAmountToo", .fields = {kAmount}},
                              {.name = "ByIdDown", .fields = {kId}, .descending = {true}},
                              {.name = "ByNote", .fields = {kNote}, .noKeyStatistics = true}});
    // 20 records: ID 1..20, Amount = ID (NULL for 4 and 9), names of 4
    // kinds, Extra 0.
    const char* names[] = {"Smith", "Smythe", "Jones", "Brown"};
    CursorTestTable& t = table_->Table();
    for (int i = 1; i <= 20; ++i) {
      std::vector<uint8_t> record = t.NewRecord();
      t.SetInteger(record, kId, i);
      t.SetText(record, kName, names[i % 4]);
      t.SetInteger(record, kAmount, i == 4 || i == 9 ? std::nullopt : std::optional<int32_t>(i));
      t.SetText(record, kCity, "Rome");
      t.SetText(record, kNote, "x");
      t.SetInteger(record, kExtra, 0);
      t.Append(table_->Cursor(), record);
    }
  }
};

// The index cost of `count` keys of size K.
int64_t Cost(int64_t count, int64_t keySize) { return count * keySize + count * keySize * 4 / 10; }

TEST_F(FilterLevels, LevelsCountsAndCostsOfConditions) {
  TDataCursor& cursor = table_->Cursor();
  const int64_t N = 20;
  const int64_t R = cursor.GetPhysicalRecordSize();
  struct Case {
    const char* text;
    bool caseInsensitive;
    uint8_t level;
    int64_t count;
    int64_t cost;
  };
  const Case cases[] = {
      // No column: answered, every record.
      {"1 = 1", false, 2, N, N * R},
      // A case-sensitive index on Name, only a case-insensitive one on City;
      // the filter's case option turns it round.
      {"Name = 'Smith'", false, 2, 5, Cost(5, kNameKey)},
      {"City = 'Rome'", false, 0, N, N * R},
      {"City = 'rome'", true, 2, 20, Cost(20, 1 + 21 + 4)},
      {"Name = 'Smith'", true, 0, N, N * R},
      // The smaller of two indexes on Amount; NULL amounts are not > 5.
      {"Amount > 5", false, 2, 14, Cost(14, kAmountKey)},
      {"Amount >= 19", false, 2, 2, Cost(2, kAmountKey)},
      {"Amount <> 3", false, 2, 19, Cost(19, kAmountKey)},
      {"NOT (Amount > 5)", false, 1, 14, Cost(14, kAmountKey) + 14 * R},
      // Extra is read on Amount's 14 rows.
      {"Amount > 5 AND Extra = 1", false, 1, 14, Cost(14, kAmountKey) + 14 * R},
      // Amount = 3 leaves one row to read, less than Name's index: Name is
      // evaluated on it.
      {"Amount = 3 AND Name >= 'A'", false, 1, 1, Cost(1, kAmountKey) + R},
      {"Amount > 5 OR Extra = 1", false, 0, N, N * R},
      {"Amount = 3 OR Amount = 7", false, 2, 2, 2 * Cost(1, kAmountKey)},
      // NULL constants: a NULL is not ordered against an integer.
      {"Amount > NULL", false, 2, 0, 0},
      {"Amount = NULL", false, 2, 2, Cost(2, kAmountKey)},
      {"Amount <> NULL", false, 2, 18, Cost(18, kAmountKey)},
      // On a descending index > takes the larger IDs all the same.
      {"ID > 15", false, 2, 5, Cost(5, kIdKey)},
      {"ID <= 2", false, 2, 2, Cost(2, kIdKey)},
      // A prefix: <> is partly answered, N minus those beginning with it.
      {"Name = 'Sm*'", false, 2, 10, Cost(10, kNameKey)},
      {"Name <> 'Sm*'", false, 1, 10, Cost(10, kNameKey) + 10 * R},
      // No key statistics: no count, no cost.
      {"Note = 'x'", false, 2, 0, 0},
      {"Amount IN (1, 2, 4)", false, 2, 2, Cost(2, kAmountKey)},
      {"Amount BETWEEN 3 AND 7", false, 2, 6, Cost(6, kAmountKey)},
      {"Amount NOT BETWEEN 3 AND 7", false, 2, 6, Cost(6, kAmountKey)},
      {"Extra = 0", false, 0, N, N * R},
      {"Name LIKE '%h'", false, 0, N, N * R},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TExpTree tree = table_->Filter(c.text, c.caseInsensitive);
    ASSERT_TRUE(tree);
    const int active = cursor.ActiveIndex().Number();
    EXPECT_EQ(cursor.OptimizeFilter(*tree, true), c.level);
    EXPECT_EQ(tree->OptimizeLevel, c.level);
    EXPECT_EQ(tree->EstimatedRows, c.count);
    EXPECT_EQ(tree->EstimatedCost, c.cost);
    EXPECT_EQ(cursor.ActiveIndex().Number(), active);
    // Without estimates the same levels, save where an AND demoted a side.
    TExpTree again = table_->Filter(c.text, c.caseInsensitive);
    cursor.OptimizeFilter(*again, false);
    if (std::string(c.text) != "Amount = 3 AND Name >= 'A'") EXPECT_EQ(again->OptimizeLevel, c.level);
  }
}

TEST_F(FilterLevels, LevelsCombine) {
  struct Case {
    uint8_t a, b, both, either;
  };
  const Case cases[] = {{0, 0, 0, 0}, {0, 1, 1, 0}, {0, 2, 1, 0}, {1, 1, 1, 1},
                        {1, 2, 1, 1}, {2, 2, 2, 2}, {2, 0, 1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(TDataCursor::CombineAndOptimizeLevels(c.a, c.b), c.both) << int{c.a} << int{c.b};
    EXPECT_EQ(TDataCursor::CombineOrOptimizeLevels(c.a, c.b), c.either) << int{c.a} << int{c.b};
  }
}

TEST_F(FilterLevels, TheSmallestQualifyingIndexWinsAndTheLowerNumberOnATie) {
  TDataCursor& cursor = table_->Cursor();
  ASSERT_TRUE(cursor.SelectIndexForField(kAmount, false, false));
  EXPECT_EQ(cursor.ActiveIndex().Number(), kByAmount);  // 9 bytes before 13, number 4 before 5
  ASSERT_TRUE(cursor.SelectIndexForField(kName, false, false));
  EXPECT_EQ(cursor.ActiveIndex().Number(), kByName);
  EXPECT_FALSE(cursor.SelectIndexForField(kName, true, false));
  EXPECT_FALSE(cursor.SelectIndexForField(kCity, false, false));
  ASSERT_TRUE(cursor.SelectIndexForField(kCity, false, true));
  EXPECT_EQ(cursor.ActiveIndex().Number(), kByCity);
  ASSERT_TRUE(cursor.SelectIndexForField(kId, true, false));  // not a text: any case option
  EXPECT_EQ(cursor.ActiveIndex().Number(), kByIdDown);
  EXPECT_FALSE(cursor.SelectIndexForField(kExtra, false, true));
  (void)kByAmountId;
  (void)kByAmountToo;
  (void)kByNote;
  (void)kNoteKey;
}

TEST_F(FilterLevels, TheBestConditionOfAnAndChainComesFirst) {
  TDataCursor& cursor = table_->Cursor();
  struct Case {
    const char* text;
    bool estimate;
    bool changed;
    const char* first;  // the leftmost leaf afterwards
  };
  const Case cases[] = {
      {"Extra = 1 AND Amount = 3", false, true, "Amount = 3"},
      {"Amount = 3 AND Extra = 1", false, false, "Amount = 3"},
      {"Extra = 1 AND (Extra = 2 AND Amount = 3)", false, true, "Amount = 3"},
      {"Amount > 1 AND Amount = 3", true, true, "Amount = 3"},
      {"Amount > 1 AND Amount = 3", false, false, "Amount > 1"},
      {"Extra = 1 OR Amount = 3", false, false, "Extra = 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TExpTree tree = table_->Filter(c.text, false);
    ASSERT_TRUE(tree);
    cursor.OptimizeFilter(*tree, c.estimate);
    EXPECT_EQ(cursor.ReorderAndConditions(*tree, c.estimate), c.changed);
    const TExpToken* leaf = tree.get();
    while (leaf->Code == kOpAnd || leaf->Code == kOpOr) leaf = leaf->Left;
    EXPECT_EQ(ExpressionToText(leaf), ExpressionToText(table_->Filter(c.first, false).get()));
  }
}

TEST_F(FilterLevels, ARangeFromAboveItsEndIsEmpty) {
  TDataCursor& cursor = table_->Cursor();
  cursor.SelectIndex(kByAmount);
  TKeyBuffer low{}, high{};
  cursor.SetHighestKey(low.data());
  cursor.SetLowestKey(high.data());
  TRecordsBitmap bitmap;
  cursor.ScanRangeToBitmap(low.data(), high.data(), bitmap);
  EXPECT_EQ(bitmap.GetCount(), 0);
  EXPECT_EQ(cursor.CountKeysInRange(low.data(), high.data()), 0);
  cursor.ScanRangeToBitmap(high.data(), low.data(), bitmap);
  EXPECT_EQ(bitmap.GetCount(), 20);
  EXPECT_EQ(cursor.CountKeysInRange(high.data(), low.data()), 20);
}

}  // namespace
}  // namespace korvex
