// MD5 as RFC 1321 defines it.
#include "engine/support/md5.h"

#include <cstring>

#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

using varnis::platform::DecodeFixed32;
using varnis::platform::EncodeFixed32;

// floor(|sin(i + 1)| * 2^32) for the 64 steps.
constexpr uint32_t kSineTable[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE,
    0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE,
    0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA,
    0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED,
    0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C,
    0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05,
    0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039,
    0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1,
    0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

// Rotation amounts per round, four per round, repeated.
constexpr int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Needs n from 1 to 31, as a shift by 32 would be undefined for a 32-bit value; the amounts in
// kShifts run from 4 to 23.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The 16 steps of one round. Each round has its own function and order of
// message words; with the round fixed at compile time and the steps
// unrolled, every step is a handful of instructions (records are hashed on
// every write).
template <int Round>
inline void RoundSteps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t x[16]) {
#pragma GCC unroll 16
  // The working values move one place along at each step, so after every round a, b, c and d can
  // be passed on in the same order.
  for (int i = 0; i < 16; ++i) {
    const int step = Round * 16 + i;
    uint32_t f;
    int index;
    if constexpr (Round == 0) {
      // Each bit of b picks the bit of c where it is 1 and of d where it is 0. Round 1 does the
      // same with d choosing between b and c.
      f = (b & c) | (~b & d);
      index = step;
    } else if constexpr (Round == 1) {
      f = (b & d) | (c & ~d);
      // Round 1 starts at step 16, so its first words are 81 % 16 = 1, then 86 % 16 = 6. The
      // multipliers 5, 3 and 7 share no factor with 16, so a round reads each word exactly once.
      index = (5 * step + 1) % 16;
    } else if constexpr (Round == 2) {
      f = b ^ c ^ d;
      index = (3 * step + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      index = (7 * step) % 16;
    }
    // The sums wrap modulo 2^32, as MD5 requires. This must be computed before the moves below
    // overwrite a, and b must change last because c takes its old value.
    const uint32_t rotated = RotateLeft(a + f + x[index] + kSineTable[step], kShifts[Round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
}

void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = DecodeFixed32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  RoundSteps<0>(a, b, c, d, x);
  RoundSteps<1>(a, b, c, d, x);
  RoundSteps<2>(a, b, c, d, x);
  RoundSteps<3>(a, b, c, d, x);
  // The old state is added to the result of the rounds, which chains each block to those before
  // it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

// Must run before the first MD5Update, and again before a context that went through MD5Final is
// reused, since that call leaves the state all zero.
void MD5Init(TMD5Context& context) {
  context.count[0] = context.count[1] = 0;
  context.state[0] = 0x67452301;
  context.state[1] = 0xEFCDAB89;
  context.state[2] = 0x98BADCFE;
  context.state[3] = 0x10325476;
  std::memset(context.buffer, 0, sizeof context.buffer);
}

void MD5Update(TMD5Context& context, const void* input, std::size_t count) {
  if (count == 0) return;
  const auto* bytes = static_cast<const uint8_t*>(input);
  // The count is in bits, so this is the number of bytes waiting in the buffer: after 70 bytes,
  // 560 >> 3 = 70 and 70 & 63 = 6. It has to be read before the count is advanced.
  std::size_t used = (context.count[0] >> 3) & 0x3F;
  // The bit count wraps modulo 2^64, as RFC 1321 specifies.
  const uint64_t bits = (uint64_t{context.count[1]} << 32 | context.count[0]) + (uint64_t{count} << 3);
  context.count[0] = static_cast<uint32_t>(bits);
  context.count[1] = static_cast<uint32_t>(bits >> 32);

  std::size_t offset = 0;
  if (used != 0) {
    const std::size_t room = 64 - used;
    // Input that exactly fills the buffer goes on to Transform, so a full block never stays
    // waiting. With 60 bytes used and 10 given, 4 complete the block and 6 are kept.
    if (count < room) {
      std::memcpy(context.buffer + used, bytes, count);
      return;
    }
    std::memcpy(context.buffer + used, bytes, room);
    Transform(context.state, context.buffer);
    offset = room;
  }
  // Whole blocks are hashed straight from the input without passing through the buffer.
  for (; offset + 64 <= count; offset += 64) Transform(context.state, bytes + offset);
  std::memcpy(context.buffer, bytes + offset, count - offset);
}

void MD5Final(TMD5Digest& digest, TMD5Context& context) {
  uint8_t length[8];
  // The length is saved first because the padding goes through MD5Update too, which adds to the
  // count.
  EncodeFixed32(length, context.count[0]);
  EncodeFixed32(length + 4, context.count[1]);
  // Pad to 56 bytes modulo 64 with 0x80 and zeros, then append the length.
  const std::size_t used = (context.count[0] >> 3) & 0x3F;
  // Gives 1 to 64 bytes: 55 used needs 1, while 56 used needs 64 because the length no longer fits
  // in that block.
  const std::size_t pad = used < 56 ? 56 - used : 120 - used;
  uint8_t padding[64] = {0x80};
  MD5Update(context, padding, pad);
  // These 8 bytes complete the last block, so the state is final when the digest is read from it.
  MD5Update(context, length, 8);
  for (int i = 0; i < 4; ++i) EncodeFixed32(digest.data() + 4 * i, context.state[i]);
  std::memset(&context, 0, sizeof context);
}

TMD5Digest MD5DigestOfString(std::string_view text) {
  return MD5DigestOfBuffer(text.data(), text.size());
}

// A zero count makes MD5Update return before it touches the buffer, so an empty input may come
// with a null pointer.
TMD5Digest MD5DigestOfBuffer(const void* buffer, std::size_t count) {
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, buffer, count);
  TMD5Digest digest;
  MD5Final(digest, context);
  return digest;
}

bool MD5DigestsEqual(const TMD5Digest& a, const TMD5Digest& b) {
  // Compared as four words, as the engine always has.
  for (int i = 0; i < 4; ++i) {
    if (DecodeFixed32(a.data() + 4 * i) != DecodeFixed32(b.data() + 4 * i)) return false;
  }
  return true;
}

}  // namespace korvex
