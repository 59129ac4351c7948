// Blowfish (16 rounds, initial tables from the hexadecimal digits of pi) with
// the engine's chaining and buffer rules. It encrypts table files and remote
// messages when a password is set; the key is then the MD5 digest of the
// password and the initial vector is zero.
//
// Byte order: an 8-byte block is two 32-bit halves, bytes 0-3 the left and
// bytes 4-7 the right one, each most significant byte first.
//
// Buffer rule: a buffer is processed in place as CBC over its whole 8-byte
// blocks from its start; a tail of fewer than 8 bytes stays plain; the chain
// is reset to the initial vector after every buffer, so each buffer stands
// alone and the same plaintext buffer always gives the same ciphertext.
//
// Threads: a context holds the chain value and is used by one thread at a
// time; its owner (a session or an open table) serialises its use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex {

// The layout is part of the encryption hook's contract: its callers are told
// its size (8 + 8 + 4 * 256 * 4 + 18 * 4 = 4184 bytes).
struct TBlowfishContext {
  uint8_t initial_vector[8];
  uint8_t chain[8];  // the CBC chaining block; starts equal to the initial vector
  uint32_t s[4][256];
  uint32_t p[18];
};

inline constexpr std::size_t kBlowfishContextSize = 4184;
static_assert(sizeof(TBlowfishContext) == kBlowfishContextSize);

// Key schedule. `key_length` must be at least 1 (std::invalid_argument
// otherwise); key bytes are cycled as far as the schedule needs them.
// `initial_vector` is 8 bytes, or null for zeros.
void BlowfishInit(TBlowfishContext& context, const void* key, std::size_t key_length,
                  const void* initial_vector = nullptr);

// One block without chaining; input and output may be the same place.
void BlowfishEncryptBlock(const TBlowfishContext& context, const void* input, void* output);
void BlowfishDecryptBlock(const TBlowfishContext& context, const void* input, void* output);

// output = encrypt(input XOR chain); chain = output.
void BlowfishEncryptCBC(TBlowfishContext& context, const void* input, void* output);
// output = decrypt(input) XOR chain; chain = input as it was (works in place).
void BlowfishDecryptCBC(TBlowfishContext& context, const void* input, void* output);
// chain = initial vector.
void BlowfishResetChain(TBlowfishContext& context);

// The buffer rule above, in place: CBC over the whole blocks, tail plain,
// chain reset afterwards.
void BlowfishEncryptBuffer(TBlowfishContext& context, void* buffer, std::size_t count);
void BlowfishDecryptBuffer(TBlowfishContext& context, void* buffer, std::size_t count);

// destination[i] = source[i] XOR key[i] for `count` bytes; destination may be
// either source.
void XorBytes(const void* source, const void* key, void* destination, std::size_t count);

}  // namespace korvex
