// MD5 message digests (RFC 1321) as the engine uses them: the engine
// signature digest in table headers and remote messages, password digests
// (the key of table and message encryption), record hashes and the row
// digests of duplicate elimination.
//
// The context keeps RFC 1321's layout: four state words, the bit count as
// two 32-bit words (low word first) and a 64-byte input buffer. Words are
// read and written little-endian.
//
// Threads: a context belongs to one digest computation on one thread; the
// one-call helpers are safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvex {

using TMD5Digest = std::array<uint8_t, 16>;

struct TMD5Context {
  uint32_t state[4];
  uint32_t count[2];  // number of input bits, low word first
  uint8_t buffer[64];
};

void MD5Init(TMD5Context& context);
void MD5Update(TMD5Context& context, const void* input, std::size_t count);
// Writes the digest and then overwrites the context with zero bytes.
void MD5Final(TMD5Digest& digest, TMD5Context& context);

// Digest of the text's bytes (its length, no terminator).
TMD5Digest MD5DigestOfString(std::string_view text);
TMD5Digest MD5DigestOfBuffer(const void* buffer, std::size_t count);
bool MD5DigestsEqual(const TMD5Digest& a, const TMD5Digest& b);

}  // namespace korvex
