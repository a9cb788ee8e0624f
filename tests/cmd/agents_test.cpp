// The agents group against a fake dashboard.
#include <gtest/gtest.h>

#include "models/models.hpp"
#include "support/dashboard_fixture.hpp"

namespace pvx::testing {
namespace {

using AgentsCommands = DashboardTest;

// Columns are as wide as their widest cell plus three spaces, counted in characters: "büro-01" is
// eight bytes but seven characters, so the NAME column is ten wide. A heartbeat of 10:15:00+02:00
// prints as 10:15:00, keeping its own wall-clock time without the offset, and a null heartbeat
// prints N/A.
TEST_F(AgentsCommands, ListPrintsATable) {
  server.on("GET", "/api/agents", 200, R"({"agents":[
    {"id":"a1","name":"büro-01","hostname":"h1","os":"linux","status":"online",
     "lastHeartbeat":"2025-03-01T10:15:00+02:00"},
    {"id":"agent-22","name":"n","hostname":"host-two","os":"windows","status":"offline",
     "lastHeartbeat":null}]})");
  auto r = home.run({"agents", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID         NAME      HOSTNAME   OS        STATUS    LAST HEARTBEAT\n"
            "a1         büro-01   h1         linux     online    2025-03-01 10:15:00\n"
            "agent-22   n         host-two   windows   offline   N/A\n");
  // Even a GET must carry the fixture's key in x-admin-key and a JSON content type.
  auto req = onlyRequest();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.header("x-admin-key"), kKey);
  EXPECT_EQ(req.header("Content-Type"), "application/json");
}

// An empty array, a missing member and a null all count as no records and print the same kind of
// message.
TEST_F(AgentsCommands, EmptyListsSayNothingFound) {
  server.on("GET", "/api/agents", 200, R"({"agents":[]})");
  server.on("GET", "/api/agents/a1/transfers", 200, R"({})");
  server.on("GET", "/api/agents/a1/jobs", 200, R"({"jobs":null})");
  server.on("GET", "/api/agents/a1/labels", 200, R"({"labels":[]})");
  EXPECT_EQ(home.run({"agents", "list"}).out, "No agents found\n");
  EXPECT_EQ(home.run({"agents", "transfers", "a1"}).out, "No transfers found\n");
  EXPECT_EQ(home.run({"agents", "jobs", "a1"}).out, "No jobs found\n");
  EXPECT_EQ(home.run({"agents", "label", "list", "a1"}).out, "No labels found\n");
}

// Each case breaks the body only after thousands of good rows: a number where a string is
// expected, a stray comma after the top-level value, and a cut-off document. Both text and JSON
// output must print nothing to stdout and exit 1, so no row may reach stdout before the whole
// answer decodes. The error chains the command's prefix, the decoding prefix and the parser's
// message.
TEST_F(AgentsCommands, ListsThatFailLatePrintNothing) {
  // Many good rows first, so the fault arrives well after the first pieces of the answer.
  std::string rows;
  // Each row is about two dozen bytes, so the 3000 rows come to tens of kilobytes.
  for (int i = 0; i < 3000; ++i) rows += R"({"id":"a)" + std::to_string(i) + R"(","name":"n"},)";
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {R"({"agents":[)" + rows + R"({"id":7}]})",
       R"(failed to list agents: failed to decode response: cannot decode "id": expected string, got number)"},
      {R"({"agents":[)" + rows + R"({"id":7}]},)",
       "failed to list agents: failed to decode response: invalid character ',' after top-level "
       "value"},
      {R"({"agents":[)" + rows + R"({"id":"x"})",
       "failed to list agents: failed to decode response: unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    server.on("GET", "/api/agents", 200, c.body);
    // Both output modes have to fail the same way.
    for (bool json : {false, true}) {
      auto r = json ? home.run({"agents", "list", "--json"}) : home.run({"agents", "list"});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\n")) << r.err;
    }
  }
}

