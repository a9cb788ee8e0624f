// The top-level login and logout commands.
#pragma once

#include "cli/command.hpp"

namespace pvx::cmd {

void addAuthCommands(cli::Command& root);

}  // namespace pvx::cmd
