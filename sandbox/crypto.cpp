/*
 * Wraps OpenSSL's EVP interface for the sandbox's digests, key comparison and Ed25519 signing.
 * keysEqual first reduces both keys to SHA-256 digests of equal size, so CRYPTO_memcmp always
 * compares the same number of bytes whatever the inputs' lengths. SigningKey owns one EVP_PKEY
 * behind a void pointer, which keeps OpenSSL types out of the header; the destructor frees it and
 * copying is deleted, so exactly one owner frees it. sha256Hex and base64 delegate to shared
 * helpers.
 */
#include "crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "plugin/digest.hpp"
#include "util/base64.hpp"

namespace pvx::sandbox {

std::string sha256Hex(std::string_view data) {
  return plugin::sha256Hex(data);
}

bool keysEqual(std::string_view presented, std::string_view expected) {
  unsigned char a[EVP_MAX_MD_SIZE];
  unsigned char b[EVP_MAX_MD_SIZE];
  unsigned int sizeA = 0;
  unsigned int sizeB = 0;
  // A failed digest counts as unequal, so an OpenSSL error never lets a key through.
  if (EVP_Digest(presented.data(), presented.size(), a, &sizeA, EVP_sha256(), nullptr) != 1 ||
      EVP_Digest(expected.data(), expected.size(), b, &sizeB, EVP_sha256(), nullptr) != 1 ||
      sizeA != sizeB) {
    return false;
  }
  return CRYPTO_memcmp(a, b, sizeA) == 0;
}

std::string base64(std::string_view data) {
  return util::encodeBase64(data);
}

util::Result<std::unique_ptr<SigningKey>> SigningKey::Generate() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY* key = nullptr;
  // Generation stops at the first failing step, and ok records whether every step succeeded.
  const bool ok = ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &key) == 1;
  // The context is freed on both paths before ok is checked, so a failure leaks nothing.
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return util::Error::New("failed to generate an Ed25519 key");
  return std::unique_ptr<SigningKey>(new SigningKey(key));
}

SigningKey::~SigningKey() {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

std::string SigningKey::publicKey() const {
  std::string raw(32, '\0');
  // size goes in as the buffer's capacity and comes back as the number of bytes OpenSSL wrote; the
  // resize trims to that count.
  size_t size = raw.size();
  EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_),
                              reinterpret_cast<unsigned char*>(raw.data()), &size);
  raw.resize(size);
  return raw;
}

util::Result<std::string> SigningKey::sign(std::string_view message) const {
  std::string sig(64, '\0');
  size_t size = sig.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 signs the message in one pass, so no digest is named and the message goes whole to
  // EVP_DigestSign.
  const bool ok =
      ctx &&
      EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) == 1 &&
      EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return util::Error::New("failed to sign with the Ed25519 key");
  // Trims the signature to the length OpenSSL reports.
  sig.resize(size);
  return sig;
}

}  // namespace pvx::sandbox
