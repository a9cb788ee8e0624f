#include "cmd/update/update.hpp"

#include <memory>
#include <utility>

#include "cli/command.hpp"

namespace pvx::cmd::update {

std::unique_ptr<cli::Command> NewUpdateCommand(ClientFactory clients) {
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

  group->add(NewCheckCommand(clients));
  group->add(NewApplyCommand(clients));
  group->add(NewRollbackCommand(std::move(clients)));
  return group;
}

}  // namespace pvx::cmd::update
