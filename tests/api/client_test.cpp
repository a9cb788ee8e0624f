// The request core against a fake dashboard.
#include "api/client.hpp"

#include <gtest/gtest.h>

#include "cli/command.hpp"
#include "cmd/dashboard.hpp"
#include "support/command_runner.hpp"
#include "support/fake_dashboard.hpp"

namespace pvx::api {
namespace {

using testing::FakeDashboard;
using testing::ScriptedAnswer;
using testing::TempHome;
namespace json = util::json;

// Minimal decode target for these tests; port is a 64-bit integer because decodeAgent fills it
// through json::decodeInt.
struct Agent {
  std::string id;
  std::int64_t port = 0;
};

// Hands the two key names and their count to json::decodeObject, whose callback gets the index of
// the key it met: index 0 reads a string into id, and any other index reads an integer into port.
// The array, the count 2 and the index test must change together when a field is added.
bool decodeAgent(json::Reader& r, Agent& a) {
  static constexpr std::string_view keys[] = {"id", "port"};
  return json::decodeObject(r, "", keys, 2, [&](size_t i, json::Reader& rr) {
    return i == 0 ? json::decodeString(rr, keys[i], a.id) : json::decodeInt(rr, keys[i], a.port);
  });
}

// The table shows that letters, digits and "-", "_", ".", "~" pass through unchanged. Everything
// else becomes %XX with uppercase hex. "/" is encoded, so "../x/y" stays one path segment. "%"
// becomes %25, so an already escaped value is not passed through as is. A non-ASCII character is
// encoded byte by byte from its UTF-8 form: "é" gives %C3%A9.
TEST(Escape, KeepsUnreservedAndEncodesTheRest) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{{"a1", "a1"},
                                         {"a b", "a%20b"},
                                         {"x?y", "x%3Fy"},
                                         {"A-Z_a.z~0", "A-Z_a.z~0"},
                                         {"../x/y", "..%2Fx%2Fy"},
                                         {"é&=#%", "%C3%A9%26%3D%23%25"}}) {
    EXPECT_EQ(escape(c.in), c.out);
  }
}

// Each test builds its own FakeDashboard, so its recorded requests start empty and hold only that
// test's calls.
class RequestCore : public ::testing::Test {
 protected:
  FakeDashboard server;
};

// Even a GET with no body carries the JSON Content-Type. The admin key travels in x-admin-key, and
// no Authorization or User-Agent header is added while no token is set.
TEST_F(RequestCore, SendsJsonContentTypeAndTheAdminKey) {
  server.on("GET", "/api/agents/a1", 200, R"({"id":"a1","port":22})");
  Client client = newClient(server.url(), "secret-key");
  Agent agent;
  // doRequest's result goes straight into decodeResponse with a target and a decoder; the returned
  // error is falsy on success, and text() gives the message.
  auto err = decodeResponse(client.doRequest("GET", "/api/agents/a1"), &agent, decodeAgent);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(agent.id, "a1");
  EXPECT_EQ(agent.port, 22);
  auto reqs = server.requests();
  // Exactly one recorded request shows that a successful call sends nothing else first or after.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("x-admin-key"), "secret-key");
  EXPECT_FALSE(reqs[0].hasHeader("Authorization"));
  EXPECT_FALSE(reqs[0].hasHeader("User-Agent"));
}

// The third argument of doRequest is sent verbatim as the body. A DELETE without one sends an
// empty body and still gets the JSON Content-Type.
TEST_F(RequestCore, BodiesAndMethods) {
  server.on("POST", "/api/jobs", 201, "{}");
  server.on("DELETE", "/api/jobs/j1", 204, "");
  Client client = newClient(server.url(), "k");
  // With no target, decodeResponse parses nothing, so "{}" from the 201 and the empty 204 body
  // both count as success.
  EXPECT_FALSE(decodeResponse(client.doRequest("POST", "/api/jobs", R"({"name":"n"})")));
  EXPECT_FALSE(decodeResponse(client.doRequest("DELETE", "/api/jobs/j1")));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"name":"n"})");
  EXPECT_EQ(reqs[1].method, "DELETE");
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
}

