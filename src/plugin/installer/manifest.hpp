// The manifest of an installed plugin: every file it installed, with size, mode and SHA-256, so
// that `plugin verify` can tell what changed since. Kept beside the plugin's record as
// "metadata/<name>.manifest" (the record's own file format stays as it is).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace pvx::plugin::installer {

struct ManifestEntry {
  std::string path;  // relative to the plugin directory, "/"-separated
  std::uint64_t size = 0;
  unsigned mode = 0;   // permission bits
  std::string sha256;  // 64 lower-case hex digits
  bool operator==(const ManifestEntry&) const = default;
};

// The regular files below dir, in path order. Anything else (a link, a device) is an error:
// an installation never holds one.
util::Result<std::vector<ManifestEntry>> buildManifest(const std::filesystem::path& dir);

std::string encodeManifest(const std::vector<ManifestEntry>& entries);
util::Result<std::vector<ManifestEntry>> decodeManifest(std::string_view text);

struct ManifestDifferences {
  std::vector<std::string> changed;  // content, size or mode differ
  std::vector<std::string> missing;
  std::vector<std::string> added;
  bool empty() const { return changed.empty() && missing.empty() && added.empty(); }
};

// What differs between the recorded entries and dir as it is now.
util::Result<ManifestDifferences> compareManifest(const std::vector<ManifestEntry>& recorded,
                                                  const std::filesystem::path& dir);

}  // namespace pvx::plugin::installer
