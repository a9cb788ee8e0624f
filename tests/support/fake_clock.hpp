// A clock whose sleeps end at once: its time is the real monotonic time plus every sleep it cut
// short, so a wait of minutes is over at once while real input and output keep their real time.
#pragma once

#include <chrono>
#include <mutex>

#include "util/clock.hpp"

namespace pvx::testing {

class FakeClock final : public util::Clock {
 public:
  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::now() + skipped_;
  }
  std::chrono::system_clock::time_point wallNow() const override {
    std::lock_guard lock(mutex_);
    return std::chrono::system_clock::now() + skipped_;
  }
  bool sleepUntil(TimePoint deadline, const std::stop_token& stop) const override {
    if (stop.stop_requested()) return true;
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now() + skipped_;
    if (deadline > now) {
      skipped_ += deadline - now;
      ++sleeps_;
    }
    return false;
  }

  // The time its sleeps skipped, and how many there were.
  Duration skipped() const {
    std::lock_guard lock(mutex_);
    return skipped_;
  }
  int sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  mutable Duration skipped_{0};
  mutable int sleeps_ = 0;
};

}  // namespace pvx::testing
