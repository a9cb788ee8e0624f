/*
 * Answers HTTP requests through a Router filled with the dashboard and registry routes, and gives
 * each request a fresh ID. The routing step enforces the admin key and audits refused requests.
 * For agent links, linkAdmission picks the mode and checks the cloud key. linkUp finds or
 * registers the agent for an address and counts its open links under linksMu_, while linkDown and
 * allLinksDown take agents offline as those counts reach zero. Every change to shared data goes
 * through state_.write or writeAt with a Change, which the callback marks with agentsChanged or
 * quiet. tick drives jobs, triggers, heartbeats and transfers from the clock.
 */
#include "app.hpp"

#include <cstdio>
#include <exception>
#include <random>

#include "crypto.hpp"
#include "dashboard.hpp"
#include "seed.hpp"
#include "util/text.hpp"

namespace pvx::sandbox {

namespace {

// Keeps only the low 32 bits as eight zero-padded lowercase hex digits; 0x1234567890 gives
// "34567890".
std::string hex8(std::uint64_t n) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%08llx", static_cast<unsigned long long>(n & 0xffffffffull));
  return buf;
}

// Beginning of one agent-link message: {"type":...,"agentId":...
void beginMessage(util::json::Writer& w, std::string_view type, std::string_view agentID) {
  // Leaves the object open: each caller adds its own members and closes it with endObject.
  w.beginObject();
  w.key("type");
  w.string(type);
  w.key("agentId");
  w.string(agentID);
}

// Uses the current clock, not a time held in the state.
void timestamp(util::json::Writer& w) {
  w.key("timestamp");
  w.string(util::formatRFC3339(nowUTC()));
}

}  // namespace

// counter_ starts from a random_device value, so request IDs differ from one run to the next.
App::App(std::string apiKey, State& state, const PluginRegistry& registry)
    : apiKey_(std::move(apiKey)), state_(state), counter_(std::random_device{}()) {
  addDashboardRoutes(router_, state_);
  addRegistryRoutes(router_, registry);
  // No link is open yet: agents left online by a sandbox that stopped without closing its links
  // (killed, say) are offline.
  state_.write([](Change& c) {
    // Only agents recorded in LinkAgents by linkUp are visited; ids that no longer resolve to an
    // agent are skipped.
    bool changed = false;
    for (const auto& id : c.data.LinkAgents) {
      models::Agent* a = c.data.agent(id);
      if (!a || a->Status == "offline") continue;
      a->Status = "offline";
      changed = true;
      c.audit({.eventType = "agent.disconnected",
               .category = "agent",
               .action = "Agent link down: " + a->Name + " (the sandbox stopped with it open)",
               .resourceType = "agent",
               .resourceId = a->ID,
               .agentId = a->ID},
              audit::Actor{.ipAddress = a->IPAddress, .customerId = std::string(kCustomerID)});
    }
    // With no agent changed the write is marked quiet instead of reported as an agent change.
    if (changed) {
      c.agentsChanged();
    } else {
      c.quiet();
    }
  });
}

bool App::keyAccepted(std::string_view presented) const {
  return keysEqual(presented, apiKey_);
}

// fetch_add hands each caller the value before the step, so concurrent calls get distinct values.
// Because the step is odd, the low 32 bits that hex8 keeps visit every value before one repeats.
std::string App::newRequestID() {
  return "req-" + hex8(counter_.fetch_add(0x9e3779b1));
}

void App::recordRefusal(const Request& request, std::string_view what) {
  state_.write([&](Change& c) {
    audit::Actor actor = actorOf(request);
    actor.userId.reset();  // nobody we know
    // Only the method and path are cut to kMaxLoggedText; the reason is appended in full after
    // them.
    c.audit({.eventType = "auth.failed",
             .category = "authentication",
             .severity = "warning",
             .action = util::truncateString("Rejected " + request.method + " " + request.path,
                                            kMaxLoggedText) +
                       ": " + std::string(what),
             .success = false,
             .errorMessage = std::string(what)},
            actor);
  });
}

