// A private temporary file that is removed when it goes out of scope, unless kept.
#pragma once

#include <filesystem>
#include <string>

#include "util/error.hpp"

namespace pvx::util {

enum class KeepFile { no, yes };

class TempFile {
 public:
  TempFile() = default;
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates "<dir>/<prefix>XXXXXX" with mode 0600 and opens it for writing. Errors carry errno
  // ("open /tmp/pvxctl-send-XXXXXX: Permission denied").
  Error create(const std::filesystem::path& dir, const std::string& prefix);

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the descriptor; the file stays until destruction (or for good once kept).
  Error close();
  void keep() { keep_ = KeepFile::yes; }

 private:
  std::string path_;
  int fd_ = -1;
  KeepFile keep_ = KeepFile::no;
};

// The directory for temporary files: tmpdir when not empty (the TMPDIR setting), else /tmp.
std::filesystem::path tempDirectory(const std::string& tmpdir);

}  // namespace pvx::util
