#include "cmd/agents.hpp"

#include "cli/command.hpp"
#include "cmd/pending.hpp"

namespace pvx::cmd {

namespace {

void addLabelCommands(cli::Command& agents) {
  auto& label = agents.add({.use = "label", .shortText = "Manage agent labels"});

  label
      .add({.use = "list [agent-id]",
            .shortText = "List all labels for an agent",
            .args = cli::ExactArgs(1)})
      .setRun(notAvailableYet);
  label
      .add({.use = "add [agent-id] [key] [value]",
            .shortText = "Add or update a label on an agent",
            .args = cli::ExactArgs(3)})
      .setRun(notAvailableYet);
  label
      .add({.use = "update [agent-id] [key] [value]",
            .shortText = "Update a label value on an agent",
            .args = cli::ExactArgs(3)})
      .setRun(notAvailableYet);
  label
      .add({.use = "remove [agent-id] [key]",
            .shortText = "Remove a label from an agent",
            .args = cli::ExactArgs(2)})
      .setRun(notAvailableYet);
}

}  // namespace

void addAgentsCommands(cli::Command& root) {
  auto& agents = root.add({.use = "agents", .shortText = "Manage agents"});

  agents.add({.use = "list", .shortText = "List all agents", .args = cli::ArbitraryArgs()})
      .setRun(notAvailableYet);
  agents
      .add({.use = "show [agent-id]", .shortText = "Show agent details", .args = cli::ExactArgs(1)})
      .setRun(notAvailableYet);
  agents
      .add({.use = "transfers [agent-id]",
            .shortText = "List agent transfers",
            .args = cli::ExactArgs(1)})
      .setRun(notAvailableYet);
  agents.add({.use = "jobs [agent-id]", .shortText = "List agent jobs", .args = cli::ExactArgs(1)})
      .setRun(notAvailableYet);

  addLabelCommands(agents);
}

}  // namespace pvx::cmd