TEST_F(AgentsCommands, ListJsonIsTheRecordsAsOneArray) {
  // Each record as sent: repeated and unknown members kept, spellings kept, <> escaped.
  server.on("GET", "/api/agents", 200,
            R"({"agents":[{"id":"a1","NAME":"x","name":"n<1>","lastHeartbeat":null,
                "createdAt":"2025-03-01T10:15:00.50+02:00","extra":[1]},{"id":"a2"}]})");
  auto r = home.run({"agents", "list", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[\n"
            "  {\n"
            "    \"id\": \"a1\",\n"
            "    \"NAME\": \"x\",\n"
            "    \"name\": \"n\\u003c1\\u003e\",\n"
            "    \"lastHeartbeat\": null,\n"
            "    \"createdAt\": \"2025-03-01T10:15:00.50+02:00\",\n"
            "    \"extra\": [\n"
            "      1\n"
            "    ]\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"a2\"\n"
            "  }\n"
            "]\n");
  // With no records the output is an empty array, not a message.
  server.on("GET", "/api/agents", 200, R"({"agents":[]})");
  EXPECT_EQ(home.run({"agents", "list", "--json"}).out, "[]\n");

  // Enough records that their text is kept in several pieces.
  std::string many = R"({"agents":[)";
  std::string expected = "[\n";
  // The name is sent with an escaped é and escaped quotes; the expected output keeps those escapes
  // as written rather than decoding them.
  for (int i = 0; i < 3000; ++i) {
    const std::string id = "a" + std::to_string(i);
    many += std::string(i ? "," : "") + R"({"id":")" + id +
            R"(","name":"caf\u00e9 \"n\"","lastHeartbeat":"2025-03-01T10:15:00Z"})";
    expected += std::string(i ? ",\n" : "") + "  {\n    \"id\": \"" + id +
                "\",\n    \"name\": \"caf\\u00e9 \\\"n\\\"\",\n"
                "    \"lastHeartbeat\": \"2025-03-01T10:15:00Z\"\n  }";
  }
  many += "]}";
  server.on("GET", "/api/agents", 200, many);
  r = home.run({"agents", "list", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected + "\n]\n");
}

// Labels are padded to fourteen characters, but "Last Heartbeat:" is longer and gets a single
// space. A missing heartbeat prints N/A, while a missing creation time prints the zero time value.
// The space in the id is sent as %20.
TEST_F(AgentsCommands, ShowPrintsTheDetailBlock) {
  server.on("GET", "/api/agents/a b", 200, R"({"agent":{"id":"a b","name":"n","hostname":"h",
    "os":"linux","version":"1.2.3","status":"online","ipAddress":"10.0.0.5"}})");
  auto r = home.run({"agents", "show", "a b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID:           a b\n"
            "Name:         n\n"
            "Hostname:     h\n"
            "OS:           linux\n"
            "Version:      1.2.3\n"
            "Status:       online\n"
            "IP Address:   10.0.0.5\n"
            "Last Heartbeat: N/A\n"
            "Created At:   0001-01-01 00:00:00\n");
  EXPECT_EQ(onlyRequest().target, "/api/agents/a%20b");
}

// The server's body is quoted whole after the status, under the command's own prefix.
TEST_F(AgentsCommands, ServerRefusalIsWrappedOnceMore) {
  const std::string body = "{\"error\":\"agent not found\"}";
  server.on("GET", "/api/agents/zz", 404, body);
  auto r = home.run({"agents", "show", "zz"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(
      r.err.starts_with("Error: failed to get agent: API error (status 404): " + body + "\n"))
      << r.err;
}

// A 30-character source fits whole, while the 31-character destination is cut to 27 characters
// plus "...", keeping the cell at 30. Progress is rounded to one decimal, 42.46 to 42.5, and the
// request asks for the first page of 20.
TEST_F(AgentsCommands, TransfersShowTheFirstPageCut) {
  const std::string thirty(30, 's');
  const std::string thirtyOne = "d" + thirty;
  server.on("GET", "/api/agents/a1/transfers", 200,
            R"({"transfers":[{"id":"t1","source":")" + thirty + R"(","destination":")" + thirtyOne +
                R"(","status":"running","progress":42.46}]})");
  auto r = home.run({"agents", "transfers", "a1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID   SOURCE                           DESTINATION                      "
            "STATUS    PROGRESS\n"
            "t1   " +
                thirty + "   " + thirtyOne.substr(0, 27) + "...   running   42.5%\n");
  EXPECT_EQ(onlyRequest().target, "/api/agents/a1/transfers?page=1&limit=20");
}

