// The jobs group: scheduled transfers bound to an agent.
#pragma once

#include "cli/command.hpp"
#include "cmd/factory.hpp"

namespace pvx::cmd {

void addJobsCommands(cli::Command& root, const Factory& f);

}  // namespace pvx::cmd
