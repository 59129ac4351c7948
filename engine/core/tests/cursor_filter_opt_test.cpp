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

  // The records a filter of `text` shows (through the optimiser, the index
  // ranges and the filter's walk) and, by record-by-record evaluation of
  // the filter's own tree, the records that pass it. Null when refused.
  struct Outcome {
    std::set<int32_t> shown;
    std::set<int32_t> passing;
    uint8_t level = 0;
  };
  std::optional<Outcome> ThroughFilter(const std::string& text, bool caseInsensitive, bool estimate) {
    TFilter* filter = nullptr;
    try {
      filter = cursor_->AddFilter(nullptr, text, nullptr, true, nullptr, false, estimate, caseInsensitive, false);
    } catch (const EKORVEXEngineError&) {
      return std::nullopt;
    }
    cursor_->ActivateFilter(filter);
    Outcome outcome;
    outcome.level = filter->OptimizeLevel;
    const TRecordsBitmap& shown = cursor_->CombinedBitmap();
    for (int32_t n = 0; shown.FindNext(n);) outcome.shown.insert(n);
    outcome.passing = BruteForce(*filter->Expression);
    cursor_->DropFilter(filter);
    return outcome;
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
    if (std::string(c.text) != "Amount = 3 AND Name >= 'A'") {
      EXPECT_EQ(again->OptimizeLevel, c.level);
    }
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

// A NULL text reads as the empty text where texts are ordered, while = and
// <> look at the NULL flags first (a '' constant is NULL); a bare NULL
// ordered with > or < holds for no record. The ranges follow, on ascending and descending indexes.
TEST_F(FilterOptimiserTest, NullTextsFollowTheRecordByRecordRules) {
  struct Case {
    const char* text;
    size_t count;  // of NULL, NULL, 'a', 'b', 'B' ('b' before 'B' in German)
  };
  const Case cases[] = {
      {"Name > NULL", 0},  {"Name < NULL", 0},  {"Name >= NULL", 5}, {"Name <= NULL", 2},
      {"Name = NULL", 2},  {"Name <> NULL", 3}, {"Name < 'b'", 3},   {"Name >= ''", 5},
      {"Name > ''", 3},    {"Name < ''", 0},    {"Name <= ''", 2},   {"Name = ''", 2},
      {"Name <> 'a'", 4},  {"Name <> ''", 3},   {"Name > 'a'", 2},   {"Name BETWEEN '' AND 'a'", 3},
      {"Name BETWEEN 'a' AND 'b'", 2}, {"Name BETWEEN 'b' AND 'a'", 0}, {"Name BETWEEN NULL AND 'a'", 3},
      {"Name NOT BETWEEN 'a' AND 'b'", 3},
      {"Name NOT IN ('a', NULL)", 2},
      // "%" alone matches every text but NULL, from the index as record by record.
      {"Name LIKE '%'", 3}, {"Name LIKE '%%'", 3}, {"Name NOT LIKE '%'", 2},
  };
  for (const bool descending : {false, true}) {
    varnis::testing::TempDir dir;
    table_ = std::make_unique<FilterTable>(
        engine_, dir.path(), std::vector<FieldDef>{{"Name", kFieldString, kSubtypeNone, 8}}, kGermanLocaleId,
        std::vector<IndexDef>{{.name = "ByName", .fields = {1}, .descending = {descending}}});
    for (const std::optional<std::string>& name :
         {std::optional<std::string>(), std::optional<std::string>(), std::optional<std::string>("a"),
          std::optional<std::string>("b"), std::optional<std::string>("B")}) {
      std::vector<uint8_t> record = table_->Table().NewRecord();
      table_->Table().SetText(record, 1, name);
      table_->Table().Append(table_->Cursor(), record);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.text) + (descending ? " descending" : ""));
      const std::optional<FilterTable::Outcome> outcome = table_->ThroughFilter(c.text, false, true);
      ASSERT_TRUE(outcome);
      EXPECT_EQ(outcome->level, TDataCursor::kFullyOptimized);
      EXPECT_EQ(outcome->shown.size(), c.count);
      EXPECT_EQ(outcome->shown, outcome->passing);
    }
    table_.reset();
  }
}

