// The templates group: reusable transfer definitions with variables.
#pragma once

#include "cli/command.hpp"
#include "cmd/factory.hpp"

namespace pvx::cmd {

void addTemplatesCommands(cli::Command& root, const Factory& f);

}  // namespace pvx::cmd
