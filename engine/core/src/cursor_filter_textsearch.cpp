// TEXTSEARCH conditions of a filter answered from the full-text index.
//
// A condition `TEXTSEARCH(search IN column) op constant`, or the call alone,
// becomes the records whose column holds every search word, read from the
// keys of index 31, mapped through the comparison: the records that hold
// the words, the other live records, both or none, as `op constant` holds
// for TRUE and FALSE.
//
// The records are exactly those that evaluating TEXTSEARCH record by record
// gives (the filter shows the same records with or without the index):
//   - a search without words (or with stop words only) holds for every
//     record, a NULL text included;
//   - a word matches a stored word that equals it under the table's locale
//     with case ignored; the keys hold the words upper-cased and compare with
//     case, so a word reads the stretch of keys that can equal it, from its
//     lower-case to its upper-case form (letters without a capital, "ß" and
//     "ƒ", spelt by the capitals they equal: "SS", "F"), and keeps the keys
//     whose words equal it;
//   - a word ending in "*" matches the stored words whose first characters
//     (as many as it has before the "*") equal them, case ignored; it reads
//     the stretch from its lower-case form to its upper-case form followed
//     by the highest character, and keeps the keys that begin so;
//   - stop words have no keys: when a stop word begins as a "*" word does,
//     a record the keys do not name may still hold the word; such records
//     (among those holding the other words) are tested one by one.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/fulltext_words.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_optimizer.h"
#include "engine/support/field_types.h"
#include "engine/support/index_key.h"
#include "engine/support/locale.h"
#include "engine/support/text_helpers.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

bool IsComparisonCode(uint8_t code) { return code >= kOpEqual && code <= kOpLessOrEqual; }

// The text of an evaluated node as the text functions read it: up to its
// first zero within its size.
std::string NodeText(const TExpToken& node) {
  const size_t size = static_cast<size_t>(std::clamp(node.Size, 0, node.Capacity()));
  const auto* chars = reinterpret_cast<const char*>(node.Value.data());
  return std::string(chars, strnlen(chars, size));
}

std::string UpperCased(uint32_t localeId, std::string text) {
  UpperCaseLocale(localeId, text.data());
  return text;
}

std::string LowerCased(uint32_t localeId, std::string text) {
  LowerCaseLocale(localeId, text.data());
  return text;
}

// The upper-case form that sorts above every text equal to `upper` with
// case ignored: the letters without a capital spelt by the capitals they
// equal under a locale.
std::string HighestCaseForm(const std::string& upper) {
  std::string result;
  for (const char c : upper) {
    if (static_cast<unsigned char>(c) == 0xDF) {
      result += "SS";
    } else if (static_cast<unsigned char>(c) == 0x83) {
      result += 'F';
    } else {
      result += c;
    }
  }
  return result;
}

void PutWord(uint8_t* key, const std::string& word) {
  std::memset(key + kTextIndexWordOffset, 0, kTextIndexWordBytes);
  std::memcpy(key + kTextIndexWordOffset, word.data(), std::min<size_t>(word.size(), kTextIndexWordBytes - 1));
}

}  // namespace

// ---- The condition ----------------------------------------------------------------------------

const TExpToken* TDataCursor::TextSearchColumn(const TExpToken& node) const {
  const TExpToken* call = &node;
  if (node.Kind == kTokenBinaryOperator) {
    if (!IsComparisonCode(node.Code) || node.Right == nullptr || node.Right->Kind != kTokenConstantValue)
      return nullptr;
    call = node.Left;
  }
  if (call == nullptr || !IsTextSearchFunction(call->Kind, call->Code)) return nullptr;
  const TExpToken* search = call->GetArgument(0);
  const TExpToken* column = call->GetArgument(1);
  // The search text must be known before any record is read.
  if (search == nullptr || ContainsColumnRef(search)) return nullptr;
  if (column == nullptr || column->Kind != kTokenColumnName || !IsTextIndexField(column->FieldNo)) return nullptr;
  // Wide texts reach the function as their raw code units; the index holds
  // their characters.
  const TFieldDesc* field = Data().FindFieldDescByNumber(column->FieldNo);
  if (field == nullptr) return nullptr;
  const bool narrowText = field->Type() == kFieldString && field->Subtype() != kSubtypeWideText;
  const bool memo = field->Type() == kFieldBlob && field->Subtype() == kSubtypeMemo;
  return narrowText || memo ? column : nullptr;
}

int64_t TDataCursor::CountTextSearchKeys(const TExpToken&) const {
  // The text index keeps no key counts in its branch entries.
  return 0;
}

bool TDataCursor::OptimizeTextSearch(TExpToken& node, bool estimate) {
  if (TextSearchColumn(node) == nullptr) return false;
  node.OptimizeLevel = kFullyOptimized;
  if (estimate) {
    SwitchIndex(kTextIndexNumber);
    const int64_t count = CountTextSearchKeys(node);
    node.EstimatedRows = static_cast<int32_t>(count);
    node.EstimatedCost = IndexCost(count);
  }
  return true;
}

bool TDataCursor::TextComparisonHolds(TExpToken& node, bool found) {
  // The call alone is the condition.
  if (node.Kind != kTokenBinaryOperator) return found;
  TExpToken value;
  value.AssignValue(*node.Left);
  value.Kind = kTokenConstantValue;
  value.DataType = kFieldBoolean;
  value.SetDataSize(2);
  value.IsNull = 0;
  varnis::platform::EncodeFixed16(value.Value.data(), found ? 1 : 0);
  TExpToken test;
  test.Kind = node.Kind;
  test.Code = node.Code;
  test.DataType = node.DataType;
  test.SetDataSize(node.Size);
  test.Left = &value;
  test.Right = node.Right;
  EvaluateExpression(test, ExpressionEnvironment(nullptr, KORVEX_INVALIDFILTER));
  return test.IsNull == 0 && !test.Value.empty() && test.Value[0] != 0;
}

