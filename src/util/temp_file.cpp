#include "util/temp_file.hpp"

#include <unistd.h>

#include <cstdlib>

namespace pvx::util {

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty() && keep_ == KeepFile::no) ::unlink(path_.c_str());
}

Error TempFile::create(const std::filesystem::path& dir, const std::string& prefix) {
  std::string pattern = (dir / (prefix + "XXXXXX")).string();
  fd_ = mkstemp(pattern.data());  // mode 0600
  if (fd_ < 0) return errnoError("open " + pattern);
  path_ = pattern;
  return {};
}

Error TempFile::close() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return errnoError("close " + path_);
  return {};
}

std::filesystem::path tempDirectory(const std::string& tmpdir) {
  return tmpdir.empty() ? std::filesystem::path("/tmp") : std::filesystem::path(tmpdir);
}

}  // namespace pvx::util
