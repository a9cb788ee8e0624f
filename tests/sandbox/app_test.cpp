// The sandbox's answers without the network: paging, the transfer simulation, the agent link's
// admission and messages.
#include "sandbox/app.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "api/connect.hpp"
#include "api/requests.hpp"
#include "sandbox/seed.hpp"
#include "sandbox/simulation.hpp"
#include "support/command_runner.hpp"

namespace pvx::testing {
namespace {

using namespace sandbox;

// Each test gets a fresh fixture. Members are built in declaration order, so the registry can use
// the plugin directory and the app can use the state and registry. The constructor body then seeds
// the state, which happens after the app has already been constructed.
class SandboxApp : public ::testing::Test {
 protected:
  SandboxApp() {
    state.write([](Change& c) { seed(c); });
  }

  // Sends a request straight to the app's handler. The default key "k" is the same key the app was
  // built with, so requests pass as admin. An empty key sends no x-admin-key header at all, which
  // lets a test make an unauthenticated call.
  Response call(const std::string& method, const std::string& target, const std::string& body = "",
                const std::string& key = "k") {
    Request r = makeRequest(method, target);
    if (!key.empty()) r.headers["x-admin-key"] = key;
    r.body = body;
    r.remote = "192.0.2.7:40000";
    return app.handle(std::move(r));
  }

  // fromJSON returns a falsy value on success. If parsing fails, the failure is recorded along
  // with the body, and the caller still gets a default-constructed R, so later expectations fail
  // instead of crashing.
  template <class R>
  R decoded(const Response& r) {
    R out;
    EXPECT_FALSE(models::fromJSON(r.body, out)) << r.body;
    return out;
  }

  // Entries without a ResourceID compare as "", so passing an empty resource counts exactly those
  // entries.
  std::int64_t auditCount(const std::string& eventType, const std::string& resource) {
    return state.read([&](const Data& d) {
      // count_if returns a signed difference type, which fits the int64 return without a cast.
      return std::count_if(d.Audit.begin(), d.Audit.end(), [&](const models::AuditLog& e) {
        return e.EventType == eventType && e.ResourceID.value_or("") == resource;
      });
    });
  }

