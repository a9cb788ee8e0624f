/*
 * Runs a real tinyproxy process for tests, listening only on a free loopback port and writing its
 * config, log and pid file into a temporary directory. The constructor picks the port, writes the
 * config, starts the process and then polls the port until it accepts connections. The destructor
 * stops the process with SIGTERM. requests() reads the proxy's log file back to count how many
 * requests and tunnels it has served so far.
 */
#include "http/tinyproxy.hpp"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "sandbox/sandbox_support.hpp"
#include "support/loopback.hpp"

namespace pvx::testing {

namespace {
constexpr const char* kBinary = "/usr/bin/tinyproxy";
}

bool Tinyproxy::available() {
  // Only checks that the binary exists and is executable, not that it can start.
  return ::access(kBinary, X_OK) == 0;
}

Tinyproxy::Tinyproxy(const std::string& user, const std::string& password) {
  // Chosen before the config is written, because the Port line names it.
  port_ = freeLoopbackPort();
  const std::string dir = dir_.path().string();
  // The BasicAuth line is written only for a non-empty user; the password is written as given,
  // even when empty.
  std::ofstream(dir_.path() / "tinyproxy.conf")
      << "Port " << port_ << "\n"
      << "Listen 127.0.0.1\n"
      << "Timeout 60\n"
      << "MaxClients 64\n"
      << "LogLevel Info\n"
      << "LogFile \"" << dir << "/tinyproxy.log\"\n"
      << "PidFile \"" << dir << "/tinyproxy.pid\"\n"
      << "Allow 127.0.0.1\n"
      << "DisableViaHeader Yes\n"
      << (user.empty() ? "" : "BasicAuth " + user + " " + password + "\n");
  // The -d flag keeps tinyproxy in the foreground, so this Process owns it and can signal and wait
  // on it.
  process_ = std::make_unique<Process>(
      std::vector<std::string>{kBinary, "-d", "-c", dir + "/tinyproxy.conf"},
      std::map<std::string, std::string>{{"PATH", "/usr/sbin:/usr/bin:/bin"}});
  // Polls every 20 ms for up to 10 s; on timeout the error carries the process's stderr and the
  // proxy's log, to show why it never listened.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!acceptsOnLoopback(port_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("tinyproxy did not start: " + process_->err() +
                               readFileText(dir_.path() / "tinyproxy.log"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Tinyproxy::~Tinyproxy() {
  // Waits at most 10 s for the process to exit after the signal.
  process_->signal(SIGTERM);
  process_->wait(std::chrono::seconds(10));
}

// Credentials are pasted in as given, with no percent-encoding.
std::string Tinyproxy::url(const std::string& user, const std::string& password) const {
  return "http://" + (user.empty() ? "" : user + ":" + password + "@") +
         "127.0.0.1:" + std::to_string(port_);
}

int Tinyproxy::requests() const {
  // One "Request (file descriptor N): <method> <target>" line per request or tunnel.
  const std::string log = readFileText(dir_.path() / "tinyproxy.log");
  int count = 0;
  // Searching from at + 1 moves past each match, so every log line is counted once; a log with no
  // such line gives 0.
  for (size_t at = log.find("]: Request (file descriptor"); at != std::string::npos;
       at = log.find("]: Request (file descriptor", at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace pvx::testing