// A job without "enabled" shows false, and the label's update time is printed without the T and
// the zone.
TEST_F(AgentsCommands, JobsAndLabels) {
  server.on("GET", "/api/agents/a1/jobs", 200,
            R"({"jobs":[{"id":"j1","name":"nightly","schedule":"0 2 * * *","enabled":true},
                       {"id":"j2","name":"x","schedule":"@hourly"}]})");
  server.on("GET", "/api/agents/a1/labels", 200,
            R"({"labels":[{"key":"env","value":"prod","updatedAt":"2025-03-01T10:15:00Z"}]})");
  EXPECT_EQ(home.run({"agents", "jobs", "a1"}).out,
            "ID   NAME      SCHEDULE    ENABLED\n"
            "j1   nightly   0 2 * * *   true\n"
            "j2   x         @hourly     false\n");
  EXPECT_EQ(home.run({"agents", "label", "list", "a1"}).out,
            "KEY   VALUE   UPDATED\nenv   prod    2025-03-01 10:15:00\n");
}

// The requests carry the values as typed, in lower case, while the confirmations print what the
// server answered, in upper case, so the output comes from the response. Update sends only the
// value, and a 204 with an empty body still confirms the removal.
TEST_F(AgentsCommands, LabelChangesPrintTheServersLabel) {
  server.on("POST", "/api/agents/a1/labels", 201, R"({"label":{"key":"env","value":"PROD"}})");
  server.on("PATCH", "/api/agents/a1/labels/env", 200, R"({"label":{"key":"env","value":"QA"}})");
  server.on("DELETE", "/api/agents/a1/labels/env", 204, "");
  EXPECT_EQ(home.run({"agents", "label", "add", "a1", "env", "prod"}).out,
            "Label added: env = PROD\n");
  EXPECT_EQ(home.run({"agents", "label", "update", "a1", "env", "qa"}).out,
            "Label updated: env = QA\n");
  EXPECT_EQ(home.run({"agents", "label", "remove", "a1", "env"}).out, "Label removed: env\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].body, R"({"key":"env","value":"prod"})");
  EXPECT_EQ(reqs[1].method, "PATCH");
  EXPECT_EQ(reqs[1].body, R"({"value":"qa"})");
  EXPECT_EQ(reqs[2].method, "DELETE");
}

// Unlike other refusals, this one prints the error member of the body rather than the whole body,
// inside two prefixes.
TEST_F(AgentsCommands, RefusedLabelRemovalPrintsNoConfirmation) {
  server.on("DELETE", "/api/agents/a1/labels/env", 404, "{\"error\":\"no such label\"}");
  auto r = home.run({"agents", "label", "remove", "a1", "env"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with(
      "Error: failed to remove label: failed to delete label (status 404): no such label\n"))
      << r.err;
}

// An empty key in the config counts as not logged in, and every subcommand must stop before
// sending anything.
TEST_F(AgentsCommands, NotLoggedInSendsNothing) {
  home.writeConfig(R"({"serverURL":")" + server.url() + R"(","apiKey":""})");
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"agents", "list"},
                                             {"agents", "show", "a1"},
                                             {"agents", "transfers", "a1"},
                                             {"agents", "jobs", "a1"},
                                             {"agents", "label", "list", "a1"},
                                             {"agents", "label", "add", "a1", "k", "v"},
                                             {"agents", "label", "update", "a1", "k", "v"},
                                             {"agents", "label", "remove", "a1", "k"}}) {
    auto r = home.run(args);
    EXPECT_EQ(r.status, 1);
    // args[1] names the subcommand in a failure.
    EXPECT_TRUE(r.err.starts_with("Error: not logged in. Please run 'pvxctl login' first\n"))
        << args[1];
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace pvx::testing
