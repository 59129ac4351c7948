/*
 * Maps the case of single-byte characters and compares texts, either by plain byte order for the
 * ANSI locale or by the weights of another locale. Case mapping goes through one pair of 256-entry
 * tables, built on first use and only read afterwards. Comparisons return a negative, zero or
 * positive result. CompareTextLocale takes zero-terminated texts with an optional length limit,
 * while CompareShortText works on explicit sizes and needs no terminator.
 */
#include "engine/support/locale.h"

#include "engine/support/src/collation_weights.h"

#include <cstring>

namespace korvex {
namespace {

// The Windows-1252 ANSI case mapping, shared by every known locale.
struct CaseTables {
  unsigned char upper[256];
  unsigned char lower[256];

  CaseTables() {
    // Every byte starts as its own counterpart, so digits, signs and unpaired letters pass through
    // both tables unchanged.
    for (int c = 0; c < 256; ++c) upper[c] = lower[c] = static_cast<unsigned char>(c);
    auto pair = [this](int lowerChar, int upperChar) {
      upper[lowerChar] = static_cast<unsigned char>(upperChar);
      lower[upperChar] = static_cast<unsigned char>(lowerChar);
    };
    for (int c = 'a'; c <= 'z'; ++c) pair(c, c - 0x20);
    for (int c = 0xE0; c <= 0xFE; ++c) {
      if (c != 0xF7) pair(c, c - 0x20);  // ÷ and × are no letters
    }
    pair(0x9A, 0x8A);  // š Š
    pair(0x9C, 0x8C);  // œ Œ
    pair(0x9E, 0x8E);  // ž Ž
    // The distance of 0x20 does not hold here: 0xFF - 0x20 is 0xDF, the ß, which has no partner
    // and keeps mapping to itself.
    pair(0xFF, 0x9F);  // ÿ Ÿ
  }
};

const CaseTables& Cases() {
  static const CaseTables tables;
  return tables;
}

size_t BoundedLength(const char* text, int maxLength) {
  // Zero or a negative limit means the whole text. With a limit, strnlen reads no further than
  // that many bytes, so the text may then lack a terminator.
  return maxLength > 0 ? strnlen(text, static_cast<size_t>(maxLength)) : strlen(text);
}

}  // namespace

unsigned char UpperCaseChar(unsigned char c) { return Cases().upper[c]; }
const unsigned char* UpperCaseTable() { return Cases().upper; }
unsigned char LowerCaseChar(unsigned char c) { return Cases().lower[c]; }

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Works byte by byte through the case table, without any locale weights, so "ß" and "ss" differ
  // already by length.
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperCaseChar(static_cast<unsigned char>(a[i])) !=
        UpperCaseChar(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool IsInstalledLocale(uint32_t localeId) {
  return localeId == kGermanLocaleId || localeId == kEnglishUSLocaleId ||
         localeId == kGermanPhoneBookLocaleId;
}

int CompareShortText(std::string_view a, std::string_view b) {
  collation::CompareOptions options;
  options.ignoreCase = true;
  options.ignoreDiacritics = false;
  options.wordSort = true;
  return collation::CompareWeighted(collation::WeightsForLocale(kUserDefaultLocaleId),
                                    reinterpret_cast<const unsigned char*>(a.data()), a.size(),
                                    reinterpret_cast<const unsigned char*>(b.data()), b.size(),
                                    options);
}

int CompareCharLocale(uint32_t localeId, char a, char b) {
  const auto ua = static_cast<unsigned char>(a);
  const auto ub = static_cast<unsigned char>(b);
  // Compared as unsigned bytes, so that characters from 0x80 up sort after ASCII even where char
  // is signed.
  if (localeId == kAnsiLocaleId) return ua < ub ? -1 : (ua > ub ? 1 : 0);
  return collation::CompareWeighted(collation::WeightsForLocale(localeId), &ua, 1, &ub, 1,
                                    collation::CompareOptions{});
}

int CompareTextLocale(uint32_t localeId, const char* a, const char* b, bool ignoreCase,
                      int maxLength) {
  if (localeId != kAnsiLocaleId) {
    collation::CompareOptions options;
    options.ignoreCase = ignoreCase;
    return collation::CompareWeighted(
        collation::WeightsForLocale(localeId), reinterpret_cast<const unsigned char*>(a),
        BoundedLength(a, maxLength), reinterpret_cast<const unsigned char*>(b),
        BoundedLength(b, maxLength), options);
  }
  // Bytewise. The comparison ends at the first difference or where both
  // texts end; bytes after a common terminator never count, so a text slot
  // need not be zero-filled beyond its text for the result to be right, and
  // nothing past either terminator is read.
  const auto* pa = reinterpret_cast<const unsigned char*>(a);
  const auto* pb = reinterpret_cast<const unsigned char*>(b);
  const unsigned char* upper = Cases().upper;
  for (size_t i = 0; maxLength <= 0 || i < static_cast<size_t>(maxLength); ++i) {
    // Folding to upper case also affects the order: "_" (0x5F) sorts before "a" (0x61) as it
    // stands, but after it when case is ignored, because "a" then counts as 0x41.
    const unsigned char ca = ignoreCase ? upper[pa[i]] : pa[i];
    const unsigned char cb = ignoreCase ? upper[pb[i]] : pb[i];
    if (ca != cb) return ca < cb ? -1 : 1;
    // Both bytes are equal at this point, so a zero means that both texts end here.
    if (ca == 0) return 0;
  }
  return 0;
}

void UpperCaseLocale(uint32_t localeId, char* text) {
  const unsigned char* upper = Cases().upper;
  // Without the cast to unsigned char, a byte such as 0xE4 could become a negative index. One byte
  // replaces one byte, so the text keeps its length; localeId has no influence.
  for (; *text != 0; ++text) *text = static_cast<char>(upper[static_cast<unsigned char>(*text)]);
}

void LowerCaseLocale(uint32_t localeId, char* text) {
  const unsigned char* lower = Cases().lower;
  for (; *text != 0; ++text) *text = static_cast<char>(lower[static_cast<unsigned char>(*text)]);
}

}  // namespace korvex