  // The directory is a member, so it lives as long as the registry that uses its path.
  TempDir plugins;
  State state{7};
  PluginRegistry registry{plugins.path()};
  // The key passed here must match the default key in call(), or every call would be refused.
  App app{"k", state, registry};
};

TEST_F(SandboxApp, TransferPagesAreNewestFirstAndCountTheFilteredWhole) {
  auto all = decoded<models::TransferListResponse>(call("GET", "/api/transfers?page=1&limit=100"));
  ASSERT_GT(all.Total, 12);
  EXPECT_EQ(all.Total, static_cast<std::int64_t>(all.Transfers.size()));
  for (size_t i = 1; i < all.Transfers.size(); ++i) {
    EXPECT_GE(all.Transfers[i - 1].CreatedAt.seconds, all.Transfers[i].CreatedAt.seconds);
  }

  // Pages of five, joined, give the whole list in the same order.
  std::vector<std::string> joined;
  // This rounds up with integer division. For example, a Total of 13 gives (13+4)/5 = 3 pages,
  // holding 5, 5 and 3 transfers.
  for (int page = 1; page <= (all.Total + 4) / 5; ++page) {
    auto p = decoded<models::TransferListResponse>(
        call("GET", "/api/transfers?page=" + std::to_string(page) + "&limit=5"));
    EXPECT_EQ(p.Page, page);
    EXPECT_EQ(p.Limit, 5);
    EXPECT_EQ(p.Total, all.Total);
    for (const auto& t : p.Transfers) joined.push_back(t.ID);
  }
  ASSERT_EQ(joined.size(), all.Transfers.size());
  for (size_t i = 0; i < joined.size(); ++i) EXPECT_EQ(joined[i], all.Transfers[i].ID);

  // A page number of INT64_MAX must not make the offset wrap around. The expected answer is an
  // empty page that still reports the full Total.
  auto far = decoded<models::TransferListResponse>(
      call("GET", "/api/transfers?page=9223372036854775807&limit=100"));
  EXPECT_TRUE(far.Transfers.empty());
  EXPECT_EQ(far.Total, all.Total);

  // A limit above 100 is not refused. The response reports the clamped limit of 100.
  auto clamped = decoded<models::TransferListResponse>(call("GET", "/api/transfers?limit=5000"));
  EXPECT_EQ(clamped.Limit, 100);
  // Filtered results also carry the embedded agent record, which is checked below by the seeded
  // name.
  auto filtered = decoded<models::TransferListResponse>(
      call("GET", "/api/transfers?status=completed&agentId=" + std::string(kSeedAgentBerlin)));
  ASSERT_FALSE(filtered.Transfers.empty());
  for (const auto& t : filtered.Transfers) {
    EXPECT_EQ(t.Status, "completed");
    EXPECT_EQ(t.AgentID, kSeedAgentBerlin);
    ASSERT_TRUE(t.Agent);
    EXPECT_EQ(t.Agent->Name, "edge-berlin-01");
  }
}

TEST_F(SandboxApp, TransfersRunWhileTheirAgentIsReachableAndCompleteOnce) {
  // The body names no protocol, and the transfers created here are expected to answer with
  // "local".
  auto create = [&](std::string_view agent) {
    auto r = call("POST", "/api/transfers",
                  R"({"agentId":")" + std::string(agent) +
                      R"(","sourceUrl":"/data/a.bin","destinationPath":"/in/"})");
    EXPECT_EQ(r.status, 201) << r.body;
    return decoded<models::TransferResponse>(r).Transfer;
  };
  const models::Transfer online = create(kSeedAgentBerlin);
  const models::Transfer offline = create(kSeedAgentOffline);
  EXPECT_EQ(online.Status, "pending");
  EXPECT_EQ(online.Protocol, "local");

  auto status = [&](const std::string& id) {
    return decoded<models::TransferResponse>(call("GET", "/api/transfers/" + id)).Transfer;
  };
  // One second after creation, only the transfer whose agent is reachable leaves pending. The
  // transfer on the offline agent stays pending through every later tick.
  app.tick(addMillis(online.CreatedAt, 1000));
  EXPECT_EQ(status(online.ID).Status, "running");
  EXPECT_EQ(status(offline.ID).Status, "pending");
  // Two seconds in, the transfer has moved some bytes but is not finished, so progress is strictly
  // between the ends.
  app.tick(addMillis(online.CreatedAt, 2000));
  const auto halfway = status(online.ID);
  EXPECT_GT(halfway.BytesTransferred, 0);
  EXPECT_LT(halfway.Progress, 100);

  // The tick at two hours comes after the transfer has surely finished. Completing a second time
  // would show up as a second transfer.completed audit entry.
  for (int hours : {1, 2}) app.tick(addMillis(online.CreatedAt, hours * 3600 * 1000));
  const auto done = status(online.ID);
  EXPECT_EQ(done.Status, "completed");
  EXPECT_EQ(done.Progress, 100);
  EXPECT_EQ(done.BytesTransferred, done.BytesTotal);
  ASSERT_TRUE(done.CompletedAt);
  EXPECT_EQ(status(offline.ID).Status, "pending");

  EXPECT_EQ(auditCount("transfer.created", online.ID), 1);
  EXPECT_EQ(auditCount("transfer.started", online.ID), 1);
  EXPECT_EQ(auditCount("transfer.completed", online.ID), 1);
  EXPECT_EQ(auditCount("transfer.started", offline.ID), 0);
  // The audit entries added by the simulation must still form an unbroken hash chain.
  EXPECT_TRUE(state.read([](const Data& d) { return audit::verify(d.Audit).Valid; }));
}

