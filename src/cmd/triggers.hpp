// The trigger group: file watch triggers run by agents.
#pragma once

#include "cli/command.hpp"

namespace pvx::cmd {

void addTriggerCommands(cli::Command& root);

}  // namespace pvx::cmd
