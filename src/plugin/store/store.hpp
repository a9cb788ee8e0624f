// The installed-plugin metadata store: one JSON file per plugin under <base>/metadata.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "models/codec.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

namespace pvx::plugin::store {

struct PluginMetadata {
  std::string Name;
  std::string Version;
  std::string Author;
  // The directory holding the unpacked files; removal deletes exactly this directory.
  std::string InstallPath;
  util::Time InstalledAt;
  std::string Signature;
  std::string Checksum;
  // True only when the signature verified against a known key at installation.
  bool Verified = false;
  // Written as null when the registry record had none.
  std::optional<std::map<std::string, std::string>> Metadata;
};

constexpr auto recordFields(const PluginMetadata*) {
  using models::field;
  return std::make_tuple(
      field("name", &PluginMetadata::Name), field("version", &PluginMetadata::Version),
      field("author", &PluginMetadata::Author), field("install_path", &PluginMetadata::InstallPath),
      field("installed_at", &PluginMetadata::InstalledAt),
      field("signature", &PluginMetadata::Signature), field("checksum", &PluginMetadata::Checksum),
      field("verified", &PluginMetadata::Verified),
      field("metadata", &PluginMetadata::Metadata, models::Presence::Nullable));
}

// "invalid plugin name: name cannot be empty"; recognised with util::Is.
extern const util::Error ErrInvalidName;

class Store {
 public:
  virtual ~Store() = default;
  // Removes the plugin's file; a missing file is an error too.
  virtual util::Error Delete(std::string_view name) = 0;
  // Whether anything exists at the plugin's file; false for an empty name.
  virtual bool Exists(std::string_view name) = 0;
  // Every readable record in file-name (byte) order; unreadable files are left out. A missing
  // metadata directory is an empty list.
  virtual util::Result<std::vector<PluginMetadata>> List() = 0;
  // The plugin's record. A file that cannot be read gives the file system's error itself, so
  // util::IsNotExist tells a missing plugin apart.
  virtual util::Result<PluginMetadata> Load(std::string_view name) = 0;
  // Writes the record whole (directory 0700, new file 0600).
  virtual util::Error Save(PluginMetadata record) = 0;
};

class FileStore final : public Store {
 public:
  explicit FileStore(std::filesystem::path baseDir);

  util::Error Delete(std::string_view name) override;
  bool Exists(std::string_view name) override;
  util::Result<std::vector<PluginMetadata>> List() override;
  util::Result<PluginMetadata> Load(std::string_view name) override;
  util::Error Save(PluginMetadata record) override;

  std::filesystem::path metadataDir() const { return baseDir_ / "metadata"; }
  // <metadata>/<last path element of name>.json: a name with separators stays inside.
  std::filesystem::path metadataPath(std::string_view name) const;

 private:
  const std::filesystem::path baseDir_;
  mutable std::shared_mutex mu_;
};

std::unique_ptr<FileStore> newFileStore(std::filesystem::path baseDir);

}  // namespace pvx::plugin::store
