// The completion command: prints the shell completion script for the whole tree.
#pragma once

#include "cli/command.hpp"

namespace pvx::cmd {

void addCompletionCommand(cli::Command& root);

}  // namespace pvx::cmd
