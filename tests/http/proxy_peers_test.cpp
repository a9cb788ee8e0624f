// Dashboard requests through a real tinyproxy: plain proxying for http, CONNECT tunnels for
// https, basic auth, and the errors of a proxy that wants a password or is not there.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "api/connect.hpp"
#include "http/nginx.hpp"
#include "http/tinyproxy.hpp"
#include "support/dashboard_fixture.hpp"
#include "support/loopback.hpp"
#include "support/ws_server.hpp"

namespace pvx::testing {
namespace {

using namespace std::chrono_literals;

// Skips every test when tinyproxy is missing and scripts an agent list with the single agent a1,
// which each successful run prints.
class ProxyPeers : public DashboardTest {
 protected:
  void SetUp() override {
    if (!Tinyproxy::available()) GTEST_SKIP() << "tinyproxy is not installed";
    server.on("GET", "/api/agents", 200, R"({"agents":[{"id":"a1"}]})");
  }
  // The error line of a run, without the usage that follows it.
  static std::string errorLine(const CommandResult& r) { return r.err.substr(0, r.err.find('\n')); }
};

TEST_F(ProxyPeers, RequestsGoThroughTheProxyTheEnvironmentNames) {
  // open accepts any client; guarded wants the user ops with its password, and url(user, password)
  // writes them into the proxy URL.
  Tinyproxy open;
  Tinyproxy guarded("ops", "s3cret");
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    const Tinyproxy* via;
  };
  // via names the proxy that must see exactly one request; nullptr means neither proxy may see
  // one, so the request went straight to the dashboard.
  const Case cases[] = {
      {"http_proxy", {{"http_proxy", open.url()}}, &open},
      {"all_proxy", {{"ALL_PROXY", open.url()}}, &open},
      {"with its password", {{"http_proxy", guarded.url("ops", "s3cret")}}, &guarded},
      {"no_proxy names the host", {{"http_proxy", open.url()}, {"no_proxy", "127.0.0.1"}}, nullptr},
      // The upper-case form of http_proxy is never read.
      {"HTTP_PROXY", {{"HTTP_PROXY", open.url()}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // home.env persists across the loop, so all four variables are cleared each round to keep one
    // case's setting out of the next.
    home.env.erase("http_proxy");
    home.env.erase("HTTP_PROXY");
    home.env.erase("ALL_PROXY");
    home.env.erase("no_proxy");
    for (const auto& [name, value] : c.env) home.env[name] = value;
    // Counts taken before the run, so the difference afterwards shows which proxy carried this
    // run's request.
    const int before[] = {open.requests(), guarded.requests()};
    auto r = home.run({"agents", "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("a1"), std::string::npos);
    EXPECT_EQ(open.requests() - before[0], c.via == &open ? 1 : 0);
    EXPECT_EQ(guarded.requests() - before[1], c.via == &guarded ? 1 : 0);
  }
}

TEST_F(ProxyPeers, AProxyThatRefusesOrIsAbsentIsNamed) {
  Tinyproxy guarded("ops", "s3cret");
  const std::string target = server.url() + "/api/agents";
  // A free loopback port with no proxy started on it, for the case of a proxy that cannot be
  // reached.
  const int closed = freeLoopbackPort();
  struct Case {
    std::string proxy;
    std::string error;
  };
  // The second expected text stops at ": " because the rest is the system's connect error;
  // starts_with compares only this prefix.
  const Case cases[] = {
      {guarded.url(), "Error: failed to list agents: Get \"" + target + "\": the proxy " +
                          guarded.url() +
                          " requires authentication (407); put user:password in the proxy URL"},
      {"http://127.0.0.1:" + std::to_string(closed),
       "Error: failed to list agents: Get \"" + target +
           "\": cannot reach the proxy http://127.0.0.1:" + std::to_string(closed) + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    home.env["http_proxy"] = c.proxy;
    auto r = home.run({"agents", "list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(errorLine(r).starts_with(c.error)) << r.err;
    // A proxy's HTML error page must not be copied into the message.
    EXPECT_EQ(r.err.find("<html"), std::string::npos) << r.err;
  }
  // Neither case reaches the dashboard: both the refusal and the missing proxy stop the request
  // first.
  EXPECT_TRUE(server.requests().empty());
}

// https goes through a CONNECT tunnel: the same proxy rules, the same 407 text, and the
// certificate is still the server's own, checked against the CA given.
TEST_F(ProxyPeers, HTTPSTunnelsThroughTheProxy) {
  if (!Nginx::available()) GTEST_SKIP() << "nginx or openssl is not installed";
  Nginx nginx;
  Tinyproxy open;
  Tinyproxy guarded("ops", "s3cret");
  // Logs in against the TLS nginx with the key its /api/agents wants, and trusts its private CA
  // through SSL_CERT_FILE.
  home.login(nginx.tlsURL(), Nginx::kKey);
  home.env["SSL_CERT_FILE"] = nginx.caFile().string();

  // For an https URL it is https_proxy, not http_proxy, that is set.
  home.env["https_proxy"] = open.url();
  auto through = home.run({"agents", "list"});
  EXPECT_EQ(through.status, 0) << through.err;
  // One request at the proxy: the CONNECT that opens the tunnel.
  EXPECT_EQ(open.requests(), 1);

  home.env["https_proxy"] = guarded.url();
  auto refused = home.run({"agents", "list"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(errorLine(refused), "Error: failed to list agents: Get \"" + nginx.tlsURL() +
                                    "/api/agents\": the proxy " + guarded.url() +
                                    " requires authentication (407); put user:password in the "
                                    "proxy URL");

  home.env["https_proxy"] = guarded.url("ops", "wrong");
  auto wrong = home.run({"agents", "list"});
  EXPECT_EQ(wrong.status, 1);
  // The password appears masked as **** in the URL shown, and the next check makes sure "wrong"
  // appears nowhere on standard error.
  EXPECT_EQ(errorLine(wrong), "Error: failed to list agents: Get \"" + nginx.tlsURL() +
                                  "/api/agents\": the proxy " + guarded.url("ops", "****") +
                                  " refused the user and password in its URL (401)");
  EXPECT_EQ(wrong.err.find("wrong"), std::string::npos) << wrong.err;

  home.env["https_proxy"] = guarded.url("ops", "s3cret");
  // With the right password, the same tunnel goes through.
  EXPECT_EQ(home.run({"agents", "list"}).status, 0);
}

// The agent link takes the same proxies: a CONNECT tunnel, then (for wss) TLS and the upgrade.
TEST_F(ProxyPeers, TheAgentLinkTunnelsThroughTheProxy) {
  if (!Nginx::available()) GTEST_SKIP() << "nginx or openssl is not installed";
  WsTestServer upstream;
  // nginx relays wss on its TLS port's /api/ws/agent to the plain ws server, so the ws and wss
  // cases reach the same upstream.
  Nginx relay(upstream.port());
  Tinyproxy open;
  Tinyproxy guarded("ops", "s3cret");
  struct Case {
    const char* what;
    std::string server;
    http::ProxySettings proxy;
    const Tinyproxy* via;
    std::string error;  // "" when the link comes up
  };
  // Here the proxies come from ProxySettings rather than the environment; error holds the exact
  // text Connect must return when the link cannot come up.
  const Case cases[] = {
      {"ws through http_proxy", upstream.url(), {.http = open.url()}, &open, ""},
      {"wss through https_proxy", relay.tlsURL(), {.https = open.url()}, &open, ""},
      {"with the proxy's password",
       upstream.url(),
       {.all = guarded.url("ops", "s3cret")},
       &guarded,
       ""},
      {"no_proxy", upstream.url(), {.http = open.url(), .noProxy = "127.0.0.1"}, nullptr, ""},
      {"a password wanted",
       upstream.url(),
       {.http = guarded.url()},
       &guarded,
       "the proxy " + guarded.url() +
           " requires authentication (407); put user:password in the proxy URL"},
      {"a wrong password",
       relay.tlsURL(),
       {.https = guarded.url("ops", "wrong")},
       &guarded,
       "the proxy " + guarded.url("ops", "****") +
           " refused the user and password in its URL (401)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int before[] = {open.requests(), guarded.requests()};
    std::ostringstream out, err;
    api::ConnectionManager manager(
        {.ServerURL = c.server, .trust = {.caFile = relay.caFile().string()}, .proxy = c.proxy},
        out, err, api::ConnectTimings{.backoffBase = 10ms, .backoffCap = 10ms});
    util::Error result;
    // Connect blocks, so it runs on its own thread while the loop below polls State every 5 ms,
    // for up to 5 s, until it reads Connected or Stopped.
    std::thread thread([&] { result = manager.Connect(); });
    const auto started = std::chrono::steady_clock::now();
    while (manager.State() != api::ConnectionState::Connected &&
           manager.State() != api::ConnectionState::Stopped &&
           std::chrono::steady_clock::now() - started < 5s) {
      std::this_thread::sleep_for(5ms);
    }
    // State is read before Shutdown, so the check sees what the link reached on its own.
    const auto state = manager.State();
    manager.Shutdown();
    thread.join();
    if (c.error.empty()) {
      EXPECT_EQ(state, api::ConnectionState::Connected) << err.str();
      // A link that came up returns no error from Connect once it is shut down.
      EXPECT_FALSE(result);
    } else {
      EXPECT_EQ(state, api::ConnectionState::Stopped) << err.str();
      EXPECT_EQ(result.text(), c.error);
      // A proxy refusal must stop the manager within 2 s rather than keep retrying until the 5 s
      // poll runs out.
      EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    }
    EXPECT_EQ(open.requests() - before[0], c.via == &open ? 1 : 0);
    EXPECT_EQ(guarded.requests() - before[1], c.via == &guarded ? 1 : 0);
  }
}

}  // namespace
}  // namespace pvx::testing
