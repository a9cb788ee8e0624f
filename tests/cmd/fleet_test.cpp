// Working on a fleet: agents picked by labels, bulk changes with one outcome per target, every
// page of a list, and --jq.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/dashboard_fixture.hpp"

namespace pvx::testing {
namespace {

using Fleet = DashboardTest;

constexpr const char* kOK = "\u2713 ";
constexpr const char* kFailed = "\u2717 ";

// Four agents: a1 carries its labels in the list, the others have them at their labels endpoint.
void scriptFleet(FakeDashboard& server) {
  server.on("GET", "/api/agents", 200, R"({"agents":[
    {"id":"a1","name":"n1","hostname":"h1","os":"linux","status":"online",
     "labels":{"env":"prod","tier":"web"}},
    {"id":"a2","name":"n2","hostname":"h2","os":"linux","status":"offline"},
    {"id":"a3","name":"n3","hostname":"h3","os":"linux","status":"online"},
    {"id":"a4","name":"n4","hostname":"h4","os":"linux","status":"Online"}]})");
  server.on("GET", "/api/agents/a2/labels", 200,
            R"({"labels":[{"key":"env","value":"prod"},{"key":"tier","value":"db"}]})");
  server.on("GET", "/api/agents/a3/labels",
            ScriptedAnswer{.status = 200, .body = R"({"labels":[]})", .delayMillis = 150});
  server.on("GET", "/api/agents/a4/labels", 200,
            R"({"labels":[{"key":"env","value":"prod"},{"key":"tier","value":"web"}]})");
}

std::vector<std::string> paths(const FakeDashboard& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(Fleet, ListSelectsByLabelsAndStatus) {
  scriptFleet(server);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-l", "env=prod"},
       "ID   NAME   HOSTNAME   OS      STATUS    LAST HEARTBEAT\n"
       "a1   n1     h1         linux   online    N/A\n"
       "a2   n2     h2         linux   offline   N/A\n"
       "a4   n4     h4         linux   Online    N/A\n"},
      {{"--selector", "env=prod,tier!=db", "--status", "online", "--show-labels"},
       "ID   NAME   HOSTNAME   OS      STATUS   LAST HEARTBEAT   LABELS\n"
       "a1   n1     h1         linux   online   N/A              env=prod,tier=web\n"
       "a4   n4     h4         linux   Online   N/A              env=prod,tier=web\n"},
      {{"-l", "!env"},
       "ID   NAME   HOSTNAME   OS      STATUS   LAST HEARTBEAT\n"
       "a3   n3     h3         linux   online   N/A\n"},
      {{"-l", "gpu"}, "No agents found\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"agents", "list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = home.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << args[3];
  }
  // The labels the list carried were not asked for; the others were, once per run.
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/api/agents/a1/labels");
}

