// The agent link against a real WebSocket server on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "api/connect.hpp"
#include "http/nginx.hpp"
#include "sandbox/sandbox_support.hpp"
#include "support/command_runner.hpp"
#include "support/loopback.hpp"
#include "support/ws_server.hpp"

namespace pvx::api {
namespace {

using namespace std::chrono_literals;
using testing::WsScript;
using testing::WsTestServer;

TEST(ConnectAddress, BuildsTheWebSocketURL) {
  struct Case {
    std::string server;
    bool hub;
    std::string url;
  };
  for (const auto& c : std::vector<Case>{
           {"", false, "ws://localhost:3001/api/ws/agent"},
           {"https://hub.example.com:8443", true, "wss://hub.example.com:8443/hub/ws"},
           {"http://10.0.0.5:3001///", false, "ws://10.0.0.5:3001/api/ws/agent"},
           {"wss://x.example", false, "wss://x.example/api/ws/agent"},
           {"ws://x/", true, "ws://x/hub/ws"},
           {"HTTP://x", false, "HTTP://x/api/ws/agent"},  // the scheme test is case-sensitive
       }) {
    EXPECT_EQ(buildWebSocketURL({c.server, "", c.hub}), c.url) << c.server;
  }
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(buildAuthHeader({"", "tok", false}), (Headers{{"X-API-Key", "tok"}}));
  EXPECT_TRUE(buildAuthHeader({"", "tok", true}).empty());
  EXPECT_TRUE(buildAuthHeader({"", "", false}).empty());
}

TEST(ConnectBackoff, DoublesFromOneSecondUpToThirty) {
  const std::vector<int> seconds = {0, 0, 1, 2, 4, 8, 16, 30, 30, 30};
  for (int n = 0; n < static_cast<int>(seconds.size()); ++n) {
    EXPECT_EQ(backoffDelay(n), std::chrono::seconds(seconds[n])) << n;
  }
  EXPECT_EQ(backoffDelay(60), 30s);
}

TEST(ConnectMessages, DecodeKeepsTheEnvelopeOrFallsBackToRaw) {
  struct Case {
    std::string received, printed;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"TYPE":"job:start","jobId":"j1","extra":1,"payload":{"n":2.50,"s":"<"}})",
            R"({"type":"job:start","jobId":"j1","payload":{"n":2.50,"s":"\u003c"}})"},
           {R"("hello")", R"({"type":"raw","payload":"hello"})"},
           {R"([1,2])", R"({"type":"raw","payload":[1,2]})"},
           {R"({"type":7})", R"({"type":"raw","payload":{"type":7}})"},
           {"not json <at> all", R"({"type":"raw","payload":"not json \u003cat\u003e all"})"},
       }) {
    EXPECT_EQ(models::toJSON(decodeConnectMessage(c.received)), c.printed) << c.received;
  }
  // JSON as deep as a reader takes is wrapped as a string: one level more would not read back.
  for (size_t depth : {util::json::kMaxDepth - 1, util::json::kMaxDepth}) {
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    const std::string printed = models::toJSON(decodeConnectMessage(deep), 2);
    util::json::Reader back(printed);
    EXPECT_TRUE(back.skipValue() && back.finish()) << depth;
    const bool asString = printed.find("\"payload\": \"[") != std::string::npos;
    EXPECT_EQ(asString, depth == util::json::kMaxDepth) << depth;
  }
}

TEST(ConnectEvents, TheQueueDropsWhenFull) {
  EventQueue queue(16);
  for (int i = 0; i < 20; ++i) queue.offer(ConnectEvent{.Message = std::to_string(i)});
  EXPECT_EQ(queue.size(), 16u);
  EXPECT_EQ(queue.poll()->Message, "0");
}

// A manager running Connect() on its own thread, with short delays.
class RunningManager {
 public:
  RunningManager(ConnectConfig config, ConnectTimings timings = fast())
      : manager(std::move(config), out, err, timings),
        thread([this] { result = manager.Connect(); }) {}
  ~RunningManager() { stop(); }