// Under a locale, 'Straße' and 'STRASSE' are equal when case is ignored,
// but a case-insensitive index holds 'STRAßE' and 'STRASSE' as two texts:
// such an index answers no text condition there.
TEST_F(FilterOptimiserTest, CaseInsensitiveTextsUnderALocaleAreTestedRecordByRecord) {
  table_ = std::make_unique<FilterTable>(
      engine_, dir_.path(), std::vector<FieldDef>{{"Name", kFieldString, kSubtypeNone, 8}}, kGermanLocaleId,
      std::vector<IndexDef>{{.name = "ByName", .fields = {1}, .caseInsensitive = true}});
  for (const char* name : {"Stra\xDF" "e", "Strasse", "STRASSE", "Strand"}) {
    std::vector<uint8_t> record = table_->Table().NewRecord();
    table_->Table().SetText(record, 1, std::string(name));
    table_->Table().Append(table_->Cursor(), record);
  }
  for (const char* text : {"Name = 'stra\xDF" "e'", "Name = 'STRASSE'", "Name <> 'strasse'"}) {
    SCOPED_TRACE(text);
    const std::optional<FilterTable::Outcome> outcome = table_->ThroughFilter(text, true, true);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->level, TDataCursor::kNotOptimized);
    EXPECT_EQ(outcome->shown, outcome->passing);
  }
  EXPECT_EQ(table_->ThroughFilter("Name = 'strasse'", true, true)->shown.size(), 3u);
}

// ---- Index ranges against record-by-record evaluation --------------------------------------

// One field of the differential table and the literals its values and
// constants are drawn from.
struct Column {
  FieldDef field;
  std::vector<std::string> literals;
};

std::vector<Column> DifferentialColumns() {
  return {
      {{"ID", kFieldInteger}, {"-3", "0", "1", "2", "7", "2147483647"}},
      {{"Name", kFieldString, kSubtypeNone, 10},
       {"'M\xFCller'", "'Mueller'", "'muller'", "'Maier'", "'Meier'", "'\xC4rger'", "'Arger'", "'Stra\xDF" "e'",
        "'Strasse'", "'abc'", "'ABC'", "'a'", "'\xD6l'", "'Ol'", "'zz'"}},
      {{"Small", kFieldSmallInt}, {"-3", "-1", "0", "1", "3"}},
      {{"Big", kFieldLargeInt}, {"-5000000000", "0", "7", "5000000000"}},
      {{"Wd", kFieldWord}, {"0", "1", "2", "65535"}},
      {{"Flt", kFieldFloat}, {"-1.5", "0", "0.25", "2.5", "10000000000"}},
      {{"Money", kFieldBcd, kSubtypeNone, 2}, {"-2.5", "0", "1.25", "3"}},
      {{"Day", kFieldDate}, {"'1999-12-31'", "'2001-02-03'", "'2001-02-04'", "'2024-02-29'"}},
      {{"Tm", kFieldTime}, {"'00:00'", "'10:00'", "'10:00:01'", "'23:59'"}},
      {{"Ts", kFieldTimestamp}, {"'2001-02-03'", "'2001-02-03 10:00'", "'2001-02-04 00:00:01'"}},
      {{"Flag", kFieldBoolean}, {"TRUE", "FALSE"}},
      {{"Code", kFieldString, kSubtypeNone, 6}, {"'abc'", "'ABC'", "'Abd'", "'\xE4" "b'", "'\xC4" "b'", "'x'"}},
      {{"Extra", kFieldInteger}, {"0", "1", "2"}},
  };
}

// Ascending and descending, case-sensitive and case-insensitive, with and
// without key statistics and compression, one key of two fields.
std::vector<IndexDef> DifferentialIndexes() {
  return {
      {.name = "ById", .fields = {1}, .descending = {true}},
      {.name = "ByName", .fields = {2}},
      {.name = "ByNameCI", .fields = {2}, .descending = {true}, .caseInsensitive = true},
      {.name = "BySmall", .fields = {3}, .noKeyStatistics = true},
      {.name = "ByBig", .fields = {4}, .descending = {true}},
      {.name = "ByWd", .fields = {5}},
      {.name = "ByFlt", .fields = {6}, .descending = {true}},
      {.name = "ByMoney", .fields = {7}, .compression = kCompressFull},
      {.name = "ByDay", .fields = {8}, .descending = {true}},
      {.name = "ByTm", .fields = {9}},
      {.name = "ByTs", .fields = {10}, .descending = {true}},
      {.name = "ByFlag", .fields = {11}},
      {.name = "ByCode", .fields = {12}, .caseInsensitive = true, .compression = kCompressDuplicates},
      {.name = "ByCodeSmall", .fields = {12, 3}, .descending = {false, true}},
  };
}

// Random filter texts over the columns.
class FilterGenerator {
 public:
  FilterGenerator(const std::vector<Column>& columns, uint32_t seed) : columns_(columns), random_(seed) {}

