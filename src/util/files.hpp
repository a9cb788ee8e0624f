// Local files: home directory, private directories, atomic writes and advisory locks.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace pvx::util {

// The home directory: $HOME when set, else the password database.
Result<std::filesystem::path> homeDir();

// Creates dir and any missing parents with the given mode; an existing directory is fine.
Error ensureDir(const std::filesystem::path& dir, mode_t mode = 0700);

// The whole content of a file. Errors carry errno ("open <path>: No such file or directory").
Result<std::string> readFile(const std::filesystem::path& path);

// Replaces the file's content atomically: a temporary file in the same directory is written,
// synced and renamed over the target. A new file gets newFileMode; an existing file keeps its mode.
Error writeFileAtomic(const std::filesystem::path& path, std::string_view data,
                      mode_t newFileMode = 0600);

// Creates the file with the content only if it does not exist yet (EEXIST otherwise); the content
// appears whole or not at all.
Error createFileExclusive(const std::filesystem::path& path, std::string_view data,
                          mode_t mode = 0600);

// An advisory lock (flock) on "<path>.lock", held until destruction.
class FileLock {
 public:
  static Result<FileLock> acquire(const std::filesystem::path& path);
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace pvx::util
