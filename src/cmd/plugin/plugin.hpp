// The plugin group: registry search, info and install, and the installed-plugin commands.
#pragma once

#include <memory>

#include "cli/command.hpp"

namespace pvx::cmd::plugin {

std::unique_ptr<cli::Command> NewPluginCommand();

}  // namespace pvx::cmd::plugin