  std::string Condition(int depth) {
    if (depth > 0 && Chance(55)) {
      switch (Pick(3)) {
        case 0: return "(" + Condition(depth - 1) + ") AND (" + Condition(depth - 1) + ")";
        case 1: return "(" + Condition(depth - 1) + ") OR (" + Condition(depth - 1) + ")";
        default: return "NOT (" + Condition(depth - 1) + ")";
      }
    }
    const Column& column = columns_[Pick(columns_.size())];
    const std::string& name = column.field.name;
    const bool boolean = column.field.type == kFieldBoolean;
    switch (Pick(boolean ? 2 : 6)) {
      case 0:
      case 1:
      case 2: {
        static const char* kOps[] = {"=", "<>", "<", ">", "<=", ">="};
        const std::string op = kOps[boolean ? Pick(2) : Pick(6)];
        std::string constant = Constant(column);
        // A prefix: a text constant ending in "*".
        if (column.field.type == kFieldString && constant != "NULL" && Chance(25)) {
          constant = constant.substr(0, std::min<size_t>(constant.size() - 1, 1 + 1 + Pick(2))) + "*'";
        }
        return Chance(15) ? constant + " " + Mirror(op) + " " + name : name + " " + op + " " + constant;
      }
      case 3: {
        std::string list = Constant(column);
        for (size_t i = 0, n = 1 + Pick(3); i < n; ++i) list += ", " + Constant(column);
        return name + (Chance(30) ? " NOT IN (" : " IN (") + list + ")";
      }
      case 4:
        return name + (Chance(30) ? " NOT BETWEEN " : " BETWEEN ") + Constant(column) + " AND " + Constant(column);
      default:
        return name + " " + (Chance(50) ? "=" : ">") + " " + Constant(column) + " AND Extra + 0 = " +
               Constant(columns_.back());
    }
  }

  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  bool Chance(int percent) { return static_cast<int>(Pick(100)) < percent; }

 private:
  std::string Constant(const Column& column) {
    return Chance(10) ? "NULL" : column.literals[Pick(column.literals.size())];
  }
  static std::string Mirror(const std::string& op) {
    if (op == "<") return ">";
    if (op == ">") return "<";
    if (op == "<=") return ">=";
    if (op == ">=") return "<=";
    return op;
  }

  const std::vector<Column>& columns_;
  std::mt19937 random_;
};

class FilterRanges : public FilterOptimiserTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FilterRanges, IndexRangesGiveTheRecordsOfRecordByRecordEvaluation) {
  const uint32_t localeId = GetParam();
  const std::vector<Column> columns = DifferentialColumns();
  std::vector<FieldDef> fields;
  for (const Column& c : columns) fields.push_back(c.field);
  table_ = std::make_unique<FilterTable>(engine_, dir_.path(), fields, localeId, DifferentialIndexes());
  CursorTestTable& t = table_->Table();
  TDataCursor& cursor = table_->Cursor();

  // Every literal's stored form, as the records hold it.
  std::vector<std::vector<std::vector<uint8_t>>> stored(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    for (const std::string& literal : columns[i].literals)
      stored[i].push_back(table_->StoredValue(columns[i].field.name, literal));
  }
  // 120 records with about one NULL in six (an empty text is stored as
  // NULL), then a sixth of them deleted.
  std::mt19937 random(localeId + 17);
  const auto pick = [&random](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  std::vector<int32_t> numbers;
  for (int r = 0; r < 120; ++r) {
    std::vector<uint8_t> record = t.NewRecord();
    for (size_t i = 0; i < columns.size(); ++i) {
      const int16_t number = static_cast<int16_t>(i + 1);
      const uint16_t at = t.FieldOffset(number);
      const size_t size = t.data.FindFieldDescByNumber(number)->StorageSize();
      if (pick(6) == 0) continue;
      const std::vector<uint8_t>& value = stored[i][pick(stored[i].size())];
      record[at] = 1;
      std::memcpy(record.data() + at + 1, value.data(), std::min(size, value.size()));
      if (columns[i].field.type == kFieldString) record[at + 1 + size - 1] = 0;
    }
    numbers.push_back(t.Append(cursor, record));
  }
  for (size_t i = 0; i < numbers.size(); i += 6) t.Delete(cursor, numbers[i]);

  FilterGenerator generator(columns, localeId * 7 + 3);
  int answered = 0, partly = 0, tried = 0;
  for (int e = 0; e < 150; ++e) {
    const bool caseInsensitive = generator.Chance(30);
    const std::string text = generator.Condition(2);
    const std::optional<FilterTable::Outcome> outcome = table_->ThroughFilter(text, caseInsensitive, generator.Chance(50));
    if (!outcome) continue;
    ++tried;
    answered += outcome->level == TDataCursor::kFullyOptimized;
    partly += outcome->level == TDataCursor::kPartlyOptimized;
    EXPECT_EQ(outcome->shown, outcome->passing) << text << (caseInsensitive ? " (ignoring case)" : "");
    if (HasFailure()) break;
  }
  // The run means something: most filters parse, many are answered.
  EXPECT_GT(tried, 120);
  EXPECT_GT(answered, 30);
  EXPECT_GT(partly, 30);
}

INSTANTIATE_TEST_SUITE_P(Locales, FilterRanges,
                         ::testing::Values(kAnsiLocaleId, kGermanLocaleId, kGermanPhoneBookLocaleId));

}  // namespace
}  // namespace korvex