  static ConnectTimings fast() {
    ConnectTimings t;
    t.pingInterval = 50ms;
    t.backoffBase = 10ms;
    t.backoffCap = 40ms;
    t.dialTimeout = 2s;
    return t;
  }
  bool waitForState(ConnectionState s, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (manager.State() != s) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // Stops the manager and waits for Connect() to return; the streams are safe to read after.
  std::chrono::milliseconds stop() {
    const auto start = std::chrono::steady_clock::now();
    manager.Shutdown();
    if (thread.joinable()) thread.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }
  std::vector<ConnectEvent> events() {
    std::vector<ConnectEvent> all;
    while (auto e = manager.events().poll()) all.push_back(*e);
    return all;
  }

  std::ostringstream out, err;
  ConnectionManager manager;
  util::Error result;  // what Connect() returned; read after stop()
  std::thread thread;
};

// What the server says in its status messages reaches the terminal escaped.
TEST(ConnectLink, StatusLinesShowTheServersTextEscaped) {
  WsTestServer server;
  server.setScript({.messages = {R"({"type":"connection:ack","agentId":"\u001b[31mred"})",
                                 R"({"type":"connection:closed","reason":"bye\u0007\nnow"})"}});
  RunningManager run({server.url(), "", false});
  ASSERT_TRUE(run.waitForState(ConnectionState::Connected));
  ASSERT_TRUE(server.waitFor([&] { return server.pings() >= 1; }));
  run.stop();
  const std::string err = run.err.str();
  EXPECT_NE(err.find("✓ Authenticated as agent \\x1b[31mred\n"), std::string::npos) << err;
  EXPECT_NE(err.find("✕ Connection closed by server: bye\\x07\\nnow\n"), std::string::npos) << err;
}

TEST(ConnectLink, CloudHandshakeMessagesAndCleanClose) {
  WsTestServer server;
  server.setScript(
      {.messages = {R"({"type":"connection:ack","agentId":"agent-7"})",
                    R"({"type":"job:start","jobId":"j1","payload":{"n":1e3}})", R"({"type":""})",
                    R"({"type":"connection:closed","reason":"maintenance"})"}});
  RunningManager run({server.url() + "/", "secret-token", false});
  ASSERT_TRUE(run.waitForState(ConnectionState::Connected));
  ASSERT_TRUE(server.waitFor([&] { return server.pings() >= 1; }));
  EXPECT_LT(run.stop(), 1000ms);
  EXPECT_EQ(run.manager.State(), ConnectionState::Stopped);

  ASSERT_TRUE(server.waitFor([&] { return server.lastClose().has_value(); }));
  EXPECT_EQ(server.lastClose()->code, 1000);
  EXPECT_EQ(server.lastClose()->reason, "CLI shutting down");
  auto handshakes = server.handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].target, "/api/ws/agent");
  EXPECT_EQ(handshakes[0].headers["x-api-key"], "secret-token");
  EXPECT_EQ(handshakes[0].headers.count("user-agent"), 0u);

  const std::string url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/api/ws/agent";
  EXPECT_EQ(run.err.str(), "✓ Connected to " + url +
                               "\n✓ Authenticated as agent agent-7\n"
                               "✕ Connection closed by server: maintenance\n");
  EXPECT_EQ(run.out.str(),
            "{\n  \"type\": \"job:start\",\n  \"jobId\": \"j1\",\n  \"payload\": {\n"
            "    \"n\": 1e3\n  }\n}\n"
            "{\n  \"type\": \"connection:closed\",\n  \"reason\": \"maintenance\"\n}\n");
  auto events = run.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].State, ConnectionState::Connecting);
  EXPECT_EQ(events[0].Message, "Connecting to " + url + " (attempt 1)");
  EXPECT_EQ(events[1].State, ConnectionState::Connected);
  EXPECT_EQ(events[1].Message, "Connected to " + url);
}

