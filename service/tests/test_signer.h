// A signing key of the tests' own, in place of the maker's.
#pragma once

#include "service/installer_handoff.h"

#include <openssl/evp.h>

#include <string>

namespace varnis::service::testing {

// Makes a new Ed25519 key pair for each object and signs with its private half, so that a test can
// hand publicKey to the checking code and feed it signatures that match the data or were made over
// something else.
class TestSigner {
 public:
  TestSigner() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
    size_t len = publicKey.size();
    EVP_PKEY_get_raw_public_key(key_, publicKey.data(), &len);
  }
  ~TestSigner() { EVP_PKEY_free(key_); }
  std::string Sign(const std::string& data) const {
    std::string sig(kEd25519SignatureSize, '\0');
    size_t len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 hashes inside the algorithm, so no digest is named and the whole message goes
    // through one call.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }
  Ed25519PublicKey publicKey{};

 private:
  EVP_PKEY* key_ = nullptr;
};

}  // namespace varnis::service::testing
