// The plugin group: registry search, info and install, and the installed-plugin commands.
#pragma once

#include <memory>

#include "cli/command.hpp"
#include "cmd/factory.hpp"

namespace pvx::cmd::plugin {

void addPluginCommands(cli::Command& parent, const Factory& f);

}  // namespace pvx::cmd::plugin
