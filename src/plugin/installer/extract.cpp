#include "plugin/installer/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "plugin/installer/libarchive.hpp"

namespace pvx::plugin::installer {

namespace fs = std::filesystem;
using util::Error;

namespace {

constexpr size_t kCopyBuffer = 1 << 20;

// Loaded by extractPackage before anything below runs.
const LibArchive* lib = nullptr;

struct ArchiveCloser {
  void operator()(archive* a) const { lib->read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

Error archiveError(archive* a) {
  const char* text = lib->error_string(a);
  return Error::New(text ? text : "unknown archive error");
}

// The entry name as components below the plugin directory: "." and empty elements dropped, ".."
// taking one back. Empty when the name climbs out or names the directory itself.
std::vector<std::string> containedPath(std::string_view name) {
  std::vector<std::string> parts;
  while (!name.empty()) {
    size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return {};
      parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  return parts;
}

// Creates dir/parts[0]/.../parts[count-1] as directories (0755); existing directories are fine,
// anything else in the way (a file) is an error.
Error makeDirs(const fs::path& dir, const std::vector<std::string>& parts, size_t count) {
  std::string path = dir.string();
  for (size_t i = 0; i < count; ++i) {
    path += '/';
    path += parts[i];
    if (mkdir(path.c_str(), 0755) == 0) continue;
    if (errno != EEXIST) return util::ErrnoError("mkdir " + path);
    struct stat st {};
    // lstat: a directory reached through a link would lead outside.
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return util::ErrnoError("mkdir " + path, ENOTDIR);
    }
  }
  return {};
}

Error writeAll(int fd, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::ErrnoError("write " + path);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Error writeEntry(archive* a, archive_entry* entry, const std::string& path,
                 std::vector<char>& buffer) {
  const mode_t mode = lib->entry_perm(entry) & 0777;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return util::Wrap("failed to create file", util::ErrnoError("open " + path));
  Error err;
  while (true) {
    la_ssize_t n = lib->read_data(a, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      err = archiveError(a);
      break;
    }
    if ((err = writeAll(fd, buffer.data(), static_cast<size_t>(n), path))) break;
  }
  if (close(fd) != 0 && !err) err = util::ErrnoError("close " + path);
  return util::Wrap("failed to write file", err);
}

}  // namespace

Error extractPackage(std::string_view package, const fs::path& dir) {
  // Checked here so that anything else is never handed to the tar reader.
  if (package.size() < 2 || static_cast<unsigned char>(package[0]) != 0x1f ||
      static_cast<unsigned char>(package[1]) != 0x8b) {
    return util::Wrap("failed to create gzip reader", Error::New("gzip: invalid header"));
  }
  auto loaded = loadLibArchive();
  if (!loaded) return util::Wrap("failed to create gzip reader", loaded.error());
  lib = *loaded;
  ArchivePtr a(lib->read_new());
  if (!a) return util::Wrap("failed to create gzip reader", Error::New("out of memory"));
  lib->read_support_filter_gzip(a.get());
  lib->read_support_format_tar(a.get());
  // A package may be an empty stream: an empty plugin, not an error.
  lib->read_support_format_empty(a.get());
  if (lib->read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK) {
    // Opening also looks for the tar format: once the gzip layer stands, the fault is the tar's.
    const bool gzipOpened =
        lib->filter_count(a.get()) > 1 && lib->filter_code(a.get(), 0) == ARCHIVE_FILTER_GZIP;
    return util::Wrap(gzipOpened ? "failed to read tar entry" : "failed to create gzip reader",
                      archiveError(a.get()));
  }

  std::vector<char> buffer(kCopyBuffer);
  while (true) {
    archive_entry* entry = nullptr;
    int rc = lib->read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return util::Wrap("failed to read tar entry", archiveError(a.get()));

    const char* raw = lib->entry_pathname(entry);
    if (!raw) raw = lib->entry_pathname_utf8(entry);
    const std::string name = raw ? raw : "";
    const auto parts = containedPath(name);
    if (parts.empty()) return Error::New("invalid file path: " + name);
    std::string target = dir.string();
    for (const auto& p : parts) target.append("/").append(p);

    if (lib->entry_filetype(entry) == AE_IFDIR) {
      if (auto err = makeDirs(dir, parts, parts.size())) {
        return util::Wrap("failed to create directory", err);
      }
      continue;
    }
    if (auto err = makeDirs(dir, parts, parts.size() - 1)) {
      return util::Wrap("failed to create parent directory", err);
    }
    if (auto err = writeEntry(a.get(), entry, target, buffer)) return err;
  }
}

}  // namespace pvx::plugin::installer
