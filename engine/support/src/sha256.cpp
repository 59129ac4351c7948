// SHA-256, HMAC-SHA-256 and PBKDF2-HMAC-SHA-256.
#include "engine/support/sha256.h"

#include <algorithm>
#include <cstring>

namespace korvex {

namespace {

// First 32 bits of the fractional parts of the cube roots of the first 64
// primes.
constexpr uint32_t kRoundConstants[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2,
};

// First 32 bits of the fractional parts of the square roots of the first 8
// primes.
constexpr uint32_t kInitialState[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                       0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

constexpr size_t kBlockSize = 64;

// n must lie between 1 and 31, because shifting a 32-bit value by 32 is undefined.
uint32_t RotateRight(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

uint32_t LoadBigEndian32(const uint8_t* p) {
  // The bytes are widened before the shift; as plain int, a first byte of 0x80 or more would be
  // shifted into the sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void StoreBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Mixes one 64-byte block into the state: the 16 message words are stretched to 64, one is used up
// per round, and the result is added to the old state. Sums wrap modulo 2^32, as the algorithm
// requires.
void CompressBlock(uint32_t state[8], const uint8_t block[kBlockSize]) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian32(block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t sum1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
    // Takes the bit of f where e has a 1 and the bit of g where it has a 0.
    const uint32_t choose = (e & f) ^ (~e & g);
    const uint32_t t1 = h + sum1 + choose + kRoundConstants[i] + w[i];
    const uint32_t sum0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
    const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = sum0 + majority;
    // The variables move down one place from the end, so each old value is read before it is
    // overwritten; e needs the old d, and so is set before d.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding the state from before the rounds keeps the block step from simply being run backwards.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

}  // namespace

void SHA256Init(TSHA256Context& context) {
  std::memcpy(context.state, kInitialState, sizeof kInitialState);
  context.length = 0;
  std::memset(context.buffer, 0, sizeof context.buffer);
}

// Accepts input in pieces of any size. The total length modulo 64 tells how many bytes wait in the
// buffer, so no separate fill count is kept. With 50 bytes waiting and 20 arriving, 14 complete
// the block, which is compressed, and 6 are stored.
void SHA256Update(TSHA256Context& context, const void* input, std::size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(input);
  size_t filled = static_cast<size_t>(context.length % kBlockSize);
  context.length += count;
  if (filled > 0) {
    const size_t take = std::min(count, kBlockSize - filled);
    std::memcpy(context.buffer + filled, bytes, take);
    bytes += take;
    count -= take;
    filled += take;
    // The input ran out before the block was complete, so the bytes wait for the next call.
    if (filled < kBlockSize) return;
    CompressBlock(context.state, context.buffer);
  }
  // Whole blocks are compressed straight from the input without passing through the buffer.
  while (count >= kBlockSize) {
    CompressBlock(context.state, bytes);
    bytes += kBlockSize;
    count -= kBlockSize;
  }
  if (count > 0) std::memcpy(context.buffer, bytes, count);
}

void SHA256Final(TSHA256Digest& digest, TSHA256Context& context) {
  // Must be taken before the padding goes in, because SHA256Update adds the padding to the length
  // as well.
  const uint64_t bitLength = context.length * 8;
  const size_t filled = static_cast<size_t>(context.length % kBlockSize);
  // A 0x80 byte, zeros up to 56 bytes into a block, then the bit length.
  uint8_t padding[kBlockSize * 2] = {0x80};
  // The padding must leave 8 bytes for the length at the end of a block. With 3 bytes waiting, 53
  // are added (3 + 53 + 8 = 64); with 60 there is no room left, so 60 are added and a second block
  // is used (60 + 60 + 8 = 128).
  const size_t padLength = (filled < 56 ? 56 : 120) - filled;
  uint8_t lengthBytes[8];
  for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<uint8_t>(bitLength >> (56 - 8 * i));
  SHA256Update(context, padding, padLength);
  SHA256Update(context, lengthBytes, sizeof lengthBytes);
  for (int i = 0; i < 8; ++i) StoreBigEndian32(digest.data() + 4 * i, context.state[i]);
  // The context comes back zeroed, so it needs SHA256Init before it can hash again.
  std::memset(&context, 0, sizeof context);
}

TSHA256Digest SHA256DigestOfBuffer(const void* buffer, std::size_t count) {
  TSHA256Context context;
  SHA256Init(context);
  SHA256Update(context, buffer, count);
  TSHA256Digest digest;
  SHA256Final(digest, context);
  return digest;
}

namespace {

// The inner and outer contexts of HMAC after the padded key went in; PBKDF2
// copies them for every block instead of hashing the key again.
struct HmacKeyState {
  TSHA256Context inner;
  TSHA256Context outer;
};

// Brings the key to exactly one block: a key over 64 bytes is replaced by its 32-byte digest, and
// a shorter one is filled up with zeros. Each pad takes up a full block, so both contexts end with
// an empty buffer and can be copied as starting points.
HmacKeyState PrepareHmacKey(const void* key, size_t keyLength) {
  uint8_t block[kBlockSize] = {};
  if (keyLength > kBlockSize) {
    const TSHA256Digest hashed = SHA256DigestOfBuffer(key, keyLength);
    std::memcpy(block, hashed.data(), hashed.size());
  } else if (keyLength > 0) {
    std::memcpy(block, key, keyLength);
  }
  uint8_t innerPad[kBlockSize];
  uint8_t outerPad[kBlockSize];
  for (size_t i = 0; i < kBlockSize; ++i) {
    innerPad[i] = static_cast<uint8_t>(block[i] ^ 0x36);
    outerPad[i] = static_cast<uint8_t>(block[i] ^ 0x5C);
  }
  HmacKeyState state;
  SHA256Init(state.inner);
  SHA256Update(state.inner, innerPad, kBlockSize);
  SHA256Init(state.outer);
  SHA256Update(state.outer, outerPad, kBlockSize);
  std::memset(block, 0, sizeof block);
  std::memset(innerPad, 0, sizeof innerPad);
  std::memset(outerPad, 0, sizeof outerPad);
  return state;
}

// Works on copies of the two contexts, so the same key state serves for further messages. The
// message may come in two pieces, which are hashed as if joined; PBKDF2 uses this to put the block
// number after the salt.
TSHA256Digest HmacWithState(const HmacKeyState& key, const void* message, size_t messageLength,
                            const void* more = nullptr, size_t moreLength = 0) {
  TSHA256Context inner = key.inner;
  SHA256Update(inner, message, messageLength);
  if (moreLength > 0) SHA256Update(inner, more, moreLength);
  TSHA256Digest innerDigest;
  SHA256Final(innerDigest, inner);
  TSHA256Context outer = key.outer;
  // The outer hash covers the inner digest, not the message itself.
  SHA256Update(outer, innerDigest.data(), innerDigest.size());
  TSHA256Digest digest;
  SHA256Final(digest, outer);
  return digest;
}

}  // namespace

TSHA256Digest HMACSHA256(const void* key, std::size_t keyLength, const void* message,
                         std::size_t messageLength) {
  HmacKeyState state = PrepareHmacKey(key, keyLength);
  const TSHA256Digest digest = HmacWithState(state, message, messageLength);
  std::memset(&state, 0, sizeof state);
  return digest;
}

// Builds the output from 32-byte blocks, each the XOR of a chain of HMAC results, and cuts the
// last one to fit: 40 bytes take block 1 whole and 8 bytes of block 2. Each block costs the full
// number of iterations. An iteration count of 0 is treated as 1.
void PBKDF2HMACSHA256(std::string_view password, const void* salt, std::size_t saltLength,
                      uint32_t iterations, uint8_t* output, std::size_t outputLength) {
  if (iterations == 0) iterations = 1;
  HmacKeyState key = PrepareHmacKey(password.data(), password.size());
  // Block numbers start at 1 and enter the hash in big-endian order; another start or byte order
  // would derive different keys.
  uint32_t blockNumber = 1;
  size_t written = 0;
  while (written < outputLength) {
    uint8_t counter[4];
    StoreBigEndian32(counter, blockNumber);
    TSHA256Digest u = HmacWithState(key, salt, saltLength, counter, sizeof counter);
    TSHA256Digest t = u;
    for (uint32_t i = 1; i < iterations; ++i) {
      // Each link of the chain is the HMAC of the link before it; the salt enters only the first.
      u = HmacWithState(key, u.data(), u.size());
      for (size_t j = 0; j < t.size(); ++j) t[j] ^= u[j];
    }
    const size_t take = std::min(t.size(), outputLength - written);
    std::memcpy(output + written, t.data(), take);
    written += take;
    ++blockNumber;
  }
  std::memset(&key, 0, sizeof key);
}

// Gathers the differing bits of the whole range instead of stopping at the first mismatch, so the
// running time does not show where the inputs differ. The volatile reads keep the compiler from
// cutting the loop short. A count of 0 compares equal.
bool ConstantTimeEqual(const void* a, const void* b, std::size_t count) {
  const auto* x = static_cast<const volatile uint8_t*>(a);
  const auto* y = static_cast<const volatile uint8_t*>(b);
  uint8_t difference = 0;
  for (size_t i = 0; i < count; ++i) difference = static_cast<uint8_t>(difference | (x[i] ^ y[i]));
  return difference == 0;
}

}  // namespace korvex
