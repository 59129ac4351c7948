// Encryption and compression of the engine object, built in and through
// application hooks.

#include "engine/core/engine.h"

#include "engine/core/tests/engine_file_test_util.h"
#include "engine/support/engine_error.h"
#include "engine/support/md5.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

namespace korvex {
namespace {

// The fixed seed makes std::mt19937 produce the same sequence on every run, so a test can call
// this again with the same arguments to get its input back instead of keeping a copy. The
// wrong-key test does so with Bytes(64, 4). Only the low eight bits of each number are kept.
std::vector<uint8_t> Bytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The key is the 16-byte MD5 digest of the password, so every password gives a key of the same
// length. The hooks installed at the time of this call decide the kind of context: install or
// remove an init hook before calling it.
TCipherContext KeyedContext(TDataEngine& engine, std::string_view password) {
  const TMD5Digest key = MD5DigestOfString(password);
  return engine.CryptoInit(key.data(), static_cast<int>(key.size()));
}

using testing::RaisedCode;

TEST(EngineEncryption, BuiltInContextIsBlowfishSized) {
  TDataEngine engine;
  TCipherContext context = KeyedContext(engine, "secret");
  EXPECT_TRUE(context.IsBuiltIn());
  // The exact size is pinned, so a change to the layout of the built-in cipher state shows up
  // here.
  EXPECT_EQ(context.Size(), 4184u);
}

TEST(EngineEncryption, WholeBlocksChangeAndTheTailStaysPlain) {
  TDataEngine engine;
  TCipherContext context = KeyedContext(engine, "secret");
  // 20 bytes are two blocks of 8 and a tail of 4, which is too short to be encrypted.
  const std::vector<uint8_t> plain = Bytes(20, 1);
  std::vector<uint8_t> buffer = plain;
  engine.EncryptBuffer(context, buffer.data(), buffer.size());
  EXPECT_NE(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 8),
            std::vector<uint8_t>(plain.begin(), plain.begin() + 8));
  // The second block is compared on its own, because a cipher that stopped after the first block
  // would still pass the check above.
  EXPECT_NE(std::vector<uint8_t>(buffer.begin() + 8, buffer.begin() + 16),
            std::vector<uint8_t>(plain.begin() + 8, plain.begin() + 16));
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 16, buffer.end()),
            std::vector<uint8_t>(plain.begin() + 16, plain.end()));

  // Decryption reuses the context that encrypted. This works without a new CryptoInit because the
  // chain is back at its initial vector when the buffer is decrypted.
  engine.DecryptBuffer(context, buffer.data(), buffer.size());
  EXPECT_EQ(buffer, plain);
}

TEST(EngineEncryption, EveryBufferStartsAFreshChain) {
  TDataEngine engine;
  TCipherContext context = KeyedContext(engine, "secret");
  const std::vector<uint8_t> plain = Bytes(16, 2);
  std::vector<uint8_t> first = plain, second = plain;
  engine.EncryptBuffer(context, first.data(), first.size());
  engine.EncryptBuffer(context, second.data(), second.size());
  // Had the chain carried over from the first call, equal plain text would have given different
  // bytes the second time.
  EXPECT_EQ(first, second);

  // A short buffer is left alone but still resets the chain: a block
  // encrypted on its own afterwards starts from the initial vector again.
  std::vector<uint8_t> shortBuffer = Bytes(7, 3);
  const std::vector<uint8_t> shortPlain = shortBuffer;
  std::vector<uint8_t> block = plain;
  engine.EncryptBlock(context, block.data());  // moves the chain
  engine.EncryptBuffer(context, shortBuffer.data(), shortBuffer.size());
  EXPECT_EQ(shortBuffer, shortPlain);
  std::vector<uint8_t> third = plain;
  engine.EncryptBuffer(context, third.data(), third.size());
  // EncryptBlock left the chain advanced, so equality with the first result means that the initial
  // vector was in place again for this call.
  EXPECT_EQ(third, first);
}

TEST(EngineEncryption, DifferentKeysGiveDifferentBytes) {
  TDataEngine engine;
  TCipherContext a = KeyedContext(engine, "one");
  TCipherContext b = KeyedContext(engine, "two");
  // y is copied from x before either is encrypted, so the two keys work on identical input.
  std::vector<uint8_t> x = Bytes(64, 4), y = x;
  engine.EncryptBuffer(a, x.data(), x.size());
  engine.EncryptBuffer(b, y.data(), y.size());
  EXPECT_NE(x, y);
  // A wrong key yields wrong bytes, never an error.
  engine.DecryptBuffer(b, x.data(), x.size());
  EXPECT_NE(x, Bytes(64, 4));
}

// The hooks hold this log by reference, so it has to live as long as they can be called.
struct CryptoHookLog {
  int inits = 0, encrypts = 0, decrypts = 0, resets = 0;
};

