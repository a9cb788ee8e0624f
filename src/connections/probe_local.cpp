// A local path: it exists, is a directory, and this user can list it and create a file in it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "connections/probe_curl.hpp"

namespace pvx::connections {

namespace {

std::string expandHome(const std::string& path, const std::filesystem::path& home) {
  if (path == "~") return home.string();
  if (path.starts_with("~/")) return (home / path.substr(2)).string();
  return path;
}

}  // namespace

util::Result<ProbeOutcome> probeLocal(const ConnectionProfile& p, const ProbeOptions& o) {
  StepLog log(o);
  const std::string path = expandHome(p.Path, o.home);
  auto start = o.now();
  auto msSince = [&o, &start] {
    const auto now = o.now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    start = now;
    return static_cast<std::int64_t>(ms);
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    log.add("exists", false, msSince(), path + ": " + std::strerror(errno));
    return log.take();
  }
  log.add("exists", true, msSince(), path);
  if (!S_ISDIR(st.st_mode)) {
    log.add("directory", false, msSince(), path + " is not a directory");
    return log.take();
  }
  log.add("directory", true, msSince(), path + " is a directory");
  DIR* dir = ::opendir(path.c_str());
  if (!dir) {
    log.add("readable", false, msSince(), "cannot list " + path + ": " + std::strerror(errno));
    return log.take();
  }
  size_t entries = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++entries;
  }
  ::closedir(dir);
  log.add("readable", true, msSince(), path + " holds " + std::to_string(entries) + " entries");
  // access() would answer yes to root on a read-only file system: create a file and remove it.
  std::string probe = (std::filesystem::path(path) / ".pvxctl-test-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    log.add("writable", false, msSince(),
            "cannot create a file in " + path + ": " + std::strerror(errno));
    return log.take();
  }
  ::close(fd);
  ::unlink(probe.c_str());
  log.add("writable", true, msSince(), "created and removed a file in " + path);
  return log.take();
}

}  // namespace pvx::connections
