// Full-text word rules: default parameters, cutting texts into words, the
// word list under a locale, and the two application filters.

#include "engine/core/fulltext_words.h"

#include "engine/support/locale.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvex {
namespace {

// Checks how a text is cut into words for the full-text index and how application filters step in.
// Defaults fetches the standard stop words and character sets; Split runs SplitTextIntoWords with
// them, and Entries turns the resulting list into pairs that can be compared. Bytes of the space
// set end a word, bytes of the include set build it, and bytes in neither set are dropped without
// ending it. The number beside a word is its count or its first position, depending on the mode
// passed in.
struct Defaults {
  TLocaleStringList stopWords;
  CharSet space;
  CharSet include;
  Defaults() { GetDefaultTextIndexParams(stopWords, space, include); }
};

// The list as (word, number) pairs in list order.
std::vector<std::pair<std::string, uint32_t>> Entries(const TTextWordList& words) {
  std::vector<std::pair<std::string, uint32_t>> out;
  // The pairs keep the list's own order, so comparing them also checks the sorting.
  for (int i = 0; i < words.Count(); ++i) out.emplace_back(words.Word(i), words.Number(i));
  return out;
}

using WordEntries = std::vector<std::pair<std::string, uint32_t>>;

WordEntries Split(std::string_view text, TTextWordNumbers numbers, bool wildcards = false,
                  uint32_t locale = 0, const TTextIndexTokenFilterHook& filter = {}) {
  const Defaults d;
  TTextWordList words(locale);
  // The names Parts and Notes are fixed here, and the filter test below expects exactly these two.
  SplitTextIntoWords(filter, "Parts", "Notes", text, words, d.space, d.include, numbers,
                     wildcards);
  return Entries(words);
}

constexpr auto kCounts = TTextWordNumbers::kCounts;
constexpr auto kPositions = TTextWordNumbers::kPositions;

TEST(TextIndexDefaults, TheTwentyTwoStopWords) {
  const Defaults d;
  const std::vector<std::string> expected = {"A",    "AN",   "AND", "BE",   "FOR",  "HOW",
                                             "IN",   "IS",   "IT",  "OF",   "ON",   "OR",
                                             "THAT", "THE",  "THIS", "TO",  "WAS",  "WHAT",
                                             "WHEN", "WHICH", "WHY", "WILL"};
  EXPECT_EQ(d.stopWords.Items(), expected);

  int index = -1;
  EXPECT_TRUE(d.stopWords.Find("the", index)) << "stop words match without regard to case";
  EXPECT_EQ(d.stopWords[index], "THE");
  // The word starts with a stop word but is none itself: only whole words match.
  EXPECT_FALSE(d.stopWords.Find("there", index));
}

TEST(TextIndexDefaults, StopWordsAreAddedToWhatTheListHolds) {
  TLocaleStringList stopWords;
  stopWords.Add("Kunde");
  // Already among the defaults apart from its case, so it must not be counted twice: 22 defaults
  // and one new word make 23.
  stopWords.Add("the");
  CharSet space, include;
  GetDefaultTextIndexParams(stopWords, space, include);
  EXPECT_EQ(stopWords.Count(), kDefaultStopWordCount + 1);
  EXPECT_NE(stopWords.IndexOf("KUNDE"), -1);
}

TEST(TextIndexDefaults, CharacterClasses) {
  // Start from full sets: the defaults replace whatever was there.
  TLocaleStringList stopWords;
  CharSet space, include;
  space.set();
  include.set();
  GetDefaultTextIndexParams(stopWords, space, include);

  enum Class { kSpace, kInclude, kNeither };
  auto classOf = [&](int b) {
    // Each byte looked up is also checked for membership in both sets, which would make its class
    // ambiguous.
    EXPECT_FALSE(space.test(b) && include.test(b)) << "byte " << b << " in both sets";
    return space.test(b) ? kSpace : include.test(b) ? kInclude : kNeither;
  };
  for (int b = 1; b <= 32; ++b) EXPECT_EQ(classOf(b), kSpace) << "byte " << b;
  for (char c : std::string_view("*+,-./:;<=>\\`")) EXPECT_EQ(classOf(c), kSpace) << c;
  for (int b = 'A'; b <= 'Z'; ++b) EXPECT_EQ(classOf(b), kInclude) << char(b);
  for (int b = 'a'; b <= 'z'; ++b) EXPECT_EQ(classOf(b), kInclude) << char(b);
  for (int b = '0'; b <= '9'; ++b) EXPECT_EQ(classOf(b), kInclude) << char(b);
  EXPECT_EQ(classOf('_'), kInclude);
  // The loop counts in int because a plain char may be signed and could not hold 128 and above.
  for (int b = 128; b <= 254; ++b) EXPECT_EQ(classOf(b), kInclude) << "byte " << b;
  for (char c : std::string_view("!\"#$%&'()?@[]^{|}~")) EXPECT_EQ(classOf(c), kNeither) << c;
  EXPECT_EQ(classOf(0), kNeither);
  EXPECT_EQ(classOf(127), kNeither);
  EXPECT_EQ(classOf(255), kNeither);
  EXPECT_EQ(space.count(), 32u + 13u);
  // The include set has 190 bytes and the space set 45, which leaves 256 - 190 - 45 = 21 in
  // neither: the 18 punctuation marks above and the bytes 0, 127 and 255.
  EXPECT_EQ(include.count(), 26u + 26u + 10u + 1u + 127u);
}

TEST(SplitTextIntoWords, CountsAndFirstPositions) {
  const std::string text = "Red-cap, Red";
  EXPECT_EQ(Split(text, kCounts), (WordEntries{{"cap", 1}, {"Red", 2}}));
  // Red occurs at 0 and again at 9; the first position stays. The word cap begins at 4, behind the
  // hyphen that ended the first word.
  EXPECT_EQ(Split(text, kPositions), (WordEntries{{"cap", 4}, {"Red", 0}}));
}

TEST(SplitTextIntoWords, TableOfTexts) {
  struct Case {
    const char* name;
    std::string text;
    WordEntries positions;
  };
  // A position is the offset of the word's first kept byte in the original text, and dropped bytes
  // still count. In the apostrophe row, stop begins at 6 although only five bytes before it were
  // kept or ended a word. The text with a zero byte is built with an explicit length, as it would
  // otherwise end at that byte.
  const Case cases[] = {
      {"empty text", "", {}},
      {"only space characters", " \t\r\n,;:*-", {}},
      {"apostrophe is dropped without ending the word", "don't stop", {{"dont", 0}, {"stop", 6}}},
      {"dropped bytes do not start a word", "(abc) !x", {{"abc", 1}, {"x", 7}}},
      {"zero byte is dropped inside a word", std::string("ab\0cd ef", 8), {{"abcd", 0}, {"ef", 6}}},
      {"byte 127 and 255 are dropped", "a\x7F" "b c\xFF" "d", {{"ab", 0}, {"cd", 4}}},
      {"control characters end words", "one\ttwo\nthree", {{"one", 0}, {"three", 8}, {"two", 4}}},
      {"digits and underscore are word characters", "x_1 2024", {{"2024", 4}, {"x_1", 0}}},
      {"bytes 128..254 are word characters", "caf\xE9 na\xEFve", {{"caf\xE9", 0}, {"na\xEFve", 5}}},
      {"trailing word is finished", "  last", {{"last", 2}}},
      {"stop words are not removed here", "the THE", {{"the", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Split(c.text, kPositions), c.positions);
  }
}

TEST(SplitTextIntoWords, WildcardAsterisk) {
  EXPECT_EQ(Split("red*cap", kPositions, true), (WordEntries{{"red*cap", 0}}));
  // Without wildcards the asterisk is an ordinary space character and ends the word, so cap starts
  // at 4.
  EXPECT_EQ(Split("red*cap", kPositions, false), (WordEntries{{"cap", 4}, {"red", 0}}));
  EXPECT_EQ(Split("red* cap", kPositions, true), (WordEntries{{"cap", 5}, {"red*", 0}}));
  EXPECT_EQ(Split("*", kPositions, true), (WordEntries{{"*", 0}}));

  // With wildcards a "*" belongs to the word even when it is in neither set.
  const CharSet space = StringToCharSet(" ");
  const CharSet include = StringToCharSet("abcdefghijklmnopqrstuvwxyz");
  TTextWordList words;
  SplitTextIntoWords({}, "T", "F", "ab*c d*", words, space, include, kPositions, true);
  EXPECT_EQ(Entries(words), (WordEntries{{"ab*c", 0}, {"d*", 5}}));
  // The same list is used again, since each call empties it first. Now the asterisk is in neither
  // set and wildcards are off, so it is dropped and ab*c becomes abc.
  SplitTextIntoWords({}, "T", "F", "ab*c d*", words, space, include, kPositions, false);
  EXPECT_EQ(Entries(words), (WordEntries{{"abc", 0}, {"d", 5}}));
}

TEST(SplitTextIntoWords, LongWordsAreCutNotSplit) {
  const std::string letters70(70, 'q');
  const std::string text = "ab " + letters70 + " cd";
  // The ten letters beyond the 60th vanish instead of forming a second word. They still count for
  // positions: cd starts at 3 + 70 + 1 = 74.
  EXPECT_EQ(Split(text, kPositions),
            (WordEntries{{"ab", 0}, {"cd", 74}, {std::string(60, 'q'), 3}}));

  // A word of exactly 60 letters is kept whole.
  const std::string exactly60(60, 'z');
  EXPECT_EQ(Split(exactly60, kCounts), (WordEntries{{exactly60, 1}}));

  // Two long words that differ only after the 60th letter become one word.
  const std::string a = std::string(60, 'm') + "AAAA";
  const std::string b = std::string(60, 'm') + "BBBB";
  EXPECT_EQ(Split(a + " " + b, kCounts), (WordEntries{{std::string(60, 'm'), 2}}));
}

TEST(SplitTextIntoWords, CountStopsAt65535) {
  std::string text;
  // Five occurrences more than the limit; a counter that wrapped at 16 bits would end at 4
  // instead.
  for (int i = 0; i < 65540; ++i) text += "a ";
  EXPECT_EQ(Split(text, kCounts), (WordEntries{{"a", 65535}}));
}

TEST(SplitTextIntoWords, ListIsEmptiedFirstAndKeepsItsLocale) {
  const Defaults d;
  TTextWordList words(kGermanLocaleId);
  bool added = false;
  words.Add("stale", 99, added);
  SplitTextIntoWords({}, "T", "F", "fresh", words, d.space, d.include, kCounts, false);
  EXPECT_EQ(Entries(words), (WordEntries{{"fresh", 1}}));
  // Emptying the list must not reset the locale given at construction, because the order and case
  // rules of the new words depend on it.
  EXPECT_EQ(words.GetLocaleID(), kGermanLocaleId);
}

TEST(SplitTextIntoWords, CustomCharacterSets) {
  const CharSet space = StringToCharSet(";");
  const CharSet include = StringToCharSet("0123456789");
  TTextWordList words;
  // Blanks and letters are in neither set: dropped, not word ends.
  SplitTextIntoWords({}, "T", "F", "12 a3;;45", words, space, include, kPositions, false);
  // The blank and the letter are skipped, which joins 12 and 3 to 123. The two semicolons in a row
  // do not produce an empty word, and 45 starts at 7.
  EXPECT_EQ(Entries(words), (WordEntries{{"123", 0}, {"45", 7}}));
}

TEST(WordListLocale, CaseIsIgnoredAndTheFirstSpellingKept) {
  EXPECT_EQ(Split("Red red RED rEd", kCounts), (WordEntries{{"Red", 4}}));
  // "Äpfel" and "äPFEL": the Windows-1252 case mapping covers the accents.
  for (uint32_t locale : {kAnsiLocaleId, kGermanLocaleId}) {
    SCOPED_TRACE(locale);
    EXPECT_EQ(Split("\xC4pfel \xE4PFEL", kCounts, false, locale), (WordEntries{{"\xC4pfel", 2}}));
  }
}

TEST(WordListLocale, OrderFollowsTheLocale) {
  // Bytewise "Ä" (0xC4) sorts after "Z"; the German collation puts it with A.
  EXPECT_EQ(Split("Zoo \xC4pfel", kPositions, false, kAnsiLocaleId),
            (WordEntries{{"Zoo", 0}, {"\xC4pfel", 4}}));
  EXPECT_EQ(Split("Zoo \xC4pfel", kPositions, false, kGermanLocaleId),
            (WordEntries{{"\xC4pfel", 4}, {"Zoo", 0}}));

  // Every neighbouring pair of the list is in the locale's order.
  const Defaults d;
  TTextWordList words(kGermanLocaleId);
  // The literals are broken after the hex escapes because the letters e and b that follow are hex
  // digits and would be read as part of them.
  SplitTextIntoWords({}, "T", "F", "stra\xDF" "e Strasse \xFC" "ber Ufer ober \xD6l Oel Zebra", words,
                     d.space, d.include, kCounts, false);
  for (int i = 1; i < words.Count(); ++i) {
    // Strictly less than zero also rules out two neighbours that the locale treats as equal, which
    // should have been merged into one entry.
    EXPECT_LT(CompareTextLocale(kGermanLocaleId, words.Word(i - 1).c_str(),
                                words.Word(i).c_str(), true, 0),
              0)
        << words.Word(i - 1) << " / " << words.Word(i);
  }
}

TEST(TokenFilter, RejectsPassesAndSurvivesFailures) {
  const auto rejectAll = [](std::string_view, std::string_view, std::string_view, bool& include) {
    include = false;
  };
  EXPECT_TRUE(Split("one two", kCounts, false, 0, rejectAll).empty());

  const auto raise = [](std::string_view, std::string_view, std::string_view, bool& include) {
    // Rejects the word before failing, to show that the verdict of a failed filter is ignored and
    // the word is kept.
    include = false;
    throw std::runtime_error("filter failed");
  };
  EXPECT_EQ(Split("one two", kCounts, false, 0, raise), (WordEntries{{"one", 1}, {"two", 1}}));

  // The filter sees table, field and each finished word; include starts true.
  std::vector<std::string> seen;
  const auto dropShort = [&](std::string_view table, std::string_view field, std::string_view word,
                             bool& include) {
    EXPECT_EQ(table, "Parts");
    EXPECT_EQ(field, "Notes");
    EXPECT_TRUE(include);
    seen.emplace_back(word);
    include = word.size() > 2;
  };
  EXPECT_EQ(Split("an apple, an egg", kPositions, false, 0, dropShort),
            (WordEntries{{"apple", 3}, {"egg", 13}}));
  // The word an appears twice, so the filter runs for each occurrence in the text and not once per
  // list entry.
  EXPECT_EQ(seen, (std::vector<std::string>{"an", "apple", "an", "egg"}));
}

TEST(TokenFilter, DirectCalls) {
  EXPECT_TRUE(DoTextIndexTokenFilter({}, "T", "F", "word"));
  EXPECT_FALSE(DoTextIndexTokenFilter(
      [](auto, auto, auto, bool& include) { include = false; }, "T", "F", "word"));
  // An int is thrown because a handler for std::exception alone would not catch it. Unlike an
  // error in a trigger handler, a filter's error does not reach the caller.
  EXPECT_TRUE(DoTextIndexTokenFilter(
      [](auto, auto, auto, bool&) { throw 42; }, "T", "F", "word"));
}

TEST(TextFilter, RewritesOrLeavesTheText) {
  EXPECT_EQ(DoTextIndexFilter({}, "T", "F", "as it is"), "as it is");

  const auto rewrite = [](std::string_view table, std::string_view field, std::string& text) {
    text = std::string(table) + "." + std::string(field) + ":" + text;
  };
  EXPECT_EQ(DoTextIndexFilter(rewrite, "Parts", "Notes", "x"), "Parts.Notes:x");

  // A hook that changes the text and then fails leaves the input unchanged.
  const auto failHalfWay = [](std::string_view, std::string_view, std::string& text) {
    // Changes the text before failing, so a result of half-done would reveal that the hook had
    // worked on the text to be returned.
    text = "half-done";
    throw std::runtime_error("filter failed");
  };
  EXPECT_EQ(DoTextIndexFilter(failHalfWay, "T", "F", "original"), "original");

  // Texts are bytes: embedded zero bytes pass through.
  const std::string withZero("a\0b", 3);
  EXPECT_EQ(DoTextIndexFilter({}, "T", "F", withZero), withZero);
}

}  // namespace
}  // namespace korvex
