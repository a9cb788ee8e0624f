// The update group: check, apply and roll back agent updates.
#pragma once

#include <memory>

#include "cli/command.hpp"
#include "cmd/factory.hpp"

namespace pvx::cmd::update {

// The group with check, apply and rollback, in that order. Each gets its Client from the
// factory when it runs, so the credentials file is read only by a command that needs it and its
// failure is the command's failure.
void addUpdateCommands(cli::Command& parent, const Factory& f);

void addCheckCommand(cli::Command& parent, const Factory& f);
void addApplyCommand(cli::Command& parent, const Factory& f);
void addRollbackCommand(cli::Command& parent, const Factory& f);

}  // namespace pvx::cmd::update
