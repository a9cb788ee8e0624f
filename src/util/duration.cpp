/*
 * Formats lengths of time as short text in three styles: an exact form that drops anything below
 * the second, an estimate rounded to the nearest second, and a measured time shown in milliseconds
 * or in seconds with two decimals.
 */
#include "util/duration.hpp"

#include <cstdio>

namespace pvx::util {

std::string durationText(std::chrono::milliseconds d) {
  if (d < std::chrono::seconds(1)) return std::to_string(d.count()) + "ms";
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  std::string out;
  if (total >= 3600) out += std::to_string(total / 3600) + "h";
  // Minutes are written whenever the total reaches a minute, even when they are zero: 3600 s gives
  // "1h0m0s" and 5400 s gives "1h30m0s". Milliseconds past a whole second are dropped, so 1500 ms
  // gives "1s".
  if (total >= 60) out += std::to_string(total / 60 % 60) + "m";
  return out + std::to_string(total % 60) + "s";
}

std::string roughDurationText(double seconds) {
  // Adding 0.5 before truncating rounds half up for non-negative input: 59.5 becomes 60 and prints
  // "1m0s".
  const auto s = static_cast<long long>(seconds + 0.5);
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m" + std::to_string(s % 60) + "s";
  return std::to_string(s / 3600) + "h" + std::to_string(s / 60 % 60) + "m";
}

std::string measuredText(std::chrono::steady_clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (ms < 1000) return std::to_string(ms) + " ms";
  char text[32];
  // The millisecond count is divided, so 1500 ms prints "1.50 s" and precision below a millisecond
  // is already gone.
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(ms) / 1000.0);
  return text;
}

}  // namespace pvx::util