TEST_F(Fleet, ListWithLabelsAsJSONAddsThemToRecordsThatLackedThem) {
  scriptFleet(server);
  auto r = home.run({"agents", "list", "--status", "offline", "--show-labels", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[\n  {\n    \"id\": \"a2\",\n    \"name\": \"n2\",\n    \"hostname\": \"h2\",\n"
            "    \"os\": \"linux\",\n    \"status\": \"offline\",\n    \"labels\": {\n"
            "      \"env\": \"prod\",\n      \"tier\": \"db\"\n    }\n  }\n]\n");
  // A status filter alone needs no labels: one request.
  auto plain = home.run({"agents", "list", "--status", "offline", "--jq", ".[].id"});
  EXPECT_EQ(plain.out, "a2\n");
}

// A "labels" member the list sent in a shape that carries no labels is replaced where it stands,
// however its key is spelled; a member of another name stays. No key is ever written twice.
TEST_F(Fleet, ListWithLabelsAsJSONReplacesAMemberOfAnotherShape) {
  struct Case {
    std::string entry, labels, written;
  } cases[] = {
      {R"({"id":"a1","labels":null})", R"([{"key":"env","value":"prod"}])",
       R"({"id":"a1","labels":{"env":"prod"}})"},
      {R"({"labels":7,"id":"a2"})", R"([{"key":"env","value":"prod"}])",
       R"({"labels":{"env":"prod"},"id":"a2"})"},
      {R"({"id":"a3","labels":null,"name":"n","labels":"x"})", R"([{"key":"env","value":"prod"}])",
       R"({"id":"a3","labels":{"env":"prod"},"name":"n"})"},
      {R"({"id":"a4","\u006cabels":[1]})", R"([{"key":"env","value":"prod"}])",
       R"({"id":"a4","labels":{"env":"prod"}})"},
      {R"({"id":"a5","Labels":null})", R"([])", R"({"id":"a5","Labels":null,"labels":{}})"},
      {R"({"id":"a6"})", R"([{"key":"env","value":"dev"},{"key":"env","value":"prod"}])",
       R"({"id":"a6","labels":{"env":"prod"}})"},
      {R"({"id":"a7","labels":{"tier":"web"}})", "", R"({"id":"a7","labels":{"tier":"web"}})"},
  };
  std::string list = R"({"agents":[)", expected = "[";
  for (const auto& c : cases) {
    if (list.back() != '[') list += ',', expected += ',';
    list += c.entry;
    expected += c.written;
    const std::string id = c.entry.substr(c.entry.find("\"a") + 1, 2);
    if (!c.labels.empty()) {
      server.on("GET", "/api/agents/" + id + "/labels", 200, R"({"labels":)" + c.labels + "}");
    }
  }
  server.on("GET", "/api/agents", 200, list + "]}");
  auto r = home.run({"agents", "list", "--show-labels", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The output without its indentation (no value here holds a line break or ": ").
  std::string compact;
  for (size_t i = 0; i < r.out.size(); ++i) {
    if (r.out[i] == '\n') {
      while (i + 1 < r.out.size() && r.out[i + 1] == ' ') ++i;
    } else if (r.out.compare(i, 3, "\": ") == 0) {
      compact += "\":";
      i += 2;
    } else {
      compact += r.out[i];
    }
  }
  EXPECT_EQ(compact, expected + "]");
}

TEST_F(Fleet, ListRefusesBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-l", "env=prod,,x"},
       R"(invalid selector "env=prod,,x": expected a label key at column 10)"},
      {{"-l", "env=a", "--parallel", "0"}, "--parallel must be between 1 and 256 (got 0)"},
      {{"--parallel", "257", "--status", "x"}, "--parallel must be between 1 and 256 (got 257)"},
      {{"--jq", ".["}, "invalid --jq expression \".[\": "},
      {{"--jq", ""}, "--jq needs an expression"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"agents", "list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = home.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error)) << r.err;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Fleet, AFailedLabelRequestFailsTheSelection) {
  scriptFleet(server);
  server.on("GET", "/api/agents/a3/labels", 500, "boom");
  auto r = home.run({"agents", "list", "-l", "env=prod"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with(
      "Error: failed to get the labels of agent a3: API error (status 500): boom\n"))
      << r.err;
}

// Ids on standard input: order kept though answers arrive out of order, failures reported in
// place, a summary on stderr, status 1.
TEST_F(Fleet, BulkLabelChangeReportsEveryTargetInOrder) {
  server.on(
      "POST", "/api/agents/a1/labels",
      ScriptedAnswer{
          .status = 200, .body = R"({"label":{"key":"owner","value":"OPS"}})", .delayMillis = 200});
  server.on("POST", "/api/agents/a2/labels", 404, R"({"error":"agent not found"})");
  server.on("POST", "/api/agents/a3/labels", 200, R"({"label":{"key":"owner","value":"ops"}})");
  const std::string input = "# agents to tag\na1\n\n  a2  \na3\n";
  auto r = home.run({"agents", "label", "add", "-", "owner", "ops"}, input);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(kOK) + "a1  owner=OPS\n" + kFailed +
                       "a2  API error (status 404): {\"error\":\"agent not found\"}\n" + kOK +
                       "a3  owner=ops\n");
  EXPECT_EQ(r.err, "2 done, 1 failed\n");
  for (const auto& req : server.requests()) {
    EXPECT_EQ(req.body, R"({"key":"owner","value":"ops"})");
  }

  auto json = home.run({"agents", "label", "add", "-", "owner", "ops", "--json"}, input);
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out,
            "[\n"
            "  {\n    \"id\": \"a1\",\n    \"ok\": true,\n    \"error\": null\n  },\n"
            "  {\n    \"id\": \"a2\",\n    \"ok\": false,\n"
            "    \"error\": \"API error (status 404): {\\\"error\\\":\\\"agent not found\\\"}\"\n"
            "  },\n"
            "  {\n    \"id\": \"a3\",\n    \"ok\": true,\n    \"error\": null\n  }\n"
            "]\n");
  auto failed = home.run(
      {"agents", "label", "add", "-", "owner", "ops", "--jq", ".[] | select(.ok | not) | .id"},
      input);
  EXPECT_EQ(failed.out, "a2\n");
  EXPECT_EQ(failed.status, 1);
}

TEST_F(Fleet, BulkLabelChangeBySelector) {
  scriptFleet(server);
  for (const char* id : {"a1", "a4"}) {
    server.on("PATCH", std::string("/api/agents/") + id + "/labels/tier", 200,
              R"({"label":{"key":"tier","value":"edge"}})");
    server.on("DELETE", std::string("/api/agents/") + id + "/labels/tier", 204, "");
  }
  auto update = home.run({"agents", "label", "update", "-l", "tier=web", "tier", "edge"});
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_EQ(update.out, std::string(kOK) + "a1  tier=edge\n" + kOK + "a4  tier=edge\n");
  EXPECT_EQ(update.err, "2 done, 0 failed\n");

  auto dry = home.run({"agents", "label", "remove", "-l", "tier=web", "tier", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, "a1  remove tier\na4  remove tier\n");
  EXPECT_EQ(dry.err, "2 targets (dry run: nothing was changed)\n");
  for (const auto& r : server.requests()) EXPECT_EQ(r.method == "DELETE", false);

  // With a selector the agent id is left out: the count says so.
  auto extra = home.run({"agents", "label", "add", "-l", "tier=web", "a1", "owner", "ops"});
  EXPECT_EQ(extra.status, 1);
  EXPECT_TRUE(extra.err.starts_with("Error: accepts 2 arg(s), received 3\n")) << extra.err;
  auto missing = home.run({"agents", "label", "add", "a1", "owner"});
  EXPECT_TRUE(missing.err.starts_with("Error: accepts 3 arg(s), received 2\n")) << missing.err;
}

TEST_F(Fleet, DeleteTakesSeveralIdsOrStandardInput) {
  server.on("DELETE", "/api/jobs/j1", 204, "");
  server.on("DELETE", "/api/jobs/j2", 404, "");
  server.on("DELETE", "/api/templates/t1", 204, "");
  server.on("DELETE", "/api/triggers/g1", 204, "");
  auto jobs = home.run({"jobs", "delete", "j1", "j2"});
  EXPECT_EQ(jobs.status, 1);
  EXPECT_EQ(jobs.out, std::string(kOK) + "j1  deleted\n" + kFailed +
                          "j2  failed to delete job (status 404)\n");
  EXPECT_EQ(jobs.err, "1 done, 1 failed\n");

  auto templates = home.run({"templates", "delete", "-"}, "t1\n");
  EXPECT_EQ(templates.status, 0) << templates.err;
  EXPECT_EQ(templates.out, std::string(kOK) + "t1  deleted\n");

  // One id alone keeps the one-record confirmation.
  auto one = home.run({"trigger", "delete", "g1"});
  EXPECT_EQ(one.out, "\u2713 Trigger g1 deleted\n");
  EXPECT_EQ(one.err, "");

  auto mixed = home.run({"jobs", "delete", "j1", "-"});
  EXPECT_EQ(mixed.status, 1);
  EXPECT_TRUE(mixed.err.starts_with(
      "Error: \"-\" reads the ids from standard input and cannot be mixed with ids\n"));
  auto none = home.run({"jobs", "delete"});
  EXPECT_TRUE(none.err.starts_with("Error: requires at least 1 arg(s), only received 0\n"));
  EXPECT_EQ(paths(server),
            (std::vector<std::string>{"DELETE /api/jobs/j1", "DELETE /api/jobs/j2",
                                      "DELETE /api/templates/t1", "DELETE /api/triggers/g1"}));
}

TEST_F(Fleet, NoIdsOnStandardInputIsNothingToDo) {
  const std::vector<std::string> commands[] = {{"jobs", "delete", "-"},
                                               {"agents", "label", "add", "-", "owner", "ops"}};
  for (const auto& args : commands) {
    for (const std::string input : {"", "\n# nobody today\n   \n"}) {
      SCOPED_TRACE(args[0] + " with " + std::to_string(input.size()) + " bytes");
      auto r = home.run(args, input);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "nothing to do: no ids were given\n");
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

// An agent removed between the list and the read of its labels is no failure: it is left out
// with one note (its id escaped), by a listing and by a bulk change alike.
TEST_F(Fleet, AnAgentGoneBeforeItsLabelsAreReadIsSkipped) {
  server.on("GET", "/api/agents", 200, R"({"agents":[
    {"id":"agt-1","name":"n1","hostname":"h1","os":"linux","status":"online"},
    {"id":"agt-\u001b2","name":"n2","hostname":"h2","os":"linux","status":"online"},
    {"id":"agt-3","name":"n3","hostname":"h3","os":"linux","status":"online",
     "labels":{"env":"prod"}}]})");
  server.on("GET", "/api/agents/agt-1/labels", 200, R"({"labels":[{"key":"env","value":"prod"}]})");
  server.on("GET",
            "/api/agents/agt-\x1b"
            "2/labels",
            404, R"({"error":"agent not found"})");
  for (const char* id : {"agt-1", "agt-3"}) {
    server.on("POST", std::string("/api/agents/") + id + "/labels", 200,
              R"({"label":{"key":"owner","value":"ops"}})");
  }
  const std::string note = "agent agt-\\x1b2 is gone (404); skipped\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"agents", "list", "-l", "env=prod"},
       "ID      NAME   HOSTNAME   OS      STATUS   LAST HEARTBEAT\n"
       "agt-1   n1     h1         linux   online   N/A\n"
       "agt-3   n3     h3         linux   online   N/A\n",
       note},
      {{"agents", "label", "add", "-l", "env=prod", "owner", "ops"},
       std::string(kOK) + "agt-1  owner=ops\n" + kOK + "agt-3  owner=ops\n",
       note + "2 done, 0 failed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    auto r = home.run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// The server's reason follows the status, so that a missing label and a missing agent differ.
TEST_F(Fleet, FailedDeletesGiveTheServersReason) {
  server.on("DELETE", "/api/jobs/nojob", 404, R"({"error":"job not found: nojob"})");
  server.on("DELETE", "/api/jobs/j1", 204, "");
  server.on("DELETE", "/api/agents/a1/labels/env", 404,
            R"({"error":"label not found: env on agent a1"})");
  server.on("DELETE", "/api/agents/a9/labels/env", 404, R"({"error":"agent not found: a9"})");
  struct Case {
    std::vector<std::string> args;
    std::string out, errStart;
  } cases[] = {
      {{"jobs", "delete", "nojob"},
       "",
       "Error: failed to delete job: failed to delete job (status 404): job not found: nojob\n"},
      {{"jobs", "delete", "nojob", "j1"},
       std::string(kFailed) + "nojob  failed to delete job (status 404): job not found: nojob\n" +
           kOK + "j1  deleted\n",
       "1 done, 1 failed\n"},
      {{"agents", "label", "remove", "a1", "env"},
       "",
       "Error: failed to remove label: failed to delete label (status 404): label not found: env "
       "on agent a1\n"},
      {{"agents", "label", "remove", "a9", "env"},
       "",
       "Error: failed to remove label: failed to delete label (status 404): agent not found: a9\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    auto r = home.run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
  }
}

// "." and ".." would be read as path steps (`jobs delete ..` would send DELETE /api/): refused
// wherever an id is taken, before any request; from standard input, that line fails unsent.
TEST_F(Fleet, DotIdsAreRefusedBeforeAnyRequest) {
  const std::string steps = ": a URL path reads \".\" and \"..\" as steps, not names\n";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"jobs", "delete", ".."}, "invalid job id \"..\""},
      {{"jobs", "delete", "j1", "."}, "invalid job id \".\""},
      {{"jobs", "show", ".."}, "invalid job id \"..\""},
      {{"templates", "delete", "."}, "invalid template id \".\""},
      {{"trigger", "show", ".."}, "invalid trigger id \"..\""},
      {{"transfers", "watch", ".."}, "invalid transfer id \"..\""},
      {{"transfers", "update", "..", "--on-success", "ops@example.com"},
       "invalid transfer id \"..\""},
      {{"audit", "entry", "get", "."}, "invalid audit entry id \".\""},
      {{"agents", "show", ".."}, "invalid agent id \"..\""},
      {{"agents", "label", "add", "..", "owner", "ops"}, "invalid agent id \"..\""},
      {{"agents", "label", "remove", "a1", ".."}, "invalid label key \"..\""},
      {{"agents", "label", "update", "-l", "env=prod", ".", "x"}, "invalid label key \".\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = home.run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error + steps)) << r.err;
  }
  EXPECT_TRUE(server.requests().empty());

  server.on("DELETE", "/api/jobs/j1", 204, "");
  server.on("DELETE", "/api/jobs/a/..", 204, "");
  auto input = home.run({"jobs", "delete", "-"}, "j1\n..\na/..\n");
  EXPECT_EQ(input.status, 1);
  EXPECT_EQ(input.out, std::string(kOK) + "j1  deleted\n" + kFailed + "..  invalid job id \"..\"" +
                           steps + kOK + "a/..  deleted\n");
  EXPECT_EQ(input.err, "2 done, 1 failed\n");
  // A "/" inside an id stays inside its segment.
  EXPECT_EQ(paths(server),
            (std::vector<std::string>{"DELETE /api/jobs/a%2F..", "DELETE /api/jobs/j1"}));

  // A dry run stops at the id the run would refuse.
  auto dry = home.run({"jobs", "delete", "-", "--dry-run"}, "j1\n.\nj2\n");
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(dry.out, "j1  delete\n");
  EXPECT_TRUE(dry.err.starts_with("Error: invalid job id \".\"" + steps)) << dry.err;
}

TEST_F(Fleet, WritesAreNotRetried) {
  server.onEach("DELETE", "/api/jobs/j1", {{503, "busy"}, {204, ""}});
  auto r = home.run({"jobs", "delete", "j1", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Fleet, ProgressOnlyOnATerminal) {
  server.on("DELETE", "/api/jobs/j1", ScriptedAnswer{.status = 204, .delayMillis = 250});
  server.on("DELETE", "/api/jobs/j2", 204, "");
  home.stderrIsTerminal = true;
  auto tty = home.run({"jobs", "delete", "j1", "j2", "--parallel", "1"});
  EXPECT_EQ(tty.status, 0);
  EXPECT_NE(tty.err.find("\r\033[K0/2  0 failed"), std::string::npos) << tty.err;
  EXPECT_TRUE(tty.err.ends_with("\r\033[K2 done, 0 failed\n")) << tty.err;
  home.stderrIsTerminal = false;
  auto pipe = home.run({"jobs", "delete", "j1", "j2"});
  EXPECT_EQ(pipe.err, "2 done, 0 failed\n");
}

TEST_F(Fleet, AllFollowsEveryPage) {
  auto page = [](int from, int count, int total) {
    std::string body = R"({"transfers":[)";
    for (int i = from; i < from + count; ++i) {
      body += std::string(i > from ? "," : "") + R"({"id":"t)" + std::to_string(i) +
              R"(","status":"completed"})";
    }
    return body + R"(],"page":1,"limit":100,"total":)" + std::to_string(total) + "}";
  };
  server.onEach("GET", "/api/transfers",
                {{200, page(0, 100, 230)}, {200, page(100, 100, 230)}, {200, page(200, 30, 230)}});
  auto r = home.run({"transfers", "list", "--all", "--status", "completed", "--jq", "length"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "230\n");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/api/transfers?page=1&limit=100&status=completed");
  EXPECT_EQ(requests[2].target, "/api/transfers?page=3&limit=100&status=completed");

  // --limit caps the total: pages of that size, and no page beyond it.
  server.onEach("GET", "/api/agents/a1/transfers",
                {{200, page(0, 100, 230)}, {200, page(100, 100, 230)}});
  auto capped =
      home.run({"agents", "transfers", "a1", "--all", "--limit", "150", "--jq", ".[-1].id"});
  EXPECT_EQ(capped.status, 0) << capped.err;
  EXPECT_EQ(capped.out, "t149\n");
  EXPECT_EQ(server.requests().size(), 5u);

  // A page that fails ends the list with nothing printed.
  server.onEach("GET", "/api/transfers", {{200, page(0, 100, 230)}, {500, "down"}});
  auto failed = home.run({"transfers", "list", "--all"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_TRUE(failed.err.starts_with("Error: failed to list transfers: API error (status 500)"));
}

TEST_F(Fleet, AuditAllFollowsTheOffsets) {
  auto page = [](int from, int count) {
    std::string body = R"({"data":{"logs":[)";
    for (int i = from; i < from + count; ++i) {
      body += std::string(i > from ? "," : "") + R"({"id":"e)" + std::to_string(i) + R"("})";
    }
    return body + R"(],"total":1500,"limit":1000,"offset":)" + std::to_string(from) + "}}";
  };
  server.onEach("GET", "/api/audit-logs", {{200, page(0, 1000)}, {200, page(1000, 500)}});
  auto r = home.run({"audit", "log", "list", "--all", "--jq", "[length, .[-1].id]"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[\n  1500,\n  \"e1499\"\n]\n");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].target.find("offset=1000"), std::string::npos) << requests[1].target;
  EXPECT_NE(requests[1].target.find("limit=1000"), std::string::npos) << requests[1].target;
}

TEST_F(Fleet, JqFiltersTheJSONOutput) {
  home.stdoutIsTerminal = true;
  server.on("GET", "/api/jobs", 200,
            R"({"jobs":[{"id":"j1","name":"nightly\u001b[31m","enabled":true},
                        {"id":"j2","name":"two\nlines","enabled":false}]})");
  struct Case {
    std::string expression;
    std::string out;
  } cases[] = {
      {".[].id", "j1\nj2\n"},
      {".[] | select(.enabled) | .name", "nightly\\x1b[31m\n"},
      {".[1].name", "two\nlines\n"},
      {"map({id})", "[\n  {\n    \"id\": \"j1\"\n  },\n  {\n    \"id\": \"j2\"\n  }\n]\n"},
      {".[] | .id, .enabled", "j1\ntrue\nj2\nfalse\n"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    auto r = home.run({"jobs", "list", "--jq", c.expression});
    EXPECT_EQ(r.status, 0) << c.expression << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.expression;
  }
  auto runtime = home.run({"jobs", "list", "--jq", ".[0].id.x"});
  EXPECT_EQ(runtime.status, 1);
  EXPECT_TRUE(runtime.err.starts_with("Error: --jq: Cannot index string with string \"x\""))
      << runtime.err;

  const size_t before = server.requests().size();
  auto bad = home.run({"jobs", "list", "--jq", ".[] | foo("});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.starts_with("Error: invalid --jq expression \".[] | foo(\": ")) << bad.err;
  EXPECT_EQ(server.requests().size(), before);
}

// Strings print as jq -r prints them, byte for byte, for the program reading a pipe: a BEL in
// the data and the text "\x07" stay apart. Only on a terminal are control and bidirectional
// characters escaped.
TEST_F(Fleet, JqPrintsRawStringsAsTheyAreUnlessOnATerminal) {
  server.on("GET", "/api/jobs", 200,
            R"({"jobs":[{"id":"j1","name":"a\u0007b\\x07c\u202ed\u0000e\tf\ng\u001b[0m"}]})");
  struct Case {
    bool terminal;
    std::string expression;
    std::string out;
  } cases[] = {
      {false, ".[0].name", std::string("a\ab\\x07c\u202ed") + '\0' + "e\tf\ng\x1b[0m\n"},
      {true, ".[0].name", "a\\x07b\\x07c\\u202ed\\x00e\tf\ng\\x1b[0m\n"},
      {false, ".[0].name | .[0:2]", "a\a\n"},
      {true, ".[0].name | .[0:2]", "a\\x07\n"},
      {false, ".[0].name | [.]",
       "[\n  \"a\\u0007b\\\\x07c\u202ed\\u0000e\\tf\\ng\\u001b[0m\"\n]\n"},
      {false, ".[0].id", "j1\n"},
  };
  for (const auto& c : cases) {
    home.stdoutIsTerminal = c.terminal;
    auto r = home.run({"jobs", "list", "--jq", c.expression});
    EXPECT_EQ(r.status, 0) << c.expression << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.expression << (c.terminal ? " (terminal)" : " (pipe)");
  }
}

}  // namespace
}  // namespace pvx::testing
