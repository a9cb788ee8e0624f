// Unpacking of plugin packages (gzip-compressed tar) into a directory.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.hpp"

namespace pvx::plugin::installer {

// Unpacks package into dir, which must exist. Every entry lands inside dir: a name that climbs
// out of it or names dir itself fails with "invalid file path: <name>", and a leading "/" is
// taken as relative to dir. Directory entries become directories (0755); every other entry
// (file, link, device, fifo) becomes a regular file holding the entry's data, created with the
// entry's permission bits masked to 0777, truncated when an earlier entry made it, and opened
// without following links. No link or special file is ever created.
// Errors: "failed to create gzip reader: ...", "failed to read tar entry: ...", "invalid file
// path: ...", "failed to create directory: ...", "failed to create parent directory: ...",
// "failed to create file: ...", "failed to write file: ...".
util::Error extractPackage(std::string_view package, const std::filesystem::path& dir);

}  // namespace pvx::plugin::installer
