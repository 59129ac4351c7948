// SHA-256 (FIPS 180-4), HMAC-SHA-256 (RFC 2104) and PBKDF2 with
// HMAC-SHA-256 (RFC 8018), for password hashes that must not be reversible
// or cheap to guess: the database server stores its users' passwords as
// salted PBKDF2 hashes. MD5 (md5.h) stays what the file and message formats
// prescribe; it is no password hash.
//
// Words are big-endian as the standard defines them; every byte goes through
// explicit shifts, never through a cast of the buffer.
//
// Threads: a context belongs to one computation on one thread; the one-call
// helpers are safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvex {

using TSHA256Digest = std::array<uint8_t, 32>;

struct TSHA256Context {
  uint32_t state[8];
  uint64_t length;  // bytes hashed so far
  uint8_t buffer[64];
};

void SHA256Init(TSHA256Context& context);
void SHA256Update(TSHA256Context& context, const void* input, std::size_t count);
// Writes the digest and then overwrites the context with zero bytes.
void SHA256Final(TSHA256Digest& digest, TSHA256Context& context);

TSHA256Digest SHA256DigestOfBuffer(const void* buffer, std::size_t count);

// HMAC-SHA-256 of the message under the key (keys longer than 64 bytes are
// hashed first, as the standard says).
TSHA256Digest HMACSHA256(const void* key, std::size_t keyLength, const void* message,
                         std::size_t messageLength);

// PBKDF2-HMAC-SHA-256: fills `output` (`outputLength` bytes) from the
// password, the salt and the iteration count (at least 1; 0 counts as 1).
void PBKDF2HMACSHA256(std::string_view password, const void* salt, std::size_t saltLength,
                      uint32_t iterations, uint8_t* output, std::size_t outputLength);

// True when the two byte ranges of `count` bytes are equal. The time taken
// depends only on `count`, never on where the first difference lies, so a
// comparison of secrets tells an observer nothing through its duration.
bool ConstantTimeEqual(const void* a, const void* b, std::size_t count);

}  // namespace korvex
