// Ed25519 checks with keys and signatures made in the test, and the Base64 they travel in.
#include <gtest/gtest.h>

#include <map>

#include "plugin/package_builder.hpp"
#include "plugin/verifier/ed25519.hpp"
#include "util/base64.hpp"

namespace pvx::testing {
namespace {

using plugin::verifier::KeyStore;
using plugin::verifier::newEd25519Verifier;

// Keys held in memory; a lookup of an unknown identifier fails.
class MemoryKeyStore : public KeyStore {
 public:
  // Adding an id again replaces its key; nothing is checked.
  util::Error AddKey(std::string_view id, std::string key) override {
    keys_[std::string(id)] = std::move(key);
    return {};
  }
  // This not-found text is what VerifyWithKeyID wraps after 'failed to retrieve public key: '.
  util::Result<std::string> GetKey(std::string_view id) override {
    auto it = keys_.find(std::string(id));
    if (it == keys_.end()) return util::Error::New("key " + std::string(id) + " not found");
    return it->second;
  }
  util::Result<std::vector<std::string>> ListKeys() override { return std::vector<std::string>{}; }
  // Removing an unknown id is no error.
  util::Error RemoveKey(std::string_view id) override {
    keys_.erase(std::string(id));
    return {};
  }

 private:
  std::map<std::string, std::string> keys_;
};

// Lengths are checked before the signature: a signature must be 64 bytes and a public key 32. A
// wrong length is reported with both numbers instead of the generic failure, and Verify never
// fills KeyID.
TEST(PluginVerifier, VerifyChecksLengthsAndSignatures) {
  SigningKey key;
  SigningKey other;
  const std::string package = buildPackage({file("a", "hello")});
  const std::string sig = key.sign(package);
  std::string changed = package;
  // Flipping the lowest bit of the middle byte changes the message but not its length, so only the
  // signature check can catch it.
  changed[changed.size() / 2] ^= 1;

  struct Case {
    std::string message, signature, publicKey;
    std::string error;  // "" when valid
  };
  const Case cases[] = {
      {package, sig, key.publicKey(), ""},
      {changed, sig, key.publicKey(), "signature verification failed"},
      {package, sig, other.publicKey(), "signature verification failed"},
      {package, sig.substr(0, 63), key.publicKey(),
       "invalid signature length: got 63, expected 64"},
      {package, sig + "x", key.publicKey(), "invalid signature length: got 65, expected 64"},
      {package, "", key.publicKey(), "invalid signature length: got 0, expected 64"},
      {package, sig, key.publicKey().substr(1), "invalid public key length: got 31, expected 32"},
  };
  auto verifier = newEd25519Verifier();
  for (const auto& tc : cases) {
    auto result = verifier->Verify(tc.message, tc.signature, tc.publicKey);
    // Valid is true exactly when Error is empty, in every case.
    EXPECT_EQ(result.Valid, tc.error.empty()) << tc.error;
    EXPECT_EQ(result.Error ? result.Error.text() : "", tc.error);
    EXPECT_EQ(result.KeyID, "");
  }
}

// VerifyWithKeyID returns a result and a separate error. The error is for a key that cannot be had
// (no key store, unknown id); the result's Error is for a signature that does not match. KeyID is
// filled in either way.
TEST(PluginVerifier, VerifyWithKeyIDTellsMissingKeysFromBadSignatures) {
  SigningKey key;
  const std::string message = "package bytes";
  auto keys = std::make_shared<MemoryKeyStore>();
  ASSERT_FALSE(keys->AddKey("slack-key", key.publicKey()));

  // Without a key store, the call fails before any check, leaving Valid false and the result's
  // Error empty.
  auto [noStore, noStoreErr] =
      newEd25519Verifier()->VerifyWithKeyID(message, key.sign(message), "slack-key");
  EXPECT_FALSE(noStore.Valid);
  EXPECT_EQ(noStore.KeyID, "slack-key");
  EXPECT_FALSE(noStore.Error);
  EXPECT_EQ(noStoreErr.text(), "keystore not configured");

  auto verifier = newEd25519Verifier(keys);
  auto [good, goodErr] = verifier->VerifyWithKeyID(message, key.sign(message), "slack-key");
  EXPECT_TRUE(good.Valid);
  EXPECT_EQ(good.KeyID, "slack-key");
  EXPECT_FALSE(goodErr);

  auto [bad, badErr] = verifier->VerifyWithKeyID(message + "!", key.sign(message), "slack-key");
  EXPECT_FALSE(bad.Valid);
  EXPECT_EQ(bad.Error.text(), "signature verification failed");
  EXPECT_FALSE(badErr);

  auto [missing, missingErr] = verifier->VerifyWithKeyID(message, key.sign(message), "x-key");
  EXPECT_FALSE(missing.Valid);
  EXPECT_EQ(missing.KeyID, "x-key");
  EXPECT_EQ(missingErr.text(), "failed to retrieve public key: key x-key not found");
}

// Only the standard alphabet with full padding is accepted. An incomplete last group is reported
// at its first byte ('Zm9vZg' at 4), a misplaced pad or data after padding at its own byte, and
// '-' or '_' at once. \n and \r\n breaks and leading spaces or tabs are skipped, but positions
// still count them: in 'Zm9v\nZg' the short group starts at byte 5.
TEST(PluginBase64, DecodesOnlyPaddedStandardText) {
  struct Case {
    std::string text;
    std::string decoded;
    std::string error;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Zg==", "f", ""},
      {"Zm8=", "fo", ""},
      {"Zm9v", "foo", ""},
      {"+/+/", "\xfb\xff\xbf", ""},
      {"Zg", "", "illegal base64 data at input byte 0"},
      {"Zm9vZg", "", "illegal base64 data at input byte 4"},
      {"Zg=a", "", "illegal base64 data at input byte 3"},
      {"Z===", "", "illegal base64 data at input byte 1"},
      {"Zg==Zm9v", "", "illegal base64 data at input byte 4"},
      {"-_8=", "", "illegal base64 data at input byte 0"},
      // Wrapped as PEM and `openssl base64` wrap it, with blanks around: the same bytes.
      {"Zm9v\nZm9v", "foofoo", ""},
      {"Zm9v\r\nZm9v\r\n", "foofoo", ""},
      {" \tZm\n9v\n\n", "foo", ""},
      // Anything else inside stays refused, named by its place in the text.
      {"Zm9v Zm9v", "", "illegal base64 data at input byte 4"},
      {"Zm9v\rZm9v", "", "illegal base64 data at input byte 4"},
      {"Zm9v\tZm9v", "", "illegal base64 data at input byte 4"},
      {"Zm9v\nZg", "", "illegal base64 data at input byte 5"},
      {"Zg==\nZm9v", "", "illegal base64 data at input byte 5"},
  };
  for (const auto& tc : cases) {
    auto got = util::decodeBase64(tc.text);
    EXPECT_EQ(got ? "" : got.error().text(), tc.error) << tc.text;
    EXPECT_EQ(got ? *got : "", tc.decoded) << tc.text;
  }
  // What the signing side writes decodes back to the same bytes.
  SigningKey key;
  const std::string sig = key.sign("m");
  // The base64() text written by the signing side decodes back to the exact 64 signature bytes.
  EXPECT_EQ(*util::decodeBase64(base64(sig)), sig);
}

}  // namespace
}  // namespace pvx::testing
