#include "cmd/templates.hpp"

#include "cli/command.hpp"
#include "cmd/pending.hpp"

namespace pvx::cmd {

namespace {

void addCreateFlags(cli::FlagSet& flags) {
  flags.String("name", 0, "", "Template name (required)");
  flags.String("source", 0, "", "Source path with variable placeholders (required)");
  flags.String("dest", 0, "", "Destination path with variable placeholders (required)");
  // No flag defaults here: the handler fills in local/push, also for an explicit empty value.
  flags.String("protocol", 0, "", "Protocol (default: local)");
  flags.String("direction", 0, "", "Direction (push/pull, default: push)");
  flags.String("variables", 0, "", "Variables as JSON array");
}

}  // namespace

void addTemplatesCommands(cli::Command& root) {
  auto& templates = root.add({.use = "templates", .shortText = "Manage transfer templates"});

  auto& create = templates.add({.use = "create",
                                .shortText = "Create a new transfer template",
                                .args = cli::ArbitraryArgs()});
  create.setRun(notAvailableYet);
  addCreateFlags(create.localFlags());

  templates
      .add(
          {.use = "list", .shortText = "List all transfer templates", .args = cli::ArbitraryArgs()})
      .setRun(notAvailableYet);
  templates
      .add({.use = "show [template-id]",
            .shortText = "Show template details",
            .args = cli::ExactArgs(1)})
      .setRun(notAvailableYet);
  templates
      .add({.use = "delete [template-id]",
            .shortText = "Delete a template",
            .args = cli::ExactArgs(1)})
      .setRun(notAvailableYet);
}

}  // namespace pvx::cmd
