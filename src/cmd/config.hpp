// The config group: shows and edits the credentials file value by value.
#pragma once

#include <string>

#include "cli/command.hpp"
#include "cmd/factory.hpp"

namespace pvx::cmd {

void addConfigCommands(cli::Command& root, const Factory& f);

// "***" followed by the last four characters; "***" alone for four characters or fewer, so a
// short secret is never shown whole.
std::string maskSecret(const std::string& value);

}  // namespace pvx::cmd
