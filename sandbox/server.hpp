// The sandbox's network side: one port for HTTP and the agent-link WebSockets, on Boost.Beast.
//
// One coroutine per connection on its own strand, run by a few threads. Every read and write has
// a time limit; request bodies and headers have size limits; a client that goes away at any point
// only ends its own connection. Shutdown (SIGINT/SIGTERM or shutdown()) stops accepting, closes
// idle connections, lets answers in flight finish, tells agent links "connection:closed" and
// closes them, and gives up waiting after a grace period.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app.hpp"
#include "util/error.hpp"

namespace pvx::sandbox {

struct ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 3001;  // 0: any free port
  int threads = 0;            // 0: one per core, at least 2
  std::size_t maxBodyBytes = 1 << 20;
  std::size_t maxHeaderBytes = 16 * 1024;
  std::size_t maxConnections = 1024;
  std::size_t maxLinkMessageBytes = 64 * 1024;
  // The whole of one request (headers and body) must arrive within this time; an idle
  // keep-alive connection is closed after it too.
  std::chrono::milliseconds requestTimeout{15000};
  std::chrono::milliseconds writeTimeout{60000};
  // WebSocket opening and closing handshakes.
  std::chrono::milliseconds handshakeTimeout{10000};
  // Between the agent link's sample messages.
  std::chrono::milliseconds messageInterval{5000};
  std::chrono::milliseconds tickInterval{1000};
  std::chrono::milliseconds shutdownGrace{3000};
  // Whether answers may be gzip-compressed for clients that accept it.
  bool compress = true;
  // Whether SIGINT and SIGTERM shut the server down (not in tests).
  bool handleSignals = true;
  // One line per answered request or link event (the --verbose log), from any server thread.
  std::function<void(const std::string&)> log;
  // Called after each simulation tick, on a server thread (the state file is saved there).
  std::function<void()> afterTick;
};

class Server {
 public:
  Server(App& app, ServerOptions options);
  ~Server();  // shuts down and waits
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, listens and starts the threads; returns the port it listens on.
  util::Result<std::uint16_t> start();
  // Begins the shutdown; safe from any thread and more than once.
  void shutdown();
  // Waits until the threads have ended (after a shutdown).
  void wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pvx::sandbox
