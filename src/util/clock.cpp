/*
 * The program clock uses steady_clock for waits and system_clock for calendar time, and
 * systemClock returns one shared instance of it.
 */
#include "util/clock.hpp"

#include <condition_variable>
#include <mutex>

namespace pvx::util {

namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wallNow() const override {
    return std::chrono::system_clock::now();
  }
  bool sleepUntil(TimePoint deadline, const std::stop_token& stop) const override {
    std::mutex m;
    std::condition_variable_any wake;
    std::unique_lock lock(m);
    // The predicate is never true, so the wait ends only at the deadline or on a stop request. The
    // stop state tells which one.
    wake.wait_until(lock, stop, deadline, [] { return false; });
    return stop.stop_requested();
  }
};

}  // namespace

Time Clock::localNow() const {
  const auto since = wallNow().time_since_epoch();
  // Uses floor, not truncation, so nanoseconds stay non-negative. −1.5 s gives −2 s plus 500000000
  // ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return Time::inLocalZone(seconds.count(), static_cast<std::int32_t>(nanos.count()));
}

std::shared_ptr<const Clock> systemClock() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

std::chrono::milliseconds millisecondsUntil(const Clock& clock, Clock::TimePoint deadline) {
  // 1.2 ms left gives 2 ms, and a passed deadline gives 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.now());
  return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace pvx::util
