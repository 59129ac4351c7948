// The orders of the engine's sorted lists.

#include "engine/core/list_orders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace korvex {
namespace {

// Each row expects exactly -1, 0 or 1, not just a sign. Blanks and tabs at either end are ignored,
// so " " equals the empty name, and a name that is a prefix of another sorts first.
TEST(SharedTableNameOrder, TrimmedAndWithoutRegardToCase) {
  struct Case {
    const char* table;
    const char* name;
    int result;
  };
  const Case cases[] = {
      {"Customers", "customers", 0},
      {"  Customers\t", "CUSTOMERS ", 0},
      {"\xC4pfel", "\xE4PFEL", 0},  // "Äpfel" / "äPFEL"
      {"Alpha", "beta", -1},
      {"beta", "Alpha", 1},
      {"Orders", "Orders2", -1},
      {"", "A", -1},
      {" ", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareSharedTableName(c.table, c.name), c.result)
        << '"' << c.table << "\" vs \"" << c.name << '"';
  }
}

TEST(TransactionOrder, TablesWithoutLockEntryComeFirst) {
  struct Case {
    std::optional<int32_t> first;
    std::optional<int32_t> second;
    int result;
  };
  // An empty slot must sort even below INT32_MIN, so no integer value can stand in for a missing
  // order, and two empty slots compare equal.
  const Case cases[] = {
      {std::nullopt, 0, -1},  {0, std::nullopt, 1},        {std::nullopt, std::nullopt, 0},
      {std::nullopt, INT32_MIN, -1},
      {1, 2, -1},             {2, 1, 1},                   {7, 7, 0},
      {INT32_MIN, INT32_MAX, -1}, {INT32_MAX, INT32_MIN, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareTransactionOrder(c.first, c.second), c.result);
  }

  std::vector<std::optional<int32_t>> slots = {5, std::nullopt, 1, 4096, std::nullopt, 2};
  // Turning the three-way result into "less than" gives the sort the strict order it needs: two
  // empty slots are equal, so neither is less than the other.
  std::stable_sort(slots.begin(), slots.end(), [](auto a, auto b) {
    return CompareTransactionOrder(a, b) < 0;
  });
  const std::vector<std::optional<int32_t>> expected = {std::nullopt, std::nullopt, 1, 2, 5, 4096};
  EXPECT_EQ(slots, expected);
}

TEST(EntryNumberOrder, SignedWithoutOverflow) {
  struct Case {
    int32_t entry;
    int32_t number;
    int result;
  };
  // The rows with both extremes rule out subtraction as the comparison: in 32 bits INT32_MIN -
  // INT32_MAX would wrap to 1 and give the wrong sign.
  const Case cases[] = {
      {1, 1, 0},   {-1, 1, -1},  {1, -1, 1},
      {INT32_MIN, INT32_MAX, -1}, {INT32_MAX, INT32_MIN, 1},
      {INT32_MIN, INT32_MIN, 0},  {-1, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareEntryNumber(c.entry, c.number), c.result) << c.entry << " vs " << c.number;
  }
}

// A cursor stand-in that compares bytewise like memcmp (any magnitude) and
// remembers the length it was asked for.
class BytewiseComparer : public TKeyComparer {
 public:
  explicit BytewiseComparer(size_t keyLength) : keyLength_(keyLength) {}
  int CompareKeys(const uint8_t* a, const uint8_t* b, size_t length) const override {
    lastLength = length;
    for (size_t i = 0; i < length; ++i) {
      // The bytes are widened to int before subtracting, so the result runs from -255 to 255 and
      // keeps its sign.
      if (a[i] != b[i]) return int{a[i]} - int{b[i]};
    }
    return 0;
  }
  size_t KeyLength() const override { return keyLength_; }
  // Mutable because CompareKeys is const but still has to record its argument.
  mutable size_t lastLength = 0;

 private:
  size_t keyLength_;
};

TEST(KeyEntryOrder, UsesTheCursorsComparisonOverItsKeyLength) {
  const BytewiseComparer cursor(3);
  const uint8_t entryKey[] = {1, 2, 3, 9};
  const TKeyEntry entry{&cursor, entryKey};

  const uint8_t sameWithinLength[] = {1, 2, 3, 0};  // differs only beyond the key length
  // The third byte gives 3 - 200 = -197, which CompareKeyEntry must reduce to -1.
  const uint8_t higher[] = {1, 2, 200, 0};
  // The first byte decides, 1 against 0, although 250 is above 2 in the next one.
  const uint8_t lower[] = {0, 250, 3, 9};

  EXPECT_EQ(CompareKeyEntry(entry, sameWithinLength), 0);
  EXPECT_EQ(cursor.lastLength, 3u);
  EXPECT_EQ(CompareKeyEntry(entry, higher), -1) << "a large difference still gives -1";
  EXPECT_EQ(CompareKeyEntry(entry, lower), 1);
}

TEST(KeyEntryOrder, BisectionOverASortedKeyList) {
  const BytewiseComparer cursor(2);
  std::vector<std::array<uint8_t, 2>> keys = {{0, 1}, {0, 9}, {3, 0}, {3, 4}, {200, 0}};
  std::vector<TKeyEntry> entries;
  // Bound by reference so that data() points into keys, not into a copy that ends with each pass.
  for (const auto& k : keys) entries.push_back({&cursor, k.data()});

  const uint8_t probe[] = {3, 0};
  // Bisection needs keys in ascending order. {0, 1} and {0, 9} are below the probe and {3, 0} is
  // not, so index 2 is found.
  const auto it = std::lower_bound(entries.begin(), entries.end(), probe,
                                   [](const TKeyEntry& e, const uint8_t* key) {
                                     return CompareKeyEntry(e, key) < 0;
                                   });
  // Stops the test here if nothing was found, since the end iterator must not be dereferenced
  // below.
  ASSERT_NE(it, entries.end());
  EXPECT_EQ(it - entries.begin(), 2);
  EXPECT_EQ(CompareKeyEntry(*it, probe), 0);
}

}  // namespace
}  // namespace korvex
