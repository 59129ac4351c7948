// How the database server keeps its users' passwords: as salted PBKDF2
// hashes (HMAC-SHA-256, engine/support/sha256.h), never as the passwords
// themselves.
//
// A stored password is a text of the form
//   "$pbkdf2-sha256$<iterations>$<salt, 32 hex digits>$<hash, 64 hex digits>"
// (about 120 characters, within the configuration's 255). Configuration
// files of older servers hold the plain password in the same place; such an
// entry is still accepted and is replaced by a hash at the next save.
//
// Checks take the same time whatever the given password and wherever it
// differs from the stored one: hashes are compared in constant time, and a
// plain entry is compared through the digests of both texts.
//
// Pure functions apart from the random salt; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvex {

// The work factor of new hashes. Stored hashes carry their own count, so it
// can rise without invalidating old entries.
inline constexpr uint32_t kDefaultPasswordHashIterations = 100000;
// Counts outside 1 .. this are refused when a stored hash is read, so a
// crafted configuration cannot make every login hang.
inline constexpr uint32_t kMaxPasswordHashIterations = 10000000;

// True when the stored text has the hash form (it need not be valid).
bool IsPasswordHash(std::string_view stored);

// A new hash of the password with a fresh random salt. Raises
// std::runtime_error when the system gives no random bytes.
std::string HashPassword(std::string_view password,
                         uint32_t iterations = kDefaultPasswordHashIterations);

// True when the password fits the stored entry: a hash (a malformed one fits
// nothing) or, for entries of older files, the plain text compared exactly.
bool VerifyPassword(std::string_view password, std::string_view stored);

}  // namespace korvex
