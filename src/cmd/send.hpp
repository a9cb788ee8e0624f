// The send command: creates a transfer of a local file, or of data piped in, for an agent.
#pragma once

#include "cli/command.hpp"
#include "cmd/factory.hpp"

namespace pvx::cmd {

void addSendCommand(cli::Command& root, const Factory& f);

}  // namespace pvx::cmd
