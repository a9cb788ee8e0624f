/*
 * Verify checks the two lengths and then hands the bytes to OpenSSL. A bad length or a mismatch is
 * reported in the result's Error with Valid left false. VerifyWithKeyID copies the key-store
 * pointer under the shared lock, fetches the key by identifier, and runs Verify on it. Only a
 * check that could not run reaches the pair's second member.
 */
#include "plugin/verifier/ed25519.hpp"

#include <openssl/evp.h>

#include <mutex>

namespace pvx::plugin::verifier {

using util::Error;

namespace {

// True when signature is a valid pure Ed25519 signature of message under the raw public key.
bool ed25519Verify(std::string_view message, std::string_view signature,
                   std::string_view publicKey) {
  // Builds the key from its 32 raw bytes. A null result means OpenSSL rejected them, which reads
  // as a failed check.
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
      publicKey.size());
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = false;
  // Ed25519 takes no digest: the whole message goes into one call.
  if (ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1) {
    ok = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
  }
  // Both frees accept null, so this one cleanup covers a context that failed to allocate.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace

VerificationResult Ed25519Verifier::Verify(std::string_view message, std::string_view signature,
                                           std::string_view publicKey) {
  VerificationResult result;
  // Lengths are tested before OpenSSL sees anything. A 63-byte signature gives "invalid signature
  // length: got 63, expected 64".
  if (signature.size() != kSignatureSize) {
    result.Error = Error::New("invalid signature length: got " + std::to_string(signature.size()) +
                              ", expected " + std::to_string(kSignatureSize));
    return result;
  }
  if (publicKey.size() != kPublicKeySize) {
    result.Error = Error::New("invalid public key length: got " + std::to_string(publicKey.size()) +
                              ", expected " + std::to_string(kPublicKeySize));
    return result;
  }
  // A mismatch and an OpenSSL setup failure give this same message.
  if (!ed25519Verify(message, signature, publicKey)) {
    result.Error = Error::New("signature verification failed");
    return result;
  }
  result.Valid = true;
  return result;
}

std::pair<VerificationResult, Error> Ed25519Verifier::VerifyWithKeyID(std::string_view message,
                                                                      std::string_view signature,
                                                                      std::string_view keyID) {
  VerificationResult result;
  // Set first so that the early error returns still name the key that was asked for.
  result.KeyID = keyID;
  std::shared_ptr<KeyStore> keys;
  {
    // Only the pointer copy happens under the lock. GetKey and the check run on the copy after the
    // lock is released.
    std::shared_lock lock(mu_);
    keys = keyStore_;
  }
  if (!keys) return {result, Error::New("keystore not configured")};
  auto key = keys->GetKey(keyID);
  if (!key) return {result, util::wrap("failed to retrieve public key", key.error())};
  // Verify builds a fresh result, which clears KeyID, so it is set again below.
  result = Verify(message, signature, *key);
  result.KeyID = keyID;
  return {result, {}};
}

// With the default null store, Verify still works but VerifyWithKeyID always reports "keystore not
// configured".
std::unique_ptr<Ed25519Verifier> newEd25519Verifier(std::shared_ptr<KeyStore> keyStore) {
  return std::make_unique<Ed25519Verifier>(std::move(keyStore));
}

}  // namespace pvx::plugin::verifier
