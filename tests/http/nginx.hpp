// A real nginx on loopback for the transport tests: TLS with a private CA, gzip, redirects of
// every kind, and an access log that shows what crossed the wire.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/command_runner.hpp"

namespace pvx::testing {

class Process;

class Nginx {
 public:
  // The key the TLS server's /api/agents wants in X-Admin-Key (else 401).
  static constexpr const char* kKey = "nginx-key";

  // Starts nginx (skips the test's work when nginx or openssl is missing: check available()).
  // With a port, wss on the TLS port's /api/ws/agent is relayed to ws on 127.0.0.1:<port>.
  explicit Nginx(int webSocketUpstream = 0);
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  static bool available();

  // https://127.0.0.1:<tls> (HTTP/2 by ALPN, else HTTP/1.1): the dashboard answers, the registry
  // search, and /connection ("<connection number> <protocol>").
  std::string tlsURL() const { return "https://127.0.0.1:" + std::to_string(tlsPort_); }
  // http://127.0.0.1:<plain>: redirects only (/same/<code>, /other/<code>, /post/<code>).
  std::string plainURL() const { return "http://127.0.0.1:" + std::to_string(plainPort_); }
  int tlsPort() const { return tlsPort_; }
  // The CA as a bundle file and as a hashed directory.
  std::filesystem::path caFile() const { return dir_.path() / "ca.pem"; }
  std::filesystem::path caDir() const { return dir_.path() / "cadir"; }
  // Size of the agents answer before compression.
  size_t agentsSize() const { return agentsSize_; }

  struct LogLine {
    int port = 0;
    std::string method, uri;
    int status = 0;
    size_t bodyBytes = 0;
    std::string acceptEncoding, adminKey, contentLength;
  };
  // The access log, oldest first, once it holds at least atLeast lines (nginx writes a line when
  // it has finished a request, which may be after the client has its answer; 5 s at most).
  std::vector<LogLine> log(size_t atLeast = 0) const;

 private:
  TempDir dir_;
  int tlsPort_ = 0;
  int plainPort_ = 0;
  size_t agentsSize_ = 0;
  std::unique_ptr<Process> process_;
};

}  // namespace pvx::testing
