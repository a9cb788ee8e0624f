// The connections group: connection profiles kept on the local machine.
#pragma once

#include "cli/command.hpp"

namespace pvx::cmd {

void addConnectionsCommands(cli::Command& root);

}  // namespace pvx::cmd
