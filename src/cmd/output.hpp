// Shared printers of the command groups: detail blocks.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/time.hpp"

namespace pvx::cmd {

// One line of a detail block: "Label:" padded with spaces so that the value starts at the
// block's value column (labels of one block share it), then the value and a line break.
void printDetail(std::ostream& out, std::string_view label, std::string_view value,
                 size_t valueColumn);

// "2026-03-05 14:07:09" in the time's own offset, or "N/A" when there is no time.
std::string timeOrNA(const std::optional<util::Time>& t);

// "42.5%": one decimal and a percent sign.
std::string percent(double value);

// "1.50 MB/s": bytes per second in units of 1,048,576 bytes, two decimals.
std::string megabytesPerSecond(double bytesPerSecond);

// Prints question and reads one answer line from in. True for "y" or "yes" (any case, white space
// around ignored), false for anything else. Input that ends before a line break fails with
// "failed to read confirmation: EOF".
util::Result<bool> confirm(std::istream& in, std::ostream& out, std::string_view question);

}  // namespace pvx::cmd
