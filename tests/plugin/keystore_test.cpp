// The trusted-key store and the key formats users bring.
#include "plugin/verifier/keystore.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>

#include "plugin/package_builder.hpp"
#include "support/command_runner.hpp"

namespace pvx::testing {
namespace {

using plugin::verifier::FileKeyStore;
using plugin::verifier::parsePublicKey;

// The PEM "PUBLIC KEY" block of a key, as `openssl pkey -pubout` writes it.
std::string pemOf(EVP_PKEY* key) {
  // A memory BIO collects the PEM text, and BIO_get_mem_data only points into the BIO's buffer
  // with no terminating NUL, so the n bytes are copied into a std::string before BIO_free releases
  // that buffer.
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  return pem;
}

std::string ed25519PEM(const std::string& raw) {
  // Wraps the same 32 raw bytes that the Base64 cases encode, so an accepted PEM and an accepted
  // Base64 string must both parse back to identical key bytes.
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  std::string pem = pemOf(key);
  EVP_PKEY_free(key);
  return pem;
}

std::string x25519PEM() {
  // A freshly generated X25519 key gives a well-formed PEM public key block of a different
  // algorithm, which the parser must reject by key type rather than by syntax.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  std::string pem = pemOf(key);
  EVP_PKEY_free(key);
  return pem;
}

TEST(PublicKeys, AcceptBase64AndPEMOfEd25519Only) {
  SigningKey signer;
  const std::string raw = signer.publicKey();
  struct Case {
    std::string text;
    bool accepted;
  };
  // Leading and trailing whitespace is tolerated in both encodings, while wrong lengths, a PEM
  // frame whose body is not a key, empty text and undecoded bytes are all rejected.
  const std::vector<Case> cases = {
      {base64(raw), true},
      {"  " + base64(raw) + "\n", true},
      {ed25519PEM(raw), true},
      {"\n" + ed25519PEM(raw) + "\n\n", true},
      {base64(raw.substr(0, 31)), false},  // 31 bytes
      {base64(raw + "x"), false},          // 33 bytes
      {x25519PEM(), false},                // a PEM key of another kind
      {"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", false},
      {"", false},
      {raw, false},  // raw bytes, not Base64
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    auto key = parsePublicKey(cases[i].text);
    // Streaming the index makes a failing expectation name the case that broke.
    EXPECT_EQ(static_cast<bool>(key), cases[i].accepted) << i;
    if (key) {
      EXPECT_EQ(*key, raw) << i;
    } else {
      // Every rejection, whatever its cause, must carry the same message prefix.
      EXPECT_TRUE(key.error().text().starts_with("not an Ed25519 public key")) << i;
    }
  }
}

TEST(FileKeyStore, KeepsOneOwnerOnlyFilePerKey) {
  TempDir dir;
  FileKeyStore store(dir.path() / "keys");
  SigningKey a, b;
  EXPECT_EQ(store.ListKeys()->size(), 0u);  // no directory yet
  // AddKey returns an error value that is empty on success; beta is added before alpha so the
  // later listing shows names sorted, not in insertion order.
  ASSERT_FALSE(store.AddKey("beta-key", b.publicKey()));
  ASSERT_FALSE(store.AddKey("alpha-key", a.publicKey()));
  EXPECT_EQ(*store.GetKey("alpha-key"), a.publicKey());
  EXPECT_EQ(*store.ListKeys(), (std::vector<std::string>{"alpha-key", "beta-key"}));
  // The directory is created owner-only and each key file is owner read/write, holding the Base64
  // key and a newline.
  EXPECT_EQ(modeOf(dir.path() / "keys"), 0700u);
  EXPECT_EQ(modeOf(dir.path() / "keys/alpha-key.pub"), 0600u);
  EXPECT_EQ(readFileText(dir.path() / "keys/alpha-key.pub"), base64(a.publicKey()) + "\n");

  // Adding under an existing identifier overwrites the stored key instead of failing.
  ASSERT_FALSE(store.AddKey("alpha-key", b.publicKey()));  // replaced
  EXPECT_EQ(*store.GetKey("alpha-key"), b.publicKey());
  ASSERT_FALSE(store.RemoveKey("alpha-key"));
  EXPECT_EQ(store.GetKey("alpha-key").error().text(), "no key alpha-key");
  EXPECT_EQ(store.RemoveKey("alpha-key").text(), "no key alpha-key");

  // Writing the file behind the store's back checks that GetKey reports unreadable content as
  // damage instead of returning it.
  std::ofstream(dir.path() / "keys/broken-key.pub") << "garbage";
  EXPECT_TRUE(store.GetKey("broken-key").error().text().starts_with("damaged key file "));
  EXPECT_EQ(store.AddKey("short-key", "abc").text(),
            "invalid public key length: got 3, expected 32");
  // Identifiers that are empty, dot entries, or contain either path separator are refused by both
  // AddKey and GetKey.
  for (const char* id : {"", ".", "..", "a/b", "a\\b"}) {
    EXPECT_EQ(store.AddKey(id, a.publicKey()).text(), "invalid key identifier") << id;
    EXPECT_FALSE(store.GetKey(id)) << id;
  }
}

}  // namespace
}  // namespace pvx::testing
