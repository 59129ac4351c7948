// TEXTSEARCH conditions of filters answered from the full-text index: the
// differential test (seeded random searches - words, several words, "*"
// prefixes, stop words, umlauts and "ß", other cases - alone and combined
// with AND, OR and NOT and with conditions on an indexed column, over texts
// and MEMOs with NULLs and deleted records, under each locale) gives the
// records that record-by-record evaluation gives; the levels, counts and
// costs the optimiser gives such conditions; and that the index path reads
// no record's text.
#include "engine/core/tests/cursor_core_fixture.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/cursor_filter.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/support/engine_error.h"
#include "engine/support/locale.h"
#include "platform/core/byte_codec.h"

namespace korvex {
namespace {

using testing::CursorFixture;
using testing::MakeField;

// The table "texts": ID INTEGER, TITLE VARCHAR(30), AMOUNT INTEGER (index
// ByAmount), MEMO, NOTE VARCHAR(10); the text index on TITLE and MEMO.
constexpr uint16_t kIdAt = 25;
constexpr uint16_t kTitleAt = 30;
constexpr uint16_t kTitleSize = 31;
constexpr uint16_t kAmountAt = 62;
constexpr uint16_t kMemoAt = 67;
constexpr uint16_t kNoteAt = 76;
constexpr int kTitle = 2;
constexpr int kAmount = 3;
constexpr int kMemo = 4;

TTableDefinition TextsDefinition(uint32_t localeId) {
  TTableDefinition definition;
  definition.Fields.push_back(MakeField(1, "ID", kFieldInteger, 0, 0, 4, kIdAt));
  definition.Fields.push_back(MakeField(kTitle, "TITLE", kFieldString, 0, 30, kTitleSize, kTitleAt));
  definition.Fields.push_back(MakeField(kAmount, "AMOUNT", kFieldInteger, 0, 0, 4, kAmountAt));
  definition.Fields.push_back(MakeField(kMemo, "MEMO", kFieldBlob, kSubtypeMemo, 0, 8, kMemoAt));
  definition.Fields.push_back(MakeField(5, "NOTE", kFieldString, 0, 10, 11, kNoteAt));
  definition.Indexes.push_back(TIndexDesc::DefaultPrimary());
  TIndexDesc byAmount;
  byAmount.SetName("ByAmount");
  byAmount.SetFieldCount(1);
  byAmount.SetFieldNumber(0, kAmount);
  byAmount.SetKeySize(1 + 4 + 4);
  definition.Indexes.push_back(byAmount);
  TIndexDesc text = TIndexDesc::DefaultTextIndex();
  text.SetFieldNumber(0, kTitle);
  text.SetFieldNumber(1, kMemo);
  text.SetFieldCount(2);
  definition.TextIndex = text;
  definition.Options.IndexPageSize = 1024;
  definition.Options.BlobBlockSize = 512;
  definition.Options.LocaleId = localeId;
  return definition;
}

// Words the texts and searches are made of: cases, umlauts and their
// spelt-out forms, "ß" and "ss", letters without a capital, ligatures,
// digits and their variants, stop words and a word longer than 60.
const std::vector<std::string>& Vocabulary() {
  static const std::vector<std::string> words = {
      "red", "Red", "RED", "redwood", "fox", "Fuchs", "f\xFC" "chse", "\xC4pfel", "Apfel", "apfel", "Aepfel",
      "M\xFCller", "Mueller", "muller", "Stra\xDF" "e", "strasse", "STRASSE", "stra\xDF" "en", "\x83ix", "fix",
      "\x8C" "uvre", "oeuvre", "\xE6" "ble", "aeble", "x2", "x\xB2", "the", "THE", "a", "an", "and", "is", "on",
      "this", "thistle", "anchor", "island", "quick-brown", "zebra", "z",
      "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqr"};
  return words;
}

class TextSearchFilters : public CursorFixture, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void Create(uint32_t localeId) {
    TDataTable& table = database_->CreateTable("texts", TextsDefinition(localeId), false);
    database_->CloseTable(table, false, false, false, false);
    cursor_ = std::make_unique<TDataCursor>(*database_, false);
    cursor_->SetTableName("texts");
    cursor_->OpenCursor();
  }