// Once setJWTToken has been called, the token goes out as "Bearer tok" and the admin key is not
// sent at all.
TEST_F(RequestCore, BearerTokenReplacesTheKey) {
  server.on("GET", "/x", 200, "{}");
  Client client = newClient(server.url(), "k");
  client.setJWTToken("tok");
  ASSERT_FALSE(decodeResponse(client.doRequest("GET", "/x")));
  // at(0) throws if nothing was recorded, rather than reading past an empty vector.
  auto req = server.requests().at(0);
  EXPECT_EQ(req.header("Authorization"), "Bearer tok");
  EXPECT_FALSE(req.hasHeader("x-admin-key"));
}

TEST_F(RequestCore, StatusRuleAndDecodeErrors) {
  const std::string body = "{\"error\": \"agent not found\"}\n";
  server.on("GET", "/api/agents/missing", 404, body);
  server.on("GET", "/empty", 200, "");
  server.on("GET", "/wrong-type", 200, R"({"port":"22"})");
  server.on("GET", "/teapot", 302, "not json at all");
  Client client = newClient(server.url(), "k");
  Agent agent;
  // For a status of 400 or more, the message carries the raw body text, not the parsed "error"
  // member.
  EXPECT_EQ(
      decodeResponse(client.doRequest("GET", "/api/agents/missing"), &agent, decodeAgent).text(),
      "API error (status 404): {\"error\": \"agent not found\"}");  // the final break dropped
  // An empty 200 body is only an error when there is a target to decode into, as the next line
  // shows.
  EXPECT_EQ(decodeResponse(client.doRequest("GET", "/empty"), &agent, decodeAgent).text(),
            "failed to decode response: unexpected end of JSON input");
  EXPECT_FALSE(decodeResponse(client.doRequest("GET", "/empty")));  // no target: body ignored
  // The key name in the message comes from keys[i], which decodeAgent passes to json::decodeInt.
  EXPECT_EQ(decodeResponse(client.doRequest("GET", "/wrong-type"), &agent, decodeAgent).text(),
            "failed to decode response: cannot decode \"port\": expected integer, got string");
  // A 3xx without a Location reaches the decoder and counts as success.
  EXPECT_FALSE(decodeResponse(client.doRequest("GET", "/teapot")));
}

// decodeAuditResponse decodes the "data" member into the target. A body without "data" fails under
// the "failed to decode data:" prefix, even when the body alone would fit the target. "data": null
// succeeds and writes nothing. Errors inside data keep the same prefix.
TEST_F(RequestCore, AuditAnswersUnwrapTheDataMember) {
  server.on("GET", "/wrapped", 200, R"({"success":true,"data":{"id":"e1","port":7}})");
  server.on("GET", "/bare", 200, R"({"id":"e1","port":7})");
  server.on("GET", "/null", 200, R"({"data":null})");
  server.on("GET", "/bad-data", 200, R"({"data":{"port":"x"}})");
  Client client = newClient(server.url(), "k");
  Agent a;
  ASSERT_FALSE(decodeAuditResponse(client.doRequest("GET", "/wrapped"), &a, decodeAgent));
  EXPECT_EQ(a.id, "e1");
  EXPECT_EQ(a.port, 7);
  EXPECT_EQ(decodeAuditResponse(client.doRequest("GET", "/bare"), &a, decodeAgent).text(),
            "failed to decode data: unexpected end of JSON input");
  // A fresh Agent is used because `a` already holds "e1" from the /wrapped call, so checking its
  // id could not show that null wrote nothing.
  Agent empty;
  EXPECT_FALSE(decodeAuditResponse(client.doRequest("GET", "/null"), &empty, decodeAgent));
  EXPECT_EQ(empty.id, "");
  EXPECT_TRUE(decodeAuditResponse(client.doRequest("GET", "/bad-data"), &a, decodeAgent)
                  .text()
                  .starts_with("failed to decode data: cannot decode \"port\""));
}

