// A WebSocket server on 127.0.0.1 (random port) for the agent-link tests: records each
// handshake, the pings and the close frame it receives, and plays a script per connection.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pvx::testing {

struct WsScript {
  int refuseStatus = 0;               // answer the upgrade with this HTTP status instead
  std::vector<std::string> messages;  // text frames sent right after the upgrade
  bool dropAfterMessages = false;     // then cut the TCP connection without a close frame
};

struct WsHandshake {
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct WsClose {
  int code = 0;
  std::string reason;
};

class WsTestServer {
 public:
  WsTestServer();
  ~WsTestServer();
  WsTestServer(const WsTestServer&) = delete;
  WsTestServer& operator=(const WsTestServer&) = delete;

  // The script for connections accepted from now on.
  void setScript(WsScript script);
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<WsHandshake> handshakes() const;
  std::optional<WsClose> lastClose() const;
  int pings() const;
  // Waits until pred() holds or the time is up.
  bool waitFor(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Stops accepting and cuts every open connection.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace pvx::testing