Response App::handle(Request request) {
  // Any request ID the caller set is replaced; the new one is echoed in X-Request-ID.
  request.requestID = newRequestID();
  // HEAD is GET without the body; OPTIONS lists the methods of a path.
  const bool head = request.method == "HEAD";
  const bool options = request.method == "OPTIONS";
  // Matching as GET lets HEAD reach GET routes; the method is restored afterwards, so handlers and
  // error texts see HEAD.
  if (head) request.method = "GET";
  RouteMatch match = router_.match(request);
  if (head) request.method = "HEAD";
  // Adds HEAD after each GET and always ends with OPTIONS: allowed {GET, POST} gives "GET, HEAD,
  // POST, OPTIONS".
  auto allowedText = [&] {
    std::string allowed;
    for (const auto& m : match.allowed) {
      allowed += (allowed.empty() ? "" : ", ") + m;
      if (m == "GET") allowed += ", HEAD";
    }
    return allowed + ", OPTIONS";
  };
  Response response;
  // The order of checks matters: an unknown path is 404 even for OPTIONS, and OPTIONS is answered
  // before the 405 and admin-key checks, so it needs no key.
  if (!match.route && match.allowed.empty()) {
    response = errorResponse(404, "no such endpoint: " + request.method + " " + request.path);
  } else if (options) {
    response.status = 204;
    response.contentType.clear();
    response.headers.emplace_back("Allow", allowedText());
  } else if (!match.route) {
    const std::string allowed = allowedText();
    response = errorResponse(
        405, request.method + " is not allowed on " + request.path + " (allowed: " + allowed + ")");
    response.headers.emplace_back("Allow", allowed);
  } else if (match.route->access == Access::AdminKey &&
             !keyAccepted(request.header("x-admin-key"))) {
    // A missing key and a wrong key both answer 401 and are audited; only the reason text differs.
    const bool missing = request.header("x-admin-key").empty();
    const std::string what = missing ? "missing x-admin-key header" : "invalid x-admin-key";
    recordRefusal(request, what);
    response = errorResponse(401, what);
  } else {
    try {
      // Only exceptions derived from std::exception become a 500, with their message in the
      // answer.
      response = match.route->handler(request, match.params);
    } catch (const std::exception& e) {
      response = errorResponse(500, std::string("internal error: ") + e.what());
    }
  }
  // Set on every answer to HEAD, error answers included.
  response.headOnly = head;
  response.headers.emplace_back("X-Request-ID", request.requestID);
  return response;
}

std::optional<LinkAdmission> App::linkAdmission(const Request& request) {
  LinkAdmission admission;
  // The hub path is admitted without any key check.
  if (request.path == "/hub/ws") {
    admission.mode = LinkMode::Hub;
    return admission;
  }
  if (request.path != "/api/ws/agent") return std::nullopt;
  admission.mode = LinkMode::Cloud;
  const std::string key = request.header("x-api-key");
  if (!keyAccepted(key)) {
    const std::string what = key.empty() ? "missing X-API-Key header" : "invalid X-API-Key";
    // The refusal gets a fresh request ID, used both in the audit entry and in the refusal's
    // X-Request-ID.
    Request audited = request;
    audited.requestID = newRequestID();
    recordRefusal(audited, what);
    admission.refusal = errorResponse(401, what);
    admission.refusal->headers.emplace_back("X-Request-ID", audited.requestID);
  }
  // A refused cloud admission still carries mode Cloud; callers must look at refusal.
  return admission;
}

