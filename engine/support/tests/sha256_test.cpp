/*
 * Checks SHA-256 and the functions built on it, HMAC and PBKDF2, against published vectors, and
 * the comparison of digests byte by byte. Digests are turned into lower-case hex text so that a
 * failure shows readable values. The incremental interface is tested against the one-call digest:
 * a context is initialised, updated any number of times and then finalised into the digest.
 */
#include "engine/support/sha256.h"

#include "engine/support/tests/digest_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::Hex;

struct DigestCase {
  std::string input;
  const char* digest;
};

// The examples of FIPS 180-4 and the empty message; the 55- and 56-byte
// inputs sit on both sides of the point where the length needs a block of
// its own.
const DigestCase kDigests[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(SHA256, ReproducesTheStandardDigests) {
  for (const DigestCase& c : kDigests) {
    SCOPED_TRACE(c.input.size());
    EXPECT_EQ(Hex(SHA256DigestOfBuffer(c.input.data(), c.input.size())), c.digest);
  }
}

TEST(SHA256, FeedingInOddPiecesGivesTheSameDigest) {
  std::string input;
  // Because 7 is odd, the pattern runs through all 256 byte values before it repeats, and
  // neighbouring 64-byte blocks differ. Lost, repeated or swapped pieces therefore change the
  // digest.
  for (int i = 0; i < 1000; ++i) input += static_cast<char>(i * 7 + 3);
  const TSHA256Digest whole = SHA256DigestOfBuffer(input.data(), input.size());
  // 63, 64 and 65 surround the block size, so pieces end just before, on and just after a block
  // border; 200 spans several blocks in one update.
  for (size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
    SCOPED_TRACE(piece);
    TSHA256Context context;
    SHA256Init(context);
    // The last piece is cut to what is left: with 63 bytes a piece, 15 pieces cover 945 bytes and
    // the last one has 55.
    for (size_t at = 0; at < input.size(); at += piece)
      SHA256Update(context, input.data() + at, std::min(piece, input.size() - at));
    TSHA256Digest digest;
    SHA256Final(digest, context);
    EXPECT_EQ(digest, whole);
  }
}

TEST(SHA256, HmacMatchesRfc4231) {
  const std::string key1(20, '\x0b');
  EXPECT_EQ(Hex(HMACSHA256(key1.data(), key1.size(), "Hi There", 8)),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  const std::string message2 = "what do ya want for nothing?";
  EXPECT_EQ(Hex(HMACSHA256("Jefe", 4, message2.data(), message2.size())),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A key longer than a block is hashed first.
  const std::string key6(131, '\xaa');
  const std::string message6 = "Test Using Larger Than Block-Size Key - Hash Key First";
  EXPECT_EQ(Hex(HMACSHA256(key6.data(), key6.size(), message6.data(), message6.size())),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(SHA256, Pbkdf2MatchesPublishedVectors) {
  struct Case {
    std::string password, salt;
    uint32_t iterations;
    size_t length;
    const char* key;
  };
  const Case cases[] = {
      {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 2, 32, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"password", "salt", 4096, 32,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      // Longer than one digest: a second block, cut.
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iterations);
    // The buffer's size is the requested key length; 40 bytes take one whole 32-byte block and 8
    // bytes of the next.
    std::vector<uint8_t> key(c.length);
    PBKDF2HMACSHA256(c.password, c.salt.data(), c.salt.size(), c.iterations, key.data(),
                     key.size());
    EXPECT_EQ(Hex(key), c.key);
  }
}

TEST(SHA256, ConstantTimeEqualComparesEveryByte) {
  const uint8_t a[] = {1, 2, 3, 4};
  const uint8_t b[] = {1, 2, 3, 5};
  const uint8_t c[] = {9, 2, 3, 4};
  // b differs from a in the last byte and c in the first, so a comparison that skips either end
  // fails. The length limits what is compared: 3 bytes leave out b's difference, and 0 bytes are
  // equal for any input.
  EXPECT_TRUE(ConstantTimeEqual(a, a, 4));
  EXPECT_FALSE(ConstantTimeEqual(a, b, 4));
  EXPECT_FALSE(ConstantTimeEqual(a, c, 4));
  EXPECT_TRUE(ConstantTimeEqual(a, b, 3));
  EXPECT_TRUE(ConstantTimeEqual(a, c, 0));
}

}  // namespace
}  // namespace korvex
