/*
 * Installs, lists and removes plugins under a base directory. Install holds mu_ exclusively and a
 * flock on the base directory, so one install runs at a time across threads and processes. With
 * both held it clears leftovers, streams the package to a temporary file while hashing it, then
 * checks the digest and, optionally, the signature. It then unpacks into a Staging directory
 * beside the plugin directories, builds the manifest, and swaps the new tree in by rename. The
 * earlier tree is put back if saving the manifest or the store record fails. Remove also takes mu_
 * exclusively, while List, GetInstalled and GetManifest share it; DirectoryLock and Staging
 * release their lock or directory when they go out of scope.
 */
#include "plugin/installer/installer.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "plugin/digest.hpp"
#include "plugin/installer/extract.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/mapped_file.hpp"
#include "util/text.hpp"

namespace pvx::plugin::installer {

namespace fs = std::filesystem;
using util::Error;
using util::Result;

const Error ErrPluginNotFound = Error::New("plugin not found");
const Error ErrPluginAlreadyExists = Error::New("plugin already exists");
const Error ErrInvalidPluginName = Error::New("invalid plugin name");
const Error ErrChecksumMismatch = Error::New("checksum mismatch");
const Error ErrNoManifest = Error::New("no file manifest");

namespace {

// The two digests travel both in the text and as a ChecksumMismatchError detail, so callers can
// read them without parsing; Expected keeps the registry's own case, while Got is lower-case.
Error checksumMismatch(std::string expected, std::string got) {
  auto detail = std::make_shared<ChecksumMismatchError>();
  detail->Expected = std::move(expected);
  detail->Got = std::move(got);
  std::string text =
      ErrChecksumMismatch.text() + ": expected " + detail->Expected + ", got " + detail->Got;
  return Error::WithDetail(std::move(text), std::move(detail));
}

// The braced order must follow InstalledPlugin's fields: Name, Version, InstallPath, InstalledAt,
// Author, Verified.
InstalledPlugin fromMetadata(const store::PluginMetadata& m) {
  return {m.Name, m.Version, m.InstallPath, m.InstalledAt, m.Author, m.Verified};
}

// Removes path and everything below it (links themselves, never what they point to). A missing
// path is no error.
Error removeTree(const fs::path& path) {
  // The error_code overload turns a failure into an Error instead of an exception.
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return util::errnoError("remove " + path.string(), ec.value());
  return {};
}

// lstat rather than stat, so a symbolic link whose target is gone still counts as present.
bool pathExists(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// rename does not copy, so the fresh tree must sit on the same file system as its destination;
// Staging lives under "installed" for that reason.
Error renamePath(const fs::path& from, const fs::path& to) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    return util::errnoError("rename " + from.string() + " " + to.string());
  }
  return {};
}

// A fresh private directory beside the plugin directories, for unpacking and for the replaced
// installation; removed when the installation ends.
constexpr std::string_view kStagingPrefix = ".staging-";
// Temporary downloads in the base directory carry this prefix so removeLeftovers can find them
// after a killed install.
constexpr const char* kDownloadPrefix = ".download-";

// An exclusive advisory lock on a directory itself (no lock file to leave behind), held while
// the object lives.
class DirectoryLock {
 public:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  // The moved-from object gets -1, so the descriptor, and with it the lock, is closed exactly
  // once.
  DirectoryLock(DirectoryLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DirectoryLock(const DirectoryLock&) = delete;
  ~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  int fd_;
};

// Creates the directory first so the lock works on first use; blocks until no other holder
// remains, retries on EINTR and closes the descriptor on any other failure.
Result<DirectoryLock> lockDirectory(const fs::path& dir) {
  if (auto err = util::ensureDir(dir, 0700)) return err;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return util::errnoError("open " + dir.string());
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    Error err = util::errnoError("lock " + dir.string());
    ::close(fd);
    return err;
  }
  return DirectoryLock(fd);
}

// Owns a mkdtemp directory whose "new" holds the unpacked tree and "old" the moved-aside
// installation. Its destructor deletes whatever is still there, which after a successful swap is
// the replaced installation.
class Staging {
 public:
  static Result<Staging> create(const fs::path& installedDir) {
    std::string tmpl = (installedDir / (std::string(kStagingPrefix) + "XXXXXX")).string();
    // mkdtemp fills in the six X's in place, hence the writable buffer.
    if (!mkdtemp(tmpl.data())) return util::errnoError("mkdtemp " + tmpl);
    return Staging(tmpl);
  }
  Staging(Staging&& other) noexcept : dir_(std::move(other.dir_)) { other.dir_.clear(); }
  Staging(const Staging&) = delete;
  ~Staging() {
    if (!dir_.empty()) removeTree(dir_);
  }
  fs::path fresh() const { return dir_ / "new"; }
  fs::path replaced() const { return dir_ / "old"; }

