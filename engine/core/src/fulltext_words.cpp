/*
 * Breaks field text into the words of a full-text index and shields indexing from failing
 * application filters. SplitTextIntoWords scans the text byte by byte, passes each finished word
 * through DoTextIndexTokenFilter and gathers the accepted ones in a TTextWordList, with either a
 * count or a position beside each word. DoTextIndexFilter is a separate step on the whole text,
 * which the splitter does not call itself.
 */
#include "engine/core/fulltext_words.h"

#include <algorithm>
#include <array>

namespace korvex {

namespace {

constexpr std::array<std::string_view, kDefaultStopWordCount> kDefaultStopWords = {
    "A",  "AN", "AND", "BE",  "FOR",  "HOW",  "IN",   "IS",    "IT",  "OF",   "ON",
    "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

constexpr char kWildcard = '*';

}  // namespace

// The numbers run parallel to the words, so a new word's number goes in at the index the word
// received. A word already present changes nothing, and its stored number stays.
int TTextWordList::Add(std::string_view word, uint32_t number, bool& added) {
  const int before = words_.Count();
  const int index = words_.Add(word);
  added = words_.Count() != before;
  if (added) numbers_.insert(numbers_.begin() + index, number);
  return index;
}

void TTextWordList::Clear() {
  words_.Clear();
  numbers_.clear();
}

void GetDefaultTextIndexParams(TLocaleStringList& stopWords, CharSet& spaceChars,
                               CharSet& includeChars) {
  for (std::string_view word : kDefaultStopWords) stopWords.Add(word);
  spaceChars.reset();
  includeChars.reset();
  // Byte 0 is left out of both sets, so with these defaults a zero byte inside a word is dropped
  // without ending the word.
  for (int b = 1; b <= 255; ++b) {
    const char c = static_cast<char>(b);
    if (b <= 32 || IsOperatorChar(c)) spaceChars.set(static_cast<size_t>(b));
    if (IsIdentChar(c)) includeChars.set(static_cast<size_t>(b));
  }
}

void SplitTextIntoWords(const TTextIndexTokenFilterHook& tokenFilter, std::string_view tableName,
                        std::string_view fieldName, std::string_view text, TTextWordList& words,
                        const CharSet& spaceChars, const CharSet& includeChars,
                        TTextWordNumbers numbers, bool wildcards) {
  words.Clear();
  std::string word;
  word.reserve(kTextIndexMaxWordLength);
  uint32_t wordStart = 0;

  const auto finishWord = [&] {
    if (word.empty()) return;
    if (DoTextIndexTokenFilter(tokenFilter, tableName, fieldName, word)) {
      bool added = false;
      if (numbers == TTextWordNumbers::kCounts) {
        const int index = words.Add(word, 1, added);
        if (!added) {
          // The count stops at kTextIndexMaxWordCount instead of growing further.
          words.SetNumber(index, std::min(kTextIndexMaxWordCount, words.Number(index) + 1));
        }
      } else {
        // A word met again keeps the position of its first occurrence.
        words.Add(word, wordStart, added);
      }
    }
    word.clear();
  };

  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const bool isWildcard = wildcards && b == kWildcard;
    if (isWildcard || !spaceChars.test(b)) {
      // A byte that is neither a separator nor included is skipped and the word goes on. Bytes
      // beyond the maximum length are skipped too, so a long word is cut, not split in two.
      if ((isWildcard || includeChars.test(b)) &&
          word.size() < static_cast<size_t>(kTextIndexMaxWordLength)) {
        // Zero-based byte offset of the first byte kept, not of skipped bytes before it.
        if (word.empty()) wordStart = static_cast<uint32_t>(i);
        word.push_back(static_cast<char>(b));
      }
    } else {
      finishWord();
    }
  }
  // Text need not end with a separator, so the last word is finished here.
  finishWord();
}

std::string DoTextIndexFilter(const TTextIndexFilterHook& filter, std::string_view tableName,
                              std::string_view fieldName, std::string_view text) {
  if (!filter) return std::string(text);
  // The filter edits a copy, so a half-made change is discarded if it throws.
  std::string textToIndex(text);
  try {
    filter(tableName, fieldName, textToIndex);
  } catch (...) {
    // A failing application filter must not stop indexing: index the
    // text as it came.
    return std::string(text);
  }
  return textToIndex;
}

bool DoTextIndexTokenFilter(const TTextIndexTokenFilterHook& tokenFilter,
                            std::string_view tableName, std::string_view fieldName,
                            std::string_view word) {
  if (!tokenFilter) return true;
  // A filter that leaves the flag alone keeps the word.
  bool include = true;
  try {
    tokenFilter(tableName, fieldName, word, include);
  } catch (...) {
    // A failing application filter must not drop words: keep the word.
    return true;
  }
  return include;
}

}  // namespace korvex
