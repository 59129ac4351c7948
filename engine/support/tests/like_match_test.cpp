#include "engine/support/like_match.h"

#include "engine/support/locale.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace korvex {
namespace {

using namespace std::string_literals;

struct LikeCase {
  uint32_t locale;
  std::string value;
  std::string pattern;
  char escape;
  bool matches;
};

TEST(LikeMatch, Table) {
  const std::vector<LikeCase> cases = {
      // Wildcards, bytewise without a locale.
      {0, "abc", "a%", 0, true},
      {0, "abc", "%c", 0, true},
      {0, "abc", "a_c", 0, true},
      {0, "abc", "%", 0, true},
      {0, "abc", "%b%", 0, true},
      {0, "abc", "abc", 0, true},
      {0, "abc", "ab", 0, false},
      {0, "ab", "abc", 0, false},
      {0, "abc", "A%", 0, false},
      {0, "abc", "a__", 0, true},
      {0, "abc", "a___", 0, false},
      {0, "abc", "%%", 0, true},
      {0, "aXbYc", "a%b%c", 0, true},
      {0, "abXc", "a%b%c", 0, true},
      {0, "abXd", "a%b%c", 0, false},
      // Backtracking over an earlier occurrence.
      {0, "aXbXc", "a%Xc", 0, true},
      {0, "aXbXcX", "a%Xc", 0, false},
      {0, "mississippi", "%iss%ppi", 0, true},
      {0, "mississippi", "m%s_s%i", 0, true},
      // Empty value and empty pattern.
      {0, "", "%", 0, true},
      {0, "", "_", 0, false},
      {0, "", "%a", 0, false},
      {0, "", "", 0, true},
      {0, "a", "", 0, false},
      // Escape character.
      {0, "10%", "10\\%", '\\', true},
      {0, "100", "10\\%", '\\', false},
      {0, "10%x", "10\\%", '\\', false},
      {0, "a_c", "a\\_c", '\\', true},
      {0, "abc", "a\\_c", '\\', false},
      {0, "a\\b", "a\\\\b", '\\', true},
      {0, "x10%", "%10\\%", '\\', true},
      {0, "10% off", "10!%%", '!', true},
      // An escape at the end of the pattern matches nothing.
      {0, "ab", "ab\\", '\\', false},
      {0, "ab\\", "ab\\", '\\', false},
      // Without an escape character the backslash is ordinary.
      {0, "a\\b", "a\\b", 0, true},
      // High bytes compare as bytes without a locale.
      {0, "\xE4pfel", "\xC4%", 0, false},
      {0, "\xE4pfel", "\xE4%", 0, true},
      // With a locale: case counts, diacritics do not.
      {kGermanLocaleId, "Apfel", "\xC4p%", 0, true},
      {kGermanLocaleId, "\xC4pfel", "Ap_el", 0, true},
      {kGermanLocaleId, "apfel", "Ap%", 0, false},
      {kGermanLocaleId, "abc", "a_c", 0, true},
      {kGermanLocaleId, "abc", "%", 0, true},
      {kGermanLocaleId, "aXbXc", "a%Xc", 0, true},
      {kGermanLocaleId, "10%", "10\\%", '\\', true},
      // The phone book compares characters under its language id (German).
      {kGermanPhoneBookLocaleId, "\xC4pfel", "Ap%", 0, true},
      // Runs of wildcards: a run of "%" matches any rest, the empty one too.
      {0, "ab", "ab%%", 0, true},
      {0, "ab", "ab%%%", 0, true},
      {0, "", "%%", 0, true},
      {0, "", "%%%", 0, true},
      {0, "ab", "%%b", 0, true},
      {0, "ab", "a%%%", 0, true},
      {0, "ab", "%%ab%%", 0, true},
      {0, "ab", "%_%", 0, true},
      {0, "ab", "%_%_%", 0, true},
      {0, "a", "%_%_%", 0, false},
      {0, "ab", "ab%_%", 0, false},
      {0, "ab", "__%%", 0, true},
      {0, "ab", "___%%", 0, false},
      {kGermanLocaleId, "ab", "ab%%", 0, true},
      {kGermanLocaleId, "", "%%", 0, true},
      // An escaped "%" in a run needs its character.
      {0, "ab", "ab\\%%", '\\', false},
      {0, "ab%", "ab\\%%%", '\\', true},
      {0, "ab", "ab%\\%", '\\', false},
      {0, "ab%", "ab%\\%", '\\', true},
      {0, "ab%%", "ab\\%\\%%%", '\\', true},
      // With "%" as the escape, "%%" is a literal "%".
      {0, "ab", "ab%%", '%', false},
      {0, "ab%", "ab%%", '%', true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LikeMatch(c.locale, c.value, c.pattern, c.escape), c.matches)
        << "locale " << c.locale << ": '" << c.value << "' LIKE '" << c.pattern << "'";
  }
}

TEST(LikeMatch, TextsEndAtTheirZeroOrTheirBuffer) {
  // Buffers as the evaluator hands them over: the text ends at its zero.
  const std::string value = "abc\0zzz"s;
  const std::string pattern = "a%c\0junk"s;
  EXPECT_TRUE(LikeMatch(0, value, pattern, 0));
  EXPECT_FALSE(LikeMatch(0, value, "%z", 0));
  // A buffer without a terminator ends with the view; nothing beyond it is read.
  const char unterminated[3] = {'a', 'b', 'c'};
  EXPECT_TRUE(LikeMatch(kGermanLocaleId, std::string_view(unterminated, 3), "ab%", 0));
  EXPECT_TRUE(LikeMatch(0, std::string_view(unterminated, 2), "ab", 0));
}

TEST(LikeMatch, LongInputsStayPolynomial) {
  const std::string value(3000, 'a');
  EXPECT_FALSE(LikeMatch(0, value, "%a%a%a%a%a%a%a%a%b", 0));
  EXPECT_TRUE(LikeMatch(0, value + "b", "%a%a%a%a%a%a%a%a%b", 0));
  const std::string percents(2000, '%');
  EXPECT_FALSE(LikeMatch(0, value, percents + "b", 0));
  EXPECT_TRUE(LikeMatch(0, value, "a" + percents + "a" + percents, 0));
}

// How the reference below reads a pattern.
struct ReferenceSyntax {
  char wild;    // any run of characters
  char one;     // exactly one character (0: none)
  char escape;  // the next pattern character is literal (0: none)
  // An escape as the pattern's last character matches nothing (LIKE); else
  // it is an ordinary character (names).
  bool loneEscapeFails;
  std::function<bool(char, char)> same;  // a text character against a pattern character
};

// What a pattern means, written as plainly as possible: the rest of the text
// against the rest of the pattern, trying every split at a wildcard, each
// pair of rests answered once. Slow, but plainly right: both matchers must
// agree with it on every short text.
bool ReferenceMatch(std::string_view text, std::string_view pattern, const ReferenceSyntax& syntax) {
  std::vector<signed char> memo((text.size() + 1) * (pattern.size() + 1), -1);
  std::function<bool(size_t, size_t)> at = [&](size_t i, size_t j) {
    signed char& known = memo[i * (pattern.size() + 1) + j];
    if (known >= 0) return known != 0;
    const bool more = i < text.size();
    const bool escaped = syntax.escape != 0 && j < pattern.size() && pattern[j] == syntax.escape &&
                         (j + 1 < pattern.size() || syntax.loneEscapeFails);
    bool r = false;
    if (pattern.substr(j) == std::string_view(&syntax.wild, 1)) {
      r = true;
    } else if (j == pattern.size()) {
      r = !more;
    } else if (escaped) {
      r = j + 1 < pattern.size() && more && syntax.same(text[i], pattern[j + 1]) && at(i + 1, j + 2);
    } else if (pattern[j] == syntax.wild) {
      r = at(i, j + 1) || (more && at(i + 1, j));
    } else if (syntax.one != 0 && pattern[j] == syntax.one) {
      r = more && at(i + 1, j + 1);
    } else {
      r = more && syntax.same(text[i], pattern[j]) && at(i + 1, j + 1);
    }
    known = r ? 1 : 0;
    return r;
  };
  return at(0, 0);
}

// Every text over `alphabet` of up to `maxLength` characters.
std::vector<std::string> AllTexts(std::string_view alphabet, size_t maxLength) {
  std::vector<std::string> texts = {""};
  for (size_t from = 0; from < texts.size(); ++from) {
    if (texts[from].size() == maxLength) continue;
    for (char c : alphabet) texts.push_back(texts[from] + c);
  }
  return texts;
}

TEST(LikeMatch, AgreesWithTheReferenceOnEveryShortPattern) {
  const std::vector<std::string> values = AllTexts("ab%", 3);
  int mismatches = 0;
  for (uint32_t locale : {0u, kGermanLocaleId}) {
    for (char escape : {'\0', '\\'}) {
      const ReferenceSyntax syntax{'%', '_', escape, true,
                                   [&](char a, char b) { return CompareCharsOf(locale, a, b) == 0; }};
      for (const std::string& pattern : AllTexts("ab%_\\", 4)) {
        for (const std::string& value : values) {
          const bool expected = ReferenceMatch(value, pattern, syntax);
          if (LikeMatch(locale, value, pattern, escape) == expected) continue;
          if (++mismatches <= 10) {
            ADD_FAILURE() << "locale " << locale << " escape " << int(escape) << ": '" << value
                          << "' LIKE '" << pattern << "' should be " << expected;
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

struct WildcardCase {
  std::string name;
  std::string pattern;
  bool sqlMode;
  std::string escape;
  bool caseSensitive;
  bool matches;
};

TEST(WildcardMatch, Table) {
  const std::vector<WildcardCase> cases = {
      {"MYTABLE", "MY*", false, "", true, true},
      {"MYTABLE", "my*", false, "", true, false},
      {"MYTABLE", "my*", false, "", false, true},
      {"MYTABLE", "MY%", true, "", true, true},
      {"MYTABLE", "M_TABLE", true, "", true, true},
      {"MYTABLE", "M_TABLE", false, "", true, false},
      {"M_TABLE", "M_TABLE", false, "", true, true},
      {"MY%", "MY%", false, "", true, true},
      {"MYTABLE", "MY*", true, "", true, false},
      // "?" is never a wildcard.
      {"MYTABLE", "MYTABL?", false, "", true, false},
      {"MYTABL?", "MYTABL?", false, "", true, true},
      // Stars anywhere, several of them.
      {"customers.dat", "*.dat", false, "", false, true},
      {"customers.idx", "*.dat", false, "", false, false},
      {"customers.dat", "c*s*.*t", false, "", false, true},
      {"abc", "*", false, "", true, true},
      {"abc", "a*c*", false, "", true, true},
      {"abc", "a**", false, "", true, true},
      // Runs of wildcards match the empty rest too.
      {"MYTABLE", "MYTABLE**", false, "", true, true},
      {"MYTABLE", "MYTABLE%%%", true, "", true, true},
      {"MYTABLE", "**MYTABLE**", false, "", true, true},
      {"MYTABLE", "MY**TABLE", false, "", true, true},
      {"MYTABLE", "MYTABLE*_", true, "", true, false},
      {"MYTABLE", "MYTABL_%%", true, "", true, true},
      {"A?B", "*?*", false, "", true, true},
      {"AB", "*?*", false, "", true, false},
      {"MYTABLE", "MYTABLE*\\*", false, "\\", true, false},
      {"MYTABLE*", "MYTABLE*\\*", false, "\\", true, true},
      // Empty texts: an empty name matches "*" and the empty pattern only.
      {"", "*", false, "", true, true},
      {"", "%", true, "", true, true},
      {"", "", false, "", true, true},
      {"", "a", false, "", true, false},
      {"", "**", false, "", true, true},
      {"", "%%", true, "", true, true},
      {"", "*a", false, "", true, false},
      {"a", "", false, "", true, false},
      // Escape text.
      {"A*B", "A\\*B", false, "\\", true, true},
      {"AxB", "A\\*B", false, "\\", true, false},
      {"A_B", "A\\_B", true, "\\", true, true},
      {"AxB", "A\\_B", true, "\\", true, false},
      {"a", "A\\", false, "\\", false, false},
      // Case-insensitive names keep their diacritics.
      {"\xC4RGER", "\xE4rger", false, "", false, true},
      {"ARGER", "\xE4rger", false, "", false, false},
      {"\xC4RGER", "\xE4rger", false, "", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(c.name, c.pattern, c.sqlMode, c.escape, c.caseSensitive), c.matches)
        << "'" << c.name << "' against '" << c.pattern << "' sql " << c.sqlMode << " escape '"
        << c.escape << "' case " << c.caseSensitive;
  }
}

TEST(WildcardMatch, ManyStarsStayPolynomial) {
  const std::string name(400, 'a');
  EXPECT_FALSE(WildcardMatch(name, "*a*a*a*a*a*a*a*a*a*a*b", false, "", true));
  EXPECT_TRUE(WildcardMatch(name + "b", "*a*a*a*a*a*a*a*a*a*a*b", false, "", true));
  const std::string stars(400, '*');
  EXPECT_FALSE(WildcardMatch(name, stars + "b", false, "", true));
  EXPECT_TRUE(WildcardMatch(name, "a" + stars + "a" + stars, false, "", true));
}

TEST(WildcardMatch, AgreesWithTheReferenceOnEveryShortPattern) {
  const std::vector<std::string> names = AllTexts("aA*", 3);
  int mismatches = 0;
  for (bool sqlMode : {false, true}) {
    for (const char* escape : {"", "\\", "*"}) {
      if (sqlMode && escape[0] == '*') continue;  // "*" is no wildcard there
      for (const std::string& pattern : AllTexts(sqlMode ? "a*%_\\" : "a*%\\", 4)) {
        for (const std::string& name : names) {
          const bool caseSensitive = name.size() % 2 == 0;
          const ReferenceSyntax syntax{sqlMode ? '%' : '*', sqlMode ? '_' : '\0', escape[0], false,
                                       [&](char a, char b) { return CompareFirstChars(a, b, caseSensitive) == 0; }};
          const bool expected = ReferenceMatch(name, pattern, syntax);
          if (WildcardMatch(name, pattern, sqlMode, escape, caseSensitive) == expected) continue;
          if (++mismatches <= 10) {
            ADD_FAILURE() << "'" << name << "' against '" << pattern << "' sql " << sqlMode << " escape '"
                          << escape << "' case " << caseSensitive << " should be " << expected;
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(CharacterSteps, NextCharPtrStopsAtEndAndAtZeroWithLocale) {
  const std::string text = "a\0b"s;
  size_t pos = 1;
  NextCharPtr(0, text, pos);
  EXPECT_EQ(pos, 2u);  // one byte, zero or not
  pos = 1;
  NextCharPtr(kGermanLocaleId, text, pos);
  EXPECT_EQ(pos, 1u);  // never past the terminating zero
  pos = 3;
  NextCharPtr(0, text, pos);
  EXPECT_EQ(pos, 3u);  // never past the view
  pos = 0;
  NextCharPtr(kGermanLocaleId, text, pos);
  EXPECT_EQ(pos, 1u);
}

TEST(CharacterSteps, CompareCharAtAndFirstChars) {
  EXPECT_EQ(CompareCharAt(0, "a", 0, "b", 0), -1);
  EXPECT_EQ(CompareCharAt(0, "b", 0, "a", 0), 1);
  EXPECT_EQ(CompareCharAt(0, "\xE4", 0, "a", 0), 1);
  // Beyond a view reads as the terminating zero.
  EXPECT_EQ(CompareCharAt(0, "a", 1, "", 0), 0);
  EXPECT_EQ(CompareCharAt(kGermanLocaleId, "\xE4", 0, "a", 0), 0);
  EXPECT_EQ(CompareCharsOf(0, 'a', 'A'), 1);

  EXPECT_EQ(CompareFirstChars('a', 'A', false), 0);
  EXPECT_EQ(CompareFirstChars('a', 'A', true), -1);  // lower case first
  EXPECT_EQ(CompareFirstChars('A', 'a', true), 1);
  EXPECT_EQ(CompareFirstChars('a', 'a', true), 0);
  EXPECT_EQ(CompareFirstChars('a', 'b', true), -1);
  EXPECT_EQ(CompareFirstChars('B', 'a', false), 1);
  EXPECT_NE(CompareFirstChars('\xE4', 'a', false), 0);  // diacritics count in names
}

}  // namespace
}  // namespace korvex