 private:
  explicit Staging(fs::path dir) : dir_(std::move(dir)) {}
  fs::path dir_;
};

}  // namespace

bool isChecksumMismatch(const Error& err) {
  // Matches either the plain sentinel or an error that carries the mismatch detail.
  return util::is(err, ErrChecksumMismatch) || util::as<ChecksumMismatchError>(err) != nullptr;
}

std::string sha256Hex(std::string_view data) {
  return plugin::sha256Hex(data);
}

bool isValidPluginName(std::string_view name) {
  // The set is built with an explicit length of 3 so that NUL is included; "a/b" and "a\\b" are
  // refused, while "..x" is accepted.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

PluginInstaller::PluginInstaller(std::shared_ptr<store::Store> store,
                                 std::shared_ptr<verifier::Verifier> verifier, fs::path baseDir)
    : store_(std::move(store)), verifier_(std::move(verifier)), baseDir_(std::move(baseDir)) {}

std::unique_ptr<PluginInstaller> newPluginInstaller(std::shared_ptr<store::Store> store,
                                                    std::shared_ptr<verifier::Verifier> verifier,
                                                    fs::path baseDir) {
  auto installer =
      std::make_unique<PluginInstaller>(std::move(store), std::move(verifier), std::move(baseDir));
  // Ignored here: the operation that needs a missing directory reports it.
  (void)installer->ensureDirectories();
  return installer;
}

Error PluginInstaller::ensureDirectories() const {
  // Stops at the first directory that cannot be created, leaving later ones uncreated.
  for (const char* name : {"metadata", "installed", "keys"}) {
    const fs::path dir = baseDir_ / name;
    if (auto err = util::ensureDir(dir, 0700)) {
      return util::wrap("failed to create directory " + dir.string(), err);
    }
  }
  return {};
}

fs::path PluginInstaller::manifestPath(std::string_view name) const {
  return baseDir_ / "metadata" / (std::string(name) + ".manifest");
}

Result<std::vector<ManifestEntry>> PluginInstaller::GetManifest(std::string_view name) {
  // The name is checked before it becomes part of a path.
  if (!isValidPluginName(name)) return ErrInvalidPluginName;
  std::shared_lock lock(mu_);
  auto text = util::readFile(manifestPath(name));
  if (!text) {
    // A missing manifest file maps to ErrNoManifest, which is what a plugin installed before
    // manifests existed shows.
    if (util::isNotExist(text.error())) return ErrNoManifest;
    return util::wrap("failed to read manifest", text.error());
  }
  return decodeManifest(*text);
}

fs::path PluginInstaller::pluginInstallPath(std::string_view name) const {
  return installedDir() / std::string(name);
}

void PluginInstaller::SetRegistry(std::shared_ptr<registry::RegistryClient> client) {
  std::unique_lock lock(mu_);
  registry_ = std::move(client);
}

// Called only from Install, with mu_ held exclusively, so registry_ cannot change underneath it.
Result<std::string> PluginInstaller::downloadPlugin(std::stop_token stop,
                                                    const registry::Plugin& plugin,
                                                    util::TempFile& file,
                                                    const InstallOptions& options) {
  if (!registry_) return Error::New("registry client not configured");
  if (auto err = util::ensureDir(baseDir_, 0700)) return err;
  if (auto err = file.create(baseDir_, kDownloadPrefix)) return err;
  Sha256 digest;
  // Each chunk is hashed once and then written in a loop that resumes after short writes. For
  // example, 40 of 64 bytes written leaves 24 for the next pass.
  auto sink = [&](std::string_view chunk) -> Error {
    digest.update(chunk);
    while (!chunk.empty()) {
      const ssize_t n = ::write(file.fd(), chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return util::errnoError("write " + file.path());
      }
      chunk.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  };
  if (auto err = registry_->DownloadTo(stop, plugin.Name, plugin.Version, sink, options.progress)) {
    return err;
  }
  // A failure when closing the file fails the download, so extraction never reads a file whose
  // close went wrong.
  if (auto err = file.close()) return err;
  return digest.hex();
}

void PluginInstaller::removeLeftovers(const fs::path& root) const {
  // Iteration errors, including a missing directory, end the scan quietly; removal failures are
  // ignored too.
  auto removeMatching = [](const fs::path& dir, std::string_view prefix) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (entry.path().filename().string().starts_with(prefix)) (void)removeTree(entry.path());
    }
  };
  removeMatching(root / "installed", kStagingPrefix);
  removeMatching(baseDir_, kDownloadPrefix);
}

