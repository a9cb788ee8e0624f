// The top-level login and logout commands.
#pragma once

#include "cli/command.hpp"
#include "cmd/factory.hpp"

namespace pvx::cmd {

void addAuthCommands(cli::Command& root, const Factory& f);

}  // namespace pvx::cmd
