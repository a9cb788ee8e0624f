// The completion command: prints the shell completion script for the whole tree.
#pragma once

#include "cli/command.hpp"
#include "cmd/factory.hpp"

namespace pvx::cmd {

void addCompletionCommand(cli::Command& root, const Factory& f);

}  // namespace pvx::cmd
