// How a length of time is written, in the three places the program writes one.
#pragma once

#include <chrono>
#include <string>

namespace pvx::util {

// A limit or an interval as an operator types it: "500ms", "45s", "2m0s", "1h30m0s".
std::string durationText(std::chrono::milliseconds d);

// An estimate, rounded to the second: "42s", "3m10s", "1h2m".
std::string roughDurationText(double seconds);

// A measured time, as traces show it: "250 ms", "1.50 s".
std::string measuredText(std::chrono::steady_clock::duration elapsed);

}  // namespace pvx::util