void InstallXorHooks(TDataEngine& engine, CryptoHookLog& log) {
  // The context becomes a plain copy of the key, which is why its size is 16 for a key from
  // KeyedContext. The block hooks read its first 8 bytes, so a shorter key must not be used with
  // them.
  engine.SetOnCryptoInit([&log](const void* key, int keyLength) {
    ++log.inits;
    const auto* k = static_cast<const uint8_t*>(key);
    return std::vector<uint8_t>(k, k + keyLength);
  });
  engine.SetOnEncryptBlock([&log](std::vector<uint8_t>& context, uint8_t* block) {
    ++log.encrypts;
    for (int i = 0; i < 8; ++i) block[i] ^= context[i];
  });
  // XOR undoes itself, so both directions run the same loop. Only the separate counters show which
  // hook the engine called.
  engine.SetOnDecryptBlock([&log](std::vector<uint8_t>& context, uint8_t* block) {
    ++log.decrypts;
    for (int i = 0; i < 8; ++i) block[i] ^= context[i];
  });
  // XOR with a fixed key keeps no chain, so there is nothing to restore and the call is merely
  // counted.
  engine.SetOnCryptoReset([&log](std::vector<uint8_t>&) { ++log.resets; });
}

TEST(EngineEncryption, HooksReplaceTheBuiltInCipher) {
  TDataEngine engine;
  CryptoHookLog log;
  InstallXorHooks(engine, log);
  TCipherContext context = KeyedContext(engine, "secret");
  EXPECT_FALSE(context.IsBuiltIn());
  EXPECT_EQ(context.Size(), 16u);
  EXPECT_EQ(log.inits, 1);

  // 21 bytes are two blocks of 8 and a tail of 5: two block calls in each direction, and one reset
  // per buffer whatever its length.
  const std::vector<uint8_t> plain = Bytes(21, 5);
  std::vector<uint8_t> buffer = plain;
  engine.EncryptBuffer(context, buffer.data(), buffer.size());
  EXPECT_EQ(log.encrypts, 2);
  EXPECT_EQ(log.resets, 1);
  engine.DecryptBuffer(context, buffer.data(), buffer.size());
  EXPECT_EQ(log.decrypts, 2);
  EXPECT_EQ(log.resets, 2);
  EXPECT_EQ(buffer, plain);

  engine.EncryptBuffer(context, buffer.data(), 5);
  // Five bytes hold no whole block, so the encrypt count stays at 2 while the reset count still
  // rises to 3.
  EXPECT_EQ(log.encrypts, 2);
  EXPECT_EQ(log.resets, 3);

  // Removing the hooks brings the built-in cipher back.
  engine.SetOnCryptoInit(nullptr);
  // Only the init hook was cleared and the other three are still installed, so the init hook alone
  // decides whether a new context is built in.
  EXPECT_TRUE(KeyedContext(engine, "secret").IsBuiltIn());
}

TEST(EngineEncryption, ChainIsResetAlsoWhenABlockFails) {
  TDataEngine engine;
  CryptoHookLog log;
  InstallXorHooks(engine, log);
  // This replaces the encrypt hook only. The init and reset hooks still write to the log, which
  // lets the test count the reset after the failure.
  engine.SetOnEncryptBlock([](std::vector<uint8_t>&, uint8_t*) {
    throw std::runtime_error("device gone");
  });
  TCipherContext context = KeyedContext(engine, "secret");
  std::vector<uint8_t> buffer(16);
  // The hook's own exception type reaches the caller, unlike a failing compression hook, whose
  // error is turned into an engine code.
  EXPECT_THROW(engine.EncryptBuffer(context, buffer.data(), buffer.size()), std::runtime_error);
  EXPECT_EQ(log.resets, 1);
}

TEST(EngineCompression, ZlibRoundTripsAtEveryLevel) {
  TDataEngine engine;
  std::vector<uint8_t> text(100000);
  // The text is 7 characters long, so i % 7 repeats it without its terminating zero.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>("korvex "[i % 7]);
  // The inputs are the empty buffer, a single byte, random bytes that deflate cannot shrink, and
  // repetitive text that it shrinks greatly.
  const std::vector<std::vector<uint8_t>> inputs = {{}, {42}, Bytes(100000, 6), text};
  for (const auto& input : inputs) {
    for (uint8_t level = 1; level <= 9; ++level) {
      SCOPED_TRACE(::testing::Message() << input.size() << " bytes, level " << int(level));
      const std::vector<uint8_t> packed = engine.CompressBuffer(input.data(), input.size(), level);
      // This is an ASSERT because the next checks read the first two bytes.
      ASSERT_GE(packed.size(), 2u);
      EXPECT_EQ(packed[0], 0x78);  // zlib stream, 32 KB window
      // The two header bytes, read as a big-endian number, must divide by 31. For example, 0x78
      // 0x9C is 30876, which is 31 * 996.
      EXPECT_EQ((packed[0] * 256 + packed[1]) % 31, 0);
      EXPECT_EQ(engine.DecompressBuffer(packed.data(), packed.size()), input);
    }
  }
  const std::vector<uint8_t> packed = engine.CompressBuffer(text.data(), text.size(), 9);
  EXPECT_LT(packed.size(), 1000u);
}

