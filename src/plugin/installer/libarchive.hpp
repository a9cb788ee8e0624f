// libarchive, loaded when a package is first unpacked.
//
// Linking it would make every command load it and its dependencies (ICU, libxml2 and more) at
// start, although only plugin installation reads archives.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include "util/error.hpp"

namespace pvx::plugin::installer {

// The functions the installer calls, with libarchive's own signatures.
struct LibArchive {
  decltype(&::archive_read_new) read_new;
  decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip;
  decltype(&::archive_read_support_format_tar) read_support_format_tar;
  decltype(&::archive_read_support_format_empty) read_support_format_empty;
  decltype(&::archive_read_open_memory) read_open_memory;
  decltype(&::archive_read_open_fd) read_open_fd;
  decltype(&::archive_filter_count) filter_count;
  decltype(&::archive_filter_code) filter_code;
  decltype(&::archive_read_next_header) read_next_header;
  decltype(&::archive_read_data) read_data;
  decltype(&::archive_read_free) read_free;
  decltype(&::archive_error_string) error_string;
  decltype(&::archive_entry_pathname) entry_pathname;
  decltype(&::archive_entry_pathname_utf8) entry_pathname_utf8;
  decltype(&::archive_entry_filetype) entry_filetype;
  decltype(&::archive_entry_perm) entry_perm;
  decltype(&::archive_entry_size) entry_size;
  decltype(&::archive_entry_size_is_set) entry_size_is_set;
  decltype(&::archive_entry_hardlink) entry_hardlink;
  decltype(&::archive_entry_hardlink_utf8) entry_hardlink_utf8;
  decltype(&::archive_entry_symlink) entry_symlink;
  decltype(&::archive_entry_symlink_utf8) entry_symlink_utf8;
};

// The loaded library (once per process), or why it could not be loaded.
util::Result<const LibArchive*> loadLibArchive();

}  // namespace pvx::plugin::installer
