// The connections group: connection profiles kept on the local machine.
#pragma once

#include <string>

#include "cli/command.hpp"
#include "cmd/factory.hpp"

namespace pvx::cmd {

void addConnectionsCommands(cli::Command& root, const Factory& f);

// An access key as screens show it: first four characters, "***", last four; "***" alone for
// eight characters or fewer.
std::string maskAccessKey(const std::string& key);

}  // namespace pvx::cmd
