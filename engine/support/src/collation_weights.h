// Collation weights of the Windows-1252 characters (private to engine/support).
//
// Every byte maps to one or two collation elements; a ligature or a letter
// that the locale spells out (ß = ss, æ = ae, œ = oe, phone book ä = ae)
// maps to two. An element has three weights, compared level by level over
// the whole text, as the Windows string sort does:
//   primary   the letter, digit or symbol; symbols and punctuation sort
//             before digits, digits before letters;
//   secondary the diacritic (0 none); the engine always ignores this level;
//   tertiary  case and variant: (variant << 1) | upper. Lower case (0) sorts
//             before upper case (1); variants such as ª, ², the no-break
//             space sort after both. Ignoring case drops the low bit.
// Comparing weight sequences lexicographically level after level is a total
// preorder, so the single-character order that the sort tables are built
// from is consistent with the text order.
//
// The tables are built once on first use and never change afterwards; any
// change to them changes index order and must raise the collation version
// (collation.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex::collation {

struct Element {
  uint16_t primary = 0;
  uint8_t secondary = 0;
  uint8_t tertiary = 0;
};

struct CharWeights {
  uint8_t count = 0;  // 1 or 2 elements
  // Hyphen and apostrophe: ignored by the word sort until all else is equal.
  bool wordSortSpecial = false;
  Element elements[2];
};

struct WeightTable {
  CharWeights chars[256];
};

// English and German share the common table; 66567 uses the phone book.
const WeightTable& CommonWeights();
const WeightTable& PhoneBookWeights();
const WeightTable& WeightsForLocale(uint32_t localeId);

struct CompareOptions {
  bool ignoreCase = false;
  bool ignoreDiacritics = true;
  // Word sort (hyphen and apostrophe compared last) instead of string sort.
  bool wordSort = false;
};

// -1, 0 or 1 over exactly alen and blen bytes (zero bytes included).
int CompareWeighted(const WeightTable& table, const unsigned char* a, size_t alen,
                    const unsigned char* b, size_t blen, CompareOptions options);

}  // namespace korvex::collation
