// The orders of four sorted lists that other parts of the engine keep and
// search by bisection:
//   - a database's shared open tables, by name;
//   - the tables of a transaction, in the order their locks are taken;
//   - the RecordIDs that a table repair collects;
//   - the sorted key list of a filtered cursor.
// Every comparison returns -1, 0 or 1 (never another value, so callers may
// switch on the result). They keep no state, raise no errors and may be
// called from any thread; a key comparison is as thread-safe as the cursor
// that performs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvex {

// A shared open table's name against a name, both trimmed (leading and
// trailing bytes up to 32 removed), compared without regard to case as
// table names are (CompareShortText).
int CompareSharedTableName(std::string_view tableName, std::string_view name);

// Transaction lock order of two tables given by their slots in the
// database's lock file. A table without a lock-file entry (nullopt) comes
// before every table with one, whatever its slot number; two tables with
// entries compare by slot number.
int CompareTransactionOrder(std::optional<int32_t> firstSlot, std::optional<int32_t> secondSlot);

// An entry's 32-bit number against a number, both signed.
int CompareEntryNumber(int32_t entryNumber, int32_t number);

// What a sorted key list needs of the cursor that owns it: the comparison
// of two key images of its active index and the length to compare over.
// The cursor implements it; a key list borrows the cursor.
class TKeyComparer {
 public:
  virtual ~TKeyComparer() = default;
  // Any sign for "less", 0 for "equal", any positive for "greater".
  virtual int CompareKeys(const uint8_t* firstKey, const uint8_t* secondKey,
                          size_t keyLength) const = 0;
  virtual size_t KeyLength() const = 0;
};

// One entry of a cursor's sorted key list: a key image of KeyLength() bytes
// and the cursor whose index order applies to it. Both are borrowed.
struct TKeyEntry {
  const TKeyComparer* Cursor = nullptr;
  const uint8_t* Key = nullptr;
};

// The entry's key against a key, by the entry's cursor over its key length.
int CompareKeyEntry(const TKeyEntry& entry, const uint8_t* key);

}  // namespace korvex
