// The one clock every wait, time limit, rate and time stamp goes through. It is handed in (the
// command factory's, the HTTP settings'), so that a test can run a wait of minutes at once.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

#include "util/time.hpp"

namespace pvx::util {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  // Monotonic time: for waits, limits and rates.
  virtual TimePoint now() const = 0;
  // The calendar time: for answers that name a date (Retry-After) and for time stamps.
  virtual std::chrono::system_clock::time_point wallNow() const = 0;
  // Sleeps until deadline unless stop is requested first; true when it was.
  virtual bool sleepUntil(TimePoint deadline, const std::stop_token& stop) const = 0;

  // The calendar time in the local zone (a record's CreatedAt, a file name's stamp).
  Time localNow() const;
};

// The clock of the running program.
std::shared_ptr<const Clock> systemClock();

// How long is left until deadline by clock, in whole milliseconds rounded up (a limit must not
// be reported as reached before it is), and never below zero.
std::chrono::milliseconds millisecondsUntil(const Clock& clock, Clock::TimePoint deadline);

}  // namespace pvx::util
