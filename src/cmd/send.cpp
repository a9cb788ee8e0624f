#include "cmd/send.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <istream>
#include <ostream>

#include "cmd/dashboard.hpp"

namespace pvx::cmd {

namespace {

using util::Error;
namespace fs = std::filesystem;

// A temporary file that is removed unless kept.
class TempFile {
 public:
  ~TempFile() {
    if (!path_.empty() && !keep_) unlink(path_.c_str());
  }
  Error create() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/pvxctl-send-XXXXXX";
    fd_ = mkstemp(pattern.data());  // mode 0600
    if (fd_ < 0) return util::ErrnoError("open " + pattern);
    path_ = pattern;
    return {};
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  Error close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return util::ErrnoError("close " + path_);
    return {};
  }
  void keep() { keep_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool keep_ = false;
};

// Copies all of in into fd; returns the number of bytes.
util::Result<std::size_t> copyInto(std::istream& in, int fd, const std::string& path) {
  std::size_t total = 0;
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    std::streamsize n = in.gcount();
    for (std::streamsize done = 0; done < n;) {
      ssize_t w = write(fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return util::ErrnoError("write " + path);
      }
      done += w;
    }
    total += static_cast<std::size_t>(n);
  }
  if (in.bad()) return Error::New("read standard input: input/output error");
  return total;
}

// The absolute, cleaned path of a named file that exists and is not a directory.
util::Result<std::string> namedSource(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Error::New("file not found: " + path);
    return util::Wrap("failed to stat file", util::ErrnoError("stat " + path));
  }
  if (S_ISDIR(st.st_mode)) return Error::New("path is a directory, not a file: " + path);
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) {
    return util::Wrap("failed to resolve file path", Error::New(ec.message()));
  }
  std::string clean = absolute.lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

}  // namespace

Error runSend(cli::Context& ctx, const cli::Args& args) {
  const cli::Command& c = ctx.cmd;
  const std::string to = c.getString("to");
  const std::string agent = c.getString("agent");
  if (to.empty()) return Error::New("required flag \"to\" not set");
  if (agent.empty()) return Error::New("required flag \"agent\" not set");

  TempFile temp;
  std::string source;
  if (c.getBool("stdin")) {
    if (auto err = temp.create()) return util::Wrap("failed to create temp file", err);
    auto copied = copyInto(ctx.in, temp.fd(), temp.path());
    if (!copied) {
      (void)temp.close();
      return util::Wrap("failed to read stdin", copied.error());
    }
    if (auto err = temp.close()) return util::Wrap("failed to close temp file", err);
    if (*copied == 0) return Error::New("no data received from stdin");
    source = temp.path();
  } else {
    if (args.empty()) return Error::New("file path is required when --stdin is not set");
    auto named = namedSource(args[0]);
    if (!named) return named.error();
    source = *named;
  }

  auto client = newDashboardClient();
  if (!client) return client.error();
  api::CreateTransferRequest request;
  request.AgentID = agent;
  request.Source = source;
  request.Destination = to;
  request.Encryption = c.getString("encryption");
  auto answer = client->CreateTransfer(request);
  if (!answer) return util::Wrap("failed to create transfer", answer.error());

  // The transfer points at the piped data's file, so it stays (owner-only) once created.
  temp.keep();
  ctx.out << "✓ Transfer created\n"
          << "ID:     " << answer->Transfer.ID << "\n"
          << "Source: " << source << "\n"
          << "Dest:   " << to << "\n"
          << "Status: " << answer->Transfer.Status << "\n";
  return {};
}

}  // namespace pvx::cmd