// An address typed with trailing slashes gets one slash before the path; a path below it stays.
TEST_F(RequestCore, AddressAndPathJoinWithOneSlash) {
  server.on("GET", "/api/agents", 200, "{}");
  server.on("GET", "/base/api/agents", 200, "{}");
  // All three of "", "/" and "//" join to "/api/agents", so url + "//" + "/api/agents" does not
  // become "///api/agents". "/base" and "/base/" both keep the base path. back() is used because
  // the server keeps the requests of every iteration.
  for (const std::string base : {"", "/", "//", "/base", "/base/"}) {
    Client client = newClient(server.url() + base, "k");
    ASSERT_FALSE(decodeResponse(client.doRequest("GET", "/api/agents")));
    const std::string want = base.starts_with("/base") ? "/base/api/agents" : "/api/agents";
    EXPECT_EQ(server.requests().back().target, want) << base;
  }
}

TEST_F(RequestCore, TransportFailuresNameMethodAndAddress) {
  int closedPort;
  {
    // Destroying the fake at the end of this scope leaves a port number that no longer answers, so
    // connecting to it fails.
    FakeDashboard gone;
    closedPort = gone.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(closedPort);
  Client client = newClient(url, "k");
  // Shortening the wait before a retry keeps the refused connection from slowing the test.
  client.setHTTPSettings({.retry = {.firstWait = std::chrono::milliseconds(1)}});
  auto r = client.doRequest("GET", "/api/agents");
  ASSERT_FALSE(r);
  // A transport failure begins with the method written as "Get", then the full address in quotes,
  // then the cause.
  EXPECT_TRUE(r.error().text().starts_with("Get \"" + url + "/api/agents\": ")) << r.error().text();

  // newClient accepts an address without a scheme. The failure only appears in doRequest, and its
  // message still names "Post" and the joined address.
  Client noScheme = newClient("localhost:3001", "k");
  auto r2 = noScheme.doRequest("POST", "/api/agents");
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().text().starts_with("Post \"localhost:3001/api/agents\": "))
      << r2.error().text();
}

TEST_F(RequestCore, TimeLimitCoversTheWholeRequest) {
  // The answer to /slow is scripted to come late. With a 200 ms limit, the request must end with a
  // "timed out" error instead of waiting for it.
  server.on("GET", "/slow", ScriptedAnswer{200, "{}", "", 1500});
  Client client = newClient(server.url(), "k");
  client.setTimeoutMillis(200);
  auto r = client.doRequest("GET", "/slow");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("timed out"), std::string::npos) << r.error().text();
}

// The relative Location "/there" stays on the same server and keeps x-admin-key. The 307 to the
// other fake's absolute URL crosses origins, and there both the key and Authorization are dropped.
TEST_F(RequestCore, RedirectsKeepCredentialsOnTheSameOriginOnly) {
  FakeDashboard other;
  other.on("GET", "/landing", 200, "{}");
  server.on("GET", "/here", ScriptedAnswer{302, "", "/there"});
  server.on("GET", "/there", ScriptedAnswer{307, "", other.url() + "/landing"});
  Client client = newClient(server.url(), "secret");
  ASSERT_FALSE(decodeResponse(client.doRequest("GET", "/here")));
  auto mine = server.requests();
  // The two requests here are /here and /there; the third hop lands on `other`.
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[1].header("x-admin-key"), "secret");
  auto theirs = other.requests();
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_FALSE(theirs[0].hasHeader("x-admin-key"));
  EXPECT_FALSE(theirs[0].hasHeader("Authorization"));
}

// A 303 on a POST is not followed: the call fails with both full addresses and the status. A 308
// on a PUT is replayed with the same method, body and key.
TEST_F(RequestCore, WritesFollowOnlyRedirectsThatKeepTheirMethod) {
  server.on("POST", "/create", ScriptedAnswer{303, "", "/result"});
  server.on("PUT", "/moved", ScriptedAnswer{308, "", "/new"});
  server.on("PUT", "/new", 200, "{}");
  Client client = newClient(server.url(), "k");
  auto seeOther = client.doRequest("POST", "/create", R"({"a":1})");
  ASSERT_FALSE(seeOther);
  EXPECT_EQ(seeOther.error().text(), "the server redirected POST " + server.url() + "/create to " +
                                         server.url() + "/result (status 303); use that address");
  ASSERT_FALSE(decodeResponse(client.doRequest("PUT", "/moved", R"({"b":2})")));
  auto reqs = server.requests();
  // There are three requests: POST /create, PUT /moved and PUT /new. None went to /result, so the
  // 303 was refused before any request was sent there.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].method, "PUT");
  EXPECT_EQ(reqs[2].body, R"({"b":2})");
  EXPECT_EQ(reqs[2].header("x-admin-key"), "k");
}

