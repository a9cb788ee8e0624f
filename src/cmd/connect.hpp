// The connect command: runs this tool as an agent linked to the hub or the cloud relay.
#pragma once

#include "cli/command.hpp"
#include "cmd/factory.hpp"

namespace pvx::cmd {

void addConnectCommand(cli::Command& root, const Factory& f);

}  // namespace pvx::cmd
