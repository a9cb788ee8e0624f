// The agents group: registered agents, their transfers and jobs, and their labels.
#pragma once

#include "cli/command.hpp"
#include "cmd/factory.hpp"

namespace pvx::cmd {

void addAgentsCommands(cli::Command& root, const Factory& f);

}  // namespace pvx::cmd
