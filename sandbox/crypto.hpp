// The sandbox's cryptography: digests, key comparison, and the Ed25519 key that signs packages.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace pvx::sandbox {

// SHA-256 of data as 64 lower-case hex digits.
std::string sha256Hex(std::string_view data);

// Whether a presented key equals the expected one, in time that depends on neither key's
// content nor its length (both are digested first, then compared in constant time).
bool keysEqual(std::string_view presented, std::string_view expected);

// Standard Base64 with "=" padding.
std::string base64(std::string_view data);

// An Ed25519 key pair made fresh at start-up.
class SigningKey {
 public:
  static util::Result<std::unique_ptr<SigningKey>> Generate();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // The raw 32-byte public key.
  std::string publicKey() const;
  // The raw 64-byte signature of message, or an error from OpenSSL.
  util::Result<std::string> sign(std::string_view message) const;

 private:
  explicit SigningKey(void* key) : key_(key) {}
  void* key_;  // EVP_PKEY
};

}  // namespace pvx::sandbox
