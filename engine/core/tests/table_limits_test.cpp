/*
 * Checks which requested BLOB block sizes are accepted, and that the accepted ones still fit in 16
 * bits once rounded.
 */
#include "engine/core/table_limits.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(TableLimits, BlobBlockSizesThatSixteenBitsCannotHoldAreRefused) {
  // The edges match rounding up to a multiple of 8: 65521 becomes 65528, but 65529 would become
  // 65536, one past 0xFFFF.
  struct Case {
    int64_t requested;
    bool valid;
  } cases[] = {{64, true},     {60, true},     {57, true},     {56, false},  {65528, true},
               {65521, true},  {65529, false}, {65535, false}, {65536, false}, {65544, false},
               {0, false},     {-8, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidBlobBlockSize(c.requested), c.valid) << c.requested;
    if (c.valid) EXPECT_LE(RoundBlobBlockSize(c.requested), 0xFFFF) << c.requested;
  }
}

}  // namespace
}  // namespace korvex
