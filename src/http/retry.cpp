/*
 * Decides whether a failed read is tried again and how long to wait first. Failures count as
 * passing only with no connection, no answer, or status 429, 502, 503 or 504. passingFailure
 * rebuilds an Attempt from the detail an error carries, so callers that poll use the same rule as
 * decideRetry. A Retry-After sent with an answer takes the place of the doubling wait.
 */
#include "http/retry.hpp"

#include <charconv>
#include <ctime>

namespace pvx::http {

namespace {

bool isRead(std::string_view method) {
  return method == "GET" || method == "HEAD";
}

bool passing(const Attempt& a) {
  switch (a.outcome) {
    case Attempt::Outcome::NoConnection:
    case Attempt::Outcome::NoAnswer: return true;
    case Attempt::Outcome::Answered:
      return a.status == 429 || a.status == 502 || a.status == 503 || a.status == 504;
    case Attempt::Outcome::OtherFailure: return false;
  }
  return false;
}

// "2026-12-17 08:02:00 UTC"
std::string utcText(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm parts{};
  // gmtime_r gives UTC without touching shared static storage.
  gmtime_r(&seconds, &parts);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return buf;
}

}  // namespace

bool passingFailure(const util::Error& err) {
  Attempt attempt;
  if (const auto* failed = util::as<FailedAttempt>(err)) {
    attempt.outcome = failed->outcome;
    return passing(attempt);
  }
  // An error with neither detail never counts as passing.
  if (const auto* answered = util::as<StatusDetail>(err)) {
    attempt.outcome = Attempt::Outcome::Answered;
    attempt.status = answered->status;
    return passing(attempt);
  }
  return false;
}

bool reachedDeadline(const util::Error& err) {
  const auto* failed = util::as<FailedAttempt>(err);
  return failed && failed->atDeadline;
}

std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  // Digits only: signs and fractions fall to the date forms below and then to nothing.
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    long long seconds = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // More digits than fit: as good as forever.
    if (ec == std::errc::result_out_of_range) return std::chrono::seconds::max();
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return std::chrono::seconds(seconds);
  }
  // The HTTP date (IMF-fixdate); the obsolete RFC 850 and asctime forms too.
  const std::string text(value);
  for (const char* format :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    std::tm parts{};
    const char* end = strptime(text.c_str(), format, &parts);
    // The format must use up the whole text, so trailing characters make a date fail rather than
    // being ignored.
    if (!end || *end != '\0') continue;
    // timegm reads the parts as UTC, as HTTP dates are.
    const auto at = std::chrono::system_clock::from_time_t(timegm(&parts));
    if (at <= now) return std::chrono::seconds(0);
    // Rounds up, so 1.2 s ahead gives a 2 s wait.
    return std::chrono::ceil<std::chrono::seconds>(at - now);
  }
  return std::nullopt;
}

RetryDecision decideRetry(std::string_view method, const Attempt& attempt, int retriesDone,
                          const RetryPolicy& policy, std::chrono::system_clock::time_point now,
                          double jitter) {
  // Writes, failures that do not pass, and running out of retries all leave the outcome as it is.
  if (!isRead(method) || !passing(attempt) || retriesDone >= policy.maxRetries) return {};
  // A Retry-After that does not parse falls through to the doubling wait below.
  if (attempt.outcome == Attempt::Outcome::Answered && !attempt.retryAfter.empty()) {
    if (auto asked = parseRetryAfter(attempt.retryAfter, now)) {
      if (*asked > policy.longestRetryAfter) {
        // Past a year the date is not printed, only "much later".
        const std::string when =
            *asked > std::chrono::hours(24 * 365)
                ? "much later"
                : "in " + std::to_string(asked->count()) + " s, at " +
                      utcText(now + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                        *asked));
        return {RetryDecision::Kind::TooLate, {}, "the server asks to come back " + when};
      }
      return {RetryDecision::Kind::Retry, *asked, ""};
    }
  }
  // With firstWait 1000 ms and retriesDone 2, base is 4000 ms; jitter 0.5 adds 4000 × 0.5 / 5 =
  // 400, for 4400 ms.
  const auto base = policy.firstWait * (1LL << retriesDone);
  const auto wait = base + std::chrono::duration_cast<std::chrono::milliseconds>(base * jitter / 5);
  return {RetryDecision::Kind::Retry, wait, ""};
}

}  // namespace pvx::http
