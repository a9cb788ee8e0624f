// Waiting that a stop request cuts short (Ctrl+C during a watch, a cancelled request).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace pvx::util {

// Sleeps until deadline unless stop is requested first; true when it was.
inline bool sleepUntil(std::chrono::steady_clock::time_point deadline,
                       const std::stop_token& stop) {
  std::mutex m;
  std::condition_variable_any wake;
  std::unique_lock lock(m);
  wake.wait_until(lock, stop, deadline, [] { return false; });
  return stop.stop_requested();
}

}  // namespace pvx::util
