// The connect command: runs this tool as an agent linked to the hub or the cloud relay.
#pragma once

#include "cli/command.hpp"

namespace pvx::cmd {

void addConnectCommand(cli::Command& root);

}  // namespace pvx::cmd
