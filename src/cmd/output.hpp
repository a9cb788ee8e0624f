// Shared printers of the command groups: detail blocks.
#pragma once

#include <iosfwd>
#include <string_view>

namespace pvx::cmd {

// One line of a detail block: "Label:" padded with spaces so that the value starts at the
// block's value column (labels of one block share it), then the value and a line break.
void printDetail(std::ostream& out, std::string_view label, std::string_view value,
                 size_t valueColumn);

}  // namespace pvx::cmd
