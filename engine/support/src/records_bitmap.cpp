// Record bitmap. Navigation over a filtered table calls FindNext/FindPrior
// for every step, so both work a word at a time: zero words are skipped and
// full words counted at once.
#include "engine/support/records_bitmap.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>

namespace korvex {

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
// The largest size whose capacity (rounded up to whole words) still fits the
// signed 32-bit counts.
constexpr int32_t kMaxSize = std::numeric_limits<int32_t>::max() - 31;

// The `n`-th set bit (1-based) of `word` counting up from bit 0; the word
// holds at least n set bits.
int NthSetBitUp(uint32_t word, int n) {
  for (int k = 1; k < n; ++k) word &= word - 1;
  return std::countr_zero(word);
}

// The `n`-th set bit (1-based) of `word` counting down from bit 31.
int NthSetBitDown(uint32_t word, int n) {
  for (int k = 1; k < n; ++k) word &= ~(0x80000000u >> std::countl_zero(word));
  return 31 - std::countl_zero(word);
}

}  // namespace

uint32_t TRecordsBitmap::LastWordMask() const {
  return tail_bits_ == 0 ? kAllOnes : (uint32_t{1} << tail_bits_) - 1;
}

void TRecordsBitmap::SetBufferSize(int32_t bytes) {
  if (bytes < 0) return;
  if (bytes == 0) {
    std::vector<uint32_t>().swap(words_);
    size_ = capacity_ = tail_bits_ = word_count_ = 0;
    return;
  }
  const std::size_t words = (static_cast<std::size_t>(bytes) + 3) / 4;
  if (words > words_.size()) words_.resize(words, 0);
}

void TRecordsBitmap::SetSize(int32_t size) {
  if (size < 0) size = 0;
  if (size > kMaxSize) throw std::length_error("record bitmap size out of range");
  if (size == size_) return;
  const int32_t old_size = size_;
  const int32_t old_word_count = word_count_;
  size_ = size;
  tail_bits_ = size % 32;
  capacity_ = tail_bits_ != 0 ? (size / 32) * 32 + 32 : size;
  word_count_ = capacity_ / 32;
  // Grow only: size 0 keeps the block (SetBufferSize(0) would free it).
  if (static_cast<std::size_t>(word_count_) > words_.size()) words_.resize(word_count_, 0u);
  if (size < old_size) {
    // The size went down: drop the records above it.
    if (word_count_ > 0) words_[word_count_ - 1] &= LastWordMask();
    std::fill(words_.begin() + word_count_, words_.begin() + old_word_count, 0u);
  }
}

void TRecordsBitmap::SetBit(int32_t record) {
  if (record < 1 || record > size_) return;
  const int32_t bit = record - 1;
  words_[bit / 32] |= uint32_t{1} << (bit % 32);
}

void TRecordsBitmap::ClearBit(int32_t record) {
  if (record < 1 || record > size_) return;
  const int32_t bit = record - 1;
  words_[bit / 32] &= ~(uint32_t{1} << (bit % 32));
}

int32_t TRecordsBitmap::GetCount() const {
  int32_t count = 0;
  for (int32_t i = 0; i < word_count_; ++i) {
    const uint32_t word = words_[i];
    if (word == 0) continue;
    count += word == kAllOnes ? 32 : std::popcount(word);
  }
  return count;
}

bool TRecordsBitmap::FindNext(int32_t& record, int32_t count) const {
  // The candidate is record + 1, that is bit index `record`.
  if (count < 1 || record < 0 || record >= size_) return false;
  int32_t index = record / 32;
  uint32_t word = words_[index] & (kAllOnes << (record % 32));
  int64_t needed = count;
  for (;;) {
    if (word == kAllOnes) {
      if (needed <= 32) {
        record = index * 32 + static_cast<int32_t>(needed);
        return true;
      }
      needed -= 32;
    } else if (word != 0) {
      const int bits = std::popcount(word);
      if (needed <= bits) {
        record = index * 32 + NthSetBitUp(word, static_cast<int>(needed)) + 1;
        return true;
      }
      needed -= bits;
    }
    if (++index >= word_count_) return false;
    word = words_[index];
  }
}

bool TRecordsBitmap::FindPrior(int32_t& record, int32_t count) const {
  // The candidate is record - 1, that is bit index `record` - 2.
  if (count < 1 || record < 2 || record > size_ + 1) return false;
  const int32_t first_bit = record - 2;
  int32_t index = first_bit / 32;
  const int shift = first_bit % 32;
  uint32_t word = words_[index] & (shift == 31 ? kAllOnes : (uint32_t{1} << (shift + 1)) - 1);
  int64_t needed = count;
  for (;;) {
    if (word == kAllOnes) {
      if (needed <= 32) {
        record = index * 32 + 32 - static_cast<int32_t>(needed) + 1;
        return true;
      }
      needed -= 32;
    } else if (word != 0) {
      const int bits = std::popcount(word);
      if (needed <= bits) {
        record = index * 32 + NthSetBitDown(word, static_cast<int>(needed)) + 1;
        return true;
      }
      needed -= bits;
    }
    if (index == 0) return false;
    word = words_[--index];
  }
}

void TRecordsBitmap::AndWith(const TRecordsBitmap& other) {
  const std::size_t theirs = other.words_.size();
  for (int32_t i = 0; i < word_count_; ++i) {
    words_[i] &= static_cast<std::size_t>(i) < theirs ? other.words_[i] : 0u;
  }
}

void TRecordsBitmap::OrWith(const TRecordsBitmap& other) {
  const int32_t words = std::min<int64_t>(word_count_, static_cast<int64_t>(other.words_.size()));
  for (int32_t i = 0; i < words; ++i) words_[i] |= other.words_[i];
  // The other may be larger: nothing may appear beyond this size.
  if (word_count_ > 0) words_[word_count_ - 1] &= LastWordMask();
}

void TRecordsBitmap::Invert() {
  for (int32_t i = 0; i < word_count_; ++i) words_[i] = ~words_[i];
  if (word_count_ > 0) words_[word_count_ - 1] &= LastWordMask();
}

void TRecordsBitmap::ClearAll() {
  std::fill(words_.begin(), words_.begin() + word_count_, 0u);
}

void TRecordsBitmap::SetAll() {
  std::fill(words_.begin(), words_.begin() + word_count_, kAllOnes);
  if (word_count_ > 0) words_[word_count_ - 1] = LastWordMask();
}

void TRecordsBitmap::Assign(const TRecordsBitmap& other) {
  if (&other == this) return;
  SetSize(other.size_);
  // The other's words in use hold its whole set; our words beyond them are
  // already zero.
  std::copy(other.words_.begin(), other.words_.begin() + other.word_count_, words_.begin());
}

}  // namespace korvex
