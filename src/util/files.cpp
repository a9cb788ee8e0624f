/*
 * Wraps POSIX calls on local files, turning each failure into an Error that carries errno and
 * names the path. writeFileAtomic and createFileExclusive both go through writeTemporary, which
 * writes and syncs a uniquely named sibling file. They then publish it with rename, which replaces
 * the target, or with link, which refuses an existing one; the temporary name is removed whenever
 * a step fails. FileLock holds an flock on a separate "<path>.lock" file for as long as the object
 * lives, and moving it hands the descriptor on.
 */
#include "util/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace pvx::util {

namespace fs = std::filesystem;

Result<fs::path> homeDir() {
  // An empty $HOME counts as unset and falls through to the password database.
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  // A fixed 16 KiB scratch buffer holds the entry's strings; an entry that does not fit makes
  // getpwuid_r return an error, which is reported.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r returns its error number instead of setting errno, so rc is passed to errnoError
  // explicitly.
  int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
  if (rc != 0) return errnoError("user: lookup of home directory", rc);
  // rc 0 with found still null means no entry exists for this user id.
  if (!found || !pw.pw_dir || !*pw.pw_dir) {
    return Error::New("user: home directory is not known ($HOME is not set)");
  }
  return fs::path(pw.pw_dir);
}

Error ensureDir(const fs::path& dir, mode_t mode) {
  fs::path partial;
  // The path is built up one component at a time, "/a/b" as "/", "/a" and "/a/b", and mkdir is
  // tried on each. An existing component gives EEXIST and is accepted only when it is a directory.
  for (const auto& part : dir) {
    partial /= part;
    // mode applies only to directories created here, still reduced by the process umask; existing
    // directories keep their mode.
    if (mkdir(partial.c_str(), mode) == 0) continue;
    if (errno == EEXIST) {
      struct stat st {};
      if (stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      // Something that is not a directory stands in the way; it is reported as ENOTDIR, naming the
      // prefix built so far.
      return errnoError("mkdir " + partial.string(), ENOTDIR);
    }
    return errnoError("mkdir " + partial.string());
  }
  // An empty path has no components, so nothing is created and the call succeeds.
  return {};
}

Result<std::string> readFile(const fs::path& path) {
  // O_CLOEXEC keeps the descriptor out of any program this process executes.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errnoError("open " + path.string());
  std::string data;
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The error is built before close() so that close cannot change errno first.
      Error err = errnoError("read " + path.string());
      close(fd);
      return err;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

namespace {

// This is the same partial-write loop as in the stream buffer: advance past what was written and
// retry on EINTR.
Error writeAll(int fd, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError("write " + path.string());
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Writes data into a new temporary file beside path; returns its name.
Result<fs::path> writeTemporary(const fs::path& path, std::string_view data, mode_t mode) {
  // mkstemp replaces the six X's with a unique suffix and creates the file exclusively, so two
  // writers never share a temporary. The temporary sits in the target's directory, which keeps the
  // later rename or link on one file system.
  std::string tmpl = path.string() + ".tmp-XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return errnoError("open " + tmpl);
  fs::path tmp = tmpl;
  Error err;
  // mkstemp creates the file as 0600; fchmod then sets the wanted mode exactly, with no umask
  // applied.
  if (fchmod(fd, mode) != 0) {
    err = errnoError("chmod " + tmp.string());
  } else if ((err = writeAll(fd, data, tmp))) {
  } else if (fsync(fd) != 0) {
    err = errnoError("sync " + tmp.string());
  }
  // close is always called; its error counts only when no earlier step failed, so the first cause
  // is the one reported.
  if (close(fd) != 0 && !err) err = errnoError("close " + tmp.string());
  if (err) {
    // On any failure the half-written temporary is removed.
    unlink(tmp.c_str());
    return err;
  }
  return tmp;
}

}  // namespace

Error writeFileAtomic(const fs::path& path, std::string_view data, mode_t newFileMode) {
  mode_t mode = newFileMode;
  struct stat st {};
  // An existing target keeps its permission bits, setuid, setgid and sticky included (07777). stat
  // follows symlinks, so for a link this is the mode of the file it points to.
  if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  auto tmp = writeTemporary(path, data, mode);
  if (!tmp) return tmp.error();
  // rename replaces the target in one step: a reader sees either the old content or the new, never
  // a mix.
  if (rename(tmp->c_str(), path.c_str()) != 0) {
    Error err = errnoError("rename " + path.string());
    // Without this, a failed rename would leave the temporary behind.
    unlink(tmp->c_str());
    return err;
  }
  return {};
}

Error createFileExclusive(const fs::path& path, std::string_view data, mode_t mode) {
  auto tmp = writeTemporary(path, data, mode);
  if (!tmp) return tmp.error();
  // link() refuses an existing target, so of two racing writers only one succeeds.
  Error err;
  // A failed link is reported as "open <path>", so an existing target gives "open <path>: File
  // exists" with EEXIST, as an exclusive open would.
  if (link(tmp->c_str(), path.c_str()) != 0) err = errnoError("open " + path.string());
  // The temporary name is removed either way; after a successful link the content lives on under
  // path.
  unlink(tmp->c_str());
  return err;
}

Result<FileLock> FileLock::acquire(const fs::path& path) {
  std::string lockPath = path.string() + ".lock";
  // The lock file is created as 0600 when missing and is never removed, so every process locks the
  // same file.
  int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errnoError("open " + lockPath);
  // LOCK_EX blocks until no other process holds the lock; a signal that interrupts the wait only
  // causes a retry.
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    Error err = errnoError("lock " + lockPath);
    close(fd);
    return err;
  }
  return FileLock(fd);
}

FileLock::~FileLock() {
  // Closing the descriptor releases the flock; a moved-from FileLock holds -1 and closes nothing.
  if (fd_ >= 0) close(fd_);
}

}  // namespace pvx::util