TEST(EngineCompression, FailuresBecome15001And15002) {
  TDataEngine engine;
  const std::vector<uint8_t> input = Bytes(5000, 7);
  std::vector<uint8_t> packed = engine.CompressBuffer(input.data(), input.size(), 6);

  // Level 10 is just past the range of 1 to 9 that the round trip covers.
  EXPECT_EQ(RaisedCode([&] { engine.CompressBuffer(input.data(), input.size(), 10); }),
            KORVEX_COMPRESS);

  const struct {
    const char* name;
    std::function<std::vector<uint8_t>()> damage;
  } cases[] = {
      {"empty", [] { return std::vector<uint8_t>{}; }},
      {"not zlib", [] { return std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}; }},
      {"cut in half", [&] { return std::vector<uint8_t>(packed.begin(), packed.begin() + packed.size() / 2); }},
      {"last byte missing", [&] { return std::vector<uint8_t>(packed.begin(), packed.end() - 1); }},
      {"checksum flipped", [&] { auto d = packed; d.back() ^= 1; return d; }},
      {"data flipped", [&] { auto d = packed; d[d.size() / 2] ^= 0x55; return d; }},
      {"bytes after the end", [&] { auto d = packed; d.push_back(0); return d; }},
  };
  // Each damage function works on its own copy, so packed stays intact for the later cases and for
  // the limit checks below.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> damaged = c.damage();
    EXPECT_EQ(RaisedCode([&] { engine.DecompressBuffer(damaged.data(), damaged.size()); }),
              KORVEX_UNCOMPRESS);
  }

  // A limit below the real size refuses; the exact size passes.
  EXPECT_EQ(RaisedCode([&] { engine.DecompressBuffer(packed.data(), packed.size(), 4999); }),
            KORVEX_UNCOMPRESS);
  EXPECT_EQ(engine.DecompressBuffer(packed.data(), packed.size(), 5000), input);
}

TEST(EngineCompression, HooksAreCalledAndTheirFailuresMapped) {
  TDataEngine engine;
  int compressCalls = 0, decompressCalls = 0;
  uint8_t seenLevel = 0;
  // A "compression" that stores the input reversed.
  engine.SetOnCompress([&](const uint8_t* input, size_t length, uint8_t level) {
    ++compressCalls;
    seenLevel = level;
    // The reversed range starts at the last byte, so {1, 2, 3} becomes {3, 2, 1}, and the same
    // step in the decompress hook restores it.
    return std::vector<uint8_t>(std::make_reverse_iterator(input + length),
                                std::make_reverse_iterator(input));
  });
  engine.SetOnDecompress([&](const uint8_t* input, size_t length) {
    ++decompressCalls;
    return std::vector<uint8_t>(std::make_reverse_iterator(input + length),
                                std::make_reverse_iterator(input));
  });
  const std::vector<uint8_t> input = {1, 2, 3};
  const std::vector<uint8_t> packed = engine.CompressBuffer(input.data(), input.size(), 4);
  EXPECT_EQ(packed, (std::vector<uint8_t>{3, 2, 1}));
  EXPECT_EQ(seenLevel, 4);
  EXPECT_EQ(engine.DecompressBuffer(packed.data(), packed.size()), input);
  EXPECT_EQ(compressCalls, 1);
  EXPECT_EQ(decompressCalls, 1);
  // The limit holds for a hook's output too.
  EXPECT_EQ(RaisedCode([&] { engine.DecompressBuffer(packed.data(), packed.size(), 2); }),
            KORVEX_UNCOMPRESS);

  engine.SetOnCompress([](const uint8_t*, size_t, uint8_t) -> std::vector<uint8_t> {
    throw std::runtime_error("disk full");
  });
  engine.SetOnDecompress([](const uint8_t*, size_t) -> std::vector<uint8_t> {
    // The hook raises an engine error with another code and a table name, to show that neither
    // gets through to the caller.
    RaiseError(KORVEX_READERR, {.table = "x"});
  });
  EXPECT_EQ(RaisedCode([&] { engine.CompressBuffer(input.data(), input.size(), 6); }),
            KORVEX_COMPRESS);
  // RaisedCode returns only the code, so the exception is caught here to check its table name as
  // well.
  try {
    engine.DecompressBuffer(packed.data(), packed.size());
    FAIL();
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_UNCOMPRESS);
    EXPECT_EQ(e.ErrorTableName(), "");  // an empty context
  }

  engine.SetOnCompress(nullptr);
  engine.SetOnDecompress(nullptr);
  const std::vector<uint8_t> zipped = engine.CompressBuffer(input.data(), input.size(), 6);
  EXPECT_EQ(zipped[0], 0x78);
}

}  // namespace
}  // namespace korvex
