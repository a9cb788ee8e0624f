// The templates group: reusable transfer definitions with variables.
#pragma once

#include "cli/command.hpp"

namespace pvx::cmd {

void addTemplatesCommands(cli::Command& root);

}  // namespace pvx::cmd
