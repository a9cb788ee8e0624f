#include "cmd/update/update.hpp"

#include <memory>

#include "cli/command.hpp"
#include "cmd/dashboard.hpp"

namespace pvx::cmd::update {

std::unique_ptr<cli::Command> NewUpdateCommand(const Factory& f) {
  auto group = std::make_unique<cli::Command>(cli::CommandInfo{
      .use = "update",
      .shortText = "Manage agent updates",
      .longText = "Update management commands for checking, applying, and rolling back agent "
                  "updates.\n"
                  "\n"
                  "The update commands allow you to:\n"
                  "  - Check for available agent updates\n"
                  "  - Apply the latest agent update\n"
                  "  - Rollback to the previous agent version"});

  addContextFlag(*group, f);
  group->add(NewCheckCommand(f));
  group->add(NewApplyCommand(f));
  group->add(NewRollbackCommand(f));
  return group;
}

}  // namespace pvx::cmd::update
