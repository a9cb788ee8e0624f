// The trigger group: file watch triggers run by agents.
#pragma once

#include "cli/command.hpp"
#include "cmd/factory.hpp"

namespace pvx::cmd {

void addTriggerCommands(cli::Command& root, const Factory& f);

}  // namespace pvx::cmd
