/*
 * Checks the list of known locales: its order after loading, lookup by name, and the sort table it
 * hands out for a locale id. LoadLocales must run before names or ids can be found; until then a
 * sort table request gets the ANSI table. Tables are built on first request and then kept, also
 * when several threads ask at once.
 */
#include "engine/support/locale_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace korvex {
namespace {

TEST(LocaleListTest, AnsiFirstThenSortedByName) {
  TDataLocaleList list;
  list.LoadLocales();
  struct Expected {
    uint32_t id;
    const char* name;
    const char* shortName;
  };
  // Within the German entries the phone book comes first because the names part after "German
  // (German", where a blank sorts before "y".
  const Expected expected[] = {
      {0, "ANSI Standard", "ANSI"},
      {1033, "English (United States)", "ENU"},
      {66567, "German (German Phone Book)", "DEP"},
      {1031, "German (Germany)", "DEU"},
  };
  // This must stop the test on failure, since the loop below uses the list's count to index the
  // expected array.
  ASSERT_EQ(list.Count(), std::size(expected));
  for (size_t i = 0; i < list.Count(); ++i) {
    EXPECT_EQ(list.At(i).LocaleId(), expected[i].id) << i;
    EXPECT_EQ(list.At(i).Name(), expected[i].name) << i;
    EXPECT_EQ(list.At(i).ShortName(), expected[i].shortName) << i;
  }
  // Loading again replaces the list rather than adding to it.
  list.LoadLocales();
  EXPECT_EQ(list.Count(), std::size(expected));
  list.FreeLocales();
  EXPECT_EQ(list.Count(), 0u);
}

// Id 0 is both a real answer and the answer for an unknown name, so callers that must tell them
// apart need IsLocaleNameValid.
TEST(LocaleListTest, NameLookupIgnoresCase) {
  TDataLocaleList list;
  list.LoadLocales();
  EXPECT_EQ(list.LocaleIdFromName("german (germany)"), 1031u);
  EXPECT_EQ(list.LocaleIdFromName("GERMAN (GERMAN PHONE BOOK)"), 66567u);
  EXPECT_TRUE(list.IsLocaleNameValid("English (United States)"));
  EXPECT_TRUE(list.IsLocaleNameValid("ansi standard"));
  EXPECT_EQ(list.LocaleIdFromName("ANSI Standard"), 0u);
  // An unknown name gives 0 like "ANSI Standard"; only the validity tells.
  EXPECT_FALSE(list.IsLocaleNameValid("French (France)"));
  EXPECT_EQ(list.LocaleIdFromName("French (France)"), 0u);
  EXPECT_FALSE(list.IsLocaleNameValid(""));
}

TEST(LocaleListTest, SortTableByIdFallsBackToAnsi) {
  TDataLocaleList list;
  EXPECT_EQ(list.GetSortTable(1031), BuildSortTable(0));  // empty list
  list.LoadLocales();
  // Index 3 is German (Germany), id 1031, by the sorted order. Loading alone builds no table; the
  // request on the next line does.
  EXPECT_FALSE(list.At(3).SortTableBuilt());
  EXPECT_EQ(list.GetSortTable(1031), BuildSortTable(1031));
  EXPECT_TRUE(list.At(3).SortTableBuilt());
  EXPECT_EQ(list.GetSortTable(66567), BuildSortTable(66567));
  EXPECT_NE(list.GetSortTable(66567), list.GetSortTable(1031));
  // 1036 is not in the list, so the request falls back to the ANSI table instead of failing.
  EXPECT_EQ(list.GetSortTable(1036), BuildSortTable(0));
  // The same table object every time: it lives as long as the locale.
  EXPECT_EQ(&list.GetSortTable(1033), &list.GetSortTable(1033));
}

TEST(LocaleListTest, SortTableBuiltOnceUnderConcurrentFirstUse) {
  // A fresh list is needed so that the threads race for the very first build.
  TDataLocaleList list;
  list.LoadLocales();
  std::vector<const SortTable*> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes only its own slot, and the slots are read after the joins, so the test
    // adds no race of its own.
    threads.emplace_back([&, i] { seen[i] = &list.GetSortTable(66567); });
  }
  for (auto& t : threads) t.join();
  for (const SortTable* table : seen) {
    EXPECT_EQ(table, seen[0]);
    EXPECT_EQ(*table, BuildSortTable(66567));
  }
}

TEST(LocaleTest, LongNamesAreCut) {
  // Names are limited to 255 characters; the 300 given here are shortened rather than refused.
  TDataLocale locale(1031, std::string(300, 'x'), "DEU");
  EXPECT_EQ(locale.Name().size(), 255u);
}

}  // namespace
}  // namespace korvex
