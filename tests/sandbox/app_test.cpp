// The sandbox's answers without the network: paging, the transfer simulation, the agent link's
// admission and messages.
#include "sandbox/app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "api/connect.hpp"
#include "sandbox/seed.hpp"
#include "support/command_runner.hpp"

namespace pvx::testing {
namespace {

using namespace sandbox;

class SandboxApp : public ::testing::Test {
 protected:
  SandboxApp() {
    state.write([](Change& c) { seed(c); });
  }

  Response call(const std::string& method, const std::string& target, const std::string& body = "",
                const std::string& key = "k") {
    Request r = makeRequest(method, target);
    if (!key.empty()) r.headers["x-admin-key"] = key;
    r.body = body;
    r.remote = "192.0.2.7:40000";
    return app.handle(std::move(r));
  }

  template <class R>
  R decoded(const Response& r) {
    R out;
    EXPECT_FALSE(models::fromJSON(r.body, out)) << r.body;
    return out;
  }

  std::int64_t auditCount(const std::string& eventType, const std::string& resource) {
    return state.read([&](const Data& d) {
      return std::count_if(d.Audit.begin(), d.Audit.end(), [&](const models::AuditLog& e) {
        return e.EventType == eventType && e.ResourceID.value_or("") == resource;
      });
    });
  }

  TempDir plugins;
  State state{7};
  PluginRegistry registry{plugins.path()};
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

  auto clamped = decoded<models::TransferListResponse>(call("GET", "/api/transfers?limit=5000"));
  EXPECT_EQ(clamped.Limit, 100);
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
  app.tick(addMillis(online.CreatedAt, 1000));
  EXPECT_EQ(status(online.ID).Status, "running");
  EXPECT_EQ(status(offline.ID).Status, "pending");
  app.tick(addMillis(online.CreatedAt, 2000));
  const auto halfway = status(online.ID);
  EXPECT_GT(halfway.BytesTransferred, 0);
  EXPECT_LT(halfway.Progress, 100);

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
  EXPECT_TRUE(state.read([](const Data& d) { return audit::verify(d.Audit).Valid; }));
}

TEST_F(SandboxApp, OnlyOnlineAgentsReportHeartbeats) {
  auto agents = [&] {
    return decoded<models::AgentListResponse>(call("GET", "/api/agents")).Agents;
  };
  const auto before = agents();
  const util::Time later = addMillis(nowUTC(), 3600 * 1000);
  app.tick(later);
  const auto after = agents();
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i].Status == "online") {
      ASSERT_TRUE(after[i].LastHeartbeat);
      EXPECT_LE(after[i].LastHeartbeat->seconds, later.seconds) << after[i].ID;
      EXPECT_GE(after[i].LastHeartbeat->seconds, later.seconds - 25) << after[i].ID;
    } else {
      EXPECT_EQ(after[i].LastHeartbeat, before[i].LastHeartbeat) << after[i].ID;
    }
  }
}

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
    auto admission = app.linkAdmission(r);
    ASSERT_EQ(admission.has_value(), c.isLink) << c.path;
    if (!admission) continue;
    EXPECT_EQ(admission->refusal ? admission->refusal->status : 0, c.refusal) << c.path;
  }

  // What the link sends reads as the envelope pvxctl expects.
  const std::string agent = app.newLinkAgentID();
  auto ack = api::decodeConnectMessage(app.linkAck(agent, LinkMode::Hub));
  EXPECT_EQ(ack.Type, "connection:ack");
  EXPECT_EQ(ack.AgentID, agent);
  std::set<std::string> kinds;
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

}  // namespace
}  // namespace pvx::testing
