// Help and usage texts of a command.
#pragma once

#include <string>

#include "cli/command.hpp"

namespace pvx::cli {

// "<long or short text>\n\n" followed by the usage text.
std::string helpText(const Command& cmd);
// The block from "Usage:" to the end, ending in a line break.
std::string usageText(const Command& cmd);
// "pvxctl agents show [agent-id] [flags]"
std::string useLine(const Command& cmd);
// A flag's usage text with its default, as help shows it: `Server URL (default "x")`.
std::string flagUsageText(const Flag& flag);
// Flag lines as help shows them, sorted by name, with aligned usage texts.
std::string flagUsages(std::vector<Flag*> flags);

}  // namespace pvx::cli
