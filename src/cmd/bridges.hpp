// The bridge group: locally stored protocol bridges between two connection profiles.
#pragma once

#include "cli/command.hpp"

namespace pvx::cmd {

void addBridgeCommands(cli::Command& root);

}  // namespace pvx::cmd
