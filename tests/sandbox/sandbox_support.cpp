/*
 * Runs the sandbox inside the test process and provides raw-socket and child-process helpers for
 * tests. SandboxServer seeds the state, writes sample plugins into a temporary directory, and
 * builds the registry, the App and the Server in that order, each taking a reference to the one
 * before; starting the server yields the port. RawClient is a blocking socket with a receive
 * timeout, and rawRequest builds on it to send one request and split the answer. Process spawns a
 * child with its output in files, and Pvxctl uses it to run the pvxctl binary with its own
 * environment.
 */
#include "sandbox/sandbox_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "sandbox/samples.hpp"
#include "sandbox/seed.hpp"
#include "util/text.hpp"

namespace pvx::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

sandbox::ServerOptions fastServerOptions() {
  sandbox::ServerOptions o;
  // Port 0 lets the system pick a free port; the port actually used is read back from start().
  o.port = 0;
  o.threads = 4;
  o.handleSignals = false;
  o.requestTimeout = 1500ms;
  o.handshakeTimeout = 1500ms;
  o.messageInterval = 200ms;
  o.tickInterval = 100ms;
  o.shutdownGrace = 1500ms;
  // 64 KiB is the body limit that the 100 KiB body in the robustness table exceeds.
  o.maxBodyBytes = 64 * 1024;
  return o;
}

SandboxServer::SandboxServer(sandbox::ServerOptions options) : state_(42) {
  // The seed data is written before any server exists, so the first request already sees it.
  state_.write([](sandbox::Change& c) { sandbox::seed(c); });
  // pluginDir_ is declared first among the members, so the directory exists before this body runs.
  // The registry is built only after the samples are written into it.
  auto samples = sandbox::writeSamplePlugins(pluginDir_.path());
  if (!samples) throw std::runtime_error(samples.error().text());
  registry_ = std::make_unique<sandbox::PluginRegistry>(pluginDir_.path());
  app_ = std::make_unique<sandbox::App>(kSandboxKey, state_, *registry_);
  server_ = std::make_unique<sandbox::Server>(*app_, std::move(options));
  auto port = server_->start();
  // Failing setup throws, so a test using this class fails at construction instead of running
  // against no server.
  if (!port) throw std::runtime_error(port.error().text());
  port_ = *port;
}

SandboxServer::~SandboxServer() {
  stop();
}

// Shutdown only starts the stop; wait blocks until the server has finished.
void SandboxServer::stop() {
  server_->shutdown();
  server_->wait();
}

// ---- raw connections ----------------------------------------------------------------------------

