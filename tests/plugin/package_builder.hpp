// Plugin packages and signatures made by the tests: gzip-compressed tar archives written with
// libarchive (hostile entries included), Ed25519 keys and signatures from the sandbox's signer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sandbox/crypto.hpp"

namespace pvx::testing {

struct TarEntry {
  enum class Kind { File, Dir, Symlink, Hardlink, CharDevice, BlockDevice, Fifo };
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

// A tar entry written header field by header field, for what libarchive's writer will not
// make: GNU sparse entries, size fields that disagree with the data, hard links carrying data.
struct RawTarEntry {
  std::string name;
  char type = '0';
  std::string data;                   // follows the header, padded to a 512-byte block
  std::optional<std::uint64_t> size;  // the size field; data.size() when unset
  std::string link;
  // GNU sparse ('S'): the file's full size and up to four (offset, length) blocks of data.
  std::uint64_t realSize = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sparse;
};
// The entries (POSIX ustar headers; GNU's for type 'S'; numbers that do not fit in octal in
// base-256) and the two zero blocks that end an archive.
std::string rawTar(const std::vector<RawTarEntry>& entries);
// One pax extended-header record, "<length> key=value\n", as the data of a type 'x' entry.
std::string paxRecord(const std::string& key, const std::string& value);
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
