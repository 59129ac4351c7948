// The cache's unit table against a std::map: random inserts, removals and
// lookups over number sets that collide in every way a probe run can (dense
// runs, strides of the table size, numbers near the top of the range), with
// growth and clearing on the way.
#include "engine/core/unit_map.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

namespace korvex {
namespace {

struct Item {
  explicit Item(uint32_t n) : number(n) {}
  uint32_t number;
};

struct NumberSet {
  const char* name;
  std::vector<uint32_t> numbers;
};

std::vector<NumberSet> Sets() {
  std::vector<NumberSet> sets;
  NumberSet dense{"dense", {}}, strided{"strided by 1024", {}}, high{"near the top", {}};
  for (uint32_t n = 1; n <= 300; ++n) dense.numbers.push_back(n);
  for (uint32_t n = 1; n <= 300; ++n) strided.numbers.push_back(n * 1024);
  for (uint32_t n = 0; n < 300; ++n) high.numbers.push_back(UINT32_MAX - n * 7);
  sets.push_back(dense);
  sets.push_back(strided);
  sets.push_back(high);
  return sets;
}

TEST(UnitMapTest, RandomWorkMatchesTheModel) {
  for (const NumberSet& set : Sets()) {
    SCOPED_TRACE(set.name);
    std::mt19937 random(7);
    TUnitMap<Item> map;
    std::map<uint32_t, Item*> model;
    for (int step = 0; step < 20000; ++step) {
      const uint32_t number = set.numbers[random() % set.numbers.size()];
      const int what = static_cast<int>(random() % 10);
      if (what < 4) {
        auto item = std::make_unique<Item>(number);
        Item* raw = item.get();
        const bool inserted = map.Insert(number, item);
        ASSERT_EQ(inserted, model.count(number) == 0);
        if (inserted) {
          ASSERT_EQ(item, nullptr);
          model[number] = raw;
        } else {
          ASSERT_EQ(item.get(), raw);  // left with the caller
        }
      } else if (what < 8) {
        std::unique_ptr<Item> taken = map.Take(number);
        const auto it = model.find(number);
        if (it == model.end()) {
          ASSERT_EQ(taken, nullptr);
        } else {
          ASSERT_EQ(taken.get(), it->second);
          model.erase(it);
        }
      } else if (step % 5000 == 4999) {
        map.Clear();
        model.clear();
      }
      ASSERT_EQ(map.size(), model.size());
      // Every number of the set, present or not, answers as the model does.
      if (step % 97 == 0)
        for (const uint32_t n : set.numbers) {
          const auto it = model.find(n);
          ASSERT_EQ(map.Find(n), it == model.end() ? nullptr : it->second) << n;
        }
    }
  }
}

}  // namespace
}  // namespace korvex