TEST(ConnectLink, TheTraceShowsTheUpgradeWithTheKeyRedacted) {
  WsTestServer server;
  std::ostringstream traced;
  auto trace = std::make_shared<http::Trace>();
  trace->enabled = true;
  trace->out = &traced;
  RunningManager run({.ServerURL = server.url(), .Token = "secret-token", .trace = trace});
  ASSERT_TRUE(run.waitForState(ConnectionState::Connected));
  run.stop();
  const std::string url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/api/ws/agent";
  const std::string text = traced.str();
  for (const std::string& line :
       {"* GET " + url + " (WebSocket upgrade)\n", std::string("> GET /api/ws/agent HTTP/1.1\n"),
        std::string("> X-API-Key: ****oken\n"), std::string("< HTTP/1.1 101 Switching Protocols\n"),
        "* GET " + url + ": 101 in "}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
  EXPECT_EQ(run.err.str().find("* GET"), std::string::npos);  // the trace has its own stream
}

TEST(ConnectLink, HubModeSendsNoCredential) {
  WsTestServer server;
  RunningManager run({server.url(), "secret-token", true});
  ASSERT_TRUE(run.waitForState(ConnectionState::Connected));
  run.stop();
  auto handshakes = server.handshakes();
  ASSERT_FALSE(handshakes.empty());
  EXPECT_EQ(handshakes[0].target, "/hub/ws");
  EXPECT_EQ(handshakes[0].headers.count("x-api-key"), 0u);
}

TEST(ConnectLink, RefusedUpgradesAreRetriedWithBackoff) {
  WsTestServer server;
  server.setScript({.refuseStatus = 503});
  ConnectTimings timings = RunningManager::fast();
  timings.backoffBase = 1s;  // the real delays, printed in whole seconds
  timings.backoffCap = 30s;
  RunningManager run({server.url(), "", false}, timings);
  ASSERT_TRUE(server.waitFor([&] { return server.handshakes().size() >= 3; }));
  std::this_thread::sleep_for(200ms);  // the third failure line, then the 2 s wait
  EXPECT_LT(run.stop(), 1000ms);       // also while waiting between dials
  EXPECT_EQ(run.manager.State(), ConnectionState::Stopped);
  const std::string failure = "⚠  Connection failed: HTTP 503: ";
  std::istringstream lines(run.err.str());
  std::vector<std::string> delays;
  for (std::string line; std::getline(lines, line);) {
    ASSERT_TRUE(line.starts_with(failure)) << line;
    delays.push_back(line.substr(line.rfind(' ') + 1));
  }
  ASSERT_GE(delays.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(delays.begin(), delays.begin() + 3),
            (std::vector<std::string>{"0s", "1s", "2s"}));
  auto events = run.events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_TRUE(events[0].Message.ends_with("(attempt 1)"));
  EXPECT_EQ(events[1].State, ConnectionState::Reconnecting);
  EXPECT_TRUE(events[1].Message.starts_with("HTTP 503: ")) << events[1].Message;
  EXPECT_TRUE(events[1].Err);
  EXPECT_TRUE(events[2].Message.ends_with("(attempt 2)"));
}

// Before the link has ever come up, an answer no retry can change ends the run at once.
TEST(ConnectLink, UnhealableAnswersEndTheRunBeforeTheLinkWasUp) {
  struct Case {
    int status;
    std::string token;
    std::string error;
  };
  const Case cases[] = {
      {401, "wrong", "HTTP 401: refused (the server refused the token)"},
      {403, "", "HTTP 403: refused (no token was sent: give one with --token, or log in)"},
      {404, "t",
       "HTTP 404: there is no agent link at ws://127.0.0.1:PORT/api/ws/agent; check "
       "--server"},
      {301, "t",
       "HTTP 301: the server sends the link to another address; give the address it "
       "should use with --server"},
      // A page where the link should be: asking again gives the page again.
      {200, "t",
       "HTTP 200: ws://127.0.0.1:PORT/api/ws/agent answered without switching to a WebSocket; "
       "check --server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    WsTestServer server;
    server.setScript({.refuseStatus = c.status});
    RunningManager run({server.url(), c.token, false});
    ASSERT_TRUE(run.waitForState(ConnectionState::Stopped, 2s)) << run.err.str();
    run.stop();
    std::string expected = c.error;
    if (const size_t at = expected.find("PORT"); at != std::string::npos) {
      expected.replace(at, 4, std::to_string(server.port()));
    }
    EXPECT_EQ(run.result.text(), expected);
    EXPECT_EQ(server.handshakes().size(), 1u);
  }
}

// An address the link cannot speak to ends the run before any retry: another scheme, TLS to a
// plain server. (A plain upgrade to a TLS server is in the python peer's tests below.)
TEST(ConnectLink, AddressesTheLinkCannotSpeakToEndTheRun) {
  WsTestServer server;
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string server;
    std::string error;
  };
  const Case cases[] = {
      {"ftp://ops:s3cret@127.0.0.1:" + port,
       "ftp://ops:****@127.0.0.1:" + port +
           "/api/ws/agent: unsupported protocol scheme \"ftp\" (the agent link takes http, https, "
           "ws or wss)"},
      {"https://127.0.0.1:" + port,
       "tls handshake: wrong version number (SSL routines); 127.0.0.1:" + port +
           " does not speak TLS: use an http:// or ws:// address"},
      {"wss://127.0.0.1:" + port,
       "tls handshake: wrong version number (SSL routines); 127.0.0.1:" + port +
           " does not speak TLS: use an http:// or ws:// address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    RunningManager run({c.server, "", false});
    ASSERT_TRUE(run.waitForState(ConnectionState::Stopped, 2s)) << run.err.str();
    run.stop();
    EXPECT_EQ(run.result.text(), c.error);
    EXPECT_EQ(run.err.str(), "");  // no "retrying" line
  }
  EXPECT_TRUE(server.handshakes().empty());
}

// A proxy that cannot be reached is named as the proxy, its password masked; the link keeps
// trying, as the proxy may come back.
TEST(ConnectLink, AnUnreachableProxyIsNamed) {
  const std::string port = std::to_string(testing::freeLoopbackPort());
  for (const std::string& proxy :
       {"http://ops:s3cret@127.0.0.1:" + port, "ops:s3cret@127.0.0.1:" + port}) {
    SCOPED_TRACE(proxy);
    RunningManager run({.ServerURL = "http://agents.example", .proxy = {.http = proxy}});
    // A failed dial is told by its event; the state stays "connecting".
    std::vector<ConnectEvent> events;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while ((events.empty() || events.back().State != ConnectionState::Reconnecting) &&
           std::chrono::steady_clock::now() < deadline) {
      if (auto e = run.manager.events().poll()) {
        events.push_back(*e);
      } else {
        std::this_thread::sleep_for(2ms);
      }
    }
    run.stop();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().State, ConnectionState::Reconnecting);
    const std::string shown = proxy.substr(0, proxy.find("s3cret")) + "****@127.0.0.1:" + port;
    EXPECT_TRUE(run.err.str().starts_with("⚠  Connection failed: cannot reach the proxy " + shown +
                                          ": Connection refused — retrying in 0s\n"))
        << run.err.str();
    EXPECT_EQ(run.err.str().find("s3cret"), std::string::npos);
    EXPECT_FALSE(run.result);
  }
}

// Once the link has been up, the same answer is retried: the server may be coming back.
TEST(ConnectLink, AfterTheLinkWasUpEveryLossIsRetriedAndSaysWhy) {
  WsTestServer server;
  server.setScript({.messages = {"{\"type\":\"bad\",\"reason\":\"\xff\"}"}});
  RunningManager run({server.url(), "", false});
  ASSERT_TRUE(run.waitForState(ConnectionState::Connected));
  server.setScript({.refuseStatus = 401});
  // The dial under way may still get the old script; the two after it get the new one.
  const size_t before = server.handshakes().size();
  ASSERT_TRUE(server.waitFor([&] { return server.handshakes().size() >= before + 3; }));
  EXPECT_NE(run.manager.State(), ConnectionState::Stopped);
  run.stop();
  EXPECT_FALSE(run.result);
  const std::string err = run.err.str();
  EXPECT_NE(err.find("⚠  Connection lost (closed with 1007 (invalid UTF-8 in a text message)) — "
                     "reconnecting in 0s\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("⚠  Connection failed: HTTP 401: refused (no token was sent: give one with "
                     "--token, or log in) — "
                     "retrying in "),
            std::string::npos)
      << err;
  ASSERT_TRUE(server.waitFor([&] { return server.lastClose().has_value(); }));
  EXPECT_EQ(server.lastClose()->code, 1007);
}

TEST(ConnectLink, ALostLinkThatWasUpIsDialledAgainAtOnce) {
  WsTestServer server;
  server.setScript({.messages = {R"({"type":"hello"})"}, .dropAfterMessages = true});
  ConnectTimings timings = RunningManager::fast();
  timings.stableAfter = 0ms;  // every link counts as one that stayed up
  RunningManager run({server.url(), "", false}, timings);
  ASSERT_TRUE(server.waitFor([&] { return server.handshakes().size() >= 3; }));
  run.stop();
  const std::string err = run.err.str();
  EXPECT_NE(err.find("⚠  Connection lost (closed by the peer without a close frame) — reconnecting "
                     "in 0s\n✓ Connected to "),
            std::string::npos)
      << err;
  // Each link that stayed up starts the count again.
  for (const auto& e : run.events()) {
    if (e.State == ConnectionState::Connecting) {
      EXPECT_TRUE(e.Message.ends_with("(attempt 1)")) << e.Message;
    }
  }
}

TEST(ConnectLink, AnOversizedMessageIsReportedAndTheLinkClosedWith1009) {
  WsTestServer server;
  const std::string big = R"({"type":"big","reason":")" + std::string(4096, 'x') + "\"}";
  server.setScript({.messages = {big}});
  ConnectTimings timings = RunningManager::fast();
  timings.maxMessageBytes = 1024;
  RunningManager run({server.url(), "", false}, timings);
  ASSERT_TRUE(server.waitFor([&] { return server.handshakes().size() >= 2; }));
  run.stop();
  EXPECT_EQ(run.out.str(), "");
  EXPECT_NE(run.err.str().find("⚠  message of " + std::to_string(big.size()) +
                               " bytes exceeds the 1 KiB limit; link closed\n"
                               "⚠  Connection lost (closed with 1009 (message too big)) — "
                               "reconnecting in 0s"),
            std::string::npos)
      << run.err.str();
  ASSERT_TRUE(server.waitFor([&] { return server.lastClose().has_value(); }));
}

TEST(ConnectLink, StopsPromptlyWhileNothingAnswers) {
  int closedPort;
  {
    WsTestServer gone;
    closedPort = gone.port();
  }
  RunningManager run({"http://127.0.0.1:" + std::to_string(closedPort), "", false});
  std::this_thread::sleep_for(100ms);
  EXPECT_LT(run.stop(), 1000ms);
  EXPECT_TRUE(run.err.str().starts_with("⚠  Connection failed: dial tcp 127.0.0.1:"))
      << run.err.str();
  run.manager.Shutdown();  // a second call does nothing
}

// ---- against a WebSocket server of another make (python3-websockets) ----------------------------

// The misbehaving server of ws_peer.py in a child process.
class PythonPeer {
 public:
  static bool available() {
    return std::system("/usr/bin/python3 -c 'import websockets' >/dev/null 2>&1") == 0;
  }
  explicit PythonPeer(std::vector<std::string> modeAndArgs) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(PVX_TESTS_DIR) + "/connect/ws_peer.py",
                                     modeAndArgs[0], (dir.path() / "port").string()};
    argv.insert(argv.end(), modeAndArgs.begin() + 1, modeAndArgs.end());
    process = std::make_unique<testing::Process>(
        argv, std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(dir.path() / "port")) {
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("ws_peer.py did not start: " + process->err());
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  std::string url() const {
    return "http://127.0.0.1:" + testing::readFileText(dir.path() / "port");
  }
  std::filesystem::path file(const std::string& name) const { return dir.path() / name; }

  testing::TempDir dir;
  std::unique_ptr<testing::Process> process;
};

// The values of one kind of status line, in order ("⚠  Connection failed: ... — retrying in 2s"
// gives "2s").
std::vector<std::string> lastWords(const std::string& text, const std::string& prefix) {
  std::vector<std::string> words;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(prefix)) words.push_back(line.substr(line.rfind(' ') + 1));
  }
  return words;
}

class ConnectPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PythonPeer::available()) GTEST_SKIP() << "python3-websockets is not installed";
  }
};

// A server that accepts and closes at once is redialled with the backoff of a failed dial, not
// hundreds of times a second.
TEST_F(ConnectPeer, ALinkClosedAtOnceCountsAsAFailedAttempt) {
  PythonPeer peer({"close-at-once"});
  ConnectTimings timings = RunningManager::fast();
  timings.backoffBase = 1s;  // the real delays
  timings.backoffCap = 30s;
  timings.stableAfter = 10s;
  RunningManager run({peer.url(), "", false}, timings);
  std::this_thread::sleep_for(3500ms);
  run.stop();
  const std::string err = run.err.str();
  const auto delays =
      lastWords(err, "⚠  Connection lost (closed by the server with 1000) — reconnecting in ");
  ASSERT_GE(delays.size(), 3u) << err;
  EXPECT_EQ(std::vector<std::string>(delays.begin(), delays.begin() + 3),
            (std::vector<std::string>{"0s", "1s", "2s"}));
  EXPECT_LE(lastWords(err, "✓ Connected to ").size(), 4u) << err;
  EXPECT_NE(err.find("✕ Connection closed by server: 1000\n"), std::string::npos) << err;
}

// The reason is the peer's text: its controls are shown escaped.
TEST_F(ConnectPeer, TheCloseCodeAndReasonAreShown) {
  PythonPeer peer({"close-with", "1008", "policy\x1b[8m violation"});
  RunningManager run({peer.url(), "", false});
  ASSERT_TRUE(run.waitForState(ConnectionState::Reconnecting));
  run.stop();
  EXPECT_NE(run.err.str().find("✕ Connection closed by server: 1008 policy\\x1b[8m violation\n"),
            std::string::npos)
      << run.err.str();
}

