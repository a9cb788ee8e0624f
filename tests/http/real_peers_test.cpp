// The HTTP transport against a real nginx: a private CA given through the environment, gzip,
// and redirects of every code to the same and to another host.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <thread>

#include "api/client.hpp"
#include "api/connect.hpp"
#include "http/nginx.hpp"
#include "http/transport.hpp"
#include "support/command_runner.hpp"
#include "support/ws_server.hpp"

namespace pvx::testing {
namespace {

// A system with no CA store at all, as a slim image without ca-certificates.
http::TrustPaths noSystemStore() {
  return {"/nonexistent/ca-certificates.crt", "/nonexistent/certs"};
}

class RealPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Nginx::available()) GTEST_SKIP() << "nginx or openssl is not installed";
    nginx = std::make_unique<Nginx>();
  }
  // Logs in against server with nginx's key (no request is made).
  void loginAt(const std::string& server) { home.login(server, Nginx::kKey); }

  TempHome home;
  std::unique_ptr<Nginx> nginx;
};

TEST_F(RealPeers, PrivateCAFromTheEnvironmentServesEveryCommand) {
  loginAt(nginx->tlsURL());
  home.env["PVX_REGISTRY_URL"] = nginx->tlsURL();

  // Without the CA the certificate is refused, by the dashboard and the registry alike.
  auto refused = home.run({"agents", "list"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("certificate"), std::string::npos) << refused.err;
  EXPECT_NE(home.run({"plugin", "search", "x"}).err.find("certificate"), std::string::npos);

  // From here on the system has no store at all (a slim image without ca-certificates): each
  // variable alone is enough.
  home.systemTrust = noSystemStore();
  struct Case {
    const char* variable;
    std::string value;
  };
  for (const Case& c : {Case{"SSL_CERT_FILE", nginx->caFile().string()},
                        Case{"SSL_CERT_DIR", nginx->caDir().string()}}) {
    SCOPED_TRACE(c.variable);
    home.env.erase("SSL_CERT_FILE");
    home.env.erase("SSL_CERT_DIR");
    home.env[c.variable] = c.value;
    auto agents = home.run({"agents", "list"});
    EXPECT_EQ(agents.status, 0) << agents.err;
    EXPECT_TRUE(agents.out.starts_with("ID ")) << agents.out;
    auto search = home.run({"plugin", "search", "x"});
    EXPECT_EQ(search.status, 0) << search.err;
    EXPECT_NE(search.out.find("tls-plugin"), std::string::npos) << search.out;
  }
}

// What cannot be trusted is said before anything is sent, naming the path or the way out; the
// agent link says the same, at once rather than after retries.
TEST_F(RealPeers, UnusableTrustIsNamedBeforeAnyRequest) {
  loginAt(nginx->tlsURL());
  home.systemTrust = noSystemStore();
  const std::string missing = home.path().string() + "/missing";
  const std::string none = "no trusted CA certificates found (" + noSystemStore().file +
                           " does not exist and " + noSystemStore().dir +
                           " does not exist); set SSL_CERT_FILE to a bundle of trusted "
                           "certificates, or SSL_CERT_DIR to a hashed directory "
                           "of them, or install the ca-certificates package";
  struct Case {
    const char* variable;
    std::string value;
    std::string cause;
  };
  const Case cases[] = {
      {"SSL_CERT_DIR", missing, "SSL_CERT_DIR \"" + missing + "\": No such file or directory"},
      {"SSL_CERT_FILE", missing, "SSL_CERT_FILE \"" + missing + "\": No such file or directory"},
      {"SSL_CERT_FILE", "", none},
  };
  const std::string wss = "wss://127.0.0.1:" + std::to_string(nginx->tlsPort()) + "/api/ws/agent";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    home.env.erase("SSL_CERT_FILE");
    home.env.erase("SSL_CERT_DIR");
    home.env[c.variable] = c.value;
    const size_t before = nginx->log().size();
    auto agents = home.run({"agents", "list"});
    EXPECT_EQ(agents.status, 1);
    EXPECT_TRUE(agents.err.starts_with("Error: failed to list agents: Get \"" + nginx->tlsURL() +
                                       "/api/agents\": " + c.cause + "\n"))
        << agents.err;
    auto link = home.run({"connect", "--server", nginx->tlsURL()});
    EXPECT_EQ(link.status, 1);
    EXPECT_NE(link.err.find("Error: " + wss + ": " + c.cause + "\n"), std::string::npos)
        << link.err;
    EXPECT_EQ(link.err.find("retrying"), std::string::npos) << link.err;
    EXPECT_EQ(nginx->log().size(), before);
  }

  // Plain http needs no CA; a redirect to https checks at that hop.
  http::Transport transport({.trust = {.caFile = missing}});
  auto plain = transport.perform({.url = nginx->plainURL() + "/landing"});
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->status, 200);
  auto upgraded = transport.perform({.url = nginx->plainURL() + "/same/301"});
  ASSERT_FALSE(upgraded);
  EXPECT_EQ(upgraded.error().text(), "Get \"" + nginx->tlsURL() +
                                         "/api/agents\": SSL_CERT_FILE \"" + missing +
                                         "\": No such file or directory");
}