  // Appends a record; a MEMO of nullopt stays NULL. Returns its number.
  int32_t Append(int32_t id, const std::optional<std::string>& title, std::optional<int32_t> amount,
                 const std::optional<std::string>& memo) {
    std::vector<uint8_t> record(cursor_->RecordSize(), 0);
    record[kIdAt] = 1;
    varnis::platform::EncodeFixed32(record.data() + kIdAt + 1, static_cast<uint32_t>(id));
    if (title) {
      record[kTitleAt] = 1;
      std::memcpy(record.data() + kTitleAt + 1, title->data(), std::min<size_t>(title->size(), kTitleSize - 1u));
    }
    if (amount) {
      record[kAmountAt] = 1;
      varnis::platform::EncodeFixed32(record.data() + kAmountAt + 1, static_cast<uint32_t>(*amount));
    }
    if (memo) {
      uint32_t size = 0;
      cursor_->OpenBlob(kMemo, record.data(), TDataCursor::kBlobModeWrite, false, true, size);
      cursor_->PutBlob(kMemo, record.data(), 0, reinterpret_cast<const uint8_t*>(memo->data()),
                       static_cast<uint32_t>(memo->size()), false);
    }
    cursor_->AppendRecord(record.data(), true, true, false, false, false);
    return TDataCursor::GetRecordNo(record.data());
  }

  void Delete(int32_t number) {
    std::vector<uint8_t> record(cursor_->RecordSize(), 0);
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(record.data()) == 0) {
      if (TDataCursor::GetRecordNo(record.data()) != number) continue;
      cursor_->DeleteRecord(record.data(), true);
      return;
    }
    FAIL() << "no record " << number;
  }

  // The live records that pass `tree`, evaluated on each.
  std::set<int32_t> RecordByRecord(TExpToken& tree) {
    std::set<int32_t> result;
    std::vector<uint8_t> record;
    for (int32_t n = 1; n <= cursor_->GetPhysicalRecordCount(); ++n) {
      cursor_->ReadRecord(n, record, true);
      if (TDataCursor::GetRecordStatus(record.data()) != kRecordInUse) continue;
      record.resize(cursor_->RecordSize(), 0);
      EvaluateExpression(tree, cursor_->ExpressionEnvironment(record.data(), KORVEX_INVALIDFILTER));
      if (tree.IsNull == 0 && tree.Value[0] != 0) result.insert(n);
    }
    return result;
  }

  struct Outcome {
    std::set<int32_t> shown;    // through the filter
    std::set<int32_t> passing;  // record by record
    uint8_t level = 0;
    int32_t rows = 0;
    int64_t cost = 0;
    int textsCut = 0;  // texts the filter hook saw while the filter was built
  };
  // Null when the filter text is refused.
  std::optional<Outcome> ThroughFilter(const std::string& text, bool estimate) {
    TFilter* filter = nullptr;
    try {
      filter = cursor_->AddFilter(nullptr, text, nullptr, true, nullptr, false, estimate, false, false);
    } catch (const EKORVEXEngineError&) {
      return std::nullopt;
    }
    Outcome outcome;
    outcome.level = filter->OptimizeLevel;
    outcome.rows = filter->Expression->EstimatedRows;
    outcome.cost = filter->Expression->EstimatedCost;
    const int before = textsCut_;
    cursor_->ActivateFilter(filter);
    outcome.textsCut = textsCut_ - before;
    const TRecordsBitmap& shown = cursor_->CombinedBitmap();
    for (int32_t n = 0; shown.FindNext(n);) outcome.shown.insert(n);
    outcome.passing = RecordByRecord(*filter->Expression);
    cursor_->DropFilter(filter);
    return outcome;
  }

  // Counts the texts cut into words from now on.
  void CountTextsCut() {
    engine_.SetOnTextIndexFilter([this](std::string_view, std::string_view, std::string&) { ++textsCut_; });
  }

  std::unique_ptr<TDataCursor> cursor_;
  int textsCut_ = 0;
};

// ---- Levels and the index path ---------------------------------------------------------------