// A plain upgrade sent to a TLS server gets no answer (OpenSSL resets the connection): a TLS
// hello tells why, and the run ends, as no retry would change it.
TEST_F(ConnectPeer, APlainUpgradeToATLSServerEndsTheRun) {
  testing::TempDir keys;
  const std::string cert = (keys.path() / "cert.pem").string();
  const std::string key = (keys.path() / "key.pem").string();
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                         "-nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                         key + " -out " + cert + " >/dev/null 2>&1")
                            .c_str()),
            0);
  PythonPeer peer({"tls", cert, key});
  const std::string address = peer.url().substr(std::string("http://").size());
  RunningManager run({peer.url(), "", false});
  ASSERT_TRUE(run.waitForState(ConnectionState::Stopped, 3s)) << run.err.str();
  run.stop();
  EXPECT_TRUE(run.result.text().starts_with("websocket: bad handshake: ")) << run.result.text();
  EXPECT_TRUE(run.result.text().ends_with("; " + address +
                                          " speaks TLS: use an https:// or wss:// address"))
      << run.result.text();
  EXPECT_EQ(run.err.str(), "");
}

// nginx resets a TLS connection once the close handshake is done: the close frame that came
// before the reset is still why the link ended, with the server's code and reason.
TEST_F(ConnectPeer, ACloseFrameBeforeATLSResetIsTheReason) {
  if (!testing::Nginx::available()) GTEST_SKIP() << "nginx or openssl is not installed";
  PythonPeer peer({"close-with", "1008", "policy violation"});
  const std::string url = peer.url();
  testing::Nginx relay(std::stoi(url.substr(url.rfind(':') + 1)));
  RunningManager run({.ServerURL = relay.tlsURL(), .trust = {.caFile = relay.caFile().string()}});
  ASSERT_TRUE(run.waitForState(ConnectionState::Reconnecting)) << run.err.str();
  run.stop();
  const std::string err = run.err.str();
  EXPECT_NE(err.find("✕ Connection closed by server: 1008 policy violation\n⚠  Connection lost "
                     "(closed by the server with 1008 policy violation) — reconnecting in 0s\n"),
            std::string::npos)
      << err;
}

