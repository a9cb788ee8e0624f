// The config group: shows and edits the credentials file value by value.
#pragma once

#include <string>

#include "cli/command.hpp"

namespace pvx::cmd {

void addConfigCommands(cli::Command& root);

// "***" followed by the last four characters; "***" alone for four characters or fewer, so a
// short secret is never shown whole.
std::string maskSecret(const std::string& value);

}  // namespace pvx::cmd
