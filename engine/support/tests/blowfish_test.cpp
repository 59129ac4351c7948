/*
 * Checks the Blowfish routines against published block vectors, then tests CBC chaining and the
 * whole-buffer calls for in-place work, repeatability and short tails. A TBlowfishContext must go
 * through BlowfishInit before a block or buffer is processed. It also carries the CBC chain, which
 * every CBC block moves on, so a test that repeats or reverses a CBC run has to reset the chain
 * first. The buffer calls handle that reset themselves, which lets one fixture context serve
 * several calls in a row.
 */
#include "engine/support/blowfish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/support/md5.h"

namespace korvex {
namespace {

// Reads two characters per byte, so "4EF9" becomes 0x4E, 0xF9. An odd last character is dropped,
// and a pair that does not start with a hex digit makes std::stoi throw.
std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> bytes;
  // Comparing i + 1 with the size, instead of i with size() - 1, keeps the unsigned arithmetic
  // from wrapping when the text is empty.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Keys a new context on each call, so no schedule or chain of an earlier case can influence the
// result. The plaintext has to hold a full block of 8 bytes, because the block call is given no
// length.
std::vector<uint8_t> EncryptOne(const std::vector<uint8_t>& key, const std::vector<uint8_t>& plain) {
  TBlowfishContext context;
  BlowfishInit(context, key.data(), key.size());
  std::vector<uint8_t> out(8);
  BlowfishEncryptBlock(context, plain.data(), out.data());
  return out;
}

// Eric Young's published ECB vectors: key, plaintext, ciphertext.
struct EcbVector {
  const char* key;
  const char* plain;
  const char* cipher;
};
// Every string is 16 hex digits, one 8-byte block; the keys have 8 bytes too.
const EcbVector kEcbVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

TEST(Blowfish, ReproducesThePublishedEcbVectors) {
  for (const EcbVector& v : kEcbVectors) {
    // The trace shows the case as the hex text of the table; a failed vector comparison alone
    // would not name the key.
    SCOPED_TRACE(std::string(v.key) + " " + v.plain);
    const auto key = FromHex(v.key);
    const auto plain = FromHex(v.plain);
    const auto cipher = FromHex(v.cipher);
    EXPECT_EQ(EncryptOne(key, plain), cipher);

    TBlowfishContext context;
    BlowfishInit(context, key.data(), key.size());
    // Decryption starts from the published ciphertext, not from what EncryptOne returned, so a
    // fault in one direction cannot hide one in the other. Output and input are the same memory,
    // which requires both halves of the block to be read before either is written.
    std::vector<uint8_t> back = cipher;
    BlowfishDecryptBlock(context, back.data(), back.data());  // in place
    EXPECT_EQ(back, plain);
  }
}

TEST(Blowfish, ReproducesThePublishedVariableKeyVectors) {
  // Key lengths 1 to 24 taken from one key, one plaintext.
  const auto full_key = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  const auto plain = FromHex("FEDCBA9876543210");
  // Entry n belongs to a key of n + 1 bytes: the first to F0 alone, the eighth, E87A244E2CC85E82,
  // to F0E1D2C3B4A59687. The loop below needs all 24 entries.
  const char* expected[] = {
      "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
      "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
      "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
      "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
      "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
      "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
  };
  for (std::size_t length = 1; length <= 24; ++length) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> key(full_key.begin(), full_key.begin() + length);
    EXPECT_EQ(EncryptOne(key, plain), FromHex(expected[length - 1]));
  }
}

TEST(Blowfish, KeyBytesBeyondTheScheduleAreUnused) {
  // Eighteen words of P take 72 key bytes; longer keys cycle no further.
  std::vector<uint8_t> key(72);
  // The factor 7 is odd, so all 72 bytes differ: byte 36 is 253 and byte 37 is 260, stored as 4. A
  // schedule that took bytes from the wrong position would therefore see other values.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
  std::vector<uint8_t> longer = key;
  longer.insert(longer.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  const auto plain = FromHex("0123456789ABCDEF");
  EXPECT_EQ(EncryptOne(key, plain), EncryptOne(longer, plain));
}

// The two refusals are tested apart: first a valid pointer with length 0, then a null pointer with
// a plausible length. An empty key would leave the schedule no byte to cycle through.
TEST(Blowfish, EmptyKeyIsRefused) {
  TBlowfishContext context;
  const uint8_t key[1] = {0};
  EXPECT_THROW(BlowfishInit(context, key, 0), std::invalid_argument);
  EXPECT_THROW(BlowfishInit(context, nullptr, 8), std::invalid_argument);
}

TEST(Blowfish, ContextHasTheSizeTheHookReports) {
  // Blowfish needs 18 P words (72 bytes) and four S-boxes of 256 words (4096 bytes), 4168
  // together. The other 16 bytes are room for two 8-byte blocks, the chain and the initial vector
  // it is reset to.
  EXPECT_EQ(sizeof(TBlowfishContext), 4184u);
}

TEST(Blowfish, CbcChainsFromTheInitialVectorAndResets) {
  const auto key = FromHex("0123456789ABCDEF");
  const auto iv = FromHex("F0F1F2F3F4F5F6F7");
  const auto block = FromHex("1111111111111111");
  TBlowfishContext context;
  // Passing an initial vector also loads the chain, so the first CBC call needs no reset before
  // it.
  BlowfishInit(context, key.data(), key.size(), iv.data());
  EXPECT_EQ(0, std::memcmp(context.chain, iv.data(), 8));

  // First block: encrypt(block XOR iv).
  std::vector<uint8_t> mixed(8), expected(8), out(8);
  // The first byte is 0x11 XOR 0xF0 = 0xE1, the last 0x11 XOR 0xF7 = 0xE6.
  XorBytes(block.data(), iv.data(), mixed.data(), 8);
  // The plain block call must leave the chain alone; otherwise the CBC call after it would no
  // longer start from the initial vector.
  BlowfishEncryptBlock(context, mixed.data(), expected.data());
  BlowfishEncryptCBC(context, block.data(), out.data());
  EXPECT_EQ(out, expected);
  EXPECT_EQ(0, std::memcmp(context.chain, out.data(), 8));

  // The same block again gives another result, until the chain is reset.
  std::vector<uint8_t> second(8);
  BlowfishEncryptCBC(context, block.data(), second.data());
  EXPECT_NE(second, out);
  BlowfishResetChain(context);
  BlowfishEncryptCBC(context, block.data(), second.data());
  EXPECT_EQ(second, out);

  // Decryption in place with the chain reset restores the block.
  BlowfishResetChain(context);
  // In place, the ciphertext has to be saved before the plaintext overwrites it, because it
  // becomes the next chain value.
  BlowfishDecryptCBC(context, out.data(), out.data());
  EXPECT_EQ(out, block);
  // The comparison uses expected, since out now holds the plaintext.
  EXPECT_EQ(0, std::memcmp(context.chain, expected.data(), 8)) << "chain = the ciphertext";
}

// Each test gets its own fixture object and therefore a newly keyed context with an unused chain.
class BlowfishBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    // As the engine keys it: the digest of the password, no initial vector.
    const TMD5Digest key = MD5DigestOfString("Passwort");
    BlowfishInit(context_, key.data(), key.size());
  }
  TBlowfishContext context_;
};

