// Unpacking of plugin packages (gzip-compressed tar) into a directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/error.hpp"

namespace pvx::plugin::installer {

// How much one extraction may write. A package is small on the wire but may claim or compress
// to almost any size (a sparse entry of 2^63-1 bytes fits in 80 bytes of gzip, and runs of
// zeros compress about 1000:1), so the installer bounds what it writes by the package's size.
//
// Bytes are allowed up to kUnpackRatio times the package's size, at least kMinUnpackBytes (a
// small package may still hold a few large, well-compressed files) and at most kMaxUnpackBytes.
inline constexpr std::uint64_t kUnpackRatio = 100;
inline constexpr std::uint64_t kMinUnpackBytes = std::uint64_t{64} << 20;  // 64 MiB
inline constexpr std::uint64_t kMaxUnpackBytes = std::uint64_t{4} << 30;   // 4 GiB
// Entries (headers of any type, skipped ones included) one package may hold.
inline constexpr std::uint64_t kMaxPackageEntries = 100000;

struct ExtractLimits {
  // File bytes written in all (copies for hard links and the zeros of sparse holes included).
  std::uint64_t maxBytes = kMinUnpackBytes;  // defaults: the limits for a small package
  // Entries read from the tar stream.
  std::uint64_t maxEntries = kMaxPackageEntries;

  // The limits for a package of packageSize bytes: bytes min(max(kUnpackRatio * packageSize,
  // kMinUnpackBytes), kMaxUnpackBytes), entries kMaxPackageEntries.
  static ExtractLimits forPackage(std::uint64_t packageSize);
};

// Unpacks package into dir, which must exist, within ExtractLimits::forPackage(package.size()).
//
// Names: every entry lands inside dir. A name that climbs out of it fails with "invalid file
// path: <name>"; a leading "/" is taken as relative to dir; "." and empty elements are dropped
// and ".." takes one element back. A directory entry naming dir itself ("./", ".", as tar
// writes for `tar -C dir -czf p.tar.gz .`) is skipped; any other entry naming dir itself, or an
// empty name, fails with "invalid file path: <name>".
//
// Entry types:
//  - directories become directories (0755);
//  - files become regular files holding the entry's data, created with the entry's permission
//    bits masked to 0777, truncated when an earlier entry made them (keeping that entry's mode),
//    opened without following links;
//  - a hard link whose target is a file that this extraction wrote earlier becomes a copy of
//    that file under the same rules as a file (a hard link that carries data of its own, as pax
//    allows, gets that data instead; one naming itself leaves the file as it is);
//  - any other link, a symbolic link or a hard link to anything else, fails with "unsupported
//    link entry: <name> -> <target>";
//  - devices, fifos and sockets fail with "unsupported <character device|block device|fifo|
//    socket> entry: <name>".
// No link or special file is ever created, and a refused link or special entry writes nothing.
//
// Bounds: each file entry's declared size (for a sparse file its full size) is checked against
// the bytes still allowed before anything is written for it, and every byte written is counted.
// Past limits.maxBytes it fails with "package unpacks to more than <maxBytes> bytes", past
// limits.maxEntries with "package has more than <maxEntries> entries"; an entry whose data
// outgrows its declared size fails with "entry <name> holds more data than its header declares".
//
// On failure what was unpacked so far stays in dir: the caller unpacks into a directory of its
// own and removes it.
// Other errors: "failed to create gzip reader: ...", "failed to read tar entry: ...", "failed to
// create directory: ...", "failed to create parent directory: ...", "failed to create file:
// ...", "failed to write file: ...", "failed to copy file: ...".
// The same for a package file, read as it is unpacked, so memory stays flat whatever its size;
// the limits follow the file's size.
util::Error extractPackageFile(const std::filesystem::path& package,
                               const std::filesystem::path& dir);

util::Error extractPackage(std::string_view package, const std::filesystem::path& dir);
util::Error extractPackage(std::string_view package, const std::filesystem::path& dir,
                           const ExtractLimits& limits);

}  // namespace pvx::plugin::installer
