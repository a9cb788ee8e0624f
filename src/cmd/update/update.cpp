/*
 * Creates the update group command and gives it the --context flag from addContextFlag. It then
 * attaches the check, apply and rollback subcommands, passing the same factory to each.
 */
#include "cmd/update/update.hpp"

#include <memory>

#include "cli/command.hpp"
#include "cmd/dashboard.hpp"

namespace pvx::cmd::update {

void addUpdateCommands(cli::Command& parent, const Factory& f) {
  auto& group = parent.add(cli::CommandInfo{
      .use = "update",
      .shortText = "Manage agent updates",
      .longText = "Update management commands for checking, applying, and rolling back agent "
                  "updates.\n"
                  "\n"
                  "The update commands allow you to:\n"
                  "  - Check for available agent updates\n"
                  "  - Apply the latest agent update\n"
                  "  - Rollback to the previous agent version"});

  addContextFlag(group, f);
  addCheckCommand(group, f);
  addApplyCommand(group, f);
  addRollbackCommand(group, f);
}

}  // namespace pvx::cmd::update
