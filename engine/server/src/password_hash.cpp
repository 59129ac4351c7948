/*
 * Turns passwords into stored text entries and checks a given password against one. A hashed entry
 * is the prefix, the iteration count in decimal, then salt and hash in hex, parted by '$'.
 * HashPassword draws a new salt on each call, while VerifyPassword takes count and salt back out
 * of the entry, derives again and compares. Text without the prefix is treated as a plain
 * password.
 */
#include "engine/server/password_hash.h"

#include "engine/support/os_system.h"
#include "engine/support/sha256.h"

#include <array>
#include <charconv>
#include <stdexcept>

namespace korvex {

namespace {

constexpr std::string_view kHashPrefix = "$pbkdf2-sha256$";
constexpr size_t kSaltSize = 16;
constexpr size_t kHashSize = 32;

std::string ToHex(const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <size_t N>
bool FromHex(std::string_view text, std::array<uint8_t, N>& bytes) {
  // Two digits are needed per byte, so a 16-byte salt takes exactly 32 characters. When a later
  // digit is bad the bytes before it are already overwritten, so the array may be used only after
  // true.
  if (text.size() != 2 * N) return false;
  for (size_t i = 0; i < N; ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

struct ParsedHash {
  uint32_t iterations = 0;
  std::array<uint8_t, kSaltSize> salt{};
  std::array<uint8_t, kHashSize> hash{};
};

bool ParseHash(std::string_view stored, ParsedHash& parsed) {
  if (!IsPasswordHash(stored)) return false;
  std::string_view rest = stored.substr(kHashPrefix.size());
  const size_t iterationsEnd = rest.find('$');
  if (iterationsEnd == std::string_view::npos) return false;
  const std::string_view iterations = rest.substr(0, iterationsEnd);
  const auto [end, error] =
      std::from_chars(iterations.data(), iterations.data() + iterations.size(), parsed.iterations);
  // from_chars stops at the first character that is no digit, so the end check is what refuses
  // "1000x". The upper limit bounds the work a stored entry can ask for.
  if (error != std::errc() || end != iterations.data() + iterations.size() ||
      parsed.iterations < 1 || parsed.iterations > kMaxPasswordHashIterations)
    return false;
  rest = rest.substr(iterationsEnd + 1);
  const size_t saltEnd = rest.find('$');
  if (saltEnd == std::string_view::npos) return false;
  // The hash part runs to the end of the text, so a further '$' or trailing characters fail its
  // length check.
  return FromHex(rest.substr(0, saltEnd), parsed.salt) && FromHex(rest.substr(saltEnd + 1), parsed.hash);
}

}  // namespace

bool IsPasswordHash(std::string_view stored) { return stored.starts_with(kHashPrefix); }

std::string HashPassword(std::string_view password, uint32_t iterations) {
  // The clamped count is also the one written into the entry, so ParseHash accepts it later and
  // VerifyPassword repeats the same derivation.
  if (iterations < 1) iterations = 1;
  if (iterations > kMaxPasswordHashIterations) iterations = kMaxPasswordHashIterations;
  std::array<uint8_t, kSaltSize> salt;
  if (!FillRandomBytes(salt.data(), salt.size()))
    throw std::runtime_error("No random bytes for a password salt");
  std::array<uint8_t, kHashSize> hash;
  PBKDF2HMACSHA256(password, salt.data(), salt.size(), iterations, hash.data(), hash.size());
  return std::string(kHashPrefix) + std::to_string(iterations) + "$" +
         ToHex(salt.data(), salt.size()) + "$" + ToHex(hash.data(), hash.size());
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
  if (!IsPasswordHash(stored)) {
    // A plain entry of an older file: equal digests mean equal texts, and
    // comparing digests takes the same time whatever the texts' lengths.
    const TSHA256Digest given = SHA256DigestOfBuffer(password.data(), password.size());
    const TSHA256Digest kept = SHA256DigestOfBuffer(stored.data(), stored.size());
    return ConstantTimeEqual(given.data(), kept.data(), given.size());
  }
  ParsedHash parsed;
  // An entry with the prefix but a damaged body matches no password; it does not fall back to the
  // plain comparison.
  if (!ParseHash(stored, parsed)) return false;
  std::array<uint8_t, kHashSize> computed;
  PBKDF2HMACSHA256(password, parsed.salt.data(), parsed.salt.size(), parsed.iterations,
                   computed.data(), computed.size());
  return ConstantTimeEqual(computed.data(), parsed.hash.data(), computed.size());
}

}  // namespace korvex
