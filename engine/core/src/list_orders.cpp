/*
 * Turns comparisons of table names, transaction slots, entry numbers and index keys into exactly
 * -1, 0 or 1.
 */
#include "engine/core/list_orders.h"

#include "engine/support/locale.h"

namespace korvex {

namespace {

int Sign(int64_t value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

std::string_view TrimmedName(std::string_view text) {
  // Without the cast, bytes from 128 up would be negative where char is signed, and would be
  // trimmed as blanks.
  const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

int CompareSharedTableName(std::string_view tableName, std::string_view name) {
  return Sign(CompareShortText(TrimmedName(tableName), TrimmedName(name)));
}

int CompareTransactionOrder(std::optional<int32_t> firstSlot, std::optional<int32_t> secondSlot) {
  if (!firstSlot) return secondSlot ? -1 : 0;
  if (!secondSlot) return 1;
  // Widening first keeps the difference exact: -2147483648 minus 1 does not fit 32 bits.
  return Sign(int64_t{*firstSlot} - int64_t{*secondSlot});
}

int CompareEntryNumber(int32_t entryNumber, int32_t number) {
  return Sign(int64_t{entryNumber} - int64_t{number});
}

int CompareKeyEntry(const TKeyEntry& entry, const uint8_t* key) {
  const TKeyComparer& cursor = *entry.Cursor;
  return Sign(cursor.CompareKeys(entry.Key, key, cursor.KeyLength()));
}

}  // namespace korvex
