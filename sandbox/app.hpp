// The sandbox as a function from request to answer, apart from sockets: routing, the admin key,
// error answers, the agent link's admission and messages, and the transfer simulation.
//
// The server (server.hpp) calls handle() for every HTTP request and linkAdmission() for every
// WebSocket upgrade; tests call them directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http.hpp"
#include "registry.hpp"
#include "router.hpp"
#include "state.hpp"

namespace pvx::sandbox {

enum class LinkMode { Cloud, Hub };

struct LinkAdmission {
  LinkMode mode = LinkMode::Cloud;
  // Set when the upgrade is refused (the answer to send instead).
  std::optional<Response> refusal;
};

class App {
 public:
  App(std::string apiKey, State& state, const PluginRegistry& registry);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The answer to one request. Unknown paths answer 404, known paths with another method 405,
  // admin routes without the right x-admin-key 401 (and an audit entry); a handler that throws
  // answers 500. Every answer carries X-Request-ID.
  Response handle(Request request);

  // For a WebSocket upgrade: nullopt when the path is no agent-link endpoint; otherwise the mode,
  // and a 401 refusal for the cloud path without the right X-API-Key.
  std::optional<LinkAdmission> linkAdmission(const Request& request);

  // A link is up: the agent at that address (one per address and mode, registered on its first
  // link) is online; returns its identifier. remote is "address:port" as the server writes it.
  std::string linkUp(LinkMode mode, std::string_view remote);
  // One of the agent's links is down; with its last one, the agent goes offline.
  void linkDown(const std::string& agentID);
  // At shutdown: every agent with a link still open goes offline.
  void allLinksDown();

  // Messages the link sends, each one JSON object of the agent-link envelope.
  std::string linkAck(std::string_view agentID, LinkMode mode) const;
  // The n-th sample message: a job dispatch, a transfer status or a settings push, in turn.
  std::string linkSample(std::string_view agentID, std::uint64_t n) const;
  std::string linkClosed(std::string_view agentID, std::string_view reason) const;

  // Advances the simulation to now (called about once a second, from one thread at a time):
  // transfers move on, every 30 seconds the online agents report in, and at each new minute
  // the jobs due run and the triggers whose turn it is fire. Minutes before the first tick are
  // not caught up; after a pause at most the last five are.
  void tick(const util::Time& now);

  State& state() { return state_; }

 private:
  bool keyAccepted(std::string_view presented) const;
  void recordRefusal(const Request& request, std::string_view what);
  std::string newRequestID();

  std::string apiKey_;
  State& state_;
  Router router_;
  std::atomic<std::uint64_t> counter_;
  void setLinkAgentStatus(const std::string& agentID, bool up);

  std::int64_t lastHeartbeats_ = 0;         // seconds; tick() only
  std::optional<std::int64_t> lastMinute_;  // tick() only
  std::mutex linksMu_;
  std::map<std::string, int> openLinks_;  // agent -> links open
};

}  // namespace pvx::sandbox