// ---- One word --------------------------------------------------------------------------------

void TDataCursor::TextWordToBitmap(int16_t fieldNumber, const std::string& word, bool prefix,
                                   TRecordsBitmap& into) {
  const uint32_t locale = GetLocaleID();
  const bool ansi = locale == kAnsiLocaleId;
  const std::string upper = UpperCased(locale, word);
  TKeyRange range;
  for (TKeyBuffer* key : {&range.low, &range.high}) {
    key->fill(0);
    (*key)[0] = 1;
    EncodeWordKey(static_cast<uint16_t>(fieldNumber), key->data() + 1);
  }
  // Bytewise the upper-case form is the only one the keys can hold; under
  // a locale the lower-case form sorts first among the equal texts.
  PutWord(range.low.data(), ansi ? upper : LowerCased(locale, word));
  FillKeyLow(range.low.data(), word.size() + 1);
  const std::string highest = ansi ? upper : HighestCaseForm(upper);
  if (!prefix && highest.size() <= kTextIndexMaxWordLength) {
    PutWord(range.high.data(), highest);
    std::memset(range.high.data() + kTextIndexRecordIdOffset, 0xFF, kTextIndexKeySize - kTextIndexRecordIdOffset);
  } else {
    // Every word that begins with it sorts below it followed by the
    // highest character.
    PutWord(range.high.data(), upper);
    FillKeyHigh(range.high.data(), word.size() + 1);
  }
  const int length = static_cast<int>(word.size());
  const auto matches = [&](const uint8_t* key) {
    const auto* stored = reinterpret_cast<const char*>(key + kTextIndexWordOffset);
    if (prefix) return length == 0 || CompareTextLocale(locale, stored, word.c_str(), true, length) == 0;
    return CompareTextLocale(locale, stored, word.c_str(), true, kTextIndexWordBytes) == 0;
  };
  ScanRangeToBitmap(range, into, matches);
}

bool TDataCursor::StopWordBegins(const std::string& prefix) {
  const TLocaleStringList& stopWords = GetStopWords();
  if (prefix.empty()) return stopWords.Count() > 0;
  for (int i = 0; i < stopWords.Count(); ++i) {
    if (CompareTextLocale(GetLocaleID(), stopWords[i].c_str(), prefix.c_str(), true,
                          static_cast<int>(prefix.size())) == 0)
      return true;
  }
  return false;
}

// ---- The condition's records -----------------------------------------------------------------------

bool TDataCursor::TextSearchToBitmap(TExpToken& node, TRecordsBitmap& bitmap) {
  const TExpToken* column = TextSearchColumn(node);
  if (column == nullptr) return false;
  const bool whenFound = TextComparisonHolds(node, true);
  const bool whenMissing = TextComparisonHolds(node, false);
  if (!whenFound && !whenMissing) {
    bitmap.ClearAll();
    return true;
  }
  TExpToken& call = node.Kind == kTokenBinaryOperator ? *node.Left : node;
  TExpToken& search = *call.GetArgument(0);
  EvaluateExpression(search, ExpressionEnvironment(nullptr, KORVEX_INVALIDFILTER));
  TTextWordList words;
  ExtractTextWords(SourceTableName(), column->Name, true, false, words, NodeText(search));

  // `sure`: the candidates the keys show to hold every word. `possible`:
  // those holding every word whose keys tell all; the ones not sure may
  // hold a stop word that a "*" word matches.
  TRecordsBitmap live, sure, possible;
  bool uncertain = false;
  {
    ActiveIndexKeeper keep(index_);
    // The live records: every key of the primary index names one.
    SwitchIndex(0);
    TKeyRange every;
    SetLowestKey(every.low.data());
    SetHighestKey(every.high.data());
    ScanRangeToBitmap(every, live);
    if (whenFound && whenMissing) {
      NarrowBitmap(bitmap, live);
      return true;
    }
    sure.Assign(live);
    NarrowBitmap(sure, bitmap);
    possible.Assign(sure);
    SwitchIndex(kTextIndexNumber);
    TRecordsBitmap part;
    for (int i = 0; i < words.Count(); ++i) {
      std::string word = words.Word(i);
      const bool prefix = word.back() == '*';
      if (prefix) {
        word.pop_back();
      } else if (IsStopWord(word)) {
        continue;
      }
      TextWordToBitmap(column->FieldNo, word, prefix, part);
      NarrowBitmap(sure, part);
      if (prefix && StopWordBegins(word)) {
        uncertain = true;
      } else {
        NarrowBitmap(possible, part);
      }
    }
  }
  TRecordsBitmap& found = sure;
  if (uncertain) {
    TRecordsBitmap notSure;
    notSure.Assign(sure);
    notSure.Invert();
    NarrowBitmap(possible, notSure);
    EvaluateFilterOverBitmap(possible, &call, nullptr, nullptr, kRestrictedEvaluation);
    found.OrWith(possible);
  }
  if (whenMissing) {
    found.Invert();
    NarrowBitmap(found, live);
  }
  NarrowBitmap(bitmap, found);
  return true;
}

}  // namespace korvex
