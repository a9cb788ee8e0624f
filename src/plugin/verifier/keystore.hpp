// The trusted publisher keys: a KeyStore over one directory, one file per key identifier.
//
// A key file holds the 32-byte Ed25519 public key as standard Base64 and a line break; it is
// owner-only and replaced atomically. Identifiers are "<plugin name>-key" and must be one plain
// file name (no "/", "\", NUL, "." or "..").
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/verifier/ed25519.hpp"
#include "util/error.hpp"

namespace pvx::plugin::verifier {

// The identifier of a plugin's key.
std::string keyIDFor(std::string_view pluginName);

// A public key as users have it: 32 raw bytes in standard Base64, or a PEM "PUBLIC KEY" block of
// an Ed25519 key (what `openssl pkey -pubout` writes). Surrounding blanks are ignored. Anything
// else: "not an Ed25519 public key: expected a PEM PUBLIC KEY block or 32 bytes in Base64".
util::Result<std::string> parsePublicKey(std::string_view text);

// "SHA256:" and the first 16 hex digits of the key's SHA-256: short enough to compare by eye.
std::string keyFingerprint(std::string_view publicKey);

class FileKeyStore final : public KeyStore {
 public:
  // Keys live in dir (created 0700 when a key is added).
  explicit FileKeyStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // Stores the 32-byte key under keyID, replacing an earlier one.
  util::Error AddKey(std::string_view keyID, std::string publicKey) override;
  // The stored key; an error when there is none ("no key <id>") or it cannot be read.
  util::Result<std::string> GetKey(std::string_view keyID) override;
  // The identifiers in byte order.
  util::Result<std::vector<std::string>> ListKeys() override;
  // "no key <id>" when there is none.
  util::Error RemoveKey(std::string_view keyID) override;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  util::Result<std::filesystem::path> fileOf(std::string_view keyID) const;
  std::filesystem::path dir_;
};

std::shared_ptr<FileKeyStore> newFileKeyStore(std::filesystem::path dir);

}  // namespace pvx::plugin::verifier
