// The plugin installer: download, digest and signature checks, unpacking and the record of
// installed plugins.
//
// Layout under the base directory: "installed/<name>" holds a plugin's files (or
// "<target>/installed/<name>" when installed into a target directory), "metadata/<name>.json"
// its record, and "keys" is kept for public keys.
#pragma once

#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/installer/manifest.hpp"
#include "plugin/registry/client.hpp"
#include "plugin/store/store.hpp"
#include "plugin/verifier/ed25519.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"
#include "util/temp_file.hpp"
#include "util/time.hpp"

namespace pvx::plugin::installer {

// Recognised with util::Is.
extern const util::Error ErrPluginNotFound;       // "plugin not found"
extern const util::Error ErrPluginAlreadyExists;  // "plugin already exists"
extern const util::Error ErrInvalidPluginName;    // "invalid plugin name"
extern const util::Error ErrChecksumMismatch;     // "checksum mismatch"
extern const util::Error ErrNoManifest;           // "no file manifest"

// The error of a digest that differs: "checksum mismatch: expected <Expected>, got <Got>".
// Recognised with util::as<ChecksumMismatchError>, or IsChecksumMismatch.
struct ChecksumMismatchError : util::ErrorDetail {
  std::string Expected;
  std::string Got;
};
bool isChecksumMismatch(const util::Error& err);

struct InstalledPlugin {
  std::string Name;
  std::string Version;
  std::string InstallPath;
  util::Time InstalledAt;
  std::string Author;
  bool Verified = false;
};

struct InstallOptions {
  // Check the record's signature (when it has one) against the key "<name>-key".
  bool verify = true;
  // Replace an installed plugin of the same name.
  bool force = false;
  // Root for "installed/<name>" instead of the base directory; the record stays in the base.
  std::filesystem::path targetDir;
  // Told how the download advances (bytes so far, announced total or 0).
  registry::RegistryClient::Progress progress;
  // Stamps the record's install time.
  std::shared_ptr<const util::Clock> clock = util::systemClock();
};

class PluginInstaller {
 public:
  PluginInstaller(std::shared_ptr<store::Store> store, std::shared_ptr<verifier::Verifier> verifier,
                  std::filesystem::path baseDir);

  void SetRegistry(std::shared_ptr<registry::RegistryClient> client);

  // Installs plugin (the registry's record) and records the manifest of its files. The package
  // streams to a temporary file (its digest computed on the way) and is read from there, so
  // memory stays flat whatever its size; one install runs at a time per base directory, across
  // processes too. Fails with
  // ErrInvalidPluginName for a missing record or a name that is not one path element,
  // ErrPluginAlreadyExists unless forced, "failed to download plugin: ...", ErrChecksumMismatch
  // ("checksum mismatch: expected X, got Y"; hex digits compared without regard to case),
  // "signature verification failed: ...", "failed to extract plugin: ..." or "failed to save
  // metadata: ...". The package is unpacked beside the plugin directory and moved into place
  // only when it unpacked whole, so a failure leaves an earlier installation as it was.
  util::Result<InstalledPlugin> Install(std::stop_token stop, const registry::Plugin* plugin,
                                        const InstallOptions& options);
  // Deletes the plugin's files, then its record. ErrInvalidPluginName, ErrPluginNotFound,
  // "failed to load metadata: ..." (after clearing what is left), "failed to remove plugin
  // directory: ...", "failed to remove metadata: ...".
  util::Error Remove(std::string_view name);
  // Every installed plugin in record file order; "failed to list plugins: ...".
  util::Result<std::vector<InstalledPlugin>> List();
  // ErrInvalidPluginName, ErrPluginNotFound, or "failed to load plugin metadata: ...".
  util::Result<InstalledPlugin> GetInstalled(std::string_view name);
  // The files recorded at installation; ErrNoManifest for a plugin installed before manifests
  // were kept.
  util::Result<std::vector<ManifestEntry>> GetManifest(std::string_view name);

  // "<base>/metadata/<name>.manifest".
  std::filesystem::path manifestPath(std::string_view name) const;

  // "<base>/installed" and "<base>/installed/<name>".
  std::filesystem::path installedDir() const { return baseDir_ / "installed"; }
  std::filesystem::path pluginInstallPath(std::string_view name) const;

  // Creates "metadata", "installed" and "keys" under the base directory (0700); stops at the
  // first failure: "failed to create directory <path>: ...".
  util::Error ensureDirectories() const;

 private:
  // Streams the package into a private temporary file in the base directory, hashing it on the
  // way; returns the SHA-256 as lower-case hex.
  util::Result<std::string> downloadPlugin(std::stop_token stop, const registry::Plugin& plugin,
                                           util::TempFile& file, const InstallOptions& options);
  // Removes what an install that was killed left behind: staging directories under
  // <root>/installed and downloads in the base directory.
  void removeLeftovers(const std::filesystem::path& root) const;
  util::Result<bool> verifySignature(std::string_view package, std::string_view signatureText,
                                     std::string_view name);

  std::shared_ptr<store::Store> store_;
  std::shared_ptr<verifier::Verifier> verifier_;
  std::shared_ptr<registry::RegistryClient> registry_;
  std::filesystem::path baseDir_;
  std::shared_mutex mu_;
};

// An installer over baseDir; the "metadata", "installed" and "keys" directories are created
// (0700) on the way, and a failure to create them shows later in the operation that needs them.
std::unique_ptr<PluginInstaller> newPluginInstaller(std::shared_ptr<store::Store> store,
                                                    std::shared_ptr<verifier::Verifier> verifier,
                                                    std::filesystem::path baseDir);

// The SHA-256 digest of data as 64 lower-case hex digits.
std::string sha256Hex(std::string_view data);

// Whether name can be a plugin directory: one path element, not "." or "..", no NUL.
bool isValidPluginName(std::string_view name);

}  // namespace pvx::plugin::installer
