#include "engine/support/like_match.h"

#include "engine/support/locale.h"

#include <string>
#include <vector>

namespace korvex {

namespace {

std::string_view CutAtZero(std::string_view text) {
  const size_t zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

char CharAt(std::string_view text, size_t pos) { return pos < text.size() ? text[pos] : '\0'; }

// The rest of the pattern is exactly "%" under the locale's case-sensitive
// text comparison. `pattern` is a zero-terminated copy, so the locale
// comparison may read to its terminator.
bool RestIsPercent(uint32_t localeId, const std::string& pattern, size_t pos) {
  const std::string_view rest = std::string_view(pattern).substr(pos);
  if (rest == "%") return true;
  if (localeId == kAnsiLocaleId || rest.empty()) return false;
  return CompareTextLocale(localeId, pattern.c_str() + pos, "%", false, 0) == 0;
}

// The rest of the pattern is a run of wildcards only ("%", "%%", ...; none
// of them escaped), which matches the empty rest of a value. With "%" as the
// escape character no "%" is a wildcard.
bool RestIsOnlyPercents(std::string_view pattern, size_t pos, char escape) {
  if (escape == '%') return pos >= pattern.size();
  return pattern.find_first_not_of('%', pos) == std::string_view::npos;
}

}  // namespace

void NextCharPtr(uint32_t localeId, std::string_view text, size_t& pos) {
  if (pos >= text.size()) return;
  if (localeId != kAnsiLocaleId && text[pos] == '\0') return;
  ++pos;
}

int CompareCharAt(uint32_t localeId, std::string_view a, size_t ia, std::string_view b,
                  size_t ib) {
  return CompareCharLocale(localeId & 0xFFFFu, CharAt(a, ia), CharAt(b, ib));
}

int CompareCharsOf(uint32_t localeId, char a, char b) { return CompareCharLocale(localeId, a, b); }

int CompareFirstChars(char a, char b, bool caseSensitive) {
  const int byName = CompareShortText(std::string_view(&a, 1), std::string_view(&b, 1));
  if (byName != 0 || !caseSensitive) return byName;
  if (a == b) return 0;
  const auto ua = static_cast<unsigned char>(a), ub = static_cast<unsigned char>(b);
  const bool aLower = LowerCaseChar(ua) == ua && UpperCaseChar(ua) != ua;
  const bool bLower = LowerCaseChar(ub) == ub && UpperCaseChar(ub) != ub;
  if (aLower != bLower) return aLower ? -1 : 1;
  return ua < ub ? -1 : 1;
}

bool LikeMatch(uint32_t localeId, std::string_view value, std::string_view pattern, char escape) {
  // Own zero-terminated copies: the locale comparison of the pattern's rest
  // reads to a terminator, and the caller's buffer need not hold one.
  const std::string v(CutAtZero(value));
  const std::string p(CutAtZero(pattern));
  size_t vi = 0, pi = 0;
  // The last "%" seen and the value position at that time.
  bool haveStar = false;
  size_t starP = 0, starV = 0;

  // Retries the last "%" one value character further on.
  auto backtrack = [&]() {
    if (!haveStar) return false;
    pi = starP;
    vi = starV;
    NextCharPtr(localeId, v, vi);
    haveStar = false;
    return true;
  };

  for (;;) {
    if (RestIsPercent(localeId, p, pi)) return true;
    const bool valueEnd = vi >= v.size();
    const bool patternEnd = pi >= p.size();
    // At the end of the value every "%" left matches the empty rest, so a
    // value ends a match against "ab%%" as it does against "ab%".
    if (valueEnd && RestIsOnlyPercents(p, pi, escape)) return true;
    if (valueEnd || patternEnd) {
      // A value left over against an exhausted pattern is a mismatch like
      // any other: the pattern's terminator never equals a value character.
      if (backtrack()) continue;
      return false;
    }
    bool literal = false;
    if (escape != '\0' && p[pi] == escape) {
      NextCharPtr(localeId, p, pi);
      literal = true;
      if (pi >= p.size()) {
        if (backtrack()) continue;
        return false;
      }
    }
    if (!literal && p[pi] == '%') {
      haveStar = true;
      starP = pi;
      starV = vi;
      NextCharPtr(localeId, p, pi);
      continue;
    }
    if (!literal && p[pi] == '_') {
      NextCharPtr(localeId, v, vi);
      NextCharPtr(localeId, p, pi);
      continue;
    }
    if (CompareCharAt(localeId, v, vi, p, pi) == 0) {
      NextCharPtr(localeId, v, vi);
      NextCharPtr(localeId, p, pi);
      continue;
    }
    if (backtrack()) continue;
    return false;
  }
}

bool WildcardMatch(std::string_view name, std::string_view pattern, bool sqlMode,
                   std::string_view escape, bool caseSensitive) {
  // The rule is recursive on the rests of both texts: match(i, j) asks
  // whether name[i..] matches pattern[j..]. Each answer depends only on
  // answers with a larger i, or the same i and a larger j, so the table is
  // filled row by row from the end of the name; two rows suffice. This keeps
  // patterns with many stars from taking exponential time.
  const char wild = sqlMode ? '%' : '*';
  const size_t n = name.size(), m = pattern.size();
  const bool hasEscape = escape.size() == 1;
  const char esc = hasEscape ? escape[0] : '\0';
  auto same = [&](char a, char b) { return CompareFirstChars(a, b, caseSensitive) == 0; };
  auto onlyWild = [&](size_t j) { return m - j == 1 && pattern[j] == wild; };

  std::vector<char> next(m + 2, 0), row(m + 2, 0);
  // Row n: the empty rest of the name matches the empty pattern and a run
  // of wildcards ("*", "**", ...); an escaped character needs a character.
  next[m] = 1;
  for (size_t j = m; j-- > 0;) {
    if (hasEscape && pattern[j] == esc && m - j >= 2) {
      next[j] = 0;
    } else {
      next[j] = onlyWild(j) || (pattern[j] == wild && next[j + 1]);
    }
  }
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m + 1; j-- > 0;) {
      bool r;
      if (j <= m && onlyWild(j)) {
        r = true;
      } else if (j >= m) {
        r = false;
      } else if (hasEscape && pattern[j] == esc && m - j >= 2) {
        r = same(pattern[j + 1], name[i]) && next[j + 2];
      } else if (pattern[j] == wild) {
        r = row[j + 1] || next[j];
      } else if (sqlMode && pattern[j] == '_') {
        r = next[j + 1];
      } else {
        r = same(name[i], pattern[j]) && next[j + 1];
      }
      row[j] = r;
    }
    next.swap(row);
  }
  return next[0] != 0;
}

}  // namespace korvex
