#include "plugin/installer/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "plugin/installer/libarchive.hpp"

namespace pvx::plugin::installer {

namespace fs = std::filesystem;
using util::Error;

ExtractLimits ExtractLimits::forPackage(std::uint64_t packageSize) {
  // Saturating: a package size near 2^64 / kUnpackRatio must not wrap round to a small cap.
  const std::uint64_t scaled =
      packageSize > kMaxUnpackBytes / kUnpackRatio ? kMaxUnpackBytes : packageSize * kUnpackRatio;
  return {std::min(std::max(scaled, kMinUnpackBytes), kMaxUnpackBytes), kMaxPackageEntries};
}

namespace {

constexpr size_t kCopyBuffer = 1 << 20;
// How much of a package file the reader takes at a time.
constexpr size_t kReadBlock = 1 << 16;

// Loaded by extractPackage before anything below runs.
const LibArchive* lib = nullptr;

struct ArchiveCloser {
  void operator()(archive* a) const { lib->read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

Error archiveError(archive* a) {
  const char* text = lib->error_string(a);
  return Error::New(text ? text : "unknown archive error");
}

std::string text(const char* native, const char* utf8) {
  if (native) return native;
  return utf8 ? utf8 : "";
}

// The entry name as components below the plugin directory: "." and empty elements dropped, ".."
// taking one back. Empty when the name names the directory itself; nullopt when it climbs out.
std::optional<std::vector<std::string>> containedPath(std::string_view name) {
  std::vector<std::string> parts;
  while (!name.empty()) {
    size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  return parts;
}

std::string joined(const fs::path& dir, const std::vector<std::string>& parts) {
  std::string path = dir.string();
  for (const auto& p : parts) path.append("/").append(p);
  return path;
}

// Creates dir/parts[0]/.../parts[count-1] as directories (0755); existing directories are fine,
// anything else in the way (a file) is an error.
Error makeDirs(const fs::path& dir, const std::vector<std::string>& parts, size_t count) {
  std::string path = dir.string();
  for (size_t i = 0; i < count; ++i) {
    path += '/';
    path += parts[i];
    if (mkdir(path.c_str(), 0755) == 0) continue;
    if (errno != EEXIST) return util::errnoError("mkdir " + path);
    struct stat st {};
    // lstat: a directory reached through a link would lead outside.
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return util::errnoError("mkdir " + path, ENOTDIR);
    }
  }
  return {};
}

Error writeAll(int fd, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::errnoError("write " + path);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// The name of a type that is never unpacked, or nullptr for the types that are.
const char* unsupportedType(unsigned type) {
  switch (type) {
    case AE_IFCHR: return "character device";
    case AE_IFBLK: return "block device";
    case AE_IFIFO: return "fifo";
    case AE_IFSOCK: return "socket";
    default: return nullptr;
  }
}

// One extraction: the archive being read and what it has written so far.
class Extractor {
 public:
  Extractor(archive* a, const fs::path& dir, const ExtractLimits& limits)
      : a_(a),
        dir_(dir),
        limits_(limits),
        buffer_(std::make_unique_for_overwrite<char[]>(kCopyBuffer)) {}

  Error run() {
    while (true) {
      archive_entry* entry = nullptr;
      int rc = lib->read_next_header(a_, &entry);
      if (rc == ARCHIVE_EOF) return {};
      if (rc < ARCHIVE_WARN) return util::wrap("failed to read tar entry", archiveError(a_));
      if (++entries_ > limits_.maxEntries) {
        return Error::New("package has more than " + std::to_string(limits_.maxEntries) +
                          " entries");
      }
      if (auto err = unpack(entry)) return err;
    }
  }

 private:
  Error unpack(archive_entry* entry) {
    const std::string name = text(lib->entry_pathname(entry), lib->entry_pathname_utf8(entry));
    const auto parts = containedPath(name);
    const unsigned type = lib->entry_filetype(entry);
    const char* hardlink = lib->entry_hardlink(entry);
    if (!hardlink) hardlink = lib->entry_hardlink_utf8(entry);
    if (!parts || name.empty()) return Error::New("invalid file path: " + name);
    // tar -C dir -czf p.tar.gz . starts with "./": the directory the package unpacks into.
    if (parts->empty()) {
      if (type == AE_IFDIR && !hardlink) return {};
      return Error::New("invalid file path: " + name);
    }
    const std::string target = joined(dir_, *parts);

    // Checked before anything is created for the entry, so that a refused one leaves no trace.
    if (hardlink) return unpackHardlink(entry, name, *parts, target, hardlink);
    if (type == AE_IFLNK) {
      return Error::New("unsupported link entry: " + name + " -> " +
                        text(lib->entry_symlink(entry), lib->entry_symlink_utf8(entry)));
    }
    if (const char* kind = unsupportedType(type)) {
      return Error::New(std::string("unsupported ") + kind + " entry: " + name);
    }
    if (type == AE_IFDIR) {
      return util::wrap("failed to create directory", makeDirs(dir_, *parts, parts->size()));
    }
    if (auto err = checkDeclaredSize(declaredSize(entry))) return err;
    if (auto err = makeDirs(dir_, *parts, parts->size() - 1)) {
      return util::wrap("failed to create parent directory", err);
    }
    return writeData(entry, name, target);
  }

  Error unpackHardlink(archive_entry* entry, const std::string& name,
                       const std::vector<std::string>& parts, const std::string& target,
                       const std::string& link) {
    auto unsupported = [&] {
      return Error::New("unsupported link entry: " + name + " -> " + link);
    };
    const auto linkParts = containedPath(link);
    if (!linkParts || linkParts->empty()) return unsupported();
    const std::string source = joined(dir_, *linkParts);
    // Only a file this extraction wrote: anything else in dir, or a name resolving elsewhere,
    // is not the package's to copy.
    int in = open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    FdCloser inCloser{in};
    struct stat st {};
    if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode) ||
        !written_.contains({st.st_dev, st.st_ino})) {
      return unsupported();
    }
    // pax lets a hard link carry the file's data; then that data is its content.
    if (declaredSize(entry) > 0) {
      if (auto err = checkDeclaredSize(declaredSize(entry))) return err;
      if (auto err = makeDirs(dir_, parts, parts.size() - 1)) {
        return util::wrap("failed to create parent directory", err);
      }
      return writeData(entry, name, target);
    }
    // The same file under another spelling: copying it onto itself would empty it.
    if (source == target) return {};
    if (auto err = checkDeclaredSize(static_cast<std::uint64_t>(st.st_size))) return err;
    if (auto err = makeDirs(dir_, parts, parts.size() - 1)) {
      return util::wrap("failed to create parent directory", err);
    }
    return copyData(in, entry, target);
  }

  static std::uint64_t declaredSize(archive_entry* entry) {
    if (!lib->entry_size_is_set(entry)) return 0;
    const la_int64_t size = lib->entry_size(entry);
    return size > 0 ? static_cast<std::uint64_t>(size) : 0;
  }

  Error overCap() const {
    return Error::New("package unpacks to more than " + std::to_string(limits_.maxBytes) +
                      " bytes");
  }

  // A file that would not fit is refused before it is created: its declared size is all a
  // sparse entry's holes need to stand for, and nothing is spent writing a doomed file.
  Error checkDeclaredSize(std::uint64_t size) const {
    return size > limits_.maxBytes - bytes_ ? overCap() : Error();
  }

  // Counts n more bytes about to be written.
  Error account(size_t n) {
    if (n > limits_.maxBytes - bytes_) return overCap();
    bytes_ += n;
    return {};
  }

  Error openFile(archive_entry* entry, const std::string& path, int& fd) {
    const mode_t mode = lib->entry_perm(entry) & 0777;
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return util::wrap("failed to create file", util::errnoError("open " + path));
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      Error err = util::wrap("failed to create file", util::errnoError("stat " + path));
      close(fd);
      return err;
    }
    written_.insert({st.st_dev, st.st_ino});
    return {};
  }