// Yields true for a valid signature and false when no key "<name>-key" is found, in which case the
// plugin installs unverified; any other outcome is an error.
Result<bool> PluginInstaller::verifySignature(std::string_view package,
                                              std::string_view signatureText,
                                              std::string_view name) {
  if (!verifier_) return Error::New("verifier not configured");
  auto signature = util::decodeBase64(signatureText);
  if (!signature) return util::wrap("failed to decode signature", signature.error());
  auto [result, err] = verifier_->VerifyWithKeyID(package, *signature, std::string(name) + "-key");
  if (err) {
    // No key for this plugin: it installs, marked as not verified.
    if (err.text().find("failed to retrieve public key") != std::string::npos) return false;
    return util::wrap("signature verification error", err);
  }
  if (!result.Valid) {
    return result.Error ? result.Error : Error::New("signature verification failed");
  }
  return true;
}

Result<InstalledPlugin> PluginInstaller::Install(std::stop_token stop,
                                                 const registry::Plugin* plugin,
                                                 const InstallOptions& options) {
  std::unique_lock lock(mu_);
  if (!plugin || !isValidPluginName(plugin->Name)) return ErrInvalidPluginName;
  if (!options.force && store_->Exists(plugin->Name)) return ErrPluginAlreadyExists;
  // Only the plugin files follow targetDir; the process lock, downloads, manifest and record stay
  // under baseDir_.
  const fs::path root = options.targetDir.empty() ? baseDir_ : options.targetDir;

  // One install at a time in this base directory, whichever process runs it: then whatever
  // staging directory or download is lying around was left by an install that was killed.
  auto processLock = lockDirectory(baseDir_);
  if (!processLock) return util::wrap("failed to lock the plugin directory", processLock.error());
  // Runs only once the lock is held, so any staging directory or download still present was left
  // by an install that died.
  removeLeftovers(root);

  util::TempFile download;
  auto got = downloadPlugin(stop, *plugin, download, options);
  if (!got) return util::wrap("failed to download plugin", got.error());

  // Registries write hex digits in either case.
  if (!plugin->Checksum.empty() && *got != util::toLower(plugin->Checksum)) {
    return checksumMismatch(plugin->Checksum, std::move(*got));
  }
  bool verified = false;
  if (options.verify && !plugin->Signature.empty()) {
    // Pure Ed25519 takes the whole message in one call: the file is mapped, not copied.
    auto package = util::MappedFile::open(download.path());
    if (!package) return util::wrap("failed to read the downloaded package", package.error());
    auto outcome = verifySignature(package->view(), plugin->Signature, plugin->Name);
    if (!outcome) return util::wrap("signature verification failed", outcome.error());
    verified = *outcome;
  }

  const fs::path installed = root / "installed";
  const fs::path pluginDir = installed / plugin->Name;
  if (auto err = util::ensureDir(installed, 0700)) {
    return util::wrap("failed to extract plugin",
                      util::wrap("failed to create install directory", err));
  }
  auto staging = Staging::create(installed);
  if (!staging) {
    return util::wrap("failed to extract plugin",
                      util::wrap("failed to create install directory", staging.error()));
  }
  // extractPackageFile requires an existing directory; 0700 keeps the half-unpacked tree private.
  if (mkdir(staging->fresh().c_str(), 0700) != 0) {
    return util::wrap("failed to extract plugin",
                      util::wrap("failed to create install directory",
                                 util::errnoError("mkdir " + staging->fresh().string())));
  }
  if (auto err = extractPackageFile(download.path(), staging->fresh())) {
    return util::wrap("failed to extract plugin", err);
  }
  auto manifest = buildManifest(staging->fresh());
  if (!manifest) return util::wrap("failed to extract plugin", manifest.error());

  // Swap: the earlier directory moves aside and comes back if anything after this fails.
  const bool hadEarlier = pathExists(pluginDir);
  if (hadEarlier) {
    if (auto err = renamePath(pluginDir, staging->replaced())) {
      return util::wrap("failed to extract plugin",
                        util::wrap("failed to remove existing installation", err));
    }
  }
  auto restore = [&] {
    // Errors are ignored here, because the error being returned is the one that caused the
    // rollback.
    if (hadEarlier) (void)renamePath(staging->replaced(), pluginDir);
  };
  // From here on pluginDir holds the new tree, so each later failure deletes it and then restores
  // the earlier one.
  if (auto err = renamePath(staging->fresh(), pluginDir)) {
    restore();
    return util::wrap("failed to extract plugin",
                      util::wrap("failed to move the new installation into place", err));
  }

  if (auto err = util::ensureDir(baseDir_ / "metadata", 0700)) {
    (void)removeTree(pluginDir);
    restore();
    return util::wrap("failed to save metadata", err);
  }
  // Written whole or not at all, so a failure never leaves a partial manifest.
  if (auto err = util::writeFileAtomic(manifestPath(plugin->Name), encodeManifest(*manifest))) {
    (void)removeTree(pluginDir);
    restore();
    return util::wrap("failed to save metadata", err);
  }

  const util::Time now = options.clock->localNow();
  // Aggregate order matters here: Author comes before the install path, the reverse of
  // InstalledPlugin.
  store::PluginMetadata record{
      plugin->Name,      plugin->Version,  plugin->Author, pluginDir.string(), now,
      plugin->Signature, plugin->Checksum, verified,       plugin->Metadata};
  if (auto err = store_->Save(record)) {
    (void)removeTree(pluginDir);
    restore();
    return util::wrap("failed to save metadata", err);
  }
  // Returning destroys staging while the locks are still held, and that deletes "old", the earlier
  // installation.
  return InstalledPlugin{plugin->Name, plugin->Version, pluginDir.string(),
                         now,          plugin->Author,  verified};
}

