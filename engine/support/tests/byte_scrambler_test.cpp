/*
 * Checks a scrambler that XORs each byte with a stream made from two key bytes, one counted up and
 * one counted down by the position. The stream depends only on key and position, so a second run
 * with the same key restores the data.
 */
#include "engine/support/byte_scrambler.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvex {
namespace {

std::vector<uint8_t> Pattern(std::size_t size) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  return bytes;
}

TEST(ScrambleBytes, TwiceWithTheSameKeyRestores) {
  struct Key {
    uint8_t low, high;
  };
  for (const Key key : {Key{0, 0}, Key{0x12, 0x34}, Key{0xFF, 0x01}, Key{0x80, 0x80}}) {
    for (std::size_t size : {1u, 2u, 255u, 256u, 257u, 1000u}) {
      SCOPED_TRACE(testing::Message() << int(key.low) << "/" << int(key.high) << " size " << size);
      const std::vector<uint8_t> plain = Pattern(size);
      std::vector<uint8_t> buffer = plain;
      ScrambleBytes(buffer.data(), static_cast<uint32_t>(size), key.low, key.high);
      // A single byte may stay as it was: with equal key bytes the stream at position 0 is zero.
      if (size >= 2) {
        EXPECT_NE(buffer, plain);
      }
      ScrambleBytes(buffer.data(), static_cast<uint32_t>(size), key.low, key.high);
      EXPECT_EQ(buffer, plain);
    }
  }
}

// With equal keys the stream is (k + i) XOR (k - i), which is zero when 2i is a multiple of 256.
// Position 1 gives 0x5B XOR 0x59 = 0x02.
TEST(ScrambleBytes, EqualKeyBytesLeavePositionsZeroAnd128) {
  const std::vector<uint8_t> plain = Pattern(300);
  std::vector<uint8_t> buffer = plain;
  ScrambleBytes(buffer.data(), 300, 0x5A, 0x5A);
  EXPECT_EQ(buffer[0], plain[0]);
  EXPECT_EQ(buffer[128], plain[128]);
  EXPECT_EQ(buffer[256], plain[256]);
  EXPECT_NE(buffer[1], plain[1]);
  EXPECT_NE(buffer[127], plain[127]);
}

TEST(ScrambleBytes, KeyStreamRunsOverTheWholeCount) {
  // 65537 bytes: every byte is processed, the last one included.
  const uint8_t low = 0x21, high = 0xC3;
  const std::vector<uint8_t> plain = Pattern(65537);
  std::vector<uint8_t> buffer = plain;
  ScrambleBytes(buffer.data(), 65537, low, high);
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    // The cast wraps both sums at 256, so byte 65536 meets the same stream value as byte 0, 0x21
    // XOR 0xC3 = 0xE2.
    const uint8_t stream = static_cast<uint8_t>((low + i) ^ (high - i));
    ASSERT_EQ(buffer[i], plain[i] ^ stream) << "byte " << i;
  }
}

// Only the low 16 bits of the count decide this: 65536 changes nothing, while 65537 is processed
// in full.
TEST(ScrambleBytes, CountsWithZeroLow16BitsAreLeftAlone) {
  for (uint32_t size : {65536u, 131072u}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> plain = Pattern(size);
    std::vector<uint8_t> buffer = plain;
    ScrambleBytes(buffer.data(), size, 0x12, 0x34);
    EXPECT_EQ(buffer, plain);
  }
  ScrambleBytes(nullptr, 0, 1, 2);  // nothing to touch
}

}  // namespace
}  // namespace korvex
