// What an operator sees around the commands: the --debug trace, errors that say what to do next,
// and following a transfer to its end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "cmd/output.hpp"
#include "cmd/root.hpp"
#include "http/trace.hpp"
#include "plugin/fake_registry.hpp"
#include "support/dashboard_fixture.hpp"
#include "support/fake_clock.hpp"
#include "support/loopback.hpp"
#include "support/ws_server.hpp"

namespace pvx::testing {
namespace {

namespace fs = std::filesystem;

// ---- --debug ----------------------------------------------------------------------------------

TEST(DebugTrace, CredentialHeadersAreRedacted) {
  struct Case {
    std::string line, shown;
  };
  for (const auto& c : std::vector<Case>{
           {"x-admin-key: test-admin-key\r\n", "x-admin-key: ****-key"},
           {"X-API-Key:   tok-12345678", "X-API-Key: ****5678"},
           {"Authorization: Bearer abc.def.ghij", "Authorization: ****ghij"},
           // Basic is user:password in Base64: none of it is shown.
           {"proxy-authorization: Basic dXNlcjpwYXNz", "proxy-authorization: Basic ****"},
           {"Authorization: basic  b3BzOnMzY3JldA==", "Authorization: basic ****"},
           {"Cookie: session=0123456789", "Cookie: ****6789"},
           {"set-cookie: id=abcdefgh; HttpOnly", "set-cookie: ****Only"},
           {"x-admin-key: short", "x-admin-key: ****"},  // too short to show any of it
           {"x-admin-key:", "x-admin-key: ****"},
           {"Content-Type: application/json\r\n", "Content-Type: application/json"},
           {"GET /api/agents HTTP/1.1", "GET /api/agents HTTP/1.1"},
           {"x-admin-keys: not-a-credential", "x-admin-keys: not-a-credential"},
       }) {
    EXPECT_EQ(http::redactHeaderLine(c.line), c.shown) << c.line;
  }
}

TEST(DebugTrace, UsersAndPasswordsInAddressesAreRedacted) {
  struct Case {
    std::string url, shown;
  };
  for (const auto& c : std::vector<Case>{
           {"https://ops:pw@host:8443/x?y=1", "https://****@host:8443/x?y=1"},
           {"http://token@host", "http://****@host"},
           {"http://host/a@b", "http://host/a@b"},
           {"http://host?q=a@b", "http://host?q=a@b"},
           {"ws://127.0.0.1:3001/api/ws/agent", "ws://127.0.0.1:3001/api/ws/agent"},
       }) {
    EXPECT_EQ(http::redactURL(c.url), c.shown) << c.url;
  }
}

using DebugCommands = DashboardTest;

TEST_F(DebugCommands, TraceGoesToStandardErrorAndLeavesOutputAlone) {
  server.on("GET", "/api/agents", 200, R"({"agents":[]})");
  const auto plain = home.run({"agents", "list"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");

  const auto traced = home.run({"--debug", "agents", "list"});
  ASSERT_EQ(traced.status, 0) << traced.err;
  EXPECT_EQ(traced.out, plain.out);
  const std::string url = server.url() + "/api/agents";
  for (const std::string& part :
       {"* GET " + url + "\n", std::string("> GET /api/agents HTTP/1.1\n"),
        std::string("> X-Admin-Key: ****-key\n"), std::string("< HTTP/1.1 200 OK\n"),
        std::string("< Content-Type: application/json\n"), "* GET " + url + ": 200 in "}) {
    EXPECT_NE(traced.err.find(part), std::string::npos) << part << "\n" << traced.err;
  }
  EXPECT_NE(traced.err.find(" ms, 13 bytes\n"), std::string::npos) << traced.err;
  EXPECT_EQ(traced.err.find(kKey), std::string::npos) << "the key leaked:\n" << traced.err;
}

TEST_F(DebugCommands, TraceShowsBodiesBySizeRedirectsAndFailures) {
  server.on("POST", "/api/agents/a1/labels", {307, "", "/api/v2/agents/a1/labels"});
  server.on("POST", "/api/v2/agents/a1/labels", 201, R"({"label":{"key":"env","value":"prod"}})");
  const auto r = home.run({"-d", "agents", "label", "add", "a1", "env", "prod"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("* POST " + server.url() + "/api/agents/a1/labels (28 bytes of body)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("* following the redirect (307) to " + server.url() +
                       "/api/v2/agents/a1/labels\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("{\"key\""), std::string::npos) << "a body was printed:\n" << r.err;

  home.login("http://127.0.0.1:1", kKey);
  const auto down = home.run({"--debug", "agents", "list"});
  EXPECT_EQ(down.status, 1);
  EXPECT_NE(down.err.find("* GET http://127.0.0.1:1/api/agents: failed after "), std::string::npos)
      << down.err;
}

// Every request to the dashboard and the link's upgrade say which program asks; the plugin
// registry client keeps its own name.
TEST_F(DebugCommands, RequestsSayWhichProgramAsks) {
  const std::string ours = std::string("pvxctl/") + cmd::version;
  server.on("GET", "/api/agents", 200, R"({"agents":[]})");
  server.on("GET", "/api/transfers/t1", 200, R"({"transfer":{"id":"t1","status":"completed"}})");
  FakeRegistry registry;
  registry.on("/api/v1/plugins/search", {200, R"({"plugins":[]})"});
  home.env["PVX_REGISTRY_URL"] = registry.url();
  WsTestServer link;
  link.setScript({.refuseStatus = 404});  // ends the command once the upgrade is seen
  const auto dashboard = [&] {
    const auto all = server.requests();
    return all.empty() ? "(none)" : all.back().header("User-Agent");
  };
  struct Case {
    std::vector<std::string> args;
    std::function<std::string()> sent;  // the User-Agent the peer saw last
    std::string userAgent;
  };
  const Case cases[] = {
      {{"agents", "list"}, dashboard, ours},
      {{"transfers", "watch", "t1"}, dashboard, ours},
      {{"connect", "--server", link.url()},
       [&] {
         auto all = link.handshakes();
         return all.empty() ? "(none)" : all.back().headers["user-agent"];
       },
       ours},
      {{"plugin", "search", "x"},
       [&] {
         const auto all = registry.requests();
         return all.empty() ? "(none)" : all.back().header("User-Agent");
       },
       "pvxctl/1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    home.run(c.args);
    EXPECT_EQ(c.sent(), c.userAgent);
  }
}

// ---- errors that say what to do next ----------------------------------------------------------

TEST_F(DebugCommands, AServerAddressWithoutSchemeIsRefusedBeforeAnyRequest) {
  const std::string hint =
      "Error: server URL \"127.0.0.1:3001\" has no scheme; did you mean http://127.0.0.1:3001?\n";
  struct Case {
    std::vector<std::string> args;
    bool inFile;
  };
  for (const auto& c : std::vector<Case>{{{"agents", "list"}, true},
                                         {{"trigger", "list", "--server", "127.0.0.1:3001"}, false},
                                         {{"login", "k", "--server", "127.0.0.1:3001"}, false},
                                         {{"connect", "--server", "127.0.0.1:3001"}, false}}) {
    home.login(c.inFile ? "127.0.0.1:3001" : server.url(), kKey);
    const auto r = home.run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_TRUE(r.err.starts_with(hint)) << r.err;
  }
  EXPECT_TRUE(server.requests().empty());
  // A password typed into such an address is not echoed back.
  const auto r = home.run({"trigger", "list", "--server", "ops:URLpw123@127.0.0.1:3001"});
  EXPECT_TRUE(
      r.err.starts_with("Error: server URL \"ops:****@127.0.0.1:3001\" has no scheme; "
                        "did you mean http://ops:****@127.0.0.1:3001?\n"))
      << r.err;
}

// A proxy's password shows nowhere, however its URL is written and whoever wrote the message:
// ours, libcurl's or the agent link's.
TEST_F(DebugCommands, AProxysPasswordNeverShows) {
  server.on("GET", "/api/agents", 200, R"({"agents":[]})");
  const std::string closed = std::to_string(freeLoopbackPort());
  struct Case {
    std::string proxy;
    bool connectEnds;  // the link refuses it at once (an unreachable proxy is tried again)
  };
  const Case cases[] = {
      {"ops:s3cret@127.0.0.1:" + closed, false}, {"http://ops:s3cret@127.0.0.1:bad", true},
      {"ops:s3cret@127.0.0.1:99999", true},      {"foo://ops:s3cret@127.0.0.1:" + closed, true},
      {"http://ops:s3cret@[::1", true},          {"http://ops:s3cret@127.0.0.1:0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    home.env["http_proxy"] = c.proxy;
    std::vector<std::vector<std::string>> runs = {{"agents", "list"},
                                                  {"--debug", "agents", "list"}};
    if (c.connectEnds) runs.push_back({"connect"});
    for (const auto& args : runs) {
      const auto r = home.run(args);
      EXPECT_EQ(r.status, 1) << args.back() << ": " << r.err;
      EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("ops:****@"), std::string::npos) << r.err;
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

// Basic credentials are user:password in Base64: the trace shows none of them.
TEST_F(DebugCommands, BasicCredentialsAreHiddenWholeInTheTrace) {
  server.on("GET", "/api/agents", 200, R"({"agents":[]})");
  home.login("http://ops:s3cret@" + server.url().substr(std::string("http://").size()), kKey);
  const auto r = home.run({"--debug", "agents", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server.requests().back().header("Authorization"), "Basic b3BzOnMzY3JldA==");
  EXPECT_NE(r.err.find("> Authorization: Basic ****\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("b3Bz"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("ZXQ="), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
}

TEST_F(DebugCommands, ABrokenCredentialsFileNamesItselfAndTheWayOut) {
  std::ofstream(home.configPath()) << "{\"apiKey\": ";
  const auto r = home.run({"agents", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: failed to load config: unexpected end of JSON input (" +
                                home.configPath().string() +
                                ": 'pvxctl logout' removes it, 'pvxctl config init' then creates "
                                "a new one)\n"))
      << r.err;

  const auto out = home.run({"logout"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "✓ Successfully logged out\n");
  EXPECT_FALSE(fs::exists(home.configPath()));
  EXPECT_EQ(home.run({"config", "init"}).status, 0);
  EXPECT_EQ(home.run({"config", "get", "server-url"}).status, 0);
}

TEST(RegistryHints, AnUnreachableRegistryIsNamedWithItsVariable) {
  TempHome home;
  home.env["PVX_REGISTRY_URL"] = "http://127.0.0.1:1";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"plugin", "search", "csv"},
                                               {"plugin", "info", "csv"},
                                               {"plugin", "install", "csv"}}) {
    const auto r = home.run(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_NE(r.err.find("(plugin registry http://127.0.0.1:1; set PVX_REGISTRY_URL to use "
                         "another)\n"),
              std::string::npos)
        << r.err;
  }
}

// ---- following a transfer ---------------------------------------------------------------------

TEST(ByteSize, LargestFittingUnit) {
  struct Case {
    double bytes;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{{0, "0 B"},
                                         {1023, "1023 B"},
                                         {1024, "1.0 KiB"},
                                         {1536, "1.5 KiB"},
                                         {1048575, "1024.0 KiB"},
                                         {1048576, "1.0 MiB"},
                                         {5.5 * 1073741824, "5.5 GiB"},
                                         {3.0 * 1099511627776 * 1024, "3072.0 TiB"}}) {
    EXPECT_EQ(cmd::byteSize(c.bytes), c.text) << c.bytes;
  }
}

std::string transfer(const std::string& status, const std::string& extra = "") {
  return R"({"transfer":{"id":"t1","status":")" + status +
         R"(","bytesTotal":4194304,"bytesTransferred":1048576,"progress":25,"speed":2097152)" +
         extra + "}}";
}

// Watches run on a clock whose sleeps end at once: intervals, time limits and retry waits take
// no real time, and what they waited is the clock's skipped time.
class WatchCommands : public DashboardTest {
 protected:
  WatchCommands() { home.clock = clock; }
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
};

TEST_F(WatchCommands, PollsUntilTheTransferEndsAndExitsByItsOutcome) {
  struct Case {
    std::string status, extra;
    int exit;
    std::string out;
  };
  for (const auto& c : std::vector<Case>{
           {"completed", "", 0, "Transfer t1 completed\n"},
           {"failed", R"(,"errorMessage":"disk full")", 1, "Transfer t1 failed: disk full\n"},
           {"cancelled", "", 1, "Transfer t1 cancelled\n"},
           {"CANCELED", "", 1, "Transfer t1 CANCELED\n"},
       }) {
    server.onEach("GET", "/api/transfers/t1",
                  {{200, transfer("pending")},
                   {200, transfer("running")},
                   {200, transfer(c.status, c.extra)}});
    const size_t before = server.requests().size();
    const auto r = home.run({"transfers", "watch", "t1", "--interval", "100ms"});
    EXPECT_EQ(r.status, c.exit) << r.err;
    EXPECT_EQ(r.out, c.out);
    // Not a terminal: no progress line to redraw, but one line per change of status; the
    // outcome is said once.
    EXPECT_EQ(r.err, "pending  25.0%\nrunning  25.0%\n");
    EXPECT_EQ(server.requests().size() - before, 3u);
  }
}

// A dashboard that restarts is waited through: failed polls (after each request's own retries)
// are followed by the next poll, and only other failures end the watch at once.
TEST_F(WatchCommands, FailedPollsAreWaitedThrough) {
  const ScriptedAnswer down{503, "restarting"};
  server.onEach("GET", "/api/transfers/t1",
                {{200, transfer("running")},
                 down,
                 down,
                 down,
                 down,
                 down,
                 down,
                 down,
                 down,
                 {200, transfer("running")},
                 {200, transfer("completed")}});
  const auto r = home.run({"transfers", "watch", "t1", "--interval", "100ms"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Transfer t1 completed\n");
  EXPECT_EQ(r.err, "running  25.0%\n");
  EXPECT_EQ(server.requests().size(), 11u);
}

TEST_F(WatchCommands, ATimeLimitOrCtrlCEndsTheWatch) {
  server.on("GET", "/api/transfers/t1", 200, transfer("running"));
  const auto limited =
      home.run({"transfers", "watch", "t1", "--interval", "1m", "--timeout", "210s"});
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.out, "");
  EXPECT_TRUE(limited.err.starts_with(
      "running  25.0%\nError: gave up after 3m30s waiting for transfer t1 (last status: "
      "running)\n"))
      << limited.err;
  EXPECT_EQ(server.requests().size(), 4u);  // at 0, 1, 2 and 3 minutes
  EXPECT_EQ(clock->sleeps(), 4);            // three intervals, and the rest of the limit

  for (const char* bad : {"0", "-5s", "2d", "10x", "721h"}) {
    const auto r = home.run({"transfers", "watch", "t1", "--timeout", bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: invalid timeout \"" + std::string(bad) +
                                  "\" (use e.g. 30s, 10m or 2h)\n"))
        << r.err;
  }
  const auto noWait =
      home.run({"send", "--stdin", "--to", "/d", "--agent", "a", "--timeout", "1m"}, "data");
  EXPECT_TRUE(noWait.err.starts_with("Error: --timeout can only be used with --wait\n"))
      << noWait.err;

  // Ctrl+C: the last status seen, as the final one would be printed, and status 130. Real waits,
  // for the stop to come during one.
  home.clock = util::systemClock();
  std::thread ctrlC([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    home.interrupt.request_stop();
  });
  const auto stopped = home.run({"transfers", "watch", "t1", "--interval", "100ms"});
  ctrlC.join();
  EXPECT_EQ(stopped.status, 130);
  EXPECT_EQ(stopped.out, "Transfer t1 running\n");
  EXPECT_EQ(stopped.err, "running  25.0%\n");
}

// The time limit holds while the dashboard is down, whatever its way of being down: the request in
// flight is cut at the limit and no retry waits past it, and the error says since when the
// dashboard has not answered and why.
TEST_F(WatchCommands, TheTimeLimitHoldsThroughAnOutageAndSaysWhy) {
  home.retryFirstWait = std::chrono::milliseconds(1000);  // the waits: 1, 2 and 4 s
  SilentListener hanging;
  const std::string refused = "http://127.0.0.1:" + std::to_string(freeLoopbackPort());
  const std::string silent = "http://127.0.0.1:" + std::to_string(hanging.port());
  TempDir dir;
  const fs::path file = dir.path() / "a.txt";
  std::ofstream(file) << "hello\n";
  const std::vector<std::string> watch = {"transfers", "watch",     "t1", "--interval",
                                          "500ms",     "--timeout", "2s"};
  const std::vector<std::string> send = {"send", file.string(), "--to",      "/in/", "--agent",
                                         "a1",   "--wait",      "--timeout", "2s"};
  struct Case {
    const char* what;
    std::string server;  // "" for the fake dashboard
    std::vector<ScriptedAnswer> polls;
    std::vector<std::string> args;
    std::string error;  // the start of the error line
    std::string cause;  // found after it
  };
  const Case cases[] = {
      {"refused",
       refused,
       {},
       watch,
       "Error: gave up after 2s waiting for transfer t1; the dashboard has not answered for 2s: "
       "Get \"" +
           refused + "/api/transfers/t1\": ",
       "Couldn't connect to server"},
      {"hanging",
       silent,
       {},
       watch,
       "Error: gave up after 2s waiting for transfer t1; the dashboard has not answered for 2s: "
       "Get \"" +
           silent + "/api/transfers/t1\": ",
       "Operation timed out"},
      {"503 to send --wait",
       "",
       {{503, "restarting"}},
       send,
       "Error: gave up after 2s waiting for transfer t1; the dashboard has answered only with "
       "errors for ",
       ": API error (status 503): restarting"},
      {"503 after an answer",
       "",
       {{200, transfer("running")}, {503, "restarting"}},
       watch,
       "Error: gave up after 2s waiting for transfer t1 (last status: running); the dashboard has "
       "answered only with errors for 1s: API error (status 503): restarting",
       ""},
  };
  server.on("POST", "/api/transfers", 201, transfer("pending"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    home.login(c.server.empty() ? server.url() : c.server, kKey);
    if (!c.polls.empty()) server.onEach("GET", "/api/transfers/t1", c.polls);
    const auto started = clock->now();
    const auto r = home.run(c.args);
    const auto took = clock->now() - started;
    EXPECT_EQ(r.status, 1);
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_LT(took, std::chrono::seconds(3));
    const size_t at = r.err.find("Error: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_TRUE(line.starts_with(c.error)) << line;
    EXPECT_NE(line.find(c.cause, c.error.size()), std::string::npos) << line;
  }
}

// Polls that keep failing end the watch once they have failed for five minutes in a row, however
// the watch is paced.
TEST_F(WatchCommands, FiveMinutesOfFailingPollsEndTheWatch) {
  server.onEach("GET", "/api/transfers/t1", {{200, transfer("running")}, {503, "restarting"}});
  const auto r = home.run({"transfers", "watch", "t1", "--interval", "1m"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Five minutes and what the polls themselves took.
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("^running  25\\.0%\nError: failed to get transfer: the dashboard has "
                        "answered only with errors for 5m[01]s: API error \\(status 503\\): "
                        "restarting\n")))
      << r.err;
  // The first answer, then six polls (at 1 to 6 minutes) of four tries each.
  EXPECT_EQ(server.requests().size(), 1u + 6 * 4);
  EXPECT_GE(clock->skipped(), std::chrono::minutes(6));
  EXPECT_LT(clock->skipped(), std::chrono::minutes(6) + std::chrono::seconds(1));
}

TEST_F(WatchCommands, ATerminalSeesTheProgressLineClearedAtTheEnd) {
  server.onEach("GET", "/api/transfers/t1",
                {{200, transfer("running")}, {200, transfer("completed")}});
  home.stderrIsTerminal = true;
  const auto r = home.run({"transfers", "watch", "t1", "--interval", "100ms"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "\r\033[Krunning  25.0%  1.0 MiB of 4.0 MiB  2.0 MiB/s\r\033[K");
  EXPECT_EQ(r.out, "Transfer t1 completed\n");

  const auto json = home.run({"transfers", "watch", "t1", "--json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_TRUE(json.out.starts_with("{\n  \"id\": \"t1\",")) << json.out;
}

TEST_F(WatchCommands, IntervalsAndMissingTransfers) {
  struct Case {
    std::string interval;
    bool ok;
  };
  server.on("GET", "/api/transfers/t1", 200, transfer("completed"));
  for (const auto& c : std::vector<Case>{{"100ms", true},
                                         {"1", true},
                                         {"2s", true},
                                         {"1m", true},
                                         {"99ms", false},
                                         {"0", false},
                                         {"-1s", false},
                                         {"2h", false},
                                         {"s", false},
                                         {"1441m", false},
                                         {"99999999999999999999", false}}) {
    const auto r = home.run({"transfers", "watch", "t1", "--interval", c.interval});
    EXPECT_EQ(r.status, c.ok ? 0 : 1) << c.interval;
    if (!c.ok) {
      EXPECT_TRUE(r.err.starts_with("Error: invalid interval \"" + c.interval +
                                    "\" (use e.g. 2s, 500ms or 1m; at least 100ms)\n"))
          << r.err;
    }
  }

  server.on("GET", "/api/transfers/nope", 404, R"({"error":"transfer not found"})");
  const auto missing = home.run({"transfers", "watch", "nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(
      missing.err.starts_with("Error: failed to get transfer: API error (status 404): "
                              "{\"error\":\"transfer not found\"}\n"))
      << missing.err;
}

TEST_F(WatchCommands, SendWaitFollowsTheTransferItCreated) {
  TempDir dir;
  const fs::path file = dir.path() / "a.txt";
  std::ofstream(file) << "hello\n";
  server.on("POST", "/api/transfers", 201, transfer("pending"));
  server.onEach(
      "GET", "/api/transfers/t1",
      {{200, transfer("running")}, {200, transfer("failed", R"(,"errorMessage":"no such host")")}});
  // The default interval: two seconds between the two polls.
  const auto r = home.run({"send", file.string(), "--to", "/in/", "--agent", "a1", "--wait"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("✓ Transfer created\nID:     t1\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("Status: pending\nTransfer t1 failed: no such host\n")) << r.out;
  EXPECT_EQ(r.err, "running  25.0%\n");
}

}  // namespace
}  // namespace pvx::testing
