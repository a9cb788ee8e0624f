// A real tinyproxy on loopback: plain proxying and CONNECT tunnels, with basic auth or without.
#pragma once

#include <memory>
#include <string>

#include "support/command_runner.hpp"

namespace pvx::testing {

class Process;

class Tinyproxy {
 public:
  // With a user, the proxy wants that user and password (basic auth).
  explicit Tinyproxy(const std::string& user = "", const std::string& password = "");
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  static bool available();

  // "http://127.0.0.1:<port>", with "user:password@" when given.
  std::string url(const std::string& user = "", const std::string& password = "") const;
  int port() const { return port_; }
  // How many requests and tunnels it has been asked for so far.
  int requests() const;

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Process> process_;
};

}  // namespace pvx::testing
