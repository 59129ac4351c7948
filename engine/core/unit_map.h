// The buffer cache's index of its cached units by unit number.
//
// An open-addressing hash table: a power-of-two array of slots, each the
// unit number and the owned buffer, probed linearly from the number's
// Fibonacci hash and kept at most half full. A cache lookup runs for every
// page of a descent and every record read; here it costs one slot load
// (and the buffer the caller touches anyway), where a node-based map chases
// a bucket, a node and its successors through scattered memory. Removal
// shifts the following slots of the probe run back, so no slot is ever
// marked deleted and runs stay short.
//
// Owns the objects it holds; not thread-safe (the cache's callers serialise
// through the table's locks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace korvex {

template <class T>
class TUnitMap {
 public:
  TUnitMap() : slots_(kMinSlots) {}
  TUnitMap(const TUnitMap&) = delete;
  TUnitMap& operator=(const TUnitMap&) = delete;

  size_t size() const { return count_; }

  // The object of the number, or null.
  T* Find(uint32_t number) const {
    for (size_t i = Home(number);; i = (i + 1) & Mask()) {
      const Slot& slot = slots_[i];
      if (!slot.value) return nullptr;
      if (slot.number == number) return slot.value.get();
    }
  }

  // Takes the object in under the number; false, leaving `value` with the
  // caller, when the number is present already.
  bool Insert(uint32_t number, std::unique_ptr<T>& value) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    size_t i = Home(number);
    for (; slots_[i].value; i = (i + 1) & Mask())
      if (slots_[i].number == number) return false;
    slots_[i].number = number;
    slots_[i].value = std::move(value);
    ++count_;
    return true;
  }

  // Takes the object of the number out (null when absent).
  std::unique_ptr<T> Take(uint32_t number) {
    size_t i = Home(number);
    for (;; i = (i + 1) & Mask()) {
      if (!slots_[i].value) return nullptr;
      if (slots_[i].number == number) break;
    }
    std::unique_ptr<T> taken = std::move(slots_[i].value);
    --count_;
    // Every later slot of the run whose home is not between the hole and
    // itself would be cut off from its home by the hole: it moves into it.
    for (size_t j = (i + 1) & Mask(); slots_[j].value; j = (j + 1) & Mask()) {
      const size_t home = Home(slots_[j].number);
      const bool reachable = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (reachable) continue;
      slots_[i] = std::move(slots_[j]);
      i = j;
    }
    return taken;
  }

  // Frees every object; the table keeps its size.
  void Clear() {
    for (Slot& slot : slots_) slot.value.reset();
    count_ = 0;
  }

 private:
  static constexpr size_t kMinSlots = 16;

  struct Slot {
    uint32_t number = 0;
    std::unique_ptr<T> value;
  };

  size_t Mask() const { return slots_.size() - 1; }
  size_t Home(uint32_t number) const {
    // Fibonacci hashing: neighbouring numbers land far apart, and the top
    // bits select the slot.
    const uint64_t mixed = static_cast<uint64_t>(number) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(mixed >> (64 - bits_));
  }

  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_ = std::vector<Slot>(old.size() * 2);
    ++bits_;
    for (Slot& slot : old) {
      if (!slot.value) continue;
      size_t i = Home(slot.number);
      while (slots_[i].value) i = (i + 1) & Mask();
      slots_[i] = std::move(slot);
    }
  }

  std::vector<Slot> slots_;
  size_t count_ = 0;
  int bits_ = 4;  // log2 of the slot count
};

}  // namespace korvex
