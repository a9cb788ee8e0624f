// The sandbox running in-process on a free port, and the real pvxctl binary run against it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sandbox/app.hpp"
#include "sandbox/registry.hpp"
#include "sandbox/server.hpp"
#include "sandbox/state.hpp"
#include "support/command_runner.hpp"

namespace pvx::testing {

inline constexpr const char* kSandboxKey = "test-sandbox-key";

// Short time limits, so that the tests of the limits take moments.
sandbox::ServerOptions fastServerOptions();

// The sandbox with its sample data, its sample plugins in a temporary directory, on 127.0.0.1.
class SandboxServer {
 public:
  explicit SandboxServer(sandbox::ServerOptions options = fastServerOptions());
  ~SandboxServer();

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }
  sandbox::State& state() { return state_; }
  // Where the registry's packages are.
  const std::filesystem::path& pluginDir() const { return pluginDir_.path(); }
  sandbox::App& app() { return *app_; }
  // Shuts the server down and waits for it.
  void stop();

 private:
  TempDir pluginDir_;
  sandbox::State state_;
  std::unique_ptr<sandbox::PluginRegistry> registry_;
  std::unique_ptr<sandbox::App> app_;
  std::unique_ptr<sandbox::Server> server_;
  std::uint16_t port_ = 0;
};

// A raw TCP connection to 127.0.0.1, for clients that misbehave and for exact bytes: no client
// library adds a header or decodes an answer.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& bytes);
  // Resets the connection at once (RST), as a crashing client does.
  void abort();
  // Everything until the server closes (or 5 seconds pass).
  std::string readAll();

 private:
  int fd_;
  bool connected_ = false;
};

// An HTTP answer as it came over the wire.
struct RawAnswer {
  int status = 0;  // 0: no answer, or not HTTP
  // Names lower-cased; a header sent more than once has its values joined by ", ".
  std::map<std::string, std::string> headers;
  std::string body;  // all bytes after the headers
  std::string header(const std::string& lowerName) const;
};

// One request over its own connection ("Connection: close"), headers sent in the order given
// (the same name may come twice).
RawAnswer rawRequest(std::uint16_t port, const std::string& method, const std::string& target,
                     const std::vector<std::pair<std::string, std::string>>& headers = {});

struct ProcessResult {
  int status = -1;  // exit status; -1 when it did not end by itself
  std::string out;
  std::string err;
};

// A child process with its standard streams in files and no standard input.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::filesystem::path& cwd = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void signal(int signo);
  // Waits for the exit; after the limit the process is killed and the status is -1.
  ProcessResult wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::string out() const;
  std::string err() const;
  // Waits until check(out, err) holds or the limit passes.
  bool waitUntil(const std::function<bool(const std::string&, const std::string&)>& check,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  TempDir io_;
  int pid_ = -1;
  bool done_ = false;
  ProcessResult result_;
};

// The pvxctl binary with its own HOME, plugin directory and registry address.
class Pvxctl {
 public:
  explicit Pvxctl(const std::string& registryURL = "");
  ProcessResult run(const std::vector<std::string>& args, const std::filesystem::path& cwd = {});
  std::unique_ptr<Process> start(const std::vector<std::string>& args);
  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path pluginDir() const { return home_.path() / "plugins"; }

 private:
  std::map<std::string, std::string> env() const;
  TempDir home_;
  std::string registryURL_;
};

}  // namespace pvx::testing
