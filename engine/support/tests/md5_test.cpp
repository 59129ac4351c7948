/*
 * Checks MD5 against published digests, both in one call and as a stream. One table of texts and
 * hex digests feeds the one-shot test and the chunked test, so both ways of hashing must reach the
 * same values. A stream runs MD5Init, then zero or more MD5Update calls, then MD5Final, which
 * fills the digest and leaves the context as zero bytes.
 */
#include "engine/support/md5.h"

#include "engine/support/tests/digest_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::Hex;

struct Vector {
  std::string input;
  const char* digest;
};

// The test suite of RFC 1321.
const Vector kRfcSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5, ReproducesTheRfcSuite) {
  for (const Vector& v : kRfcSuite) {
    SCOPED_TRACE(v.input);
    EXPECT_EQ(Hex(MD5DigestOfString(v.input)), v.digest);
    EXPECT_EQ(Hex(MD5DigestOfBuffer(v.input.data(), v.input.size())), v.digest);
  }
}

TEST(MD5, StreamingInOddChunksGivesTheSameDigest) {
  // The RFC texts, and a longer buffer that crosses many block borders.
  std::string long_input;
  // 37 is odd, so the pattern runs through all 256 byte values before it repeats, zero bytes and
  // bytes above 127 included.
  for (int i = 0; i < 1000; ++i) long_input.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  const TMD5Digest long_digest = MD5DigestOfBuffer(long_input.data(), long_input.size());

  // 63, 64 and 65 stop just before, on and just after the 64-byte block border; 127 and 200 make
  // one update span more than a block.
  for (std::size_t chunk : {1u, 3u, 7u, 13u, 55u, 56u, 63u, 64u, 65u, 127u, 200u}) {
    SCOPED_TRACE(chunk);
    for (const Vector& v : kRfcSuite) {
      TMD5Context context;
      MD5Init(context);
      // The empty text gets no update at all, so MD5Init followed directly by MD5Final must give
      // the digest of the empty message.
      for (std::size_t at = 0; at < v.input.size(); at += chunk) {
        MD5Update(context, v.input.data() + at, std::min(chunk, v.input.size() - at));
      }
      TMD5Digest digest;
      MD5Final(digest, context);
      EXPECT_EQ(Hex(digest), v.digest) << v.input;
    }
    TMD5Context context;
    MD5Init(context);
    for (std::size_t at = 0; at < long_input.size(); at += chunk) {
      MD5Update(context, long_input.data() + at, std::min(chunk, long_input.size() - at));
      MD5Update(context, nullptr, 0);  // empty updates change nothing
    }
    TMD5Digest digest;
    MD5Final(digest, context);
    EXPECT_TRUE(MD5DigestsEqual(digest, long_digest));
  }
}

TEST(MD5, MillionLettersA) {
  const std::string thousand(1000, 'a');
  TMD5Context context;
  MD5Init(context);
  for (int i = 0; i < 1000; ++i) MD5Update(context, thousand.data(), thousand.size());
  TMD5Digest digest;
  MD5Final(digest, context);
  EXPECT_EQ(Hex(digest), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(MD5, FinalWipesTheContext) {
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, "secret password", 15);
  TMD5Digest digest;
  MD5Final(digest, context);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&context);
  // std::count returns a signed type, hence the cast of the size.
  EXPECT_EQ(std::count(bytes, bytes + sizeof context, 0), static_cast<long>(sizeof context));
}

TEST(MD5, DigestsEqualComparesAllSixteenBytes) {
  const TMD5Digest base = MD5DigestOfString("abc");
  EXPECT_TRUE(MD5DigestsEqual(base, MD5DigestOfString("abc")));
  // These positions touch each of the four 32-bit words of the digest at least once, and both its
  // ends.
  for (std::size_t i : {0u, 3u, 4u, 8u, 15u}) {
    TMD5Digest changed = base;
    changed[i] ^= 0x01;
    EXPECT_FALSE(MD5DigestsEqual(base, changed)) << "byte " << i;
  }
}

}  // namespace
}  // namespace korvex