Error PluginInstaller::Remove(std::string_view name) {
  // Checked before anything else: the name becomes a path that is deleted below.
  if (!isValidPluginName(name)) return ErrInvalidPluginName;
  std::unique_lock lock(mu_);
  // The Exists check comes first, so a plugin with no record gives ErrPluginNotFound instead of a
  // load error.
  if (!store_->Exists(name)) return ErrPluginNotFound;
  auto record = store_->Load(name);
  if (!record) {
    // An unreadable record cannot say where the files are: clear the usual place and the record.
    (void)removeTree(pluginInstallPath(name));
    (void)store_->Delete(name);
    return util::wrap("failed to load metadata", record.error());
  }
  // An empty InstallPath deletes only the record and manifest, never a directory.
  if (!record->InstallPath.empty()) {
    const fs::path dir = record->InstallPath;
    // A damaged or edited record must not turn removal against some other directory.
    if (dir.filename() != std::string(name) || dir.parent_path().filename() != "installed") {
      return util::wrap("failed to remove plugin directory",
                        Error::New("refusing to remove " + dir.string() +
                                   ": not the plugin directory of " + std::string(name)));
    }
    if (auto err = removeTree(dir)) return util::wrap("failed to remove plugin directory", err);
  }
  if (auto err = store_->Delete(name)) return util::wrap("failed to remove metadata", err);
  (void)::unlink(manifestPath(name).c_str());
  return {};
}

// The order of the result is whatever store_->List returns.
Result<std::vector<InstalledPlugin>> PluginInstaller::List() {
  std::shared_lock lock(mu_);
  auto records = store_->List();
  if (!records) return util::wrap("failed to list plugins", records.error());
  std::vector<InstalledPlugin> out;
  out.reserve(records->size());
  for (const auto& m : *records) out.push_back(fromMetadata(m));
  return out;
}

Result<InstalledPlugin> PluginInstaller::GetInstalled(std::string_view name) {
  if (!isValidPluginName(name)) return ErrInvalidPluginName;
  std::shared_lock lock(mu_);
  // There is no Exists check first: a load that fails as not-existing is reported as
  // ErrPluginNotFound.
  auto record = store_->Load(name);
  if (!record) {
    if (util::isNotExist(record.error())) return ErrPluginNotFound;
    return util::wrap("failed to load plugin metadata", record.error());
  }
  return fromMetadata(*record);
}

}  // namespace pvx::plugin::installer
