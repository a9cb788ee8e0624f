// The audit group: chain verification, chain status and export, single entries, log queries.
#pragma once

#include "cli/command.hpp"
#include "cmd/factory.hpp"

namespace pvx::cmd {

void addAuditCommands(cli::Command& root, const Factory& f);

}  // namespace pvx::cmd
