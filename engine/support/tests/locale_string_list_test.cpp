/*
 * Checks a string list that stays sorted under a locale's rules and keeps one item among texts
 * that compare equal, ignoring case. Adding, exact lookup, wildcard lookup and prefix lookup
 * depend on the current locale and on the items standing in its order. Lookups return whether they
 * succeeded and pass a position through an index argument. The last test replays random additions
 * and deletions against an ordered map.
 */
#include "engine/support/locale_string_list.h"

#include "engine/support/locale.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace korvex {
namespace {

std::vector<std::string> Items(const TLocaleStringList& list) { return list.Items(); }

// The locale has to be set before the first Add, because changing it later leaves the items in
// their old order.
TLocaleStringList ListOf(uint32_t locale, std::initializer_list<const char*> items) {
  TLocaleStringList list;
  list.SetLocaleID(locale);
  for (const char* item : items) list.Add(item);
  return list;
}

TEST(LocaleStringList, KeepsItemsSortedAndIgnoresDuplicatesOfAnyCase) {
  for (uint32_t locale : {kAnsiLocaleId, kGermanLocaleId}) {
    SCOPED_TRACE(locale);
    TLocaleStringList list = ListOf(locale, {"beta", "Alpha", "gamma"});
    // Adding an equal text returns the index of the item already there, whose spelling stays:
    // "Alpha" is not replaced by "ALPHA".
    EXPECT_EQ(list.Add("ALPHA"), 0);
    EXPECT_EQ(list.Add("GAMMA"), 2);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    EXPECT_EQ(list.IndexOf("BETA"), 1);
    EXPECT_EQ(list.IndexOf("delta"), -1);
    list.Delete(1);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"Alpha", "gamma"}));
    // Two items are left, so index 2 is the first one out of range.
    EXPECT_THROW(list.Delete(2), std::out_of_range);
  }
}

TEST(LocaleStringList, OrderAndEqualityFollowTheLocale) {
  // Windows-1252: \xC4 is A-umlaut, \xFC u-umlaut.
  EXPECT_EQ(Items(ListOf(kGermanLocaleId, {"Birne", "\xC4pfel", "Zitrone"})),
            (std::vector<std::string>{"\xC4pfel", "Birne", "Zitrone"}));
  // Without a locale the bytes decide: 0xC4 comes after every ASCII letter.
  EXPECT_EQ(Items(ListOf(kAnsiLocaleId, {"Birne", "\xC4pfel", "Zitrone"})),
            (std::vector<std::string>{"Birne", "Zitrone", "\xC4pfel"}));
  // The locale ignores diacritics, so these are one item there.
  EXPECT_EQ(ListOf(kGermanLocaleId, {"M\xFCller", "Muller"}).Count(), 1);
  EXPECT_EQ(ListOf(kAnsiLocaleId, {"M\xFCller", "Muller"}).Count(), 2);
  // Case of the umlauts is ignored without a locale too.
  EXPECT_EQ(ListOf(kAnsiLocaleId, {"\xC4pfel", "\xE4PFEL"}).Count(), 1);
}

// After a change of locale the items remain in the old order until Sort is called. Bytewise "B"
// (0x42) precedes 0xC4, while German treats the umlaut as "A" and puts it first.
TEST(LocaleStringList, SettingTheLocaleDoesNotResort) {
  TLocaleStringList list = ListOf(kAnsiLocaleId, {"Birne", "\xC4pfel"});
  list.SetLocaleID(kGermanLocaleId);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"Birne", "\xC4pfel"}));
  list.Sort();
  EXPECT_EQ(Items(list), (std::vector<std::string>{"\xC4pfel", "Birne"}));
  EXPECT_LT(list.CompareLocaleListItems(0, 1), 0);
}

TEST(LocaleStringList, FindGivesTheFirstMatchOrTheInsertionPlace) {
  TLocaleStringList empty;
  // The start value -1 shows that Find sets the index even when it fails.
  int index = -1;
  EXPECT_FALSE(empty.Find("x", index));
  EXPECT_EQ(index, 0);

  TLocaleStringList list = ListOf(kAnsiLocaleId, {"b", "d", "f"});
  struct Case {
    const char* text;
    bool found;
    int index;
  };
  // For a missing text the index is where it would be inserted: "c" belongs between "b" and "d" at
  // 1, and "g" goes to 3, the item count.
  for (const Case& c : {Case{"a", false, 0}, Case{"B", true, 0}, Case{"c", false, 1},
                        Case{"f", true, 2}, Case{"g", false, 3}}) {
    EXPECT_EQ(list.Find(c.text, index), c.found) << c.text;
    EXPECT_EQ(index, c.index) << c.text;
  }
}

