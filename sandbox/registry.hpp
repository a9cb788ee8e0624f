// The plugin registry: search, plugin records and package downloads over a directory.
//
// The directory holds packages "<name>-<version>.tar.gz", each with an optional record
// "<name>-<version>.json" (the registry's plugin record: author, description, checksum,
// signature, ...). A package without a record is published with its name and version taken from
// the file name and its SHA-256 computed (once per change of the file). The directory is read at
// every request, so packages dropped in while the sandbox runs are served at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http.hpp"
#include "plugin/registry/types.hpp"
#include "router.hpp"
#include "util/error.hpp"

namespace pvx::sandbox {

class PluginRegistry {
 public:
  explicit PluginRegistry(std::filesystem::path dir) : dir_(std::move(dir)) {}

  const std::filesystem::path& dir() const { return dir_; }
  // Every published version, sorted by name, then version.
  std::vector<plugin::registry::Plugin> all() const;
  // The latest version of each plugin whose name, description, author or metadata contains the
  // query (letter case ignored), sorted by name.
  std::vector<plugin::registry::Plugin> search(std::string_view query) const;
  // The latest version of a plugin; 404 when there is none.
  util::Result<plugin::registry::Plugin> info(std::string_view name) const;
  // A package file's bytes by its file name; 404 for names that are not a package here.
  util::Result<std::string> package(std::string_view fileName) const;

 private:
  // The SHA-256 of a package without a record, worked out once per version of the file.
  std::optional<std::string> checksumOf(const std::filesystem::path& file) const;

  std::filesystem::path dir_;
  struct Checksum {
    std::uintmax_t size;
    std::filesystem::file_time_type written;
    std::string sha256;
  };
  mutable std::mutex checksumsMu_;
  mutable std::map<std::string, Checksum> checksums_;
};

// GET /api/v1/plugins/search?q=, GET /api/v1/plugins/{name}, GET /plugins/{file}; no key needed.
void addRegistryRoutes(Router& router, const PluginRegistry& registry);

// Splits "<name>-<version>.tar.gz" at the last "-" that is followed by a digit.
bool splitPackageName(std::string_view fileName, std::string& name, std::string& version);

}  // namespace pvx::sandbox
