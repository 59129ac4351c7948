// Word rules of the full-text index: how a text is cut into words, the
// default text-index parameters a new or repaired table starts from, and the
// two application hooks that may rewrite a text or reject a word.
//
// A table's text-index parameters are its stop words (a TLocaleStringList
// under the table's locale; the full-text index leaves them out when it adds
// or searches words), its space characters (a byte that ends a word) and its
// include characters (the only bytes that become part of a word). A byte in
// neither set is dropped without ending the word, so "don't" is indexed as
// "dont". Case is never changed here: the word list compares under the
// table's locale without regard to case, so "Red" and "RED" are one word and
// the list keeps the spelling met first.
//
// The hooks are the engine's (TDataEngine::OnTextIndexFilter and
// OnTextIndexTokenFilter, set by the engine component); callers pass them in,
// so the rules can be used and tested without an engine object (the engine's
// ExtractWords, DoTextIndexFilter and DoTextIndexTokenFilter pass its own
// hooks to them; the cursor cuts through those). An empty
// hook means "not installed". A hook that raises is treated as absent for
// that call, and its exception does not leave these functions.
//
// Threads: the functions keep no state; a word list belongs to one thread
// at a time. Hooks are called on the caller's thread.
#pragma once

#include "engine/core/engine_hooks.h"
#include "engine/support/locale_string_list.h"
#include "engine/support/text_helpers.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// Longest word; the index key holds it with a terminating zero.
inline constexpr int kTextIndexMaxWordLength = 60;
// Highest occurrence count a word list entry records.
inline constexpr uint32_t kTextIndexMaxWordCount = 65535;
inline constexpr int kDefaultStopWordCount = 22;

// The words of one text, sorted under a locale with case ignored
// (CompareTextLocale, as TLocaleStringList sorts), duplicates ignored. Each
// entry carries a 32-bit number: its occurrence count or the position of its
// first character, as the split was asked for.
class TTextWordList {
 public:
  TTextWordList() = default;
  explicit TTextWordList(uint32_t localeId) { words_.SetLocaleID(localeId); }

  uint32_t GetLocaleID() const { return words_.GetLocaleID(); }
  // Set before filling: a filled list is not re-sorted.
  void SetLocaleID(uint32_t localeId) { words_.SetLocaleID(localeId); }

  int Count() const { return words_.Count(); }
  // index 0 .. Count() - 1; std::out_of_range else.
  const std::string& Word(int index) const { return words_[index]; }
  uint32_t Number(int index) const { return numbers_.at(static_cast<size_t>(index)); }
  void SetNumber(int index, uint32_t number) { numbers_.at(static_cast<size_t>(index)) = number; }

  // Inserts the word with the number at its sorted place and returns the
  // index. When an equal word is listed, nothing changes, `added` is false
  // and that word's index is returned.
  int Add(std::string_view word, uint32_t number, bool& added);
  // True when an equal word is listed; `index` is then its index, else the
  // place where it would go.
  bool Find(std::string_view word, int& index) const { return words_.Find(word, index); }
  // The words alone, for prefix searches (FindWildcard) and the like.
  const TLocaleStringList& Words() const { return words_; }
  void Clear();

 private:
  TLocaleStringList words_;
  std::vector<uint32_t> numbers_;  // numbers_[i] belongs to words_[i]
};

// What the number of each word list entry counts.
enum class TTextWordNumbers {
  kPositions,  // byte offset (from 0) of the word's first occurrence
  kCounts,     // occurrences, at most kTextIndexMaxWordCount
};

// Adds the 22 default stop words ("A", "AN", "AND", ... "WILL") to the list
// and sets both character sets to their defaults: space characters are the
// bytes 1..32 and * + , - . / : ; < = > \ `; include characters are A-Z,
// a-z, "_", 0-9 and the bytes 128..254.
void GetDefaultTextIndexParams(TLocaleStringList& stopWords, CharSet& spaceChars,
                               CharSet& includeChars);

// Empties the list and fills it with the words of the text. A space
// character ends the pending word; an include character is appended to it
// while it is shorter than kTextIndexMaxWordLength (longer words are cut,
// not split); any other byte is dropped. With wildcards a "*" is part of a
// word even where it is a space character or no include character, so that
// "red*" can be searched as a prefix. Every finished word is offered to the
// token filter first; a rejected word is not listed. The list keeps its
// locale. Positions are byte offsets into `text`.
void SplitTextIntoWords(const TTextIndexTokenFilterHook& tokenFilter, std::string_view tableName,
                        std::string_view fieldName, std::string_view text, TTextWordList& words,
                        const CharSet& spaceChars, const CharSet& includeChars,
                        TTextWordNumbers numbers, bool wildcards);

// The text the full-text index should cut: what the filter hook leaves in
// its text, or the input when no hook is installed or the hook raises.
std::string DoTextIndexFilter(const TTextIndexFilterHook& filter, std::string_view tableName,
                              std::string_view fieldName, std::string_view text);

// Whether a word enters the index: the token hook's answer (it starts as
// true), or true when no hook is installed or the hook raises.
bool DoTextIndexTokenFilter(const TTextIndexTokenFilterHook& tokenFilter,
                            std::string_view tableName, std::string_view fieldName,
                            std::string_view word);

}  // namespace korvex
