// The trigger group against a fake dashboard.
#include <gtest/gtest.h>

#include "support/dashboard_fixture.hpp"

namespace pvx::testing {
namespace {

using TriggerCommands = DashboardTest;

// The first trigger carries extra fields, including one named "unknown"; the second has no agent
// or lastFiredAt and a name containing '<', to exercise escaping.
const char* kTwoTriggers = R"({"triggers":[
  {"id":"tr1","name":"inbox","agent":{"name":"edge"},"type":"file_watch","status":"active",
   "watchPath":"/data/in","lastFiredAt":"2025-03-01T10:15:00.25+01:00","host":"h","port":22,
   "globPattern":"*.csv","debounceSeconds":5,"createdAt":"2025-01-01T00:00:00Z",
   "updatedAt":"2025-01-02T00:00:00Z","unknown":"kept"},
  {"id":"tr2","name":"a<b","type":"file_watch","status":"paused","watchPath":"/x"}]})";

TEST_F(TriggerCommands, ListAsTable) {
  server.on("GET", "/api/triggers", 200, kTwoTriggers);
  // A missing agent or last-fired time shows as N/A, and 10:15:00.25+01:00 prints as 10:15:00,
  // with the fraction and offset dropped.
  EXPECT_EQ(home.run({"trigger", "list"}).out,
            "ID    NAME    AGENT   TYPE         STATUS   WATCH PATH   LAST FIRED\n"
            "tr1   inbox   edge    file_watch   active   /data/in     2025-03-01 10:15:00\n"
            "tr2   a<b     N/A     file_watch   paused   /x           N/A\n");
}

TEST_F(TriggerCommands, ListAsJson) {
  server.on("GET", "/api/triggers", 200, kTwoTriggers);
  auto r = home.run({"trigger", "list", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The records as sent, re-indented: nothing added, the unknown member kept.
  EXPECT_EQ(r.out, R"([
  {
    "id": "tr1",
    "name": "inbox",
    "agent": {
      "name": "edge"
    },
    "type": "file_watch",
    "status": "active",
    "watchPath": "/data/in",
    "lastFiredAt": "2025-03-01T10:15:00.25+01:00",
    "host": "h",
    "port": 22,
    "globPattern": "*.csv",
    "debounceSeconds": 5,
    "createdAt": "2025-01-01T00:00:00Z",
    "updatedAt": "2025-01-02T00:00:00Z",
    "unknown": "kept"
  },
  {
    "id": "tr2",
    "name": "a\u003cb",
    "type": "file_watch",
    "status": "paused",
    "watchPath": "/x"
  }
]
)");
}

// The firing history comes from the separate firings endpoint; the firings embedded in the trigger
// answer are ignored, as "never-shown" never appears.
TEST_F(TriggerCommands, ShowPrintsDetailsThenTheFiringHistory) {
  server.on("GET", "/api/triggers/tr1", 200, R"({"trigger":{"id":"tr1","name":"inbox",
    "agent":{"name":"edge","hostname":"edge.local"},"type":"file_watch","status":"active",
    "enabled":true,"watchPath":"/in","globPattern":"*","recursive":true,"destination":"/out",
    "protocol":"sftp","host":"","port":null,"lastError":"",
    "firings":[{"id":"never-shown"}]}})");
  server.on("GET", "/api/triggers/tr1/firings", 200, R"({"firings":[
    {"id":"f1","matchedFile":"/in/a.csv","status":"ok","triggeredAt":"2025-03-01T10:15:00Z"}],
    "total":1})");
  auto r = home.run({"trigger", "show", "tr1"});
  EXPECT_EQ(r.status, 0) << r.err;
  // An empty host prints blank, a null port gives no Port line, a missing lastFiredAt shows N/A,
  // and a missing createdAt prints the zero time 0001-01-01 00:00:00.
  EXPECT_EQ(r.out,
            "ID:             tr1\n"
            "Name:           inbox\n"
            "Agent:          edge (edge.local)\n"
            "Type:           file_watch\n"
            "Status:         active\n"
            "Enabled:        true\n"
            "Watch Path:     /in\n"
            "Glob Pattern:   *\n"
            "Recursive:      true\n"
            "Destination:    /out\n"
            "Protocol:       sftp\n"
            "Host:           \n"
            "Last Fired:     N/A\n"
            "Last Error:     \n"
            "Created:        0001-01-01 00:00:00\n"
            "\nFiring History:\n"
            "ID   FILE        STATUS   TRIGGERED AT\n"
            "f1   /in/a.csv   ok       2025-03-01 10:15:00\n");

  // With no firings the history section is left out entirely, so the output ends at Created.
  server.on("GET", "/api/triggers/tr1/firings", 200, R"({"firings":[]})");
  EXPECT_TRUE(
      home.run({"trigger", "show", "tr1"}).out.ends_with("Created:        0001-01-01 00:00:00\n"));

  // The details are printed before the firings are fetched, so a failing firings call still leaves
  // them on standard output but exits 1.
  server.on("GET", "/api/triggers/tr1/firings", 500, "down");
  auto failed = home.run({"trigger", "show", "tr1"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.out.starts_with("ID:             tr1\n"));  // the block stays printed
  EXPECT_TRUE(failed.err.starts_with(
      "Error: failed to get trigger firings: API error (status 500): down\n"));
}

