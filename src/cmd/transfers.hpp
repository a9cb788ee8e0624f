// The transfers group: list, show, create and update transfers.
#pragma once

#include "cli/command.hpp"
#include "cmd/factory.hpp"

namespace pvx::cmd {

void addTransfersCommands(cli::Command& root, const Factory& f);

}  // namespace pvx::cmd
