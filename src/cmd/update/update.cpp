#include "cmd/update/update.hpp"

#include <memory>

#include "cli/command.hpp"
#include "cmd/pending.hpp"

namespace pvx::cmd::update {

namespace {

void addCheckCommand(cli::Command& group) {
  auto& check = group.add(
      {.use = "check",
       .shortText = "Check for available agent updates",
       .longText = "Check for available agent updates by querying the version check API.\n"
                   "\n"
                   "This command displays the current version and the latest available version,\n"
                   "along with release notes if an update is available.",
       .args = cli::ArbitraryArgs()});
  check.setRun(notAvailableYet);
  check.localFlags().String("current", 0, "", "Current version (default: auto-detected)");
}

void addApplyCommand(cli::Command& group) {
  auto& apply =
      group.add({.use = "apply",
                 .shortText = "Apply the latest agent update",
                 .longText = "Download, verify, and apply the latest agent update.\n"
                             "\n"
                             "This command triggers the agent auto-update flow, which will:\n"
                             "  1. Download the latest agent binary\n"
                             "  2. Verify the checksum\n"
                             "  3. Replace the current binary\n"
                             "  4. Preserve the previous version for rollback\n"
                             "\n"
                             "A confirmation prompt will be shown before applying the update.",
                 .args = cli::ArbitraryArgs()});
  apply.setRun(notAvailableYet);
  apply.localFlags().String("version", 0, "", "Target version to apply (default: latest)");
  apply.localFlags().Bool("yes", 'y', false, "Skip confirmation prompt");
  apply.localFlags().Bool("verbose", 'v', false, "Show detailed progress");
}

void addRollbackCommand(cli::Command& group) {
  auto& rollback = group.add(
      {.use = "rollback",
       .shortText = "Rollback to the previous agent version",
       .longText = "Rollback the agent binary to the previous version.\n"
                   "\n"
                   "This command restores the previously installed agent version that was\n"
                   "preserved during the last update operation. If no previous version is\n"
                   "available, the rollback will fail.",
       .args = cli::ArbitraryArgs()});
  rollback.setRun(notAvailableYet);
  rollback.localFlags().Bool("yes", 'y', false, "Skip confirmation prompt");
}

}  // namespace

std::unique_ptr<cli::Command> NewUpdateCommand() {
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

  addCheckCommand(*group);
  addApplyCommand(*group);
  addRollbackCommand(*group);
  return group;
}

}  // namespace pvx::cmd::update
