// Ed25519 signature checks over plugin packages (pure Ed25519 of RFC 8032, through OpenSSL).
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace pvx::plugin::verifier {

inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kSignatureSize = 64;

// The outcome of one check. A signature that does not match is reported here, not as an error.
struct VerificationResult {
  bool Valid = false;
  // Carried for callers; the verifier leaves them empty.
  std::string PluginName;
  std::string Author;
  // The key identifier used (VerifyWithKeyID only).
  std::string KeyID;
  // Why Valid is false when the check ran.
  util::Error Error;
};

// Public keys by identifier (the installer asks for "<plugin name>-key"). GetKey may be called
// from several threads at once.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  virtual util::Error AddKey(std::string_view keyID, std::string publicKey) = 0;
  // The 32-byte public key, or an error when there is no usable key.
  virtual util::Result<std::string> GetKey(std::string_view keyID) = 0;
  virtual util::Result<std::vector<std::string>> ListKeys() = 0;
  virtual util::Error RemoveKey(std::string_view keyID) = 0;
};

class Verifier {
 public:
  virtual ~Verifier() = default;
  virtual VerificationResult Verify(std::string_view message, std::string_view signature,
                                    std::string_view publicKey) = 0;
  // The error is for a check that could not run ("keystore not configured", "failed to retrieve
  // public key: ..."); a mismatch is in the result.
  virtual std::pair<VerificationResult, util::Error> VerifyWithKeyID(std::string_view message,
                                                                     std::string_view signature,
                                                                     std::string_view keyID) = 0;
};

class Ed25519Verifier final : public Verifier {
 public:
  explicit Ed25519Verifier(std::shared_ptr<KeyStore> keyStore) : keyStore_(std::move(keyStore)) {}

  VerificationResult Verify(std::string_view message, std::string_view signature,
                            std::string_view publicKey) override;
  std::pair<VerificationResult, util::Error> VerifyWithKeyID(std::string_view message,
                                                             std::string_view signature,
                                                             std::string_view keyID) override;

 private:
  std::shared_ptr<KeyStore> keyStore_;
  std::shared_mutex mu_;
};

std::unique_ptr<Ed25519Verifier> newEd25519Verifier(std::shared_ptr<KeyStore> keyStore = nullptr);

}  // namespace pvx::plugin::verifier
