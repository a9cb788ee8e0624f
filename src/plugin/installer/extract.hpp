// Unpacking of plugin packages (gzip-compressed tar) into a directory.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.hpp"

namespace pvx::plugin::installer {

// Unpacks package into dir, which must exist.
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
// On failure what was unpacked so far stays in dir: the caller unpacks into a directory of its
// own and removes it.
// Other errors: "failed to create gzip reader: ...", "failed to read tar entry: ...", "failed to
// create directory: ...", "failed to create parent directory: ...", "failed to create file:
// ...", "failed to write file: ...", "failed to copy file: ...".
util::Error extractPackage(std::string_view package, const std::filesystem::path& dir);

}  // namespace pvx::plugin::installer