TEST_F(BlowfishBuffer, EqualHalvesEncryptDifferentlyAndRepeatably) {
  // The text is the same 8 bytes twice. Without chaining both halves would encrypt to the same
  // block.
  std::vector<uint8_t> buffer = FromHex("41424344454647484142434445464748");
  const std::vector<uint8_t> plain = buffer;
  BlowfishEncryptBuffer(context_, buffer.data(), buffer.size());
  EXPECT_NE(0, std::memcmp(buffer.data(), buffer.data() + 8, 8));
  EXPECT_NE(buffer, plain);

  std::vector<uint8_t> again = plain;
  BlowfishEncryptBuffer(context_, again.data(), again.size());
  EXPECT_EQ(again, buffer) << "the chain is reset after every buffer";

  // With a zero initial vector the first block is the plain block cipher.
  std::vector<uint8_t> first(8);
  BlowfishEncryptBlock(context_, plain.data(), first.data());
  EXPECT_EQ(0, std::memcmp(first.data(), buffer.data(), 8));
}

TEST_F(BlowfishBuffer, ShortTailStaysPlain) {
  struct Case {
    std::size_t size;
    std::size_t encrypted;
  };
  // The encrypted part is the size rounded down to a multiple of 8: 13 gives 8 with 5 bytes left
  // over, 4101 gives 4096. Size 0 also covers an empty vector, whose data() may be null.
  for (const Case c : {Case{0, 0}, Case{5, 0}, Case{8, 8}, Case{13, 8}, Case{16, 16}, Case{4101, 4096}}) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> plain(c.size);
    for (std::size_t i = 0; i < c.size; ++i) plain[i] = static_cast<uint8_t>(i * 13 + 5);
    std::vector<uint8_t> buffer = plain;
    BlowfishEncryptBuffer(context_, buffer.data(), buffer.size());
    EXPECT_TRUE(std::equal(buffer.begin() + c.encrypted, buffer.end(), plain.begin() + c.encrypted));
    // Checking block by block catches a single skipped block, which a comparison of the whole
    // buffer would miss.
    for (std::size_t block = 0; block < c.encrypted; block += 8) {
      EXPECT_NE(0, std::memcmp(buffer.data() + block, plain.data() + block, 8)) << block;
    }
    BlowfishDecryptBuffer(context_, buffer.data(), buffer.size());
    EXPECT_EQ(buffer, plain);
  }
}

TEST(XorBytesTest, CombinesBytewiseAndWorksInPlace) {
  std::vector<uint8_t> data = {0x00, 0xFF, 0x55, 0xAA, 0x12};
  const std::vector<uint8_t> key = {0xFF, 0xFF, 0x0F, 0xAA, 0x00};
  std::vector<uint8_t> out(5);
  XorBytes(data.data(), key.data(), out.data(), 5);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xFF, 0x00, 0x5A, 0x00, 0x12}));
  // XOR with the same key undoes itself: 0x55 becomes 0x5A under 0x0F and then 0x55 again.
  XorBytes(out.data(), key.data(), out.data(), 5);
  EXPECT_EQ(out, data);
}

}  // namespace
}  // namespace korvex
