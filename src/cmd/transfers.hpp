// The transfers group and the top-level send shortcut, which creates a transfer from a file.
#pragma once

#include "cli/command.hpp"

namespace pvx::cmd {

void addTransfersCommands(cli::Command& root);

}  // namespace pvx::cmd
