// Limits that table definitions must respect.
//
// Units of the table files (records, index pages, BLOB blocks) are addressed
// with 16-bit sizes, so a BLOB block size above 65535 cannot be held: table
// definition refuses it (KORVEX_BLOBLIMIT) instead of letting it wrap to a
// small or zero size. Sizes are rounded up to multiples of 8 before the check,
// so the largest accepted block is 65528 bytes.
#pragma once

#include <cstdint>

namespace korvex {

inline constexpr int64_t kMinBlobBlockSize = 64;
inline constexpr int64_t kMaxBlobBlockSize = 65528;

// The block size rounded up to a multiple of 8, as table creation stores it.
constexpr int64_t RoundBlobBlockSize(int64_t size) { return (size + 7) / 8 * 8; }

// Whether a requested block size, once rounded, can be stored and used.
constexpr bool IsValidBlobBlockSize(int64_t requested) {
  const int64_t size = RoundBlobBlockSize(requested);
  return size >= kMinBlobBlockSize && size <= kMaxBlobBlockSize;
}

}  // namespace korvex
