// A set of record numbers held as one bit per record.
//
// Optimised filters and result sets build one bitmap per condition, combine
// them with AND, OR and NOT, and then walk the set bits forwards and
// backwards to navigate. Record numbers are the 1-based physical record
// numbers of one table; record n is bit (n - 1) % 32 of word (n - 1) / 32,
// bit 0 being the least significant.
//
// Invariants: every bit at or beyond Size() is 0; the block of words never
// shrinks while the bitmap lives (after a reduction the words beyond
// WordCount() stay allocated and zero).
//
// Record numbers outside 1..Size() (for FindPrior outside 1..Size() + 1) and
// a smaller other bitmap in AndWith/OrWith are outside the callers' contract;
// they are answered without touching memory beyond the block (no record
// found, nothing changed, missing bits counted as 0).
//
// Threads: a bitmap belongs to one thread at a time; it has no lock.
#pragma once

#include <cstdint>
#include <vector>

namespace korvex {

class TRecordsBitmap {
 public:
  TRecordsBitmap() = default;

  TRecordsBitmap(const TRecordsBitmap&) = delete;
  TRecordsBitmap& operator=(const TRecordsBitmap&) = delete;

  // Grows the block to at least `bytes` (rounded up to whole words) with
  // zero bytes; never shrinks it. 0 frees the block, which also empties the
  // bitmap (size 0), since no size can be covered without a block.
  void SetBufferSize(int32_t bytes);
  // Sets the number of records covered. Growing adds records that are not in
  // the set; shrinking drops the records above the new size. A negative size
  // counts as 0; a size whose capacity would not fit 32 bits (above
  // 2^31 - 32) throws std::length_error and changes nothing.
  void SetSize(int32_t size);

  // Inline: the filtered walks test a bit for every index entry they pass.
  bool GetBit(int32_t record) const {
    if (record < 1 || record > size_) return false;
    const auto bit = static_cast<uint32_t>(record - 1);
    return (words_[bit / 32] >> (bit % 32)) & 1u;
  }
  void SetBit(int32_t record);
  void ClearBit(int32_t record);

  // Number of records in the set.
  int32_t GetCount() const;

  // True when at least `count` set bits follow `record` (0..Size()); `record`
  // then becomes the `count`-th of them. False leaves `record` unchanged.
  bool FindNext(int32_t& record, int32_t count = 1) const;
  // Mirror image: at least `count` set bits precede `record`
  // (1..Size() + 1); `record` becomes the `count`-th of them counting down.
  bool FindPrior(int32_t& record, int32_t count = 1) const;

  // Intersection / union with `other` (a bitmap of the same table).
  void AndWith(const TRecordsBitmap& other);
  void OrWith(const TRecordsBitmap& other);
  // Complement within the size.
  void Invert();
  void ClearAll();
  void SetAll();
  // Takes the other's size and bits.
  void Assign(const TRecordsBitmap& other);

  int32_t Size() const { return size_; }
  // Size rounded up to a multiple of 32.
  int32_t Capacity() const { return capacity_; }
  // Size % 32: bits in use in the last word (0 when it is used whole).
  int32_t TailBits() const { return tail_bits_; }
  // Capacity / 32: words in use.
  int32_t WordCount() const { return word_count_; }
  // Allocated size of the block in bytes.
  int32_t BufferSize() const { return static_cast<int32_t>(words_.size() * 4); }

 private:
  // Mask of the bits in use in the last word.
  uint32_t LastWordMask() const;

  std::vector<uint32_t> words_;  // the block; words_.size() >= word_count_
  int32_t size_ = 0;
  int32_t capacity_ = 0;
  int32_t tail_bits_ = 0;
  int32_t word_count_ = 0;
};

}  // namespace korvex