TEST_F(SandboxApp, OnlyOnlineAgentsReportHeartbeats) {
  auto agents = [&] {
    return decoded<models::AgentListResponse>(call("GET", "/api/agents")).Agents;
  };
  const auto before = agents();
  // One hour ahead gives every online agent time for at least one heartbeat.
  const util::Time later = addMillis(nowUTC(), 3600 * 1000);
  app.tick(later);
  const auto after = agents();
  ASSERT_EQ(before.size(), after.size());
  // Agents are matched by index, so this relies on the list keeping the same order before and
  // after the tick.
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i].Status == "online") {
      ASSERT_TRUE(after[i].LastHeartbeat);
      EXPECT_LE(after[i].LastHeartbeat->seconds, later.seconds) << after[i].ID;
      // The 25-second window bounds how long an online agent's last heartbeat may lag behind the
      // tick time.
      EXPECT_GE(after[i].LastHeartbeat->seconds, later.seconds - 25) << after[i].ID;
    } else {
      EXPECT_EQ(after[i].LastHeartbeat, before[i].LastHeartbeat) << after[i].ID;
    }
  }
}

// The link checks the x-api-key header, not the x-admin-key header that call() sets.
TEST_F(SandboxApp, AgentLinkAdmitsTheKeyOnTheCloudPathAndAnyoneOnTheHub) {
  struct Case {
    const char* path;
    const char* key;  // nullptr: no header
    bool isLink;
    int refusal;  // 0: admitted
  } cases[] = {
      {"/api/ws/agent", "k", true, 0},       {"/api/ws/agent", "wrong", true, 401},
      {"/api/ws/agent", nullptr, true, 401}, {"/hub/ws", nullptr, true, 0},
      {"/hub/ws", "wrong", true, 0},         {"/api/agents", "k", false, 0},
  };
  for (const auto& c : cases) {
    Request r = makeRequest("GET", c.path);
    if (c.key) r.headers["x-api-key"] = c.key;
    // A missing optional means the path is not an agent link at all. A present optional either
    // admits the request or carries the refusal status to send back.
    auto admission = app.linkAdmission(r);
    ASSERT_EQ(admission.has_value(), c.isLink) << c.path;
    if (!admission) continue;
    EXPECT_EQ(admission->refusal ? admission->refusal->status : 0, c.refusal) << c.path;
  }

  // What the link sends reads as the envelope pvxctl expects.
  const std::string agent = app.linkUp(LinkMode::Hub, "127.0.0.1:40000");
  auto ack = api::decodeConnectMessage(app.linkAck(agent, LinkMode::Hub));
  EXPECT_EQ(ack.Type, "connection:ack");
  EXPECT_EQ(ack.AgentID, agent);
  std::set<std::string> kinds;
  // Samples are picked by their number n. Six consecutive numbers are enough to cover all three
  // message types.
  for (std::uint64_t n = 0; n < 6; ++n) {
    auto m = api::decodeConnectMessage(app.linkSample(agent, n));
    EXPECT_EQ(m.AgentID, agent);
    EXPECT_FALSE(m.Timestamp.empty());
    kinds.insert(m.Type);
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"job:dispatch", "transfer:status", "config:update"}));
  auto closed = api::decodeConnectMessage(app.linkClosed(agent, "sandbox shutting down"));
  EXPECT_EQ(closed.Type, "connection:closed");
  EXPECT_EQ(closed.Reason, "sandbox shutting down");
}

