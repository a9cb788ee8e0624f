// Live completion of the real command tree: dashboard ids from a fake dashboard, names from the
// local stores, and the quiet failures a Tab must end in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "cmd/completers.hpp"
#include "plugin/store/store.hpp"
#include "support/dashboard_fixture.hpp"

namespace pvx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// `pvxctl __complete words...` in home; a completion never fails and never writes to stderr.
std::string complete(const TempHome& home, std::vector<std::string> words) {
  words.insert(words.begin(), "__complete");
  auto r = home.run(words);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  return r.out;
}

constexpr const char* kAgents =
    R"({"agents":[{"id":"a1","name":"build box"},{"id":"b2","name":"db"}]})";
// A port where nothing listens.
constexpr const char* kDeadServer = "http://127.0.0.1:1";

using LiveCompletion = DashboardTest;

TEST_F(LiveCompletion, DashboardIdsWithTheirNames) {
  server.on("GET", "/api/agents", 200, kAgents);
  server.on("GET", "/api/jobs", 200, R"({"jobs":[{"id":"j1","name":"nightly"}]})");
  server.on("GET", "/api/templates", 200, R"({"templates":[{"id":"t1","name":"backup"}]})");
  server.on("GET", "/api/triggers", 200, R"({"triggers":[{"id":"tr1","name":"inbox"}]})");
  server.on("GET", "/api/transfers", 200,
            R"({"transfers":[{"id":"x1","status":"completed"},{"id":"x2","status":"failed"}]})");
  struct Case {
    std::vector<std::string> words;
    std::string answer;
  };
  const std::string agents = "a1\tbuild box\nb2\tdb\n:4\n";
  const std::vector<Case> cases = {
      {{"agents", "show", ""}, agents},
      {{"agents", "show", "b"}, "b2\tdb\n:4\n"},
      {{"agents", "label", "remove", ""}, agents},
      {{"transfers", "list", "--agent", ""}, agents},
      {{"send", "--agent", "a"}, "a1\tbuild box\n:4\n"},
      {{"jobs", "delete", ""}, "j1\tnightly\n:4\n"},
      {{"jobs", "create", "--template", ""}, "t1\tbackup\n:4\n"},
      {{"templates", "show", ""}, "t1\tbackup\n:4\n"},
      {{"trigger", "delete", ""}, "tr1\tinbox\n:4\n"},
      {{"transfers", "status", ""}, "x1\tcompleted\nx2\tfailed\n:4\n"},
      {{"transfers", "watch", "x2"}, "x2\tfailed\n:4\n"},
      {{"--debug", "agents", "show", ""}, agents},  // and no trace on standard error
  };
  for (const auto& c : cases) {
    EXPECT_EQ(complete(home, c.words), c.answer) << ::testing::PrintToString(c.words);
  }
}

TEST_F(LiveCompletion, RecentTransfersAreAskedForWithTheCap) {
  server.on("GET", "/api/transfers", 200, R"({"transfers":[]})");
  EXPECT_EQ(complete(home, {"transfers", "show", ""}), ":4\n");
  EXPECT_EQ(onlyRequest().target,
            "/api/transfers?page=1&limit=" + std::to_string(cmd::kCompletedTransfers));
  EXPECT_EQ(onlyRequest().header("x-admin-key"), kKey);
}

TEST_F(LiveCompletion, AnyFailureCompletesNothingAndLeavesNoTrace) {
  struct Case {
    std::string name;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"refused", 401, R"({"error":"bad key"})"},
      {"server error", 500, "boom"},
      {"garbage", 200, "<html>not json"},
      {"wrong shape", 200, R"({"agents":"none"})"},
      {"empty", 200, ""},
  };
  for (const auto& c : cases) {
    FakeDashboard dashboard;
    dashboard.on("GET", "/api/agents", c.status, c.body);
    TempHome fresh;
    fresh.login(dashboard.url(), kKey);
    EXPECT_EQ(complete(fresh, {"agents", "show", ""}), ":4\n") << c.name;
    EXPECT_EQ(dashboard.requests().size(), 1u) << c.name;
  }

  TempHome down;
  down.login(kDeadServer, kKey);
  EXPECT_EQ(complete(down, {"agents", "show", ""}), ":4\n");

  // Without credentials nothing is asked and nothing created (not even ~/.pvxctl).
  TempHome empty;
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"agents", "show", ""}, {"connections", "show", ""}, {"plugin", "remove", ""}}) {
    EXPECT_EQ(complete(empty, words), ":4\n") << words[0];
  }
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

