// Retention periods: "30d" or "7y" on the command line, a count of days on the wire.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace pvx::util {

// Days for a notation like "30d" or "7y" (a year is 365 days). "" and "0" mean keep forever (0).
// Surrounding white space and letter case are ignored.
Result<std::int64_t> ParseRetentionPeriod(std::string_view text);

// "forever" for 0, "<n>y" for whole years, else "<n>d".
std::string formatRetentionPeriod(std::int64_t days);

}  // namespace pvx::util
