#include "cmd/triggers.hpp"

#include "cli/command.hpp"
#include "cmd/pending.hpp"

namespace pvx::cmd {

namespace {

void addCreateFlags(cli::FlagSet& flags) {
  flags.String("watch", 0, "", "Path to watch (required)");
  flags.String("glob", 0, "*", "Glob pattern for files to match");
  flags.String("dest", 0, "", "Destination path template (required)");
  flags.String("agent", 0, "", "Agent ID (required)");
  flags.String("name", 0, "", "Trigger name");
  flags.String("protocol", 0, "local", "Protocol (local/sftp)");
  flags.Bool("recursive", 0, false, "Watch subdirectories recursively");
}

}  // namespace

void addTriggerCommands(cli::Command& root) {
  auto& trigger = root.add({.use = "trigger", .shortText = "Manage file watch triggers"});

  // Lets the group work without a prior login.
  trigger.persistentFlags().String("api-key", 'k', "", "API key (overrides logged-in config)");
  trigger.persistentFlags().String("server", 0, "", "Server URL (overrides logged-in config)");

  auto& list =
      trigger.add({.use = "list", .shortText = "List all triggers", .args = cli::ArbitraryArgs()});
  list.setRun(notAvailableYet);
  list.localFlags().Bool("json", 0, false, "Output in JSON format");

  trigger
      .add({.use = "show [trigger-id]",
            .shortText = "Show trigger details",
            .args = cli::ExactArgs(1)})
      .setRun(notAvailableYet);

  auto& create = trigger.add({.use = "create",
                              .shortText = "Create a new file watch trigger",
                              .args = cli::ArbitraryArgs()});
  create.setRun(notAvailableYet);
  addCreateFlags(create.localFlags());

  trigger
      .add({.use = "delete [trigger-id]",
            .shortText = "Delete a trigger",
            .args = cli::ExactArgs(1)})
      .setRun(notAvailableYet);
}

}  // namespace pvx::cmd
