#include "engine/support/collation.h"
#include "engine/support/locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace korvex {
namespace {

const uint32_t kAllLocales[] = {kAnsiLocaleId, kGermanLocaleId, kEnglishUSLocaleId,
                                kGermanPhoneBookLocaleId};

TEST(SortTableTest, IsAPermutationWithFixedControlBytes) {
  for (uint32_t locale : kAllLocales) {
    const SortTable table = BuildSortTable(locale);
    std::vector<bool> seen(256);
    for (int i = 0; i < 256; ++i) {
      EXPECT_FALSE(seen[table[i]]) << locale << " duplicate " << int(table[i]);
      seen[table[i]] = true;
      if (i <= 30) {
        EXPECT_EQ(table[i], i) << locale;
      }
    }
  }
}

TEST(SortTableTest, AnsiIsIdentity) {
  const SortTable table = BuildSortTable(kAnsiLocaleId);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i], i);
}

// Range keys take the lowest and highest characters and a character's
// neighbours from the sort table; if the table ever disagreed with the
// comparison, a range would miss rows.
TEST(SortTableTest, AgreesWithCharacterComparisonForEveryPair) {
  for (uint32_t locale : kAllLocales) {
    const SortTable table = BuildSortTable(locale);
    int position[256];
    for (int i = 0; i < 256; ++i) position[table[i]] = i;
    int disagreements = 0;
    for (int x = 31; x < 256; ++x) {
      for (int y = 31; y < 256; ++y) {
        if (position[x] >= position[y]) continue;
        if (CompareCharLocale(locale, static_cast<char>(x), static_cast<char>(y)) > 0) {
          ++disagreements;
          ADD_FAILURE() << "locale " << locale << ": " << x << " before " << y;
        }
      }
    }
    EXPECT_EQ(disagreements, 0);
  }
}

TEST(SortTableTest, GroupsSymbolsDigitsLetters) {
  const SortTable table = BuildSortTable(kGermanLocaleId);
  int position[256];
  for (int i = 0; i < 256; ++i) position[table[i]] = i;
  EXPECT_LT(position['!'], position['0']);
  EXPECT_LT(position['~'], position['0']);
  EXPECT_LT(position['9'], position['a']);
  EXPECT_LT(position['a'], position['A']);
  EXPECT_LT(position['A'], position['b']);
  EXPECT_LT(position[0xE4], position['b']);  // ä among the a's
  EXPECT_LT(position['z'], position[0xFE]);  // þ after z
  // The phone book puts ä after every plain a (it is "ae").
  const SortTable phone = BuildSortTable(kGermanPhoneBookLocaleId);
  int phonePosition[256];
  for (int i = 0; i < 256; ++i) phonePosition[phone[i]] = i;
  EXPECT_GT(phonePosition[0xE4], phonePosition['A']);
  EXPECT_LT(phonePosition[0xE4], phonePosition['b']);
}

std::string RandomText(std::mt19937& rng, bool wholeCodePage) {
  // Mostly letters and their variants, so that ties and case decide often.
  static const std::string kPool = "aAbBeEsSuUzZ -'09\xE4\xC4\xDF\xE6\xFC\xDC\xE9\xB2\xA0";
  std::uniform_int_distribution<int> length(0, 6);
  std::uniform_int_distribution<int> anyByte(1, 255);
  std::uniform_int_distribution<size_t> pick(0, kPool.size() - 1);
  std::string s;
  for (int n = length(rng); n > 0; --n) {
    s.push_back(wholeCodePage ? static_cast<char>(anyByte(rng)) : kPool[pick(rng)]);
  }
  return s;
}

TEST(TextOrderTest, IsAntisymmetricAndTransitive) {
  std::mt19937 rng(20240607);
  for (uint32_t locale : kAllLocales) {
    for (bool ignoreCase : {false, true}) {
      std::vector<std::string> texts;
      for (int i = 0; i < 250; ++i) texts.push_back(RandomText(rng, i % 2 == 0));
      auto cmp = [&](const std::string& a, const std::string& b) {
        return CompareTextLocale(locale, a.c_str(), b.c_str(), ignoreCase, 0);
      };
      for (const auto& a : texts) {
        EXPECT_EQ(cmp(a, a), 0);
        for (const auto& b : texts) ASSERT_EQ(cmp(a, b), -cmp(b, a)) << locale;
      }
      // A sort by a consistent order leaves every pair in order; a
      // non-transitive comparison would leave some pair reversed.
      std::sort(texts.begin(), texts.end(),
                [&](const std::string& a, const std::string& b) { return cmp(a, b) < 0; });
      for (size_t i = 0; i < texts.size(); ++i) {
        for (size_t j = i + 1; j < texts.size(); ++j) {
          ASSERT_LE(cmp(texts[i], texts[j]), 0) << locale << " " << i << " " << j;
        }
      }
    }
  }
}

TEST(CollationVersionTest, EveryLocaleHasOne) {
  for (uint32_t locale : kAllLocales) EXPECT_GE(CollationVersion(locale), 1u);
}

}  // namespace
}  // namespace korvex
