#include "engine/support/locale.h"

#include "platform/core/win1252.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace korvex {
namespace {

// Test texts are written in UTF-8 and compared as Windows-1252.
std::string W(std::string_view utf8) {
  auto bytes = varnis::platform::Utf8ToWin1252(utf8);
  EXPECT_TRUE(bytes.has_value()) << utf8;
  return bytes.value_or(std::string());
}

struct PairCase {
  const char* name;
  uint32_t locale;
  const char* a;  // UTF-8
  const char* b;
  bool ignoreCase;
  int maxLength;
  int expected;
};

constexpr uint32_t kDe = kGermanLocaleId;
constexpr uint32_t kEn = kEnglishUSLocaleId;
constexpr uint32_t kPb = kGermanPhoneBookLocaleId;

const PairCase kPairs[] = {
    // Bytewise without a locale.
    {"ansi_case_sensitive", 0, "abc", "ABC", false, 0, 1},
    {"ansi_ignore_case", 0, "abc", "ABC", true, 0, 0},
    {"ansi_max_length", 0, "abcdef", "abcxyz", false, 3, 0},
    {"ansi_max_length_decides", 0, "abcdef", "abcxyz", false, 4, -1},
    {"ansi_umlaut_is_high_byte", 0, "ä", "b", false, 0, 1},
    {"ansi_umlaut_ignore_case", 0, "ä", "Ä", true, 0, 0},
    {"ansi_y_diaeresis_ignore_case", 0, "ÿ", "Ÿ", true, 0, 0},
    {"ansi_sharp_s_has_no_capital", 0, "ß", "SS", true, 0, 1},
    {"ansi_prefix_first", 0, "ab", "abc", false, 0, -1},
    {"ansi_empty_first", 0, "", "a", false, 0, -1},
    {"ansi_both_empty", 0, "", "", true, 5, 0},
    // German: string sort, diacritics ignored, case last (lower first).
    {"de_lower_before_upper", kDe, "a", "A", false, 0, -1},
    {"de_ignore_case", kDe, "a", "A", true, 0, 0},
    {"de_letters_before_case", kDe, "ab", "Aa", false, 0, 1},
    {"de_case_left_to_right", kDe, "aB", "Ab", false, 0, -1},
    {"de_upper_word_after_lower", kDe, "Zebra", "zebra", false, 0, 1},
    {"de_umlaut_equals_base", kDe, "Müller", "Muller", false, 0, 0},
    {"de_umlaut_not_spelt_out", kDe, "Müller", "Mueller", false, 0, 1},
    {"de_accent_ignored", kDe, "é", "e", false, 0, 0},
    {"de_accent_ignored_case_counts", kDe, "É", "e", false, 0, 1},
    {"de_accent_and_case_ignored", kDe, "É", "e", true, 0, 0},
    {"de_sharp_s_is_ss", kDe, "ß", "ss", false, 0, 0},
    {"de_strasse", kDe, "Straße", "Strasse", false, 0, 0},
    {"de_strasse_longer", kDe, "Straße", "Strase", false, 0, 1},
    {"de_ae_ligature", kDe, "æ", "ae", false, 0, 0},
    {"de_oe_ligature_upper", kDe, "Œuvre", "OEuvre", false, 0, 0},
    {"de_symbol_before_digit", kDe, "!", "0", false, 0, -1},
    {"de_digit_before_letter", kDe, "9", "a", false, 0, -1},
    {"de_hyphen_counts_in_string_sort", kDe, "a-b", "ab", false, 0, -1},
    {"de_space_before_letter", kDe, "a b", "ab", false, 0, -1},
    {"de_umlaut_before_next_letter", kDe, "ä", "b", false, 0, -1},
    {"de_z_before_thorn", kDe, "z", "þ", false, 0, -1},
    {"de_prefix_first", kDe, "abc", "abcd", false, 0, -1},
    {"de_empty_first", kDe, "", "a", false, 0, -1},
    {"de_max_length", kDe, "abcdef", "abcxyz", false, 3, 0},
    {"de_max_length_beyond_texts", kDe, "abc", "abd", false, 100, -1},
    {"de_max_length_counts_characters", kDe, "Straßen", "Strasse", false, 6, 1},
    {"de_superscript_after_digit", kDe, "²", "2", false, 0, 1},
    {"de_no_break_space_after_space", kDe, "a\u00a0b", "a b", false, 0, 1},
    // English shares the German collation.
    {"en_umlaut_equals_base", kEn, "Müller", "Muller", false, 0, 0},
    {"en_lower_before_upper", kEn, "apple", "Apple", false, 0, -1},
    // Phone book: ä, ö, ü read as ae, oe, ue.
    {"pb_ue", kPb, "Mueller", "Müller", false, 0, 0},
    {"pb_ue_upper", kPb, "MUELLER", "MÜLLER", false, 0, 0},
    {"pb_umlaut_not_base", kPb, "Müller", "Muller", false, 0, -1},
    // A capital umlaut spells out in capitals (so upper-casing keeps equal
    // texts equal): Ä is AE, and "Ae" differs from it only in case.
    {"pb_ae_capitals", kPb, "ÄPFEL", "AEPFEL", false, 0, 0},
    {"pb_ae_mixed_case", kPb, "Äpfel", "Aepfel", false, 0, 1},
    {"pb_ae_mixed_case_ignored", kPb, "Äpfel", "Aepfel", true, 0, 0},
    {"pb_ae_before_ap", kPb, "Äpfel", "Apfel", false, 0, -1},
    {"pb_oe", kPb, "Göthe", "Goethe", false, 0, 0},
    {"pb_ae_ligature_equals_umlaut", kPb, "æ", "ä", false, 0, 0},
    {"pb_accent_still_ignored", kPb, "é", "e", false, 0, 0},
    {"pb_case_ignored", kPb, "müller", "MUELLER", true, 0, 0},
    // An id outside the known locales still compares (common collation).
    {"unknown_locale", 1036, "Müller", "Muller", false, 0, 0},
};

class PairTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(PairTest, ComparesAsExpectedBothWays) {
  const PairCase& c = GetParam();
  const std::string a = W(c.a), b = W(c.b);
  EXPECT_EQ(CompareTextLocale(c.locale, a.c_str(), b.c_str(), c.ignoreCase, c.maxLength),
            c.expected);
  EXPECT_EQ(CompareTextLocale(c.locale, b.c_str(), a.c_str(), c.ignoreCase, c.maxLength),
            -c.expected);
}

INSTANTIATE_TEST_SUITE_P(Locales, PairTest, ::testing::ValuesIn(kPairs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompareTextLocaleTest, MaxLengthReadsNoFurther) {
  // Neither text is terminated within the compared range; with a locale and
  // without, nothing beyond maxLength may be read (ASan watches the heap).
  for (uint32_t locale : {0u, kDe, kPb}) {
    auto a = std::make_unique<char[]>(4);
    auto b = std::make_unique<char[]>(4);
    std::memcpy(a.get(), "abcd", 4);
    std::memcpy(b.get(), "abcD", 4);
    EXPECT_EQ(CompareTextLocale(locale, a.get(), b.get(), false, 3), 0) << locale;
    EXPECT_EQ(CompareTextLocale(locale, a.get(), b.get(), true, 4), 0) << locale;
    EXPECT_EQ(CompareTextLocale(locale, a.get(), b.get(), false, 4), locale == 0 ? 1 : -1);
  }
}

TEST(CompareTextLocaleTest, AnsiStopsAtCommonEnd) {
  // Bytes after a common terminator are not part of the text.
  const char a[] = {'x', 0, 'a', 0};
  const char b[] = {'x', 0, 'b', 0};
  EXPECT_EQ(CompareTextLocale(0, a, b, false, 4), 0);
  EXPECT_EQ(CompareTextLocale(0, a, b, true, 4), 0);
}

TEST(CompareCharLocaleTest, Basics) {
  EXPECT_EQ(CompareCharLocale(0, 'a', 'B'), 1);
  EXPECT_EQ(CompareCharLocale(0, '\xE4', 'b'), 1);
  EXPECT_EQ(CompareCharLocale(kDe, 'a', 'B'), -1);
  EXPECT_EQ(CompareCharLocale(kDe, '\xE4', 'b'), -1);   // ä
  EXPECT_EQ(CompareCharLocale(kDe, '\xE4', 'a'), 0);    // ä = a, diacritics ignored
  EXPECT_EQ(CompareCharLocale(kDe, '\xC4', 'a'), 1);    // Ä after a: case
  EXPECT_EQ(CompareCharLocale(kPb, '\xE4', 'a'), 1);    // ae after a
  EXPECT_EQ(CompareCharLocale(kPb, '\xE4', '\xE6'), 0);  // ä = æ = ae
  EXPECT_EQ(CompareCharLocale(kDe, '$', '1'), -1);
  EXPECT_EQ(CompareCharLocale(kDe, '1', 'a'), -1);
}

TEST(CaseMappingTest, AnsiPairs) {
  // Lower, upper: every pair the Windows-1252 ANSI mapping knows.
  std::string lower = "abcdefghijklmnopqrstuvwxyz" + W("àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþšœžÿ");
  std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ" + W("ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞŠŒŽŸ");
  ASSERT_EQ(lower.size(), upper.size());
  bool mapped[256] = {};
  for (size_t i = 0; i < lower.size(); ++i) {
    const auto l = static_cast<unsigned char>(lower[i]);
    const auto u = static_cast<unsigned char>(upper[i]);
    EXPECT_EQ(UpperCaseChar(l), u) << int(l);
    EXPECT_EQ(LowerCaseChar(u), l) << int(u);
    EXPECT_EQ(UpperCaseChar(u), u);
    EXPECT_EQ(LowerCaseChar(l), l);
    mapped[l] = mapped[u] = true;
  }
  // Everything else stays, among them ß, µ, ƒ, ×, ÷.
  for (int c = 0; c < 256; ++c) {
    if (mapped[c]) continue;
    EXPECT_EQ(UpperCaseChar(static_cast<unsigned char>(c)), c) << c;
    EXPECT_EQ(LowerCaseChar(static_cast<unsigned char>(c)), c) << c;
  }
  EXPECT_FALSE(mapped[0xDF] || mapped[0xB5] || mapped[0x83] || mapped[0xD7] || mapped[0xF7]);
}

TEST(CaseMappingTest, InPlaceOverText) {
  for (uint32_t locale : {0u, kDe, kEn, kPb}) {
    std::string text = W("Straße Ökonomie ÿ 1");
    UpperCaseLocale(locale, text.data());
    EXPECT_EQ(text, W("STRAßE ÖKONOMIE Ÿ 1"));
    LowerCaseLocale(locale, text.data());
    EXPECT_EQ(text, W("straße ökonomie ÿ 1"));
  }
  char empty[] = "";
  UpperCaseLocale(kDe, empty);
  EXPECT_STREQ(empty, "");
}

TEST(CaseMappingTest, SameTextIgnoringCaseComparesMappedBytes) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"Orders", "ORDERS", true},
      {W("Müller.dat"), W("MÜLLER.DAT"), true},
      {W("ÿ"), W("Ÿ"), true},
      {"", "", true},
      {W("Straße"), "STRASSE", false},  // no capital ß, and no expansion either
      {"Orders", "Order", false},
      {"a-b", "ab", false},              // no locale rules: hyphens count
      {std::string("a\0b", 3), std::string("A\0B", 3), true},
      {std::string("a\0b", 3), "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameTextIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(SameTextIgnoringCase(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

TEST(CaseMappingTest, AgreesWithCaseLevelOfCollation) {
  // Ignoring case must make a character equal to its capital, and upper
  // and lower case must differ only at the case level.
  for (uint32_t locale : {0u, kDe, kPb}) {
    for (int c = 1; c < 256; ++c) {
      const char a[2] = {static_cast<char>(c), 0};
      const char u[2] = {static_cast<char>(UpperCaseChar(static_cast<unsigned char>(c))), 0};
      EXPECT_EQ(CompareTextLocale(locale, a, u, true, 0), 0) << locale << " " << c;
      if (locale != 0 && a[0] != u[0]) {
        EXPECT_EQ(CompareTextLocale(locale, a, u, false, 0), -1) << locale << " " << c;
      }
    }
  }
}

TEST(IsInstalledLocaleTest, KnownLocalesOnly) {
  EXPECT_TRUE(IsInstalledLocale(1031));
  EXPECT_TRUE(IsInstalledLocale(1033));
  EXPECT_TRUE(IsInstalledLocale(66567));
  EXPECT_FALSE(IsInstalledLocale(0));
  EXPECT_FALSE(IsInstalledLocale(1036));
  EXPECT_FALSE(IsInstalledLocale(0x20407));
}

TEST(CompareShortTextTest, CaseInsensitiveAccentSensitive) {
  EXPECT_EQ(CompareShortText("Customers", "CUSTOMERS"), 0);
  EXPECT_EQ(CompareShortText("a", "B"), -1);
  EXPECT_EQ(CompareShortText("B", "a"), 1);
  EXPECT_EQ(CompareShortText(W("Müller"), W("Muller")), 1);
  EXPECT_EQ(CompareShortText(W("MÜLLER"), W("müller")), 0);
  // Hyphens and apostrophes weigh only when all else is equal.
  EXPECT_EQ(CompareShortText("co-op", "coop"), 1);
  EXPECT_EQ(CompareShortText("co-op", "coopa"), -1);
  EXPECT_EQ(CompareShortText("", ""), 0);
  // Lengths come from the views: a zero byte is a character.
  EXPECT_EQ(CompareShortText(std::string_view("a\0", 2), "a"), 1);
}

}  // namespace
}  // namespace korvex
