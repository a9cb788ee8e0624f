#include "cmd/jobs.hpp"

#include "cli/command.hpp"
#include "cmd/pending.hpp"

namespace pvx::cmd {

namespace {

void addCreateFlags(cli::FlagSet& flags) {
  flags.String("agent", 0, "", "Agent ID (required)");
  flags.String("name", 0, "", "Job name (required)");
  flags.String("source", 0, "", "Source path (required unless --template)");
  flags.String("dest", 0, "", "Destination path (required unless --template)");
  flags.String("schedule", 0, "", "Cron schedule (required)");
  flags.String("protocol", 0, "local", "Protocol (default: local)");
  flags.String("direction", 0, "push", "Direction (push/pull, default: push)");
  // Defaults to true, so a disabled job needs --enabled=false.
  flags.Bool("enabled", 0, true, "Enable job (default: true)");
  flags.String("template", 0, "", "Create from template ID");
  flags.StringArray("var", 0, "Template variables (key=value, can be used multiple times)");
}

}  // namespace

void addJobsCommands(cli::Command& root) {
  auto& jobs = root.add({.use = "jobs", .shortText = "Manage jobs"});

  jobs.add({.use = "list", .shortText = "List all jobs", .args = cli::ArbitraryArgs()})
      .setRun(notAvailableYet);
  jobs.add({.use = "show [job-id]", .shortText = "Show job details", .args = cli::ExactArgs(1)})
      .setRun(notAvailableYet);

  auto& create =
      jobs.add({.use = "create", .shortText = "Create a new job", .args = cli::ArbitraryArgs()});
  create.setRun(notAvailableYet);
  addCreateFlags(create.localFlags());

  jobs.add({.use = "delete [job-id]", .shortText = "Delete a job", .args = cli::ExactArgs(1)})
      .setRun(notAvailableYet);
}

}  // namespace pvx::cmd
