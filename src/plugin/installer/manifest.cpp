/*
 * Records, stores and checks the files of a plugin directory. buildManifest walks the directory
 * and hashes each regular file into entries sorted by path, and encodeManifest writes them as JSON
 * with the mode as octal text. decodeManifest reads that JSON back and checks its size and mode.
 * compareManifest matches a decoded list against the directory as it is now, and hashes only files
 * whose type, size and mode still agree.
 */
#include "plugin/installer/manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "plugin/digest.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace pvx::plugin::installer {

namespace fs = std::filesystem;
namespace json = util::json;
using util::Error;

namespace {

// The SHA-256 of a file, read in pieces.
util::Result<std::string> hashFile(const fs::path& path) {
  // O_NOFOLLOW makes the open fail when the path itself is a symbolic link, and O_CLOEXEC keeps
  // the descriptor out of child processes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return util::errnoError("open " + path.string());
  Sha256 digest;
  std::string buffer(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // The error is built before close, so close cannot overwrite errno first.
      Error err = util::errnoError("read " + path.string());
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    digest.update(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return digest.hex();
}

std::string modeText(unsigned mode) {
  char buf[8];
  // Zero-padded to at least four octal digits: 0755 gives "0755" and 04755 gives "4755". Modes are
  // masked to 07777, so the text always fits buf.
  std::snprintf(buf, sizeof buf, "%04o", mode);
  return buf;
}

}  // namespace

util::Result<std::vector<ManifestEntry>> buildManifest(const fs::path& dir) {
  std::vector<ManifestEntry> entries;
  std::error_code ec;
  // Iteration errors end the loop and are reported after it. The iterator does not enter linked
  // directories, and lstat below reports a link as a link.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0)
      return util::errnoError("stat " + it->path().string());
    // Directories are walked but not recorded, so an empty directory leaves no trace in the
    // manifest.
    if (S_ISDIR(st.st_mode)) continue;
    const std::string rel = it->path().lexically_relative(dir).generic_string();
    if (!S_ISREG(st.st_mode)) return Error::New("not a regular file: " + rel);
    auto digest = hashFile(it->path());
    if (!digest) return digest.error();
    entries.push_back(
        {rel, static_cast<std::uint64_t>(st.st_size), st.st_mode & 07777u, std::move(*digest)});
  }
  if (ec) return Error::New("read " + dir.string() + ": " + ec.message());
  // Sorting by path makes the entry order independent of the order in which the directory is
  // listed.
  std::sort(entries.begin(), entries.end(),
            [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
  return entries;
}

std::string encodeManifest(const std::vector<ManifestEntry>& entries) {
  std::string out;
  json::Writer w(out, 2);
  w.beginObject();
  w.key("files");
  w.beginArray();
  for (const auto& e : entries) {
    w.beginObject();
    w.key("path");
    w.string(e.path);
    w.key("size");
    w.integer(static_cast<std::int64_t>(e.size));
    w.key("mode");
    w.string(modeText(e.mode));
    w.key("sha256");
    w.string(e.sha256);
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return out;
}

namespace {

// "0755": one to four octal digits, the permission bits and no more.
std::optional<unsigned> parseMode(std::string_view text) {
  // Allowing at most four digits keeps the value within 07777. For example, "755" gives 7*64 + 5*8
  // + 5 = 493, that is 0755.
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned mode = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    mode = mode * 8 + static_cast<unsigned>(c - '0');
  }
  return mode;
}

}  // namespace

util::Result<std::vector<ManifestEntry>> decodeManifest(std::string_view text) {
  std::vector<ManifestEntry> entries;
  util::Error invalid;  // a member of the right type whose value cannot be
  static constexpr std::string_view top[] = {"files"};
  static constexpr std::string_view keys[] = {"path", "size", "mode", "sha256"};
  auto err = json::parse(text, [&](json::Reader& r) {
    return json::decodeObject(r, "", top, 1, [&](size_t, json::Reader& files) {
      if (!files.beginArray()) return false;
      while (files.nextElement()) {
        ManifestEntry e;
        // Size is read signed and mode is read as text, so a negative size or a malformed mode can
        // be reported with its file name below.
        std::int64_t size = 0;
        std::string mode;
        bool ok = json::decodeObject(files, "files", keys, 4, [&](size_t i, json::Reader& f) {
          switch (i) {
            case 0: return json::decodeString(f, "path", e.path);
            case 1: return json::decodeInt(f, "size", size);
            case 2: return json::decodeString(f, "mode", mode);
            default: return json::decodeString(f, "sha256", e.sha256);
          }
        });
        if (!ok) return false;
        const auto bits = parseMode(mode);
        if (size < 0 || !bits) {
          invalid = util::Error::New(
              "file " + util::quote(e.path) + ": " +
              (size < 0 ? "size " + std::to_string(size) + " is negative"
                        : "mode " + util::quote(mode) + " is not an octal permission (0000-7777)"));
          return false;
        }
        e.size = static_cast<std::uint64_t>(size);
        e.mode = *bits;
        entries.push_back(std::move(e));
      }
      return !files.failed();
    });
  });
  // invalid is checked first, so when a check above stops the parse, its message is the one
  // reported.
  if (invalid) return util::wrap("damaged manifest", invalid);
  if (err) return util::wrap("damaged manifest", err);
  return entries;
}

util::Result<ManifestDifferences> compareManifest(const std::vector<ManifestEntry>& recorded,
                                                  const fs::path& dir) {
  ManifestDifferences diff;
  // Each found file is erased from this map, so what remains at the end is the missing list,
  // already in path order.
  std::map<std::string, const ManifestEntry*> expected;
  for (const auto& e : recorded) expected[e.path] = &e;
  std::vector<ManifestEntry> now;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    // A path that cannot be stat'ed, for example one removed during the walk, is skipped. If it
    // was recorded, it then ends up in missing.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;
    const std::string rel = it->path().lexically_relative(dir).generic_string();
    auto found = expected.find(rel);
    if (found == expected.end()) {
      diff.added.push_back(rel);
      continue;
    }
    const ManifestEntry& want = *found->second;
    expected.erase(found);
    // Type, size and mode are compared before any hashing, so a link or other non-regular file in
    // place of a recorded file counts as changed without being read.
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != want.size ||
        (st.st_mode & 07777u) != want.mode) {
      diff.changed.push_back(rel);
      continue;
    }
    auto digest = hashFile(it->path());
    // A file that cannot be read is reported as changed rather than failing the whole comparison.
    if (!digest || *digest != want.sha256) diff.changed.push_back(rel);
  }
  // A directory that does not exist is not an error: every recorded file is then listed as
  // missing.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Error::New("read " + dir.string() + ": " + ec.message());
  }
  for (const auto& [path, entry] : expected) diff.missing.push_back(path);
  // Only changed and added need sorting, because missing came out of the map in order.
  std::sort(diff.changed.begin(), diff.changed.end());
  std::sort(diff.added.begin(), diff.added.end());
  return diff;
}

}  // namespace pvx::plugin::installer