TEST_F(LiveCompletion, CredentialsFollowTheCommandsRules) {
  server.on("GET", "/api/agents", 200, kAgents);
  server.on("GET", "/api/triggers", 200, R"({"triggers":[{"id":"tr1","name":"inbox"}]})");

  // The environment stands in for a missing file, and for the file's values.
  TempHome byEnvironment;
  byEnvironment.env["PVX_SERVER"] = server.url();
  byEnvironment.env["PVX_API_KEY"] = "env-key";
  EXPECT_EQ(complete(byEnvironment, {"agents", "show", "a"}), "a1\tbuild box\n:4\n");
  byEnvironment.login(kDeadServer, kKey);
  EXPECT_EQ(complete(byEnvironment, {"agents", "show", "a"}), "a1\tbuild box\n:4\n");

  // The trigger group's flags, typed on the line, win over both.
  TempHome byFlags;
  byFlags.login(kDeadServer, kKey);
  EXPECT_EQ(
      complete(byFlags, {"trigger", "--server", server.url(), "--api-key", "flag-key", "show", ""}),
      "tr1\tinbox\n:4\n");
  EXPECT_EQ(complete(byFlags, {"trigger", "create", "--server=" + server.url(), "-k", "flag-key",
                               "--agent", ""}),
            "a1\tbuild box\nb2\tdb\n:4\n");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].header("x-admin-key"), "env-key");
  EXPECT_EQ(requests[1].header("x-admin-key"), "env-key");
  EXPECT_EQ(requests[2].header("x-admin-key"), "flag-key");
  EXPECT_EQ(requests[3].header("x-admin-key"), "flag-key");
}

TEST_F(LiveCompletion, SlowDashboardIsGivenUpAtTheLimit) {
  const auto limit = cmd::kCompletionTimeout;
  server.on(
      "GET", "/api/agents",
      ScriptedAnswer{.body = kAgents, .delayMillis = static_cast<int>((limit - 600ms).count())});
  server.on("GET", "/api/jobs",
            ScriptedAnswer{.body = R"({"jobs":[{"id":"j1","name":"n"}]})",
                           .delayMillis = static_cast<int>((limit + 1s).count())});

  EXPECT_EQ(complete(home, {"agents", "show", "b"}), "b2\tdb\n:4\n");

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(complete(home, {"jobs", "show", ""}), ":4\n");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, limit - 100ms);
  EXPECT_LT(waited, limit + 800ms);
}

TEST_F(LiveCompletion, LocalNamesAndKeys) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"connections", "create", "--name", "prod", "--type", "sftp", "--host", "h"},
           {"connections", "create", "--name", "archive", "--type", "s3"},
           {"bridge", "create", "--name", "nightly", "--source", "prod", "--dest", "archive"}}) {
    ASSERT_EQ(home.run(args).status, 0) << args[2];
  }
  plugin::store::FileStore plugins(home.factory().pluginBaseDir());
  ASSERT_FALSE(plugins.Save({.Name = "slack-notifier", .Version = "1.2.0"}));

  struct Case {
    std::vector<std::string> words;
    std::string answer;
  };
  const std::string keys =
      "server-url\tDashboard server URL\napi-key\tAdministrator API key\njwt\tJWT token\n"
      "credential-helper\tProgram that keeps the API key (docker-credential-<name>)\n:4\n";
  const std::vector<Case> cases = {
      {{"connections", "test", ""}, "prod\tsftp\narchive\ts3\n:4\n"},
      {{"connections", "update", "p"}, "prod\tsftp\n:4\n"},
      {{"bridge", "create", "--source", "a"}, "archive\ts3\n:4\n"},
      {{"bridge", "show", ""}, "nightly\tprod -> archive\n:4\n"},
      {{"plugin", "verify", ""}, "slack-notifier\tv1.2.0\n:4\n"},
      {{"plugin", "info", "s"}, "slack-notifier\tv1.2.0\n:4\n"},
      {{"config", "get", ""}, keys},
      {{"config", "unset", "j"}, "jwt\tJWT token\n:4\n"},
      {{"config", "set", "server-url", ""}, ":0\n"},  // a value: anything goes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(complete(home, c.words), c.answer) << ::testing::PrintToString(c.words);
  }
}

}  // namespace
}  // namespace pvx::testing
