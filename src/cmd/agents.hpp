// The agents group: registered agents, their transfers and jobs, and their labels.
#pragma once

#include "cli/command.hpp"

namespace pvx::cmd {

void addAgentsCommands(cli::Command& root);

}  // namespace pvx::cmd
