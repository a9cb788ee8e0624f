// Timestamps in JSON: RFC 3339 text.
#pragma once

#include <string_view>

#include "util/json.hpp"
#include "util/time.hpp"

namespace pvx::util::json {

// Decodes an RFC 3339 text; null leaves the time as it was.
bool decodeTime(Reader& r, std::string_view member, Time& out);
// Writes the time as RFC 3339 text with the fraction's trailing zeros dropped.
void writeTime(Writer& w, const Time& t);

}  // namespace pvx::util::json
