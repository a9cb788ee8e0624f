/*
 * Loads libarchive at run time and resolves each function the installer calls into one LibArchive
 * table of pointers. std::call_once runs the load at most once per process, even with concurrent
 * callers, and the outcome is remembered: every later call returns the same table or the same
 * error text.
 */
#include "plugin/installer/libarchive.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace pvx::plugin::installer {

util::Result<const LibArchive*> loadLibArchive() {
  static LibArchive lib;
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    // RTLD_NOW resolves every symbol at load, and RTLD_LOCAL keeps libarchive's symbols out of the
    // global namespace. The handle is never closed, so the bound pointers stay valid for the life
    // of the process.
    void* handle = dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      failure = std::string("cannot load libarchive: ") + dlerror();
      return;
    }
    bool complete = true;
    // Binding goes on after a miss, but only the first missing name reaches failure, e.g. "cannot
    // load libarchive: missing archive_read_open_fd".
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
      if (!fn && complete) {
        complete = false;
        failure = std::string("cannot load libarchive: missing ") + name;
      }
    };
    bind(lib.read_new, "archive_read_new");
    bind(lib.read_support_filter_gzip, "archive_read_support_filter_gzip");
    bind(lib.read_support_format_tar, "archive_read_support_format_tar");
    bind(lib.read_support_format_empty, "archive_read_support_format_empty");
    bind(lib.read_open_memory, "archive_read_open_memory");
    bind(lib.read_open_fd, "archive_read_open_fd");
    bind(lib.filter_count, "archive_filter_count");
    bind(lib.filter_code, "archive_filter_code");
    bind(lib.read_next_header, "archive_read_next_header");
    bind(lib.read_data, "archive_read_data");
    bind(lib.read_free, "archive_read_free");
    bind(lib.error_string, "archive_error_string");
    bind(lib.entry_pathname, "archive_entry_pathname");
    bind(lib.entry_pathname_utf8, "archive_entry_pathname_utf8");
    bind(lib.entry_filetype, "archive_entry_filetype");
    bind(lib.entry_perm, "archive_entry_perm");
    bind(lib.entry_size, "archive_entry_size");
    bind(lib.entry_size_is_set, "archive_entry_size_is_set");
    bind(lib.entry_hardlink, "archive_entry_hardlink");
    bind(lib.entry_hardlink_utf8, "archive_entry_hardlink_utf8");
    bind(lib.entry_symlink, "archive_entry_symlink");
    bind(lib.entry_symlink_utf8, "archive_entry_symlink_utf8");
  });
  // An empty failure is what marks success, so a partly bound table is never handed out.
  if (!failure.empty()) return util::Error::New(failure);
  return &lib;
}

}  // namespace pvx::plugin::installer