std::string App::linkUp(LinkMode mode, std::string_view remote) {
  // Only remote is set, so the actor's ipAddress is whatever actorOf derives from it.
  Request where;
  where.remote = std::string(remote);
  const audit::Actor actor = actorOf(where);
  const std::string& address = actor.ipAddress;
  const std::string modeWord = mode == LinkMode::Hub ? "hub" : "cloud";
  std::string agentID = state_.write([&](Change& c) {
    // The same address and mode is the same agent across reconnects and restarts.
    std::string id = "agt-" + hex8(fnv1a(modeWord + "|" + address));
    models::Agent* agent = c.data.agent(id);
    if (!agent) {
      // When claimID refuses the hashed id, a newly generated "agt" id is used instead.
      if (!c.claimID(id)) id = c.newID("agt");
      models::Agent a;
      a.ID = id;
      a.Name = (mode == LinkMode::Hub ? "hub-link-" : "link-") + address;
      a.Hostname = address == "127.0.0.1" || address == "::1" ? "localhost" : address;
      a.OS = "linux";
      a.Version = c.data.Updates.Installed;
      a.IPAddress = address;
      a.CreatedAt = c.now;
      c.data.addAgent(std::move(a));
      // Listing the id in LinkAgents lets the constructor find it after a restart and mark it
      // offline.
      c.data.LinkAgents.push_back(id);
      // Agents.back() is read for the name because a has been moved into the data.
      c.audit({.eventType = "agent.registered",
               .category = "agent",
               .action = "Registered agent " + c.data.Agents.back().Name + " over the " + modeWord +
                         " link",
               .resourceType = "agent",
               .resourceId = id,
               .agentId = id},
              actor);
    }
    return id;
  });
  // The state write is finished before linksMu_ is taken. Under the lock only an agent's first
  // open link (count 0 to 1) sets it online, so a second connection from the same address changes
  // nothing.
  std::lock_guard lock(linksMu_);
  if (openLinks_[agentID]++ == 0) setLinkAgentStatus(agentID, true);
  return agentID;
}

void App::linkDown(const std::string& agentID) {
  std::lock_guard lock(linksMu_);
  auto it = openLinks_.find(agentID);
  if (it == openLinks_.end()) return;
  // Calls for an untracked id are ignored; the agent goes offline only when its count falls to
  // zero.
  if (--it->second > 0) return;
  openLinks_.erase(it);
  setLinkAgentStatus(agentID, false);
}

void App::allLinksDown() {
  std::lock_guard lock(linksMu_);
  // Every tracked agent goes offline whatever its count, and the table is emptied, so later
  // linkDown calls find nothing.
  for (const auto& [agentID, count] : openLinks_) setLinkAgentStatus(agentID, false);
  openLinks_.clear();
}

// Called only with linksMu_ held, so status changes follow the open-link counts in order.
void App::setLinkAgentStatus(const std::string& agentID, bool up) {
  state_.write([&](Change& c) {
    models::Agent* a = c.data.agent(agentID);
    const char* status = up ? "online" : "offline";
    // A missing agent, or one already in that status, makes the write quiet: no heartbeat, change
    // event or audit entry.
    if (!a || a->Status == status) return c.quiet();
    a->Status = status;
    a->LastHeartbeat = c.now;
    c.agentsChanged();
    audit::Actor actor;
    actor.ipAddress = a->IPAddress;
    actor.customerId = std::string(kCustomerID);
    c.audit({.eventType = up ? "agent.connected" : "agent.disconnected",
             .category = "agent",
             .action = (up ? "Agent link up: " : "Agent link down: ") + a->Name,
             .resourceType = "agent",
             .resourceId = a->ID,
             .agentId = a->ID},
            actor);
  });
}

std::string App::linkAck(std::string_view agentID, LinkMode mode) const {
  std::string out;
  util::json::Writer w(out);
  beginMessage(w, "connection:ack", agentID);
  w.key("status");
  w.string("connected");
  timestamp(w);
  w.key("payload");
  w.beginObject();
  w.key("mode");
  w.string(mode == LinkMode::Hub ? "hub" : "cloud");
  w.key("server");
  w.string("pvx-sandbox");
  w.key("heartbeatSeconds");
  w.integer(30);
  w.endObject();
  w.endObject();
  return out;
}