TEST(LocaleStringList, WildcardItems) {
  for (uint32_t locale : {kAnsiLocaleId, kGermanLocaleId}) {
    SCOPED_TRACE(locale);
    TLocaleStringList list = ListOf(locale, {"ABC*", "XYZ"});
    int index = -1;
    // The star is part of the stored item, not of the searched text. It also stands for nothing at
    // all, so "abc" matches "ABC*" but "ab" does not.
    EXPECT_TRUE(list.FindWildcard("abcdef", index));
    EXPECT_EQ(index, 0);
    // Find takes the star as an ordinary character and therefore sees no match.
    EXPECT_FALSE(list.Find("abcdef", index));
    EXPECT_TRUE(list.FindWildcard("abc", index));
    EXPECT_FALSE(list.FindWildcard("ab", index));
    EXPECT_TRUE(list.FindWildcard("xyz", index));
    EXPECT_EQ(index, 1);
    // An item without a star must match as a whole; a longer text that merely begins with it is
    // not enough.
    EXPECT_FALSE(list.FindWildcard("xyzz", index));
  }
}

TEST(LocaleStringList, PartialSearchFromAGivenIndex) {
  TLocaleStringList list = ListOf(kGermanLocaleId, {"apfel", "birne", "birnbaum", "zitrone"});
  ASSERT_EQ(Items(list), (std::vector<std::string>{"apfel", "birnbaum", "birne", "zitrone"}));
  int index = 0;
  // Only the first 3 characters count, so this looks for "BIR" from index 0 on and stops at
  // "birnbaum".
  EXPECT_TRUE(list.FindPartial("BIRxx", index, 3));
  EXPECT_EQ(index, 1);
  index = 2;
  // The search begins at the given index, so "birnbaum" at 1 is passed over and "birne" at 2 is
  // found.
  EXPECT_TRUE(list.FindPartial("BIRxx", index, 3));
  EXPECT_EQ(index, 2);
  index = 3;
  EXPECT_FALSE(list.FindPartial("BIRxx", index, 3));
  // On failure the index does not move back before the start, although "BIR" would belong at 1.
  EXPECT_EQ(index, 3);
  index = 0;
  EXPECT_FALSE(list.FindPartial("cxx", index, 1));
  // From index 0 a miss gives the insertion place: "c" sorts after "birne" and before "zitrone".
  EXPECT_EQ(index, 3);
}

// Against a model: without a locale and with plain ASCII, the list holds one
// item per upper-cased text, the first one added, in the upper-cased order.
TEST(LocaleStringList, BehavesLikeAnOrderedMapOfUpperCasedTexts) {
  // A fixed seed makes a failing step repeatable.
  std::mt19937 random(4711);
  TLocaleStringList list;
  std::map<std::string, std::string> model;
  for (int step = 0; step < 2000; ++step) {
    std::string word;
    // One to three letters out of a, b and c give only 3 + 9 + 27 = 39 different keys, so the 2000
    // steps hit duplicates often.
    const int length = 1 + static_cast<int>(random() % 3);
    for (int k = 0; k < length; ++k) {
      const char letter = static_cast<char>('a' + random() % 3);
      word += random() % 2 ? letter : static_cast<char>(letter - 'a' + 'A');
    }
    std::string key = word;
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // About one step in five deletes, but an empty list always gets an addition, which also keeps
    // the remainder by Count from dividing by zero.
    if (random() % 5 == 0 && list.Count() > 0) {
      const int at = static_cast<int>(random() % static_cast<unsigned>(list.Count()));
      // The text is copied before the deletion, since its upper-cased form is still needed to find
      // the model's entry.
      std::string gone = list[at];
      for (char& c : gone) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      list.Delete(at);
      model.erase(gone);
    } else {
      list.Add(word);
      // emplace leaves an existing entry alone, so the model keeps the first spelling just as the
      // list does.
      model.emplace(key, word);
    }
    std::vector<std::string> expected;
    for (const auto& entry : model) expected.push_back(entry.second);
    // The test ends at the first difference, as later steps would only repeat it.
    ASSERT_EQ(Items(list), expected) << "step " << step;
  }
}

}  // namespace
}  // namespace korvex
