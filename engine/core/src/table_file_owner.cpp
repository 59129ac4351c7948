/*
 * Turns a table password into a cipher keyed by the MD5 digest of its text, and runs buffers
 * through it in place.
 */
#include "engine/core/table_file_owner.h"

#include "engine/core/engine.h"

namespace korvex {

TTablePassword::TTablePassword(TDataEngine& engine, std::string_view text)
    : engine_(engine),
      text_(text),
      digest_(MD5DigestOfString(text)),
      cipher_(engine.CryptoInit(digest_.data(), static_cast<int>(digest_.size()))) {}

// Encrypts a copy of the digest under the cipher it keys, so digest_ itself stays unchanged.
TMD5Digest TTablePassword::CheckValue() {
  TMD5Digest check = digest_;
  engine_.EncryptBuffer(cipher_, check.data(), check.size());
  return check;
}

void TTablePassword::Encrypt(void* buffer, size_t length) {
  engine_.EncryptBuffer(cipher_, buffer, length);
}

void TTablePassword::Decrypt(void* buffer, size_t length) {
  engine_.DecryptBuffer(cipher_, buffer, length);
}

}  // namespace korvex