// Unlike transfers create, every key is sent, with defaults filled in: an empty name, glob "*",
// protocol "local" and recursive false; "{name}" in the destination goes through untouched.
TEST_F(TriggerCommands, CreateSendsEveryKeyWithDefaults) {
  server.on("POST", "/api/triggers", 201, R"({"trigger":{"id":"tr7","name":""}})");
  auto r =
      home.run({"trigger", "create", "--watch", "/in", "--dest", "/out/{name}", "--agent", "a1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ Trigger created successfully\nID:     tr7\nName:   \n");
  EXPECT_EQ(onlyRequest().body,
            R"({"agentId":"a1","name":"","watchPath":"/in","globPattern":"*",)"
            R"("destination":"/out/{name}","protocol":"local","recursive":false})");

  // Without --agent the command fails and names all three required flags.
  auto missing = home.run({"trigger", "create", "--watch", "/in", "--dest", "/out"});
  EXPECT_TRUE(missing.err.starts_with(
      "Error: missing required flags: --watch, --dest, --agent are required\n"));
}

// The confirmation uses the id as given on the command line, since a 204 answer has no body.
TEST_F(TriggerCommands, DeleteReportsTheIdAsTyped) {
  server.on("DELETE", "/api/triggers/tr1", 204, "");
  EXPECT_EQ(home.run({"trigger", "delete", "tr1"}).out, "✓ Trigger tr1 deleted\n");
  server.on("DELETE", "/api/triggers/tr2", 403, "no");
  EXPECT_TRUE(home.run({"trigger", "delete", "tr2"})
                  .err.starts_with("Error: failed to delete trigger: failed to delete trigger "
                                   "(status 403)\n"));
}

// Builds its own home and server, so it starts with no stored login.
TEST(TriggerOverrides, FlagsStandInForTheCredentialsFile) {
  TempHome home;
  FakeDashboard server;
  server.on("GET", "/api/triggers", 200, R"({"triggers":[]})");
  // --server before the subcommand and -k after it both apply, and the key travels in the
  // x-admin-key header.
  auto both = home.run({"trigger", "--server", server.url(), "list", "-k", "flag-key"});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(server.requests().at(0).header("x-admin-key"), "flag-key");

  // A server without a key is not enough, and the error points at both ways to log in.
  auto onlyServer = home.run({"trigger", "list", "--server", server.url()});
  EXPECT_TRUE(onlyServer.err.starts_with(
      "Error: not logged in. Please run 'pvxctl login' first or use --server and --api-key "
      "flags\n"));

  // After a login a -k flag overrides the stored key for that request only, and the config file
  // still holds the stored key.
  home.login(server.url(), "stored-key");
  ASSERT_EQ(home.run({"trigger", "list", "-k", "other-key"}).status, 0);
  EXPECT_EQ(server.requests().back().header("x-admin-key"), "other-key");
  EXPECT_NE(home.readConfig().find("stored-key"), std::string::npos);  // never saved

  // A broken config fails even when both flags are given, so the file is always parsed first.
  home.writeConfig("{");
  EXPECT_TRUE(home.run({"trigger", "list", "--server", server.url(), "-k", "k"})
                  .err.starts_with("Error: failed to load config: unexpected end of JSON input" +
                                   home.configRemedy() + "\n"));
}

}  // namespace
}  // namespace pvx::testing
