#include "engine/support/collation.h"

#include "engine/support/locale.h"

#include <algorithm>

namespace korvex {
namespace {

// Bytewise order has no rules that could change.
constexpr uint32_t kAnsiCollationVersion = 1;
// The common English/German weights and the German phone book weights.
constexpr uint32_t kCommonCollationVersion = 1;
constexpr uint32_t kPhoneBookCollationVersion = 1;

constexpr int kFirstSortedByte = 31;

}  // namespace

uint32_t CollationVersion(uint32_t localeId) {
  if (localeId == kAnsiLocaleId) return kAnsiCollationVersion;
  if (localeId == kGermanPhoneBookLocaleId) return kPhoneBookCollationVersion;
  return kCommonCollationVersion;
}

SortTable BuildSortTable(uint32_t localeId) {
  SortTable table;
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  if (localeId == kAnsiLocaleId) return table;
  std::stable_sort(table.begin() + kFirstSortedByte, table.end(), [localeId](uint8_t a, uint8_t b) {
    return CompareCharLocale(localeId, static_cast<char>(a), static_cast<char>(b)) < 0;
  });
  return table;
}

}  // namespace korvex