TEST_F(SandboxApp, AgentLinksAppearAsAgentsThatGoOfflineWithTheirLastLink) {
  auto agent = [&](const std::string& id) {
    auto r = call("GET", "/api/agents/" + id);
    EXPECT_EQ(r.status, 200) << r.body;
    return decoded<models::AgentResponse>(r).Agent;
  };
  // These two links differ only in port. Agents are keyed on host and mode, so both links resolve
  // to the same agent, which now counts two open links.
  const std::string first = app.linkUp(LinkMode::Cloud, "127.0.0.1:50001");
  const std::string again = app.linkUp(LinkMode::Cloud, "127.0.0.1:50002");
  EXPECT_EQ(first, again) << "one agent per address and mode";
  const models::Agent up = agent(first);
  EXPECT_EQ(up.Status, "online");
  // The loopback address is reported as the hostname "localhost".
  EXPECT_EQ(up.Hostname, "localhost");
  EXPECT_EQ(up.IPAddress, "127.0.0.1");
  const auto listed = decoded<models::AgentListResponse>(call("GET", "/api/agents")).Agents;
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                          [&](const models::Agent& a) { return a.ID == first; }));

  // Each linkDown drops one open link. The agent goes offline only when its count reaches zero,
  // and a further close after that has no effect.
  app.linkDown(first);
  EXPECT_EQ(agent(first).Status, "online") << "one link is still open";
  app.linkDown(first);
  EXPECT_EQ(agent(first).Status, "offline");
  app.linkDown(first);  // a stray second close changes nothing

  const std::string hub = app.linkUp(LinkMode::Hub, "[::1]:50003");
  EXPECT_NE(hub, first);
  // The brackets around an IPv6 address are stripped. The hub-mode link gets its own agent,
  // separate from the cloud-mode one.
  EXPECT_EQ(agent(hub).IPAddress, "::1");
  // The agent that dropped offline is found again by address and mode, so no new registration is
  // made and it comes back online.
  EXPECT_EQ(app.linkUp(LinkMode::Cloud, "127.0.0.1:50004"), first) << "known again after a drop";
  {
    // A sandbox that stopped with the link open (killed): the next start sets it offline.
    App restarted{"k", state, registry};
    // Building an App on shared state marks agents with links left open as offline, even though
    // the original app still holds its link.
    EXPECT_EQ(agent(first).Status, "offline");
  }
  app.allLinksDown();
  EXPECT_EQ(agent(hub).Status, "offline");
  EXPECT_EQ(agent(first).Status, "offline");
  // Here is how the counts add up. connected counts the linkUp calls at 202 and 222, because the
  // second linkUp at 203 joined an agent already online. disconnected counts 215 and the restart.
  // allLinksDown at 228 finds first already offline and logs nothing more.
  EXPECT_EQ(auditCount("agent.registered", first), 1);
  EXPECT_EQ(auditCount("agent.connected", first), 2);
  EXPECT_EQ(auditCount("agent.disconnected", first), 2);  // by the restart, not again
}

TEST_F(SandboxApp, OnlyChangesRewriteTheStateFile) {
  TempDir dir;
  const auto file = dir.path() / "state.json";
  // Every save replaces the file, so a new inode means it was written again.
  auto inode = [&] {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_ino;
  };
  auto rewrittenAfter = [&](const std::string& method, const std::string& target) {
    const auto before = inode();
    call(method, target);
    // Each check saves without the flag that the initial save used. A save that changes the inode
    // shows that the call left something new to write.
    EXPECT_FALSE(state.save(file));
    return inode() != before;
  };
  // The first save here passes true and creates the file that later inodes are compared against.
  ASSERT_FALSE(state.save(file, true));
  EXPECT_FALSE(rewrittenAfter("DELETE", "/api/jobs/job-missing")) << "a failed change";
  // The first verification changes stored state. Repeating it with the same result leaves nothing
  // new to save.
  EXPECT_TRUE(rewrittenAfter("GET", "/api/audit-logs/chain/verify")) << "a first outcome";
  EXPECT_FALSE(rewrittenAfter("GET", "/api/audit-logs/chain/verify")) << "the same outcome";
  EXPECT_TRUE(rewrittenAfter("DELETE", "/api/jobs/job-2c3d4e5f"));
}

