// Plugin packages and signatures made by the tests: gzip-compressed tar archives written with
// libarchive (hostile entries included), Ed25519 keys and signatures from the sandbox's signer.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "sandbox/crypto.hpp"

namespace pvx::testing {

struct TarEntry {
  enum class Kind { File, Dir, Symlink, Hardlink, CharDevice, Fifo };
  std::string name;
  Kind kind = Kind::File;
  std::string data;
  mode_t mode = 0644;
  std::string link;  // target of a symbolic or hard link
};

TarEntry file(std::string name, std::string data, mode_t mode = 0644);
TarEntry dir(std::string name);
TarEntry symlink(std::string name, std::string target);

// The uncompressed tar (pax) archive of entries.
std::string tarArchive(const std::vector<TarEntry>& entries);
// data as one gzip member.
std::string gzip(const std::string& data);
// gzip(tarArchive(entries)).
std::string buildPackage(const std::vector<TarEntry>& entries);

// The SHA-256 of data as 64 lower-case hex digits (computed apart from the code under test).
std::string sha256(const std::string& data);

using sandbox::base64;

// An Ed25519 key pair made fresh for a test; failures throw.
class SigningKey {
 public:
  SigningKey();

  // The raw 32-byte public key.
  std::string publicKey() const { return key_->publicKey(); }
  // The raw 64-byte signature of message.
  std::string sign(const std::string& message) const;
  // sign() in standard Base64.
  std::string signBase64(const std::string& message) const { return base64(sign(message)); }

 private:
  std::unique_ptr<sandbox::SigningKey> key_;
};

}  // namespace pvx::testing
