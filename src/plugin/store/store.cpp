/*
 * FileStore keeps one JSON record per installed plugin under <base>/metadata, with the file named
 * after the last path element of the plugin name. Save and Delete take mu_ exclusively, while
 * Load, List and Exists share it, so reads through one FileStore run together and writes run
 * alone. Save creates the directory on demand and replaces the file atomically. List gathers the
 * directory's names, sorts them, and then parses each ".json" file, leaving out any it cannot
 * read.
 */
#include "plugin/store/store.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "util/files.hpp"

namespace pvx::plugin::store {

namespace fs = std::filesystem;
using util::Error;
using util::Result;

// Save, Load and Delete return this same object for an empty name, before touching any file.
const Error ErrInvalidName = Error::New("invalid plugin name: name cannot be empty");

namespace {

// The last element of a slash-separated name, trailing slashes ignored ("a/b/" -> "b").
std::string_view lastElement(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  // Examples: "a/b/" gives "b" and "plain" gives "plain". A name made only of slashes leaves an
  // empty element, so its file is ".json".
  size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

FileStore::FileStore(fs::path baseDir) : baseDir_(std::move(baseDir)) {}

std::unique_ptr<FileStore> newFileStore(fs::path baseDir) {
  return std::make_unique<FileStore>(std::move(baseDir));
}

fs::path FileStore::metadataPath(std::string_view name) const {
  // Appended as text, never joined: a joined "/x" would replace the directory.
  fs::path path = metadataDir();
  path += "/";
  // "org/tool" becomes <base>/metadata/tool.json. ".." becomes "...json", which is still a plain
  // name inside the directory.
  path += std::string(lastElement(name)) + ".json";
  return path;
}

Error FileStore::Save(PluginMetadata record) {
  // Exclusive, so no reader sees the directory while it is created or the file while it is
  // renamed.
  std::unique_lock lock(mu_);
  // Checked before the directory is made, so a rejected record leaves no trace.
  if (record.Name.empty()) return ErrInvalidName;
  if (auto err = util::ensureDir(metadataDir(), 0700)) {
    return util::wrap("failed to create metadata directory", err);
  }
  const std::string text = models::toJSON(record, 2);
  // Atomic replacement: a crash leaves the old record or the new one, never half of one.
  if (auto err = util::writeFileAtomic(metadataPath(record.Name), text, 0600)) {
    return util::wrap("failed to write metadata file", err);
  }
  return {};
}

Result<PluginMetadata> FileStore::Load(std::string_view name) {
  std::shared_lock lock(mu_);
  if (name.empty()) return ErrInvalidName;
  auto text = util::readFile(metadataPath(name));
  // Returned unwrapped so the file system's not-exist error still reaches the caller as itself.
  if (!text) return text.error();
  PluginMetadata record;
  if (auto err = models::fromJSON(*text, record)) {
    return util::wrap("failed to unmarshal metadata", err);
  }
  return record;
}

Result<std::vector<PluginMetadata>> FileStore::List() {
  std::shared_lock lock(mu_);
  std::vector<PluginMetadata> records;
  const fs::path dir = metadataDir();
  DIR* d = opendir(dir.c_str());
  if (!d) {
    // No directory means nothing was ever saved, so the result is an empty list, not an error.
    if (errno == ENOENT) return records;
    return util::wrap("failed to read metadata directory",
                      util::errnoError("open " + dir.string()));
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart. It must
  // be zeroed first.
  errno = 0;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  // Saved before closedir, which may overwrite errno.
  const int readErrno = errno;
  closedir(d);
  if (readErrno != 0) {
    return util::wrap("failed to read metadata directory",
                      util::errnoError("readdir " + dir.string(), readErrno));
  }
  // Sorted by bytes, so the list order does not depend on the order the directory returns.
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    const size_t dot = n.rfind('.');
    // "x.json" passes. "x.json.tmp" and "json" (no dot) are skipped.
    if (dot == std::string::npos || n.compare(dot, std::string::npos, ".json") != 0) continue;
    const fs::path path = dir / n;
    struct stat st {};
    // stat follows links, so a directory named "*.json" or an entry that cannot be stat'ed is
    // skipped.
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    auto text = util::readFile(path);
    // Unreadable and unparsable files are dropped silently, so one damaged record does not hide
    // the rest.
    if (!text) continue;
    PluginMetadata record;
    if (models::fromJSON(*text, record)) continue;
    records.push_back(std::move(record));
  }
  return records;
}

Error FileStore::Delete(std::string_view name) {
  std::unique_lock lock(mu_);
  if (name.empty()) return ErrInvalidName;
  const fs::path path = metadataPath(name);
  // A missing file fails here with ENOENT, wrapped like any other unlink failure.
  if (unlink(path.c_str()) != 0) {
    return util::wrap("failed to delete metadata file",
                      util::errnoError("remove " + path.string()));
  }
  return {};
}

bool FileStore::Exists(std::string_view name) {
  std::shared_lock lock(mu_);
  if (name.empty()) return false;
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as present. Any lstat failure, not only
  // a missing file, reads as false.
  return lstat(metadataPath(name).c_str(), &st) == 0;
}

}  // namespace pvx::plugin::store