TEST_F(SandboxApp, JobsRunOnceInEachMinuteTheirScheduleNames) {
  auto jobs = [&] { return decoded<models::JobListResponse>(call("GET", "/api/jobs")).Jobs; };
  // This dereferences the search result, so it expects the id to be present in the list it is
  // given.
  auto job = [&](const std::vector<models::Job>& all, std::string_view id) {
    return *std::find_if(all.begin(), all.end(), [&](const models::Job& j) { return j.ID == id; });
  };
  const auto before = jobs();
  const util::Time start = *util::parseRFC3339("2026-12-16T12:29:30Z");
  // The 12:29 minute falls before this first tick and is never run.
  app.tick(start);  // minutes before the first tick are not caught up
  const util::Time at = *util::parseRFC3339("2026-12-16T12:30:02Z");
  // LastRunAt is set to the tick time itself, 12:30:02, not to the start of the minute.
  app.tick(at);
  // A second tick within 12:30 must not run the due jobs again, which keeps each job.run count at
  // one.
  app.tick(addMillis(at, 20'000));  // the same minute again
  const auto after = jobs();

  // "*/30" and "*/15" are due at 12:30; "0 2 * * *" is not; the weekly one is disabled.
  for (const char* id : {"job-4b5c6d7e", "job-8f9a0b1c"}) {
    ASSERT_TRUE(job(after, id).LastRunAt) << id;
    EXPECT_EQ(*job(after, id).LastRunAt, at) << id;
    EXPECT_EQ(auditCount("job.run", id), 1) << id;
  }
  for (const char* id : {"job-0d1e2f3a", "job-2c3d4e5f"}) {
    EXPECT_EQ(job(after, id).LastRunAt, job(before, id).LastRunAt) << id;
    EXPECT_EQ(auditCount("job.run", id), 0) << id;
  }
  // Each run queued a transfer of the job's source to its destination.
  const models::Job manifests = job(after, "job-8f9a0b1c");
  const auto queued = decoded<models::TransferListResponse>(
                          call("GET", "/api/transfers?limit=100&agentId=" + manifests.AgentID))
                          .Transfers;
  // The queued transfer is matched on the job's source and destination and on the exact tick time
  // of the run.
  EXPECT_TRUE(std::any_of(queued.begin(), queued.end(), [&](const models::Transfer& t) {
    return t.Source == manifests.Source && t.Destination == manifests.Destination &&
           t.CreatedAt == at;
  }));

  // After a pause, only the last five minutes are caught up: 13:00 is, 12:45 is not.
  app.tick(*util::parseRFC3339("2026-12-16T13:03:00Z"));
  EXPECT_EQ(auditCount("job.run", "job-8f9a0b1c"), 2);
  EXPECT_TRUE(state.read([](const Data& d) { return audit::verify(d.Audit).Valid; }));
}

TEST_F(SandboxApp, ActiveTriggersOnReachableAgentsFireInTurnAndKeepRecentFirings) {
  auto firings = [&](std::string_view id) {
    auto r = call("GET", "/api/triggers/" + std::string(id) + "/firings");
    EXPECT_EQ(r.status, 200) << r.body;
    return decoded<models::TriggerFiringsResponse>(r).Firings;
  };
  const size_t seeded = firings(kSeedTriggerInvoices).size();
  // Minutes are passed to fireTriggers as plain integers. Running kTriggerPeriodMinutes
  // consecutive minutes is expected to give each trigger one turn.
  const std::int64_t minute = 29'000'000;  // any minute; every trigger has its turn in a period
  for (std::int64_t m = minute; m < minute + kTriggerPeriodMinutes; ++m) {
    // This calls the firing step directly through a state write, without going through the app's
    // tick.
    state.write([&](Change& c) { fireTriggers(c, m); });
  }
  const auto fired = firings(kSeedTriggerInvoices);
  // Over exactly one period, the invoices trigger fires once.
  ASSERT_EQ(fired.size(), seeded + 1);
  // Firings are not assumed to be in order, so the newest is found by timestamp.
  const models::TriggerFiring& newest = *std::max_element(
      fired.begin(), fired.end(),
      [](const auto& a, const auto& b) { return a.TriggeredAt.seconds < b.TriggeredAt.seconds; });
  EXPECT_TRUE(newest.MatchedFile.starts_with("/srv/inbound/invoices/incoming-"));
  EXPECT_TRUE(newest.MatchedFile.ends_with(".pdf"));
  EXPECT_EQ(newest.Status, "completed");
  EXPECT_EQ(auditCount("trigger.fired", std::string(kSeedTriggerInvoices)), 1);
  // The trigger in error and the disabled one stay quiet.
  EXPECT_EQ(auditCount("trigger.fired", "trg-7c8d9e0f"), 0);
  EXPECT_EQ(auditCount("trigger.fired", "trg-2e3f4a5b"), 0);

  // Sixty periods produce far more firings than kFiringsKept, so the stored list must have been
  // trimmed to that cap.
  for (std::int64_t m = minute; m < minute + 60 * kTriggerPeriodMinutes; ++m) {
    state.write([&](Change& c) { fireTriggers(c, m); });
  }
  EXPECT_EQ(firings(kSeedTriggerInvoices).size(), kFiringsKept);
  EXPECT_TRUE(state.read([](const Data& d) { return audit::verify(d.Audit).Valid; }));
}

TEST_F(SandboxApp, OnlyTheMostRecentFinishedTransfersAreKept) {
  const std::string running(kSeedTransferRunning);
  // All the transfers are queued inside one write. The write's result is the id of the last one.
  const std::string newest = state.write([](Change& c) {
    std::string id;
    // Ten transfers beyond the limit make sure trimming has to drop some finished ones.
    for (size_t i = 0; i < kFinishedTransfersKept + 10; ++i) {
      models::Transfer& t = queueTransfer(c, std::string(kSeedAgentBerlin), "/a", "/b", "local");
      t.Status = "completed";
      id = t.ID;
    }
    return id;
  });
  state.read([&](const Data& d) {
    const auto finished = std::count_if(d.Transfers.begin(), d.Transfers.end(), [](const auto& t) {
      return t.Status != "pending" && t.Status != "running";
    });
    // Only transfers that are neither pending nor running count toward the limit.
    EXPECT_EQ(static_cast<size_t>(finished), kFinishedTransfersKept);
    // The last transfer queued remains at the back of the list, so the oldest finished ones were
    // the ones dropped.
    EXPECT_EQ(d.Transfers.back().ID, newest);
    // Transfers still under way are never dropped.
    EXPECT_TRUE(std::any_of(d.Transfers.begin(), d.Transfers.end(),
                            [&](const auto& t) { return t.ID == running; }));
  });
}

TEST_F(SandboxApp, RollbackRestoresOnlyTheAgentsTheUpdateChanged) {
  auto versions = [&] {
    std::map<std::string, std::string> out;
    for (const auto& a : decoded<models::AgentListResponse>(call("GET", "/api/agents")).Agents)
      out[a.ID] = a.Version;
    return out;
  };
  const auto before = versions();
  // The update reaches online agents only. The offline agent keeps its old version, and the
  // rollback must leave it untouched as well.
  ASSERT_EQ(call("POST", "/api/v1/update/apply", R"({"target_version":"2.5.0"})").status, 200);
  const auto applied = versions();
  EXPECT_EQ(applied.at(std::string(kSeedAgentBerlin)), "2.5.0");
  EXPECT_EQ(applied.at(std::string(kSeedAgentOffline)), before.at(std::string(kSeedAgentOffline)));
  auto rolled = decoded<api::RollbackResponse>(call("POST", "/api/v1/update/rollback"));
  EXPECT_TRUE(rolled.Success) << rolled.Message;
  // The maps are keyed by agent id, so this compares every agent's version regardless of list
  // order.
  EXPECT_EQ(versions(), before);
}

}  // namespace
}  // namespace pvx::testing