std::string App::linkSample(std::string_view agentID, std::uint64_t n) const {
  return state_.read([&](const Data& d) {
    std::string out;
    util::json::Writer w(out);
    // Kinds rotate with n % 3: 0 job, 1 transfer, 2 settings; with no jobs or no transfers that
    // turn falls through to the settings push. Jobs are walked by n / 3: with two jobs, n = 6
    // picks index 2 % 2 = 0.
    const std::uint64_t kind = n % 3;
    if (kind == 0 && !d.Jobs.empty()) {
      const models::Job& j = d.Jobs[(n / 3) % d.Jobs.size()];
      beginMessage(w, "job:dispatch", agentID);
      w.key("jobId");
      w.string(j.ID);
      w.key("status");
      w.string("queued");
      timestamp(w);
      w.key("payload");
      w.beginObject();
      w.key("name");
      w.string(j.Name);
      w.key("source");
      w.string(j.Source);
      w.key("destination");
      w.string(j.Destination);
      w.key("protocol");
      w.string(j.Protocol);
      w.key("schedule");
      w.string(j.Schedule);
      w.endObject();
      w.endObject();
      return out;
    }
    if (kind == 1 && !d.Transfers.empty()) {
      // The newest transfer that is moving, else the newest of all.
      const models::Transfer* t = &d.Transfers.back();
      for (auto it = d.Transfers.rbegin(); it != d.Transfers.rend(); ++it) {
        if (it->Status == "running") {
          t = &*it;
          break;
        }
      }
      beginMessage(w, "transfer:status", agentID);
      w.key("status");
      w.string(t->Status);
      timestamp(w);
      w.key("payload");
      w.beginObject();
      w.key("transferId");
      w.string(t->ID);
      w.key("progress");
      w.number(t->Progress);
      w.key("bytesTransferred");
      w.integer(t->BytesTransferred);
      w.key("bytesTotal");
      w.integer(t->BytesTotal);
      w.endObject();
      w.endObject();
      return out;
    }
    beginMessage(w, "config:update", agentID);
    timestamp(w);
    w.key("payload");
    w.beginObject();
    w.key("heartbeatSeconds");
    w.integer(30);
    w.key("maxParallelTransfers");
    w.integer(4);
    w.key("agentVersion");
    w.string(d.Updates.Installed);
    w.endObject();
    w.endObject();
    return out;
  });
}

std::string App::linkClosed(std::string_view agentID, std::string_view reason) const {
  std::string out;
  util::json::Writer w(out);
  beginMessage(w, "connection:closed", agentID);
  timestamp(w);
  w.key("reason");
  w.string(reason);
  w.endObject();
  return out;
}

void App::tick(const util::Time& now) {
  // Floor division to whole minutes: seconds -1 gives quotient 0 and remainder -1, so minute -1;
  // seconds 125 gives minute 2.
  const std::int64_t minute = now.seconds / 60 - (now.seconds % 60 < 0 ? 1 : 0);
  // On the first tick lastMinute_ becomes this minute, so the loop starts past it and runs
  // nothing.
  if (!lastMinute_) lastMinute_ = minute;
  // At most five minutes are caught up: last 10 and now 20 runs m = 16 through 20.
  for (std::int64_t m = std::max(*lastMinute_ + 1, minute - 4); m <= minute; ++m) {
    const util::Time start{m * 60, 0, 0};
    // A read checks for due jobs first, so minutes with none skip that write; triggers get a write
    // every minute.
    if (state_.read([&](const Data& d) { return jobsDue(d, start); })) {
      state_.writeAt(now, [&](Change& c) { runDueJobs(c, start); });
    }
    state_.writeAt(now, [&](Change& c) { fireTriggers(c, m); });
  }
  lastMinute_ = minute;
  // lastHeartbeats_ starts at 0, so the first tick refreshes heartbeats at once, then again after
  // each 30 seconds or more.
  if (now.seconds - lastHeartbeats_ >= 30) {
    lastHeartbeats_ = now.seconds;
    state_.writeAt(now, [](Change& c) { refreshHeartbeats(c); });
  }
  // Transfers are written only while some are active.
  if (!state_.read([](const Data& d) { return hasActiveTransfers(d); })) return;
  state_.writeAt(now, [](Change& c) { advanceTransfers(c); });
}

}  // namespace pvx::sandbox