// The agent link takes its CAs from the same place: SSL_CERT_DIR alone, with no system store,
// brings a wss link up through a TLS relay.
TEST_F(RealPeers, TheAgentLinkTrustsTheSameCAs) {
  WsTestServer upstream;
  Nginx relay(upstream.port());
  struct Case {
    const char* what;
    http::TrustSettings trust;
    bool connects;
  };
  const Case cases[] = {
      {"a hashed directory alone",
       {.caDir = relay.caDir().string(), .system = noSystemStore()},
       true},
      {"a bundle alone", {.caFile = relay.caFile().string(), .system = noSystemStore()}, true},
      {"another CA's bundle",
       {.caFile = nginx->caFile().string(), .system = noSystemStore()},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream out, err;
    api::ConnectTimings timings;
    timings.backoffBase = timings.backoffCap = std::chrono::milliseconds(10);
    api::ConnectionManager manager({.ServerURL = relay.tlsURL(), .trust = c.trust}, out, err,
                                   timings);
    util::Error result;
    std::thread thread([&] { result = manager.Connect(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::optional<api::ConnectEvent> outcome;
    while (!outcome && std::chrono::steady_clock::now() < deadline) {
      auto event = manager.events().poll();
      if (!event) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      } else if (event->State != api::ConnectionState::Connecting) {
        outcome = event;
      }
    }
    manager.Shutdown();
    thread.join();
    ASSERT_TRUE(outcome);
    if (c.connects) {
      EXPECT_EQ(outcome->State, api::ConnectionState::Connected) << outcome->Message;
      EXPECT_FALSE(result);
    } else {
      // No retry can make the certificate trusted: the run ends, naming the cause.
      EXPECT_EQ(outcome->State, api::ConnectionState::Stopped);
      EXPECT_EQ(result.text(), "the certificate of 127.0.0.1:" + std::to_string(relay.tlsPort()) +
                                   " failed verification: unable to get local issuer certificate");
    }
  }
  EXPECT_EQ(upstream.handshakes().size(), 2u);
}

TEST_F(RealPeers, AnswersAreCompressedOnTheWireAndDecoded) {
  loginAt(nginx->tlsURL());
  home.env["SSL_CERT_FILE"] = nginx->caFile().string();
  auto r = home.run({"agents", "list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"id\": \"agt-199\""), std::string::npos);
  auto log = nginx->log(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].acceptEncoding.find("gzip"), std::string::npos) << log[0].acceptEncoding;
  EXPECT_LT(log[0].bodyBytes * 4, nginx->agentsSize()) << "not compressed";
}

// GET follows every redirect code; the credentials go along only to the same host upgraded to
// https on the same port, and a refusal after they stayed behind says so.
TEST_F(RealPeers, RedirectsKeepCredentialsOnlyOnASameHostUpgrade) {
  home.env["SSL_CERT_FILE"] = nginx->caFile().string();
  // http on the TLS port: nginx sends the client to https on the same host and port.
  loginAt("http://127.0.0.1:" + std::to_string(nginx->tlsPort()));
  auto upgraded = home.run({"agents", "list"});
  EXPECT_EQ(upgraded.status, 0) << upgraded.err;
  auto arrived = nginx->log(2);
  ASSERT_EQ(arrived.size(), 2u);
  for (const auto& line : arrived) EXPECT_EQ(line.adminKey, Nginx::kKey) << line.status;

  for (const std::string code : {"301", "302", "303", "307", "308"}) {
    SCOPED_TRACE(code);
    for (const std::string where : {"same", "other"}) {
      api::Client client = api::newClient(nginx->plainURL(), Nginx::kKey);
      client.setHTTPSettings({.trust = {.caFile = nginx->caFile().string()}});
      const size_t before = nginx->log().size();
      auto answer = client.doRequest("GET", "/" + where + "/" + code);
      ASSERT_TRUE(answer) << answer.error().text();
      const auto log = nginx->log(before + 2);
      ASSERT_EQ(log.size(), before + 2);
      for (size_t i = before; i < log.size(); ++i) {
        const bool first = log[i].uri != "/api/agents";
        EXPECT_EQ(log[i].adminKey, first ? Nginx::kKey : "") << log[i].uri;
      }
      EXPECT_EQ(answer->status, 401);
      const std::string origin = where == "same"
                                     ? nginx->tlsURL()
                                     : "https://localhost:" + std::to_string(nginx->tlsPort());
      EXPECT_EQ(api::statusError(*answer).text(),
                "API error (status 401): {\"error\":\"unauthorized\"} (credentials were not "
                "forwarded to " +
                    origin + " after a redirect)");
    }
  }
}

// A registry answer fetched over https is never handed over to plain http.
TEST_F(RealPeers, DowngradeToPlainHTTPIsRefusedWhenAsked) {
  http::Transport transport({.trust = {.caFile = nginx->caFile().string()}});
  auto plain = transport.perform({.url = nginx->tlsURL() + "/down"});
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->status, 200);
  auto refused = transport.perform({.url = nginx->tlsURL() + "/down", .refuseDowngrade = true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Get \"" + nginx->tlsURL() +
                                        "/down\": refused redirect from https to \"" +
                                        nginx->plainURL() + "/landing\"");
}

// A write answered with 301/302/303 fails instead of being re-sent as a GET that changes
// nothing; 307 and 308 keep the method and the body.
TEST_F(RealPeers, WritesAreNeverTurnedIntoReads) {
  for (const std::string code : {"301", "302", "303", "307", "308"}) {
    SCOPED_TRACE(code);
    api::Client client = api::newClient(nginx->plainURL(), "k");
    const size_t before = nginx->log().size();
    auto answer = client.doRequest("POST", "/post/" + code, std::string(R"({"key":"env"})"));
    const bool followed = code == "307" || code == "308";
    const auto log = nginx->log(before + (followed ? 2 : 1));
    ASSERT_EQ(log.size(), before + (followed ? 2 : 1));
    auto line = log.back();
    if (followed && line.uri != "/landing") line = log[log.size() - 2];
    if (followed) {
      ASSERT_TRUE(answer) << answer.error().text();
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(line.method, "POST");
      EXPECT_EQ(line.uri, "/landing");
      EXPECT_EQ(line.contentLength, "13");
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().text(), "the server redirected POST " + nginx->plainURL() +
                                           "/post/" + code + " to " + nginx->plainURL() +
                                           "/landing (status " + code + "); use that address");
      EXPECT_EQ(line.uri, "/post/" + code);  // nothing went to the new address
    }
  }

  // The command reports it as its failure, not as "Label added:  = ".
  home.login(nginx->plainURL(), "k");
  auto label = home.run({"agents", "label", "add", "a1", "env", "prod"});
  EXPECT_EQ(label.status, 1);
  EXPECT_EQ(label.out, "");
  EXPECT_TRUE(label.err.starts_with("Error: failed to add label: the server redirected POST "))
      << label.err;
}

}  // namespace
}  // namespace pvx::testing