  Error writeData(archive_entry* entry, const std::string& name, const std::string& path) {
    int fd = -1;
    if (auto err = openFile(entry, path, fd)) return err;
    FdCloser closer{fd};
    const std::uint64_t declared = declaredSize(entry);
    std::uint64_t got = 0;
    while (true) {
      // archive_read_data hands out a sparse file's holes as zeros, so they are counted too.
      la_ssize_t n = lib->read_data(a_, buffer_.get(), kCopyBuffer);
      if (n == 0) break;
      if (n < 0) return util::wrap("failed to write file", archiveError(a_));
      const auto size = static_cast<size_t>(n);
      if (size > declared - got) {
        return Error::New("entry " + name + " holds more data than its header declares");
      }
      got += size;
      if (auto err = account(size)) return err;
      if (auto err = writeAll(fd, buffer_.get(), size, path)) {
        return util::wrap("failed to write file", err);
      }
    }
    closer.fd = -1;
    if (close(fd) != 0)
      return util::wrap("failed to write file", util::errnoError("close " + path));
    return {};
  }

  Error copyData(int in, archive_entry* entry, const std::string& path) {
    int fd = -1;
    if (auto err = openFile(entry, path, fd)) return err;
    FdCloser closer{fd};
    while (true) {
      ssize_t n = read(in, buffer_.get(), kCopyBuffer);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return util::wrap("failed to copy file", util::errnoError("read " + path));
      }
      if (auto err = account(static_cast<size_t>(n))) return err;
      if (auto err = writeAll(fd, buffer_.get(), static_cast<size_t>(n), path)) {
        return util::wrap("failed to copy file", err);
      }
    }
    closer.fd = -1;
    if (close(fd) != 0) return util::wrap("failed to copy file", util::errnoError("close " + path));
    return {};
  }

