// When a request is tried again, and after how long.
#include "http/retry.hpp"

#include <gtest/gtest.h>

namespace pvx::http {
namespace {

using namespace std::chrono_literals;
using Outcome = Attempt::Outcome;
using Kind = RetryDecision::Kind;

// 2015-10-21 07:28:00 UTC
const auto kNow = std::chrono::system_clock::from_time_t(1445412480);

TEST(Retry, ReadsMeetingPassingFailuresAreTriedAgain) {
  struct Case {
    std::string method;
    Attempt attempt;
    int retriesDone;
    double jitter;
    Kind kind;
    std::chrono::milliseconds wait;
  };
  const Case cases[] = {
      // The failures that pass, with the wait doubling from 1 s, plus up to a fifth.
      {"GET", {Outcome::NoConnection}, 0, 0.0, Kind::Retry, 1000ms},
      {"GET", {Outcome::NoAnswer}, 1, 0.0, Kind::Retry, 2000ms},
      {"GET", {Outcome::Answered, 503}, 2, 0.0, Kind::Retry, 4000ms},
      {"GET", {Outcome::Answered, 503}, 2, 0.5, Kind::Retry, 4400ms},
      {"GET", {Outcome::Answered, 429}, 0, 0.999, Kind::Retry, 1199ms},
      {"GET", {Outcome::Answered, 502}, 0, 0.0, Kind::Retry, 1000ms},
      {"HEAD", {Outcome::Answered, 504}, 0, 0.0, Kind::Retry, 1000ms},
      // At most three retries.
      {"GET", {Outcome::Answered, 503}, 3, 0.0, Kind::Done, 0ms},
      // Writes never.
      {"POST", {Outcome::NoConnection}, 0, 0.0, Kind::Done, 0ms},
      {"PATCH", {Outcome::Answered, 503}, 0, 0.0, Kind::Done, 0ms},
      {"DELETE", {Outcome::Answered, 429}, 0, 0.0, Kind::Done, 0ms},
      {"PUT", {Outcome::NoAnswer}, 0, 0.0, Kind::Done, 0ms},
      // Other answers and failures stand.
      {"GET", {Outcome::Answered, 200}, 0, 0.0, Kind::Done, 0ms},
      {"GET", {Outcome::Answered, 500}, 0, 0.0, Kind::Done, 0ms},
      {"GET", {Outcome::Answered, 404}, 0, 0.0, Kind::Done, 0ms},
      {"GET", {Outcome::OtherFailure}, 0, 0.0, Kind::Done, 0ms},
      // Retry-After: seconds or a date, when at most 30 s; the jitter is not added to it.
      {"GET", {Outcome::Answered, 503, "0"}, 0, 0.5, Kind::Retry, 0ms},
      {"GET", {Outcome::Answered, 429, " 7 "}, 2, 0.5, Kind::Retry, 7000ms},
      {"GET", {Outcome::Answered, 503, "30"}, 0, 0.0, Kind::Retry, 30000ms},
      {"GET",
       {Outcome::Answered, 503, "Wed, 21 Oct 2015 07:28:12 GMT"},
       0,
       0.0,
       Kind::Retry,
       12000ms},
      {"GET",
       {Outcome::Answered, 503, "Wednesday, 21-Oct-15 07:28:05 GMT"},
       0,
       0.0,
       Kind::Retry,
       5000ms},
      {"GET", {Outcome::Answered, 503, "Wed Oct 21 07:28:03 2015"}, 0, 0.0, Kind::Retry, 3000ms},
      {"GET", {Outcome::Answered, 503, "Wed, 21 Oct 2015 07:00:00 GMT"}, 0, 0.0, Kind::Retry, 0ms},
      // A form that is not one of these is ignored: the usual wait.
      {"GET", {Outcome::Answered, 503, "soon"}, 0, 0.0, Kind::Retry, 1000ms},
      {"GET", {Outcome::Answered, 503, "-5"}, 1, 0.0, Kind::Retry, 2000ms},
      // Longer than 30 s: fails at once.
      {"GET", {Outcome::Answered, 503, "31"}, 0, 0.0, Kind::TooLate, 0ms},
      {"GET",
       {Outcome::Answered, 429, "Wed, 21 Oct 2015 08:28:00 GMT"},
       0,
       0.0,
       Kind::TooLate,
       0ms},
      // And a write with one is still not retried.
      {"POST", {Outcome::Answered, 503, "1"}, 0, 0.0, Kind::Done, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.attempt.status) + " retry-after=" +
                 c.attempt.retryAfter + " after " + std::to_string(c.retriesDone));
    const auto d = decideRetry(c.method, c.attempt, c.retriesDone, RetryPolicy{}, kNow, c.jitter);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.wait, c.wait);
  }
}

TEST(Retry, ATooLongWaitSaysWhenToComeBack) {
  const auto d = decideRetry("GET", {Outcome::Answered, 503, "120"}, 0, RetryPolicy{}, kNow, 0);
  EXPECT_EQ(d.note, "the server asks to come back in 120 s, at 2015-10-21 07:30:00 UTC");
  const auto never = decideRetry("GET", {Outcome::Answered, 503, "99999999999999999999999"}, 0,
                                 RetryPolicy{}, kNow, 0);
  EXPECT_EQ(never.kind, Kind::TooLate);
  EXPECT_EQ(never.note, "the server asks to come back much later");
  // A policy of no retries retries nothing.
  EXPECT_EQ(
      decideRetry("GET", {Outcome::NoConnection}, 0, RetryPolicy{.maxRetries = 0}, kNow, 0).kind,
      Kind::Done);
}

}  // namespace
}  // namespace pvx::http
