// Reads are tried again through a dashboard's passing failures; writes never are.
#include <gtest/gtest.h>

#include <chrono>

#include "support/dashboard_fixture.hpp"
#include "support/fake_clock.hpp"
#include "support/loopback.hpp"

namespace pvx::testing {
namespace {

using RetryCommands = DashboardTest;

const ScriptedAnswer kUnavailable{503, R"({"error":"deploying"})"};
const ScriptedAnswer kAgents{200, R"({"agents":[{"id":"a1"}]})"};

TEST_F(RetryCommands, ReadsRideOutPassingFailuresAndWritesDoNot) {
  struct Case {
    std::string what;
    std::vector<ScriptedAnswer> answers;
    int status;
    size_t requests;
    std::string error;  // the start of the error line
  };
  ScriptedAnswer tooLong = kUnavailable;
  tooLong.retryAfter = "120";
  ScriptedAnswer shortWait{429, "slow down"};
  shortWait.retryAfter = "0";
  const Case cases[] = {
      {"503 twice", {kUnavailable, kUnavailable, kAgents}, 0, 3, ""},
      {"each passing status", {{502, ""}, {504, ""}, shortWait, kAgents}, 0, 4, ""},
      {"four times: three retries, then the answer stands",
       {kUnavailable},
       1,
       4,
       "Error: failed to list agents: API error (status 503): {\"error\":\"deploying\"}"},
      {"a 500 is not passing",
       {{500, "broken"}, kAgents},
       1,
       1,
       "Error: failed to list agents: API error (status 500): broken"},
      {"a Retry-After too long to wait for",
       {tooLong, kAgents},
       1,
       1,
       "Error: failed to list agents: API error (status 503): {\"error\":\"deploying\"} (the "
       "server asks to come back in 120 s, at "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = server.requests().size();
    server.onEach("GET", "/api/agents", c.answers);
    auto r = home.run({"agents", "list"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(server.requests().size() - before, c.requests);
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
  }

  // A write is sent once, whatever the answer.
  server.onEach("POST", "/api/agents/a1/labels", {kUnavailable, {201, "{}"}});
  auto write = home.run({"agents", "label", "add", "a1", "env", "prod"});
  EXPECT_EQ(write.status, 1);
  size_t posts = 0;
  for (const auto& req : server.requests()) posts += req.method == "POST";
  EXPECT_EQ(posts, 1u);
}

TEST_F(RetryCommands, EachRetryIsTracedAndAnAbsentServerIsTriedFourTimes) {
  server.onEach("GET", "/api/agents", {kUnavailable, kAgents});
  auto traced = home.run({"--debug", "agents", "list"});
  EXPECT_EQ(traced.status, 0) << traced.err;
  EXPECT_NE(traced.err.find("* retrying GET " + server.url() +
                            "/api/agents in 1"),  // 10 ms and a random part
            std::string::npos)
      << traced.err;
  EXPECT_NE(traced.err.find(" (retry 1 of 3) after status 503\n"), std::string::npos) << traced.err;

  home.login("http://127.0.0.1:" + std::to_string(freeLoopbackPort()), kKey);
  auto down = home.run({"--debug", "agents", "list"});
  EXPECT_EQ(down.status, 1);
  EXPECT_NE(down.err.find("(retry 3 of 3) after Get \"http://127.0.0.1:"), std::string::npos)
      << down.err;
  EXPECT_EQ(down.err.find("(retry 4"), std::string::npos) << down.err;
}

// With the default waits (1 s, then 2 s, each with up to a fifth more), two 503s cost about 3 s,
// waited on the clock the command was given.
TEST_F(RetryCommands, TwoUnavailableAnswersAreRiddenOutWithinFourSeconds) {
  auto clock = std::make_shared<FakeClock>();
  home.clock = clock;
  home.retryFirstWait = std::chrono::milliseconds(1000);
  server.onEach("GET", "/api/agents", {kUnavailable, kUnavailable, kAgents});
  auto r = home.run({"agents", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(clock->sleeps(), 2);
  EXPECT_GE(clock->skipped(), std::chrono::milliseconds(3000));
  EXPECT_LT(clock->skipped(), std::chrono::milliseconds(3600));
}

}  // namespace
}  // namespace pvx::testing