TEST_F(RequestCore, EveryRequestAsksForCompression) {
  server.on("GET", "/x", 200, "{}");
  Client client = newClient(server.url(), "k");
  ASSERT_FALSE(decodeResponse(client.doRequest("GET", "/x")));
  // find rather than equality, so other encodings may be listed alongside gzip.
  EXPECT_NE(server.requests().at(0).header("Accept-Encoding").find("gzip"), std::string::npos);
}

TEST_F(RequestCore, RedirectLoopsStop) {
  server.on("GET", "/loop", ScriptedAnswer{302, "", "/loop"});
  Client client = newClient(server.url(), "k");
  auto r = client.doRequest("GET", "/loop");
  ASSERT_FALSE(r);
  // There are 11 requests: the first one plus 10 followed redirects, after which the loop is
  // broken off with an error.
  EXPECT_NE(r.error().text().find("stopped after 10 redirects"), std::string::npos);
  EXPECT_EQ(server.requests().size(), 11u);
}

// The dashboard prologue and the credential overrides of the audit and trigger groups.
class Prologue : public ::testing::Test {
 protected:
  // TempHome is declared before f, so it is built first; f is a reference into it and would dangle
  // if the order were swapped.
  TempHome home;
  const cmd::Factory& f = home.factory();
};

// A missing file, an empty apiKey and an empty serverURL all give the same refusal.
TEST_F(Prologue, RefusesWithoutAddressOrKey) {
  for (const std::string file :
       {"", R"({"serverURL":"http://a","apiKey":""})", R"({"serverURL":"","apiKey":"k"})"}) {
    // The first case writes no file, so it checks a home with no config at all; the later cases
    // overwrite the file each time.
    if (!file.empty()) home.writeConfig(file);
    auto client = cmd::dashboardClient(f);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().text(), "not logged in. Please run 'pvxctl login' first");
  }
  home.writeConfig(R"({"serverURL":"http://a","apiKey":" "})");  // not trimmed
  EXPECT_TRUE(cmd::dashboardClient(f));
}

// A flag replaces only its own stored value: with server set alone, the key still comes from the
// file. When there is no file, the refusal adds the hint about the flags.
TEST_F(Prologue, FlagsReplaceStoredValues) {
  cmd::CredentialOverrides flags{.server = "http://flag"};
  auto onlyServer = cmd::dashboardClient(f, flags);
  ASSERT_FALSE(onlyServer);
  EXPECT_EQ(onlyServer.error().text(),
            "not logged in. Please run 'pvxctl login' first or use --server and --api-key flags");

  home.writeConfig(R"({"serverURL":"http://file","apiKey":"file-key"})");
  auto mixed = cmd::dashboardClient(f, flags);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->serverURL(), "http://flag");
  EXPECT_EQ(mixed->apiKey(), "file-key");

  flags.apiKey = "flag-key";
  auto both = cmd::dashboardClient(f, flags);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->apiKey(), "flag-key");
  // The overrides apply to this client only; the config file keeps its stored values byte for
  // byte.
  EXPECT_EQ(home.readConfig(), R"({"serverURL":"http://file","apiKey":"file-key"})");  // unsaved
}

TEST_F(Prologue, DamagedFileIsReported) {
  // A malformed file is reported with the parser's message plus the home's remedy text, whether
  // overrides are absent or empty.
  home.writeConfig("{");
  EXPECT_EQ(cmd::dashboardClient(f).error().text(),
            "failed to load config: unexpected end of JSON input" + home.configRemedy());
  EXPECT_EQ(cmd::dashboardClient(f, {}).error().text(),
            "failed to load config: unexpected end of JSON input" + home.configRemedy());
}

}  // namespace
}  // namespace pvx::api
