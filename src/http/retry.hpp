// When a request is tried again: reads that met a passing failure (a connection refused or
// reset before any answer, 429, 502, 503, 504) are retried a few times with a growing wait or
// the wait the server asks for; writes never are, since a write that reached the server before
// the failure would be done twice.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace pvx::http {

struct RetryPolicy {
  // Retries after the first try; 0 turns retrying off.
  int maxRetries = 3;
  // The first wait; each later one doubles it (1, 2, 4 s), plus up to a fifth more at random so
  // that many clients do not come back at the same moment.
  std::chrono::milliseconds firstWait{1000};
  // The longest Retry-After that is waited for; a longer one fails at once.
  std::chrono::seconds longestRetryAfter{30};
};

// What came of one try, as far as retrying cares.
struct Attempt {
  enum class Outcome {
    Answered,      // an answer's headers arrived (its status below)
    NoConnection,  // the connection could not be made (refused, unreachable)
    NoAnswer,      // the connection broke before any byte of an answer
    OtherFailure,  // anything else: time limit, TLS, name resolution, a stop
  };
  Outcome outcome = Outcome::OtherFailure;
  long status = 0;
  // The Retry-After header of the answer, as sent ("" without one).
  std::string retryAfter;
};

struct RetryDecision {
  enum class Kind {
    Done,     // the outcome stands
    Retry,    // try again after wait
    TooLate,  // the server asks for a wait longer than the policy's: the outcome stands, note says
              // when
  };
  Kind kind = Kind::Done;
  std::chrono::milliseconds wait{0};
  std::string note;
};

// Carried by the error of a request that got no answer: how its last try ended, and whether it
// was cut at the request's deadline.
struct FailedAttempt : util::ErrorDetail {
  Attempt::Outcome outcome = Attempt::Outcome::OtherFailure;
  bool atDeadline = false;
};
// Carried by the error made of an answer's status ("API error (status 503): ...").
struct StatusDetail : util::ErrorDetail {
  long status = 0;
};

// Whether err is a failure that passes (see decideRetry), so that a caller that polls may go on
// polling: no connection, no answer, or an answer of 429, 502, 503 or 504.
bool passingFailure(const util::Error& err);

// Whether err is a request that was cut at its deadline (Request::deadline).
bool reachedDeadline(const util::Error& err);

// Whether the try of method that ended in attempt is made again, after retriesDone retries so
// far. jitter is a number in [0, 1) that picks the random part of the wait.
RetryDecision decideRetry(std::string_view method, const Attempt& attempt, int retriesDone,
                          const RetryPolicy& policy, std::chrono::system_clock::time_point now,
                          double jitter);

// A Retry-After value as a wait from now: delta-seconds ("120") or an HTTP date ("Wed, 21 Oct
// 2015 07:28:00 GMT"); a date in the past is no wait. Nothing for any other text.
std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

}  // namespace pvx::http