TEST_F(ConnectPeer, AFrozenPeerIsNoticed) {
  PythonPeer peer({"freeze"});
  ConnectTimings timings = RunningManager::fast();
  timings.pingInterval = 100ms;
  timings.silenceLimit = 300ms;
  RunningManager run({peer.url(), "", false}, timings);
  ASSERT_TRUE(run.waitForState(ConnectionState::Connected));
  const auto connected = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.waitForState(ConnectionState::Reconnecting, 3s)) << run.err.str();
  EXPECT_GE(std::chrono::steady_clock::now() - connected, 250ms);
  run.stop();
  EXPECT_NE(run.err.str().find("— closing the link\n⚠  Connection lost (nothing received) — "
                               "reconnecting in "),
            std::string::npos)
      << run.err.str();
}

TEST_F(ConnectPeer, AnOversizedMessageIsRefusedWith1009) {
  const std::size_t size = 1536 * 1024;
  PythonPeer peer({"big", std::to_string(size), "result"});
  ConnectTimings timings = RunningManager::fast();
  timings.maxMessageBytes = 1024 * 1024;
  RunningManager run({peer.url(), "", false}, timings);
  const auto result = peer.file("result");
  // The code of the first link's close (later links end with the shutdown's 1000).
  std::string code;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((code = testing::readFileText(result)).empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  run.stop();
  EXPECT_EQ(code, "1009") << peer.process->err();
  EXPECT_NE(run.err.str().find("⚠  message of " + std::to_string(size) +
                               " bytes exceeds the 1 MiB limit; link closed\n"),
            std::string::npos)
      << run.err.str();
  EXPECT_EQ(run.out.str(), "");
}

}  // namespace
}  // namespace pvx::api
