// The send command: creates a transfer of a local file, or of data piped in, for an agent.
#pragma once

#include "cli/command.hpp"

namespace pvx::cmd {

util::Error runSend(cli::Context& ctx, const cli::Args& args);

}  // namespace pvx::cmd
