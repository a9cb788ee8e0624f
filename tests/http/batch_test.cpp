// Many requests at once: answers in the order taken, retries and redirects as a single request
// has them, and HTTP/2 streams sharing one connection.
#include <gtest/gtest.h>

#include <set>

#include "http/nginx.hpp"
#include "http/ordered.hpp"
#include "support/fake_dashboard.hpp"
#include "support/loopback.hpp"

namespace pvx::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the requests through runInOrder and gives the answers (or errors) in the order handed on.
std::vector<std::string> runAll(http::Transport& transport, std::vector<http::Request> requests,
                                size_t parallel) {
  // Answers are appended as the result callback fires, so this vector's order is exactly the order
  // runInOrder hands results on, which the tests compare with the order the requests were taken.
  std::vector<std::string> out;
  // Index of the request the producer hands out next; once it equals the count, the producer
  // returns nullopt, which tells runInOrder there is nothing more to take.
  size_t next = 0;
  http::runInOrder(
      transport, {.parallel = parallel},
      [&]() -> std::optional<http::Request> {
        if (next == requests.size()) return std::nullopt;
        // Moved out because each request is handed out once, and a moved-from entry is never read
        // again.
        return std::move(requests[next++]);
      },
      [&](util::Result<http::Response> r) {
        // A success becomes "<status> <body>", e.g. "200 /r3"; a failure becomes "error: " plus
        // the error text, so a test can check either case with one string compare.
        out.push_back(r ? std::to_string(r->status) + " " + r->body : "error: " + r.error().text());
      });
  return out;
}

TEST(Batch, AnswersComeInTheOrderTakenWhateverTheirSpeed) {
  FakeDashboard server;
  std::vector<http::Request> requests;
  std::vector<std::string> expected;
  // Paths /r0 to /r23; i = 0, 4, 8, 12, 16 and 20 get the 150 ms delay, since i % 4 is zero for
  // them: six slow answers in all.
  for (int i = 0; i < 24; ++i) {
    const std::string path = "/r" + std::to_string(i);
    // Every fourth is slow; with 8 at a time the 24 take about 3 slow rounds, not 6 or 24.
    server.on("GET", path,
              ScriptedAnswer{.status = 200, .body = path, .delayMillis = i % 4 ? 0 : 150});
    requests.push_back({.url = server.url() + path});
    expected.push_back("200 " + path);
  }
  http::Transport transport;
  const auto started = Clock::now();
  EXPECT_EQ(runAll(transport, std::move(requests), 8), expected);
  // Six slow answers taken one after another would need 900 ms, so finishing under that shows the
  // slow answers overlapped.
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(6 * 150));
}

TEST(Batch, RetriesReadsFollowsRedirectsAndReportsFailuresPerRequest) {
  FakeDashboard server;
  // onEach scripts answers in turn: the first request gets 503 and the next gets 200. GET and POST
  // are scripted separately.
  server.onEach("GET", "/busy", {{503, "busy"}, {200, "read"}});
  server.onEach("POST", "/busy", {{503, "busy"}, {200, "written"}});
  // A 302 that leads to /landing, where the test expects the client to end up with "landed".
  server.on("GET", "/moved", ScriptedAnswer{302, "", "/landing"});
  server.on("GET", "/landing", 200, "landed");
  // A loopback port with no server started on it, so the fourth request fails with a connection
  // error and never reaches the fake dashboard.
  const std::string closed = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/x";
  http::Settings settings;
  // A short first retry wait keeps the retried GET quick.
  settings.retry.firstWait = std::chrono::milliseconds(10);
  http::Transport transport(settings);
  auto answers = runAll(transport,
                        {{.url = server.url() + "/busy"},
                         {.method = "POST", .url = server.url() + "/busy", .body = "{}"},
                         {.url = server.url() + "/moved"},
                         {.url = closed, .timeout = std::chrono::milliseconds(2000)}},
                        4);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], "200 read");
  EXPECT_EQ(answers[1], "503 busy");  // a write is never sent twice
  EXPECT_EQ(answers[2], "200 landed");
  EXPECT_TRUE(answers[3].starts_with("error: Get \"" + closed + "\": ")) << answers[3];
  // Five requests reach the server: the GET twice (503, then 200), the POST once, then /moved and
  // /landing.
  EXPECT_EQ(server.requests().size(), 5u);
}

TEST(Batch, AStopStartsNothingNewAndLetsRequestsInFlightEnd) {
  FakeDashboard server;
  server.on("GET", "/slow", ScriptedAnswer{.status = 200, .body = "done", .delayMillis = 200});
  http::Transport transport;
  std::stop_source stop;
  size_t taken = 0, answered = 0;
  http::runInOrder(
      transport, {.parallel = 2, .stop = stop.get_token()},
      [&]() -> std::optional<http::Request> {
        // The stop is requested while the second request is being taken; the test then expects no
        // third take and expects both taken requests to be answered.
        if (++taken == 2) stop.request_stop();
        return http::Request{.url = server.url() + "/slow"};
      },
      [&](util::Result<http::Response> r) {
        // Both answers arrive whole after the stop, so a stop must not cancel requests that are
        // already under way.
        EXPECT_TRUE(r && r->body == "done");
        ++answered;
      });
  EXPECT_EQ(taken, 2u);
  EXPECT_EQ(answered, 2u);
}

TEST(Batch, SharesOneHTTP2ConnectionOverTLS) {
  if (!Nginx::available()) GTEST_SKIP() << "nginx or openssl missing";
  Nginx nginx;
  http::Transport transport({.trust = {.caFile = nginx.caFile().string()}});
  // Forty identical requests for /connection, which nginx answers with its connection number and
  // its protocol.
  std::vector<http::Request> requests(40, http::Request{.url = nginx.tlsURL() + "/connection"});
  auto answers = runAll(transport, std::move(requests), 16);
  std::set<std::string> seen(answers.begin(), answers.end());
  // A single distinct answer across all forty means every request was carried on the same
  // connection with the same protocol.
  ASSERT_EQ(seen.size(), 1u) << answers.front() << " ... " << answers.back();
  EXPECT_TRUE(answers.front().ends_with(" HTTP/2.0")) << answers.front();
}

}  // namespace
}  // namespace pvx::testing