  archive* a_;
  const fs::path& dir_;
  const ExtractLimits limits_;
  // Not zeroed: only what was read into it is ever written out.
  std::unique_ptr<char[]> buffer_;
  std::uint64_t bytes_ = 0;
  std::uint64_t entries_ = 0;
  // The files this extraction created or rewrote, by identity rather than name: a hard link may
  // copy only these.
  std::set<std::pair<dev_t, ino_t>> written_;
};

}  // namespace

Error extractPackage(std::string_view package, const fs::path& dir) {
  return extractPackage(package, dir, ExtractLimits::forPackage(package.size()));
}

namespace {

// Where a package's bytes come from: memory, or a file read as it is unpacked.
struct PackageSource {
  std::string_view memory;
  int fd = -1;
};

Error extractFrom(const PackageSource& source, std::string_view magic, const fs::path& dir,
                  const ExtractLimits& limits) {
  // Checked here so that anything else is never handed to the tar reader.
  if (magic.size() < 2 || static_cast<unsigned char>(magic[0]) != 0x1f ||
      static_cast<unsigned char>(magic[1]) != 0x8b) {
    return util::wrap("failed to create gzip reader", Error::New("gzip: invalid header"));
  }
  auto loaded = loadLibArchive();
  if (!loaded) return util::wrap("failed to create gzip reader", loaded.error());
  lib = *loaded;
  ArchivePtr a(lib->read_new());
  if (!a) return util::wrap("failed to create gzip reader", Error::New("out of memory"));
  lib->read_support_filter_gzip(a.get());
  lib->read_support_format_tar(a.get());
  // A package may be an empty stream: an empty plugin, not an error.
  lib->read_support_format_empty(a.get());
  const int opened =
      source.fd >= 0 ? lib->read_open_fd(a.get(), source.fd, kReadBlock)
                     : lib->read_open_memory(a.get(), source.memory.data(), source.memory.size());
  if (opened != ARCHIVE_OK) {
    // Opening also looks for the tar format: once the gzip layer stands, the fault is the tar's.
    const bool gzipOpened =
        lib->filter_count(a.get()) > 1 && lib->filter_code(a.get(), 0) == ARCHIVE_FILTER_GZIP;
    return util::wrap(gzipOpened ? "failed to read tar entry" : "failed to create gzip reader",
                      archiveError(a.get()));
  }
  return Extractor(a.get(), dir, limits).run();
}

}  // namespace

Error extractPackage(std::string_view package, const fs::path& dir, const ExtractLimits& limits) {
  return extractFrom({.memory = package}, package, dir, limits);
}

Error extractPackageFile(const fs::path& package, const fs::path& dir) {
  const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return util::wrap("failed to create gzip reader", util::errnoError("open " + package.string()));
  struct stat st {};
  char magic[2] = {0, 0};
  ssize_t got = 0;
  if (::fstat(fd, &st) != 0 || (got = ::pread(fd, magic, sizeof magic, 0)) < 0) {
    Error err = util::errnoError("read " + package.string());
    ::close(fd);
    return util::wrap("failed to create gzip reader", err);
  }
  Error err = extractFrom({.fd = fd}, std::string_view(magic, static_cast<size_t>(got)), dir,
                          ExtractLimits::forPackage(static_cast<std::uint64_t>(st.st_size)));
  ::close(fd);
  return err;
}

}  // namespace pvx::plugin::installer