// A few records under the German locale and 16 others: the filters give
// the expected records at the expected level and, where the text index
// answers, cut no record's text (the cursor still tests the record it
// comes to stand on).
TEST_F(TextSearchFilters, ConditionsOnTheTextIndexAreAnsweredFromItsKeys) {
  Create(kGermanLocaleId);
  Append(1, "The quick-brown fox!", 1, "Stra\xDF" "e der \xC4pfel");
  Append(2, "\x83ix the red hen", 2, std::nullopt);
  Append(3, std::nullopt, std::nullopt, "this and that");
  Append(4, "strasse", 4, "M\xFCller and Thistle");
  Append(5, "fox", 5, "fox");
  std::set<int32_t> others;
  for (int32_t id = 6; id <= 21; ++id) others.insert(Append(id, "plain words", 0, std::nullopt));
  Delete(5);
  CountTextsCut();
  const auto with = [&others](std::set<int32_t> records) {
    records.insert(others.begin(), others.end());
    return records;
  };

  struct Case {
    const char* filter;
    uint8_t level;
    std::set<int32_t> records;
    bool readsTexts;  // the records' texts are read and cut one by one
  };
  const Case cases[] = {
      {"TEXTSEARCH('fox' IN TITLE)", 2, {1}, false},
      {"TEXTSEARCH('qui* FOX' IN TITLE)", 2, {1}, false},
      {"TEXTSEARCH('hen red' IN TITLE) = TRUE", 2, {2}, false},
      {"TEXTSEARCH('fox hen' IN TITLE)", 2, {}, false},
      // Stop words alone: every record, NULL texts too.
      {"TEXTSEARCH('THE' IN TITLE)", 2, with({1, 2, 3, 4}), false},
      {"TEXTSEARCH('' IN MEMO)", 2, with({1, 2, 3, 4}), false},
      // Equal under the locale with case ignored: "ss" and "\xDF", "f" and
      // "\x83", umlauts and their plain letters.
      {"TEXTSEARCH('strasse' IN MEMO)", 2, {1}, false},
      {"TEXTSEARCH('STRA\xDF" "E' IN TITLE)", 2, {4}, false},
      {"TEXTSEARCH('FIX' IN TITLE)", 2, {2}, false},
      {"TEXTSEARCH('apfel mue*' IN MEMO)", 2, {}, false},
      {"TEXTSEARCH('apfel' IN MEMO)", 2, {1}, false},
      {"TEXTSEARCH('m\xFC*' IN MEMO)", 2, {4}, false},
      // "th*" begins stop words, which have no keys: the records without
      // another word so beginning are tested one by one.
      {"TEXTSEARCH('th*' IN MEMO)", 2, {3, 4}, true},
      {"TEXTSEARCH('*' IN MEMO)", 2, {1, 3, 4}, true},
      // Negations and comparisons with FALSE take the other live records.
      {"NOT TEXTSEARCH('fox' IN TITLE)", 1, with({2, 3, 4}), false},
      {"TEXTSEARCH('fox' IN TITLE) = FALSE", 2, with({2, 3, 4}), false},
      {"TEXTSEARCH('fox' IN TITLE) <> TRUE", 2, with({2, 3, 4}), false},
      // With conditions on other columns.
      {"TEXTSEARCH('red' IN TITLE) OR AMOUNT = 4", 2, {2, 4}, false},
      {"TEXTSEARCH('and' IN MEMO) AND AMOUNT > 1", 1, {2, 4}, false},
      {"TEXTSEARCH('red' IN TITLE) OR ID = 1", 0, {1, 2}, true},
      // What the text index cannot answer.
      {"TEXTSEARCH('fox' IN NOTE)", 0, {}, true},
      {"TEXTSEARCH(NOTE IN TITLE)", 0, with({1, 2, 3, 4}), true},
      {"TEXTOCCURS('fox' IN TITLE) > 0", 0, {1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const std::optional<Outcome> outcome = ThroughFilter(c.filter, true);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->level, c.level);
    EXPECT_EQ(outcome->shown, c.records);
    EXPECT_EQ(outcome->passing, c.records);
    EXPECT_EQ(outcome->textsCut > 3, c.readsTexts) << outcome->textsCut;
  }
  // The text index keeps no key counts: a search counts no keys and costs
  // nothing to estimate, so the AND above reads its other side's records.
  const std::optional<Outcome> search = ThroughFilter("TEXTSEARCH('fox' IN MEMO)", true);
  EXPECT_EQ(search->rows, 0);
  EXPECT_EQ(search->cost, 0);
}

// Record by record, a word ending in "*" finds every word of the text that
// begins with it, wherever the words stand in the sorted word list.
TEST_F(TextSearchFilters, APrefixFindsEveryWordItBegins) {
  Create(kAnsiLocaleId);
  const std::string value = "f\xFC" "chse, redwood-RED stra\xDF" "en, i";
  struct Case {
    const char* search;
    bool found;
    uint32_t occurs;
  };
  const Case cases[] = {
      {"re*", true, 2}, {"RED*", true, 2}, {"redw*", true, 1}, {"f* i*", true, 2}, {"*", true, 5}, {"rex*", false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cursor_->TextSearch(kTitle, "TITLE", c.search, value), c.found) << c.search;
    EXPECT_EQ(cursor_->TextOccurs(kTitle, "TITLE", c.search, value), c.occurs) << c.search;
  }
}

// ---- Index path against record-by-record evaluation ----------------------------------------

class Searches {
 public:
  explicit Searches(uint32_t seed) : random_(seed) {}

  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  bool Chance(int percent) { return static_cast<int>(Pick(100)) < percent; }

  const std::string& Word() { return Vocabulary()[Pick(Vocabulary().size())]; }

  // `count` words joined by spaces and punctuation.
  std::string Text(size_t count) {
    static const char* kGaps[] = {" ", " ", "-", ", ", ". ", "! "};
    std::string text;
    for (size_t i = 0; i < count; ++i) text += (i > 0 ? kGaps[Pick(6)] : "") + Word();
    return text;
  }

  // One to three search words: whole words in some case, prefixes with
  // "*", a lone "*", now and then no words at all.
  std::string SearchText() {
    if (Chance(4)) return Chance(50) ? "" : "--";
    std::string text;
    for (size_t i = 0, n = 1 + Pick(3); i < n; ++i) {
      std::string word = Word();
      switch (Pick(6)) {
        case 0:
          for (char& c : word) c = static_cast<char>(UpperCaseChar(static_cast<unsigned char>(c)));
          break;
        case 1:
        case 2:
          word = word.substr(0, 1 + Pick(std::min<size_t>(word.size(), 5))) + "*";
          break;
        case 3:
          if (Chance(20)) word = "*";
          break;
        default:
          break;
      }
      text += (i > 0 ? " " : "") + word;
    }
    return text;
  }

  std::string Condition(int depth) {
    if (depth > 0 && Chance(45)) {
      switch (Pick(3)) {
        case 0: return "(" + Condition(depth - 1) + ") AND (" + Condition(depth - 1) + ")";
        case 1: return "(" + Condition(depth - 1) + ") OR (" + Condition(depth - 1) + ")";
        default: return "NOT (" + Condition(depth - 1) + ")";
      }
    }
    switch (Pick(12)) {
      case 0:
      case 1: return "AMOUNT " + std::string(Chance(50) ? ">" : "=") + " " + std::to_string(Pick(10));
      case 2: return "ID + 0 < " + std::to_string(Pick(150));
      case 3: return "TEXTSEARCH('" + SearchText() + "' IN TITLE) = " + (Chance(50) ? "FALSE" : "TRUE");
      default: return "TEXTSEARCH('" + SearchText() + "' IN " + (Chance(50) ? "TITLE" : "MEMO") + ")";
    }
  }

 private:
  std::mt19937 random_;
};

TEST_P(TextSearchFilters, TheTextIndexGivesTheRecordsOfRecordByRecordEvaluation) {
  const uint32_t localeId = GetParam();
  Create(localeId);
  Searches searches(localeId + 5);
  // 90 records: titles of up to five words, MEMOs of up to 25 (one in
  // five NULL, some empty), amounts 0..9 or NULL; then every seventh
  // record deleted.
  std::vector<int32_t> numbers;
  for (int32_t id = 1; id <= 90; ++id) {
    std::optional<std::string> title;
    if (!searches.Chance(15)) title = searches.Text(searches.Pick(6));
    std::optional<std::string> memo;
    if (!searches.Chance(20)) memo = searches.Text(searches.Pick(26));
    std::optional<int32_t> amount;
    if (!searches.Chance(10)) amount = static_cast<int32_t>(searches.Pick(10));
    numbers.push_back(Append(id, title, amount, memo));
  }
  for (size_t i = 3; i < numbers.size(); i += 7) Delete(numbers[i]);

  int tried = 0, answered = 0, found = 0;
  for (int e = 0; e < 110; ++e) {
    const std::string text = searches.Condition(2);
    const std::optional<Outcome> outcome = ThroughFilter(text, searches.Chance(50));
    if (!outcome) continue;
    ++tried;
    answered += outcome->level != TDataCursor::kNotOptimized;
    found += !outcome->passing.empty();
    EXPECT_EQ(outcome->shown, outcome->passing) << text;
    if (HasFailure()) break;
  }
  // The run means something: the filters parse, most use the text index,
  // many find records.
  EXPECT_GT(tried, 100);
  EXPECT_GT(answered, 85);
  EXPECT_GT(found, 60);
}

INSTANTIATE_TEST_SUITE_P(Locales, TextSearchFilters,
                         ::testing::Values(kAnsiLocaleId, kGermanLocaleId, kGermanPhoneBookLocaleId));

}  // namespace
}  // namespace korvex
