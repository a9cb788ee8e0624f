// The jobs group: scheduled transfers bound to an agent.
#pragma once

#include "cli/command.hpp"

namespace pvx::cmd {

void addJobsCommands(cli::Command& root);

}  // namespace pvx::cmd
