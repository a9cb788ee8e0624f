#include "cmd/jobs.hpp"

#include <ostream>

#include "cli/command.hpp"
#include "cmd/dashboard.hpp"
#include "cmd/output.hpp"
#include "util/tabwriter.hpp"

namespace pvx::cmd {

namespace {

using util::Error;

Error runList(cli::Context& ctx, const cli::Args&) {
  auto client = newDashboardClient();
  if (!client) return client.error();
  auto answer = client->ListJobs();
  if (!answer) return util::Wrap("failed to list jobs", answer.error());
  if (answer->Jobs.empty()) {
    ctx.out << "No jobs found\n";
    return {};
  }
  util::TabWriter table(ctx.out);
  table << "ID\tNAME\tAGENT\tSCHEDULE\tENABLED\tLAST RUN\n";
  for (const auto& j : answer->Jobs) {
    table << j.ID << "\t" << j.Name << "\t" << (j.Agent ? j.Agent->Name : "N/A") << "\t"
          << j.Schedule << "\t" << (j.Enabled ? "true" : "false") << "\t" << timeOrNA(j.LastRunAt)
          << "\n";
  }
  table.flush();
  return {};
}

void printJobDetails(std::ostream& out, const models::Job& j) {
  constexpr size_t column = 15;
  printDetail(out, "ID", j.ID, column);
  printDetail(out, "Name", j.Name, column);
  if (j.Agent) printDetail(out, "Agent", j.Agent->Name + " (" + j.Agent->Hostname + ")", column);
  printDetail(out, "Source", j.Source, column);
  printDetail(out, "Destination", j.Destination, column);
  printDetail(out, "Protocol", j.Protocol, column);
  printDetail(out, "Schedule", j.Schedule, column);
  printDetail(out, "Direction", j.Direction, column);
  printDetail(out, "Enabled", j.Enabled ? "true" : "false", column);
  printDetail(out, "Last Run", timeOrNA(j.LastRunAt), column);
  printDetail(out, "Created", util::formatTime(j.CreatedAt), column);
}

Error runShow(cli::Context& ctx, const cli::Args& args) {
  auto client = newDashboardClient();
  if (!client) return client.error();
  auto answer = client->GetJob(args[0]);
  if (!answer) return util::Wrap("failed to get job", answer.error());
  printJobDetails(ctx.out, answer->Job);
  return {};
}

// "name=value" entries into a map; a value may hold "=" and be empty, a later name wins.
util::Result<std::map<std::string, std::string>> parseVariables(
    const std::vector<std::string>& entries) {
  std::map<std::string, std::string> vars;
  for (const auto& entry : entries) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      return Error::New("invalid variable format: " + entry + " (expected key=value)");
    }
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return vars;
}

Error createFromTemplate(cli::Context& ctx, api::Client& client) {
  const cli::Command& c = ctx.cmd;
  api::CreateJobFromTemplateRequest request;
  request.TemplateID = c.getString("template");
  request.AgentID = c.getString("agent");
  request.Name = c.getString("name");
  request.Schedule = c.getString("schedule");
  if (request.AgentID.empty() || request.Name.empty() || request.Schedule.empty()) {
    return Error::New("missing required flags: --template requires --agent, --name, --schedule");
  }
  auto vars = parseVariables(c.getStringArray("var"));
  if (!vars) return vars.error();
  request.Variables = std::move(*vars);
  auto answer = client.CreateJobFromTemplate(request);
  if (!answer) return util::Wrap("failed to create job from template", answer.error());
  ctx.out << "✓ Job created from template\n"
          << "ID:     " << answer->Job.ID << "\n"
          << "Name:   " << answer->Job.Name << "\n";
  return {};
}

Error runCreate(cli::Context& ctx, const cli::Args&) {
  auto client = newDashboardClient();
  if (!client) return client.error();
  const cli::Command& c = ctx.cmd;
  if (!c.getString("template").empty()) return createFromTemplate(ctx, *client);

  api::CreateJobRequest request;
  request.AgentID = c.getString("agent");
  request.Name = c.getString("name");
  request.SourcePath = c.getString("source");
  request.DestPath = c.getString("dest");
  request.Schedule = c.getString("schedule");
  if (request.AgentID.empty() || request.Name.empty() || request.SourcePath.empty() ||
      request.DestPath.empty() || request.Schedule.empty()) {
    return Error::New(
        "missing required flags: --agent, --name, --source, --dest, --schedule are required (or "
        "use --template)");
  }
  request.Protocol = c.getString("protocol");
  request.Direction = c.getString("direction");
  request.Enabled = c.getBool("enabled");
  auto answer = client->CreateJob(request);
  if (!answer) return util::Wrap("failed to create job", answer.error());
  ctx.out << "✓ Job created successfully\n"
          << "ID:     " << answer->Job.ID << "\n"
          << "Name:   " << answer->Job.Name << "\n";
  return {};
}

Error runDelete(cli::Context& ctx, const cli::Args& args) {
  auto client = newDashboardClient();
  if (!client) return client.error();
  if (auto err = client->DeleteJob(args[0])) return util::Wrap("failed to delete job", err);
  ctx.out << "✓ Job " << args[0] << " deleted\n";
  return {};
}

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
      .setRun(runList);
  jobs.add({.use = "show [job-id]", .shortText = "Show job details", .args = cli::ExactArgs(1)})
      .setRun(runShow);

  auto& create =
      jobs.add({.use = "create", .shortText = "Create a new job", .args = cli::ArbitraryArgs()});
  create.setRun(runCreate);
  addCreateFlags(create.localFlags());

  jobs.add({.use = "delete [job-id]", .shortText = "Delete a job", .args = cli::ExactArgs(1)})
      .setRun(runDelete);
}

}  // namespace pvx::cmd
