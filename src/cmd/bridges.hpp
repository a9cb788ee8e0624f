// The bridge group: locally stored protocol bridges between two connection profiles.
#pragma once

#include "cli/command.hpp"
#include "cmd/factory.hpp"

namespace pvx::cmd {

void addBridgeCommands(cli::Command& root, const Factory& f);

}  // namespace pvx::cmd
