// The sandbox under bad input and load: every bad request gets a clear JSON answer, a client
// that goes away mid-request or mid-handshake costs nothing, and many at once are all served.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "sandbox/sandbox_support.hpp"
#include "sandbox/seed.hpp"

namespace pvx::testing {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh sandbox built with fastServerOptions(), so the short time limits and the
// 64 KiB body limit apply to every case below.
class Robustness : public ::testing::Test {
 protected:
  // A new client is built on each call. The 5 s connect limit and the 10 s read limit make a hung
  // sandbox fail the test instead of blocking it forever.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", sandbox.port());
    c.set_connection_timeout(5);
    c.set_read_timeout(10);
    return c;
  }
  // The sandbox still answers an ordinary request.
  void expectServing() {
    // This runs at the end of tests that abuse the sandbox. If the sandbox crashed or stopped
    // accepting connections, the result here is empty and the ASSERT fails.
    auto r = client().Get("/api/agents", {{"x-admin-key", kSandboxKey}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }

  // The sandbox is constructed before each test body and destroyed after it. Its destructor shuts
  // the server down and waits for it.
  SandboxServer sandbox;
};

TEST_F(Robustness, BadRequestsGetAStatusAndAJSONReason) {
  // The labels endpoint of a seeded agent, used by the "empty body" case to reach a POST route
  // other than /api/transfers.
  const std::string agent = "/api/agents/" + std::string(sandbox::kSeedAgentBerlin) + "/labels";
  const httplib::Headers key = {{"x-admin-key", kSandboxKey}};
  // One row of the table: the expected status, plus a reason that must appear somewhere in the
  // body as a substring.
  struct Case {
    const char* what;
    const char* method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    int status;
    const char* reason;
  } cases[] = {
      {"malformed JSON", "POST", "/api/transfers", key, R"({"agentId": )", 400, "invalid JSON"},
      {"JSON that is no object", "POST", "/api/transfers", key, "[1,2]", 400,
       "must be a JSON object"},
      {"member of the wrong type", "POST", "/api/transfers", key, R"({"agentId": 7})", 400,
       "cannot decode \\\"agentId\\\""},
      {"empty body", "POST", agent, key, "", 400, "must be a JSON object"},
      {"body over the limit", "POST", "/api/transfers", key, std::string(100 * 1024, ' '), 413,
       "larger than"},
      {"unknown route", "GET", "/api/nothing/here", key, "", 404, "no such endpoint"},
      {"unknown route, no key", "GET", "/nothing", {}, "", 404, "no such endpoint"},
      {"wrong method", "DELETE", "/api/agents", key, "", 405, "not allowed"},
      {"no key", "GET", "/api/agents", {}, "", 401, "missing x-admin-key"},
      {"wrong key",
       "GET",
       "/api/agents",
       {{"x-admin-key", "guess"}},
       "",
       401,
       "invalid x-admin-key"},
      {"key of another letter case",
       "GET",
       "/api/agents",
       {{"x-admin-key", "TEST-SANDBOX-KEY"}},
       "",
       401,
       "invalid x-admin-key"},
      {"query that is no number", "GET", "/api/transfers?page=two", key, "", 400,
       "must be an integer"},
      {"page zero", "GET", "/api/transfers?page=0&limit=20", key, "", 400, "page must be"},
      {"retention beyond a century", "POST", "/api/transfers", key,
       R"({"agentId":"agt-7f3a9c21","sourceUrl":"/a","destinationPath":"/b",)"
       R"("retentionPeriodDays":3000000})",
       400, "retentionPeriodDays must be 0 to 36500"},
      {"trigger pattern of a megabyte", "POST", "/api/triggers", key,
       R"({"agentId":"agt-7f3a9c21","watchPath":"/in","destination":"/out","globPattern":")" +
           std::string(60'000, '*') + "\"}",
       400, "globPattern is longer than 1024 bytes"},
      {"unknown record", "GET", "/api/jobs/job-missing", key, "", 404,
       "job not found: job-missing"},
      {"package outside the registry",
       "GET",
       "/plugins/..%2F..%2Fetc%2Fpasswd",
       {},
       "",
       404,
       "no such package"},
  };
  // Each case runs on a fresh client, so no connection state carries over from a case the server
  // may have closed, such as the 413.
  for (const auto& c : cases) {
    auto cl = client();
    // Only GET and DELETE are named here. Every other method string is sent as a POST with the
    // case body as application/json.
    httplib::Result r = std::string(c.method) == "GET" ? cl.Get(c.path, c.headers)
                        : std::string(c.method) == "DELETE"
                            ? cl.Delete(c.path, c.headers)
                            : cl.Post(c.path, c.headers, c.body, "application/json");
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    // Every refusal must be a JSON object whose first member is the string "error".
    EXPECT_TRUE(r->body.starts_with("{\"error\":\"")) << c.what << ": " << r->body;
    // Reasons are matched as substrings of the raw body. This is why the wrong-type case spells
    // its quotes as \" escapes, the way they appear inside the JSON string.
    EXPECT_NE(r->body.find(c.reason), std::string::npos) << c.what << ": " << r->body;
  }
  // Refused keys are audited; the key itself is nowhere in the log.
  const std::string entries =
      sandbox.state().read([](const sandbox::Data& d) { return models::toJSON(d.Audit); });
  EXPECT_NE(entries.find("invalid x-admin-key"), std::string::npos);
  // "guess" is the wrong key sent by one case. The refusal must be audited without recording the
  // key that was offered.
  EXPECT_EQ(entries.find("guess"), std::string::npos);
  expectServing();
}

// No fixture here: this test builds its own sandbox so it can install a log callback.
TEST(SandboxLog, NamesEachRequestButNeverAKey) {
  std::mutex mu;
  std::vector<std::string> lines;
  auto options = fastServerOptions();
  // The server may log from several worker threads at once, so every append is serialised by the
  // mutex.
  options.log = [&](const std::string& line) {
    std::lock_guard lock(mu);
    lines.push_back(line);
  };
  {
    // The inner scope ends the server, and its destructor waits for it to stop. As a result, every
    // line has been logged before the checks below read them.
    SandboxServer sandbox(options);
    httplib::Client c("127.0.0.1", sandbox.port());
    c.Get("/api/agents", {{"x-admin-key", kSandboxKey}});
    c.Get("/api/agents", {{"x-admin-key", "a-guessed-key"}});
    // The key is sent here under a different header name, to an unknown route. It must not leak
    // into the log either.
    c.Get("/hub/ws", {{"x-api-key", kSandboxKey}});
  }
  std::lock_guard lock(mu);
  // Lines come in the order answers were finished, which need not be the order of asking.
  auto logged = [&](const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  };
  EXPECT_TRUE(logged("GET /api/agents 200"));
  EXPECT_TRUE(logged("GET /api/agents 401"));
  EXPECT_TRUE(logged("GET /hub/ws 404"));
  for (const auto& line : lines) {
    EXPECT_EQ(line.find(kSandboxKey), std::string::npos) << line;
    EXPECT_EQ(line.find("a-guessed-key"), std::string::npos) << line;
  }
}

TEST_F(Robustness, HeadIsGetWithoutTheBodyAndOptionsListsTheMethods) {
  const httplib::Headers key = {{"x-admin-key", kSandboxKey}};
  // The GET is made first to learn the exact body length that HEAD must announce in
  // Content-Length.
  auto get = client().Get("/api/agents", key);
  ASSERT_TRUE(get);
  // A raw socket is used because it shows whether any bytes follow the headers, which a client
  // library would hide.
  RawClient raw(sandbox.port());
  ASSERT_TRUE(raw.connected());
  raw.send("HEAD /api/agents HTTP/1.1\r\nHost: x\r\nx-admin-key: " + std::string(kSandboxKey) +
           "\r\nConnection: close\r\n\r\n");
  const std::string head = raw.readAll();
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  EXPECT_NE(head.find("Content-Length: " + std::to_string(get->body.size()) + "\r\n"),
            std::string::npos)
      << head;
  // With Connection: close, readAll returns everything until the server closes. Ending on the
  // blank line therefore proves no body was sent.
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << "no body after the headers";

  struct Case {
    std::string path;
    int status;
    const char* allow;  // nullptr: no Allow header expected
  } cases[] = {
      {"/api/agents", 204, "GET, HEAD, OPTIONS"},
      {"/api/transfers", 204, "GET, HEAD, POST, OPTIONS"},
      {"/api/v1/update/rollback", 204, "POST, OPTIONS"},
      {"/api/nothing", 404, nullptr},
  };
  for (const auto& c : cases) {
    auto r = client().Options(c.path, key);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    if (c.allow) {
      EXPECT_EQ(r->get_header_value("Allow"), c.allow) << c.path;
    }
  }
  // HEAD on a POST-only route gets 405, with the same Allow list that OPTIONS reports for that
  // route.
  auto head405 = client().Head("/api/v1/update/rollback", key);
  ASSERT_TRUE(head405);
  EXPECT_EQ(head405->status, 405);
  EXPECT_EQ(head405->get_header_value("Allow"), "POST, OPTIONS");
}

TEST_F(Robustness, ClientsThatGoAwayMidwayCostNothing) {
  const std::string key = std::string("x-admin-key: ") + kSandboxKey + "\r\n";
  const std::string upgrade =
      "GET /hub/ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  // Each entry stops at a different stage: inside the request line, after headers with no blank
  // line, 3 of 500 promised body bytes, and a WebSocket handshake with and without its closing
  // blank line.
  const std::string partial[] = {
      "GET /api/ag",                                    // request line
      "GET /api/agents HTTP/1.1\r\nHost: x\r\n" + key,  // headers
      "POST /api/transfers HTTP/1.1\r\nHost: x\r\n" + key +
          "Content-Length: 500\r\n\r\n{\"a",  // body
      upgrade,                                // handshake
      upgrade + "\r\n",                       // right after it
  };
  for (const auto& bytes : partial) {
    // Each partial request is abandoned twice. Without reset, the destructor closes the socket
    // normally; with reset, abort() tears it down with a RST.
    for (bool reset : {false, true}) {
      RawClient raw(sandbox.port());
      ASSERT_TRUE(raw.connected());
      raw.send(bytes);
      // The pause gives the server time to read the partial bytes before the client disappears.
      std::this_thread::sleep_for(20ms);
      if (reset) raw.abort();
    }
  }
  expectServing();
}

TEST_F(Robustness, ARequestThatNeverCompletesIsCutOffInTime) {
  RawClient slow(sandbox.port());
  ASSERT_TRUE(slow.connected());
  slow.send("GET /api/agents HTTP/1.1\r\nHost: x\r\n");
  const auto start = std::chrono::steady_clock::now();
  // readAll ends either when the server closes or after RawClient's 5 s receive timeout. An empty
  // result means the server sent nothing before closing.
  EXPECT_EQ(slow.readAll(), "");  // closed without an answer
  const auto took = std::chrono::steady_clock::now() - start;
  // The upper bound stays under readAll's own 5 s timeout, so passing proves the server closed the
  // connection, not the client timeout.
  EXPECT_LT(took, 4s);  // the limit is 1.5 s in these tests
  // The lower bound shows the server did wait for the rest of the request rather than dropping it
  // at once.
  EXPECT_GT(took, 1s);
  expectServing();
}

TEST_F(Robustness, GarbageAndHugeHeadersGetAnAnswerBeforeTheConnectionCloses) {
  struct Case {
    std::string bytes;
    const char* statusLine;
  } cases[] = {
      {"NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400"},
      {"GET /api/agents HTTP/1.1\r\nX-Big: " + std::string(40 * 1024, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
  };
  for (const auto& c : cases) {
    RawClient raw(sandbox.port());
    raw.send(c.bytes);
    const std::string answer = raw.readAll();
    // Only the first 80 bytes are printed, since the second case carries a 40 KiB header.
    EXPECT_TRUE(answer.starts_with(c.statusLine)) << answer.substr(0, 80);
    EXPECT_NE(answer.find("{\"error\":"), std::string::npos) << answer;
  }
  expectServing();
}

TEST_F(Robustness, TwoHundredConcurrentRequestsAreAllServedAndAudited) {
  // Counts the audit entries for label writes. The baseline taken before the requests removes any
  // entries already present from the seed.
  auto labelEntries = [this] {
    return sandbox.state().read([](const sandbox::Data& d) {
      return std::count_if(d.Audit.begin(), d.Audit.end(), [](const models::AuditLog& e) {
        return e.EventType == "agent.label.set";
      });
    });
  };
  const auto before = labelEntries();
  const std::string labels = "/api/agents/" + std::string(sandbox::kSeedAgentBerlin) + "/labels";
  std::atomic<int> served{0};
  std::vector<std::thread> clients;
  // Even i sends a POST and odd i sends a GET, so exactly 100 label writes run alongside 100
  // reads.
  for (int i = 0; i < 200; ++i) {
    clients.emplace_back([&, i] {
      auto c = client();
      httplib::Headers key = {{"x-admin-key", kSandboxKey}};
      // Half read the fleet, half write a label each: the writes race for the audit chain.
      auto r = i % 2 ? c.Get("/api/agents", key)
                     : c.Post(labels, key, R"({"key":"k)" + std::to_string(i) + R"(","value":"v"})",
                              "application/json");
      // Only 200 and 201 count as served. A missing result or any other status leaves the count
      // short of 200.
      if (r && (r->status == 200 || r->status == 201)) ++served;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(served, 200);

  auto verify = client().Get("/api/audit-logs/chain/verify", {{"x-admin-key", kSandboxKey}});
  ASSERT_TRUE(verify);
  EXPECT_NE(verify->body.find("\"valid\":true"), std::string::npos) << verify->body;
  // One audit entry per POST: with 100 writes, none may be lost or doubled by the race.
  EXPECT_EQ(labelEntries() - before, 100);
}

}  // namespace
}  // namespace pvx::testing
