// The agent link: a persistent WebSocket connection to the hub relay or the cloud endpoint, with
// reconnection, heartbeat and clean shutdown.
//
// Everything runs on one event loop on the thread that calls Connect(): the connection loop, the
// reader, the heartbeat and the shutdown path (signals and Shutdown() are delivered onto it), so
// the link is only ever touched from one thread. Boost.Beast stays inside connect.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "http/proxy.hpp"
#include "http/trace.hpp"
#include "http/trust.hpp"
#include "models/codec.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

namespace pvx::api {

struct ConnectConfig {
  std::string ServerURL;  // http, https, ws or wss base address; empty: http://localhost:3001
  std::string Token;      // sent as X-API-Key on the cloud path; empty: no credential
  bool UseHubRelay = false;
  // The --debug trace: the upgrade request and its answer are traced there (credentials redacted).
  std::shared_ptr<http::Trace> trace;
  // The CAs a wss server's certificate is checked against (as for the dashboard requests).
  http::TrustSettings trust;
  // The proxies of the environment, chosen by the dashboard requests' rules (ws as http, wss as
  // https): the link goes through an HTTP CONNECT tunnel.
  http::ProxySettings proxy;
  // Sent as User-Agent with the upgrade; "" sends none.
  std::string userAgent;
  // The clock of the link's times: when something last arrived, how long a link stayed up.
  std::shared_ptr<const util::Clock> clock = util::systemClock();
};

enum class ConnectionState {
  Disconnected = 0,
  Connecting = 1,
  Connected = 2,
  Reconnecting = 3,
  Stopped = 4
};

// "disconnected", "connecting", ...
std::string stateName(ConnectionState state);

struct ConnectEvent {
  ConnectionState State = ConnectionState::Disconnected;
  std::string Message;
  util::Time Timestamp;
  util::Error Err;
};

// The envelope of every message the server sends.
struct ConnectMessage {
  std::string Type;
  std::string AgentID;
  std::string JobID;
  std::string Status;
  std::string Timestamp;  // as received
  std::string Reason;
  models::RawJSON Payload;
};
constexpr auto recordFields(const ConnectMessage*) {
  using M = ConnectMessage;
  using models::field;
  constexpr auto omit = models::Presence::OmitEmpty;
  return std::make_tuple(field("type", &M::Type), field("agentId", &M::AgentID, omit),
                         field("jobId", &M::JobID, omit), field("status", &M::Status, omit),
                         field("timestamp", &M::Timestamp, omit), field("reason", &M::Reason, omit),
                         field("payload", &M::Payload, omit));
}

// Turns received bytes into an envelope: a JSON object of the envelope's form as it is; other
// JSON as {"type":"raw","payload":<the bytes>}; text that is not JSON at all as a raw envelope
// whose payload is that text as a JSON string, so what is printed stays valid JSON.
ConnectMessage decodeConnectMessage(std::string_view bytes);

// The delays and limits of the link. The program uses the defaults; tests shorten them.
struct ConnectTimings {
  std::chrono::milliseconds pingInterval{30000};
  std::chrono::milliseconds backoffBase{1000};
  std::chrono::milliseconds backoffCap{30000};
  std::chrono::milliseconds dialTimeout{10000};   // network, TLS and upgrade together
  std::chrono::milliseconds writeTimeout{10000};  // each ping and the close frame
  // How long Connect() may still run after a signal or Shutdown(): the close frame gets this
  // long to go out, so the command ends promptly in every state.
  std::chrono::milliseconds shutdownGrace{900};
  // A link must stay up this long before the backoff count starts again; one lost sooner counts
  // as a failed attempt (a server that accepts and closes at once is not redialled in a loop).
  std::chrono::milliseconds stableAfter{10000};
  // A link on which nothing arrives (no frame, no pong) this long is lost: two ping intervals.
  std::chrono::milliseconds silenceLimit{60000};
  // The largest message taken; a larger one is reported and the link closed with 1009.
  std::size_t maxMessageBytes = 16 * 1024 * 1024;
};

// The address to dial: ws/wss scheme from http/https, trailing slashes removed, then the path.
std::string buildWebSocketURL(const ConnectConfig& config);
// The extra handshake headers: X-API-Key on the cloud path when there is a token.
std::vector<std::pair<std::string, std::string>> buildAuthHeader(const ConnectConfig& config);
// No wait for the first two attempts, then base * 2^(n-2), capped.
std::chrono::nanoseconds backoffDelay(int attempt, const ConnectTimings& timings = {});

// A queue of events that never blocks the producer: when full, new events are dropped.
class EventQueue {
 public:
  explicit EventQueue(std::size_t capacity) : capacity_(capacity) {}
  bool offer(ConnectEvent event);
  std::optional<ConnectEvent> poll();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<ConnectEvent> events_;
  std::size_t capacity_;
};

class ConnectionManager {
 public:
  // Status lines go to err, the server's messages to out.
  ConnectionManager(ConnectConfig config, std::ostream& out, std::ostream& err,
                    ConnectTimings timings = {});
  ~ConnectionManager();
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  void OnEvent(std::function<void(const ConnectEvent&)> callback);
  void OnMessage(std::function<void(const ConnectMessage&)> callback);
  // Events of the manager (room for 16; later ones are dropped while it is full).
  EventQueue& events();

  // Runs the link until SIGINT or SIGTERM (or Shutdown()): no error then. Before the link has
  // first come up, a failure no retry can heal ends it with that failure: the token refused
  // (401, 403), an upgrade redirected (3xx), not found (404) or answered with another 2xx than
  // 101, a certificate that fails verification, an address of another scheme than http, https,
  // ws or wss, TLS spoken to a plain server ("wrong version number") or a plain upgrade to a TLS
  // one (told by a TLS hello after it got no answer or a 400), a proxy that wants a password or
  // whose settings are refused. Other failures (an unreachable proxy is named as the proxy), and
  // every loss of a link that was up, are retried with the backoff. Failure texts never show a
  // password of the server's or the proxy's URL.
  util::Error Connect();
  // Stops the manager; only the first call acts. Safe from any thread.
  void Shutdown();
  ConnectionState State() const;
  // Sends one JSON text message on the current link; fails when no link is up.
  util::Error SendJSON(std::string json);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pvx::api
