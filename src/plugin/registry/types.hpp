// Records exchanged with the plugin registry, and its typed "not found" error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "models/codec.hpp"
#include "util/error.hpp"

namespace pvx::plugin::registry {

// The registry's record of one plugin version. Every member is optional on the wire.
struct Plugin {
  std::string Name;
  std::string Version;
  std::string Author;
  std::string Description;
  std::string Homepage;
  std::string Repository;
  std::string License;
  // Carried only: downloads always use the registry's own package address.
  std::string DownloadURL;
  // 64 lower-case hex digits, or empty when the registry publishes none.
  std::string Checksum;
  // Standard Base64 of a 64-byte Ed25519 signature over the package file, or empty.
  std::string Signature;
  std::vector<std::string> Permissions;
  // No value when the registry sent none (kept apart from an empty object for the metadata file).
  std::optional<std::map<std::string, std::string>> Metadata;
};

struct SearchResult {
  std::vector<models::AsSent<Plugin>> Plugins;
  // The registry's own count; may differ from Plugins.size().
  std::int64_t Total = 0;
  std::string Query;
};

// "plugin '<name>' not found"; recognised with util::as<PluginNotFoundError>.
struct PluginNotFoundError : util::ErrorDetail {
  std::string Name;
};
util::Error pluginNotFoundError(std::string name);

constexpr auto recordFields(const Plugin*) {
  using models::field;
  return std::make_tuple(
      field("name", &Plugin::Name), field("version", &Plugin::Version),
      field("author", &Plugin::Author), field("description", &Plugin::Description),
      field("homepage", &Plugin::Homepage), field("repository", &Plugin::Repository),
      field("license", &Plugin::License), field("download_url", &Plugin::DownloadURL),
      field("sha256_checksum", &Plugin::Checksum), field("signature", &Plugin::Signature),
      field("permissions", &Plugin::Permissions),
      field("metadata", &Plugin::Metadata, models::Presence::Nullable));
}

constexpr auto recordFields(const SearchResult*) {
  using models::field;
  return std::make_tuple(field("plugins", &SearchResult::Plugins),
                         field("total", &SearchResult::Total),
                         field("query", &SearchResult::Query));
}

}  // namespace pvx::plugin::registry