RawClient::RawClient(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // If socket() failed, fd_ is -1 and connect fails too, so connected_ is false.
  connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  // The 5 s receive limit bounds every readAll, even when the server never closes the connection.
  timeval limit{5, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

RawClient::~RawClient() {
  if (fd_ >= 0) close(fd_);
}

// Sends once: a partial send or an error is ignored. MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of SIGPIPE.
void RawClient::send(const std::string& bytes) {
  (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void RawClient::abort() {
  // Linger on with a zero timeout makes close() reset the connection and discard unsent data.
  // Setting fd_ to -1 keeps the destructor from closing the descriptor again.
  linger hard{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd_);
  fd_ = -1;
}

std::string RawClient::readAll() {
  std::string out;
  char buf[4096];
  // recv returns 0 when the peer closes and -1 on the receive timeout or an error; both end the
  // loop.
  for (ssize_t n; (n = recv(fd_, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

std::string RawAnswer::header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

RawAnswer rawRequest(std::uint16_t port, const std::string& method, const std::string& target,
                     const std::vector<std::pair<std::string, std::string>>& headers) {
  RawClient raw(port);
  RawAnswer answer;
  if (!raw.connected()) return answer;
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  raw.send(request + "Connection: close\r\n\r\n");
  const std::string bytes = raw.readAll();
  const size_t end = bytes.find("\r\n\r\n");
  if (!bytes.starts_with("HTTP/1.1 ") || end == std::string::npos) return answer;
  // The status digits start right after the 9 bytes of "HTTP/1.1 ".
  answer.status = std::atoi(bytes.c_str() + 9);
  answer.body = bytes.substr(end + 4);
  // Skips the status line; header parsing begins on the next line and stops at the blank line.
  size_t line = bytes.find("\r\n") + 2;
  while (line < end) {
    const size_t next = bytes.find("\r\n", line);
    const std::string field = bytes.substr(line, next - line);
    const size_t colon = field.find(':');
    if (colon != std::string::npos) {
      const std::string name = util::toLower(field.substr(0, colon));
      std::string value = field.substr(colon + 1);
      // Only leading spaces are trimmed from the value.
      value.erase(0, value.find_first_not_of(' '));
      std::string& joined = answer.headers[name];
      // A repeated header is joined: "Allow: GET" followed by "Allow: POST" gives "GET, POST".
      joined += (joined.empty() ? "" : ", ") + value;
    }
    line = next + 2;
  }
  return answer;
}

// ---- processes ----------------------------------------------------------------------------------

Process::Process(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, const fs::path& cwd) {
  // argv is copied so that data() yields the mutable char pointers posix_spawn takes. The copies
  // must live until the spawn returns.
  std::vector<std::string> args = argv;
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  std::vector<std::string> vars;
  // The child's environment is exactly this map; nothing is inherited from the test process.
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  std::vector<char*> cvars;
  for (auto& v : vars) cvars.push_back(v.data());
  cvars.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Output goes to files rather than pipes, so a child that writes a lot never blocks on a full
  // pipe, and the output can be reread at any time.
  posix_spawn_file_actions_addopen(&actions, 1, (io_.path() / "out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (io_.path() / "err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // posix_spawn, not posix_spawnp, so argv[0] must be a path. On failure pid_ is -1, and wait
  // returns the default status of -1.
  if (posix_spawn(&pid_, cargs[0], &actions, nullptr, cargs.data(), cvars.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Process::~Process() {
  // A child not yet reaped is killed and reaped, so it does not outlive the test.
  if (pid_ > 0 && !done_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Process::signal(int signo) {
  if (pid_ > 0 && !done_) kill(pid_, signo);
}

// The result is cached: after the first wait, later calls return it without touching the process
// again.
ProcessResult Process::wait(std::chrono::milliseconds limit) {
  if (done_ || pid_ <= 0) return result_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t got = 0;
  // Polls every 5 ms without blocking until the child exits or the deadline passes.
  while ((got = waitpid(pid_, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  if (got == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    status = -1;
  }
  done_ = true;
  // A child ended by a signal also reports -1, the same as one killed after the limit.
  result_.status = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  result_.out = out();
  result_.err = err();
  return result_;
}

std::string Process::out() const {
  return readFileText(io_.path() / "out");
}

std::string Process::err() const {
  return readFileText(io_.path() / "err");
}

bool Process::waitUntil(const std::function<bool(const std::string&, const std::string&)>& check,
                        std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Rereads both output files every 20 ms. The check after the loop still runs once with a zero
  // limit.
  while (std::chrono::steady_clock::now() < deadline) {
    if (check(out(), err())) return true;
    std::this_thread::sleep_for(20ms);
  }
  return check(out(), err());
}

Pvxctl::Pvxctl(const std::string& registryURL) : registryURL_(registryURL) {}

std::map<std::string, std::string> Pvxctl::env() const {
  // A fixed PATH and a temporary HOME keep the binary away from the user's own configuration.
  std::map<std::string, std::string> env = {{"HOME", home_.path().string()},
                                            {"PATH", "/usr/bin:/bin"},
                                            {"PVX_PLUGIN_DIR", pluginDir().string()}};
  // PVX_REGISTRY_URL is set only when an address was given, so the binary can be tested without
  // one.
  if (!registryURL_.empty()) env["PVX_REGISTRY_URL"] = registryURL_;
  return env;
}

ProcessResult Pvxctl::run(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> argv = {PVXCTL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // Blocks until the binary exits, or kills it after wait's default 30 s.
  return Process(argv, env(), cwd).wait();
}

std::unique_ptr<Process> Pvxctl::start(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {PVXCTL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // Returns the binary still running, for tests that signal it or watch its output. The caller
  // owns the process, and destroying it kills the process.
  return std::make_unique<Process>(argv, env());
}

}  // namespace pvx::testing
