// The sample plugins the registry starts with, built at start-up with libarchive's writer:
//   csv-export 1.2.0      unsigned, correct checksum: installs
//   slack-notifier 2.0.1  signed with an Ed25519 key made at start-up (public key in keys/);
//                         a client without that key must install it unverified
//   s3-archiver 0.9.0     its record publishes a wrong checksum: installation is refused
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace pvx::sandbox {

struct SampleTarEntry {
  std::string name;
  std::string data;
  unsigned mode = 0644;
  bool directory = false;
};

// A gzip-compressed ustar/pax archive of the entries.
util::Result<std::string> buildTarGz(const std::vector<SampleTarEntry>& entries);

struct SampleSummary {
  std::vector<std::string> packages;  // "<name> <version> (<what it shows>)"
  std::string signedPlugin;           // name of the signed plugin
  std::string publicKeyBase64;        // its Ed25519 public key
  std::filesystem::path publicKeyFile;
};

// Writes the sample packages and their records into dir (created if missing), replacing earlier
// samples and leaving other files alone. The public key goes to dir/keys/<name>-key.pub.
util::Result<SampleSummary> writeSamplePlugins(const std::filesystem::path& dir);

}  // namespace pvx::sandbox
