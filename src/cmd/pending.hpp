// Commands that are declared in the tree but whose work is not built yet.
#pragma once

#include "cli/command.hpp"

namespace pvx::cmd {

// Fails with "'<command path>' is not available yet in this build".
util::Error notAvailableYet(cli::Context& ctx, const cli::Args& args);

}  // namespace pvx::cmd
