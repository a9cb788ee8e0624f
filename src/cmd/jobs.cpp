/*
 * Registers the `jobs` command group and its list, show, create and delete subcommands. Each addX
 * function puts its options in a shared object, binds flags to its fields and hands a run function
 * to setRun. Each run function follows the same order: check the input, get a client from
 * dashboardClient, call one api::Client method, then print. Create has two forms, direct or from a
 * template, and refuses flags that belong to the other form before building anything. Delete
 * passes its ids to the shared bulk code in cmd/bulk.hpp.
 */
#include "cmd/jobs.hpp"

#include <map>
#include <memory>
#include <optional>
#include <ostream>

#include "cli/command.hpp"
#include "cmd/bulk.hpp"
#include "cmd/completers.hpp"
#include "cmd/dashboard.hpp"
#include "cmd/output.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

namespace {

using util::Error;

// Commands that take one job id.
struct JobIDOptions {
  // Filled from the first positional argument by takeJobID.
  std::string jobID;
  OutputOptions output;
};

// Passed to setRun to copy the parsed arguments into the options. It reads a[0] without checking,
// so it relies on show's exactArgs(1).
void takeJobID(JobIDOptions& o, const cli::Args& a) {
  o.jobID = a[0];
}

// ---- jobs list --------------------------------------------------------------------------------

struct ListOptions {
  OutputOptions output;
};

// The printer is made first, so a bad output format or a --jq program that does not compile fails
// before any client is built.
Error listRun(const ListOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  auto client = dashboardClient(f);
  if (!client) return client.error();
  ListPrinter<models::Job> rows(
      *printer, {{"ID", "NAME", "AGENT", "SCHEDULE", "ENABLED", "LAST RUN"},
                 [](TableRow& row, const models::Job& j) {
                   // A job without an agent shows "N/A" in the AGENT column.
                   row.cells(j.ID, j.Name, j.Agent ? j.Agent->Name : "N/A", j.Schedule,
                             boolText(j.Enabled), timeOrNA(j.LastRunAt));
                 }});
  // rows is given to ListJobs to receive the answer, so the listing goes through the same printer
  // as other output, and through --jq when it is set.
  auto answer = client->ListJobs(rows);
  if (!answer) return util::wrap("failed to list jobs", answer.error());
  // An empty list prints "No jobs found" instead.
  rows.print("No jobs found");
  // With --jq this ends the jq run, so JSON left unfinished is reported here as an error.
  return printer->end();
}

// The options live in a shared object, so the bound flags and the run function see the same fields
// after this function returns.
void addList(cli::Command& jobs, const Factory& f) {
  auto opts = std::make_shared<ListOptions>();
  auto& cmd = jobs.add({.use = "list", .shortText = "List all jobs", .args = cli::noArgs()});
  addOutputFlags(cmd, opts->output);
  setRun(cmd, opts, f, listRun);
}

// ---- jobs show --------------------------------------------------------------------------------

void printJobDetails(std::ostream& out, const models::Job& j) {
  // printDetail pads "Label:" so values start at the 15th character. For example, "Destination:"
  // has 12 characters, so two spaces are added and the value starts at index 14.
  constexpr size_t column = 15;
  printDetail(out, "ID", j.ID, column);
  printDetail(out, "Name", j.Name, column);
  // Unlike the list, no Agent line is printed when the job has no agent.
  if (j.Agent) printDetail(out, "Agent", j.Agent->Name + " (" + j.Agent->Hostname + ")", column);
  printDetail(out, "Source", j.Source, column);
  printDetail(out, "Destination", j.Destination, column);
  printDetail(out, "Protocol", j.Protocol, column);
  printDetail(out, "Schedule", j.Schedule, column);
  printDetail(out, "Direction", j.Direction, column);
  printDetail(out, "Enabled", boolText(j.Enabled), column);
  printDetail(out, "Last Run", timeOrNA(j.LastRunAt), column);
  printDetail(out, "Created", util::formatTime(j.CreatedAt), column);
}

Error showRun(const JobIDOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  // Checked after the printer but before the client, so an empty or dot-segment id never reaches
  // the dashboard.
  if (auto err = requireID(opts.jobID, "job id")) return err;
  auto client = dashboardClient(f);
  if (!client) return client.error();
  auto answer = client->GetJob(opts.jobID);
  if (!answer) return util::wrap("failed to get job", answer.error());
  // The JSON form prints only the Job record from the answer.
  if (printer->json()) return printer->print(answer->Job);
  printJobDetails(io.out, answer->Job);
  return {};
}

void addShow(cli::Command& jobs, const Factory& f) {
  auto opts = std::make_shared<JobIDOptions>();
  auto& cmd = jobs.add(
      {.use = "show [job-id]", .shortText = "Show job details", .args = cli::exactArgs(1)});
  addOutputFlags(cmd, opts->output);
  cmd.completeArg(0, jobIDs(f));
  setRun(cmd, opts, f, showRun, takeJobID);
}

// ---- jobs create ------------------------------------------------------------------------------

constexpr const char* kDefaultProtocol = "local";
constexpr const char* kDefaultDirection = "push";

// The optional fields record whether a flag was given at all, which refuseFlagsOfTheOtherForm
// needs. The plain strings are required in both forms, so empty already means not given.
struct CreateOptions {
  std::string agent;
  std::string name;
  std::optional<std::string> source;
  std::optional<std::string> dest;
  std::string schedule;
  std::optional<std::string> protocol;
  std::optional<std::string> direction;
  std::optional<bool> enabled;
  std::string templateID;
  std::vector<std::string> variables;
};

// A form of the command refuses the flags it cannot honour rather than dropping them.
Error refuseFlagsOfTheOtherForm(const CreateOptions& opts) {
  // Without --template, --var is the only flag that does not belong.
  if (opts.templateID.empty()) {
    if (!opts.variables.empty()) return Error::New("--var can only be used with --template");
    return {};
  }
  // The flags of a job made without a template, which a template's job cannot honour.
  const std::pair<const char*, bool> directOnly[] = {
      {"source", opts.source.has_value()},     {"dest", opts.dest.has_value()},
      {"protocol", opts.protocol.has_value()}, {"direction", opts.direction.has_value()},
      {"enabled", opts.enabled.has_value()},
  };
  // Only the first flag given, in the order of this array, is reported. With both --dest and
  // --protocol the error is "--dest cannot be used with --template".
  for (const auto& [name, given] : directOnly) {
    if (given) return Error::New("--" + std::string(name) + " cannot be used with --template");
  }
  return {};
}

// "name=value" entries into a map; a value may hold "=" and be empty, a later name wins.
util::Result<std::map<std::string, std::string>> parseVariables(
    const std::vector<std::string>& entries) {
  // Duplicate names overwrite earlier ones through operator[]. For example, "a=1" then "a=2"
  // leaves a=2.
  std::map<std::string, std::string> vars;
  for (const auto& entry : entries) {
    // Only the first '=' splits the entry. "k=x=y" gives k → "x=y", "k=" gives k → "", and "=v" is
    // kept with an empty name.
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      return Error::New("invalid variable format: " + entry + " (expected key=value)");
    }
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return vars;
}

Error createFromTemplate(const CreateOptions& opts, api::Client& client, IO& io) {
  api::CreateJobFromTemplateRequest request;
  request.TemplateID = opts.templateID;
  request.AgentID = opts.agent;
  request.Name = opts.name;
  request.Schedule = opts.schedule;
  // The required flags are checked before --var is parsed, so a missing flag is reported ahead of
  // a malformed variable.
  if (request.AgentID.empty() || request.Name.empty() || request.Schedule.empty()) {
    return Error::New("missing required flags: --template requires --agent, --name, --schedule");
  }
  auto vars = parseVariables(opts.variables);
  if (!vars) return vars.error();
  request.Variables = std::move(*vars);
  auto answer = client.CreateJobFromTemplate(request);
  if (!answer) return util::wrap("failed to create job from template", answer.error());
  // Text from the dashboard goes through util::forTerminal before it is printed.
  io.out << "✓ Job created from template\n"
         << "ID:     " << util::forTerminal(answer->Job.ID) << "\n"
         << "Name:   " << util::forTerminal(answer->Job.Name) << "\n";
  return {};
}

Error createRun(const CreateOptions& opts, const Factory& f, IO& io) {
  // Conflicting flags are refused before a client is built.
  if (auto err = refuseFlagsOfTheOtherForm(opts)) return err;
  auto client = dashboardClient(f);
  if (!client) return client.error();
  // With a template, none of the direct-form fields below are used.
  if (!opts.templateID.empty()) return createFromTemplate(opts, *client, io);

  api::CreateJobRequest request;
  request.AgentID = opts.agent;
  request.Name = opts.name;
  // A missing --source becomes empty, so the required-flag check below catches it.
  request.SourcePath = opts.source.value_or("");
  request.DestPath = opts.dest.value_or("");
  request.Schedule = opts.schedule;
  if (request.AgentID.empty() || request.Name.empty() || request.SourcePath.empty() ||
      request.DestPath.empty() || request.Schedule.empty()) {
    return Error::New(
        "missing required flags: --agent, --name, --source, --dest, --schedule are required (or "
        "use --template)");
  }
  // Defaults are filled in only after the required fields have been checked.
  request.Protocol = opts.protocol.value_or(kDefaultProtocol);
  request.Direction = opts.direction.value_or(kDefaultDirection);
  // An absent --enabled means the job is enabled.
  request.Enabled = opts.enabled.value_or(true);
  auto answer = client->CreateJob(request);
  if (!answer) return util::wrap("failed to create job", answer.error());
  io.out << "✓ Job created successfully\n"
         << "ID:     " << util::forTerminal(answer->Job.ID) << "\n"
         << "Name:   " << util::forTerminal(answer->Job.Name) << "\n";
  return {};
}

void addCreate(cli::Command& jobs, const Factory& f) {
  auto opts = std::make_shared<CreateOptions>();
  auto& cmd = jobs.add({.use = "create", .shortText = "Create a new job", .args = cli::noArgs()});
  auto& flags = cmd.localFlags();
  // Required flags use the overload with an explicit "" default. The optional flags below use one
  // without a default, which leaves them unset until given.
  flags.StringVar(&opts->agent, "agent", 0, "", "Agent ID (required)").completer = agentIDs(f);
  flags.StringVar(&opts->name, "name", 0, "", "Job name (required)");
  // Held only when given: a job made from a template refuses them.
  flags.StringVar(&opts->source, "source", 0, "Source path (required unless --template)");
  flags.StringVar(&opts->dest, "dest", 0, "Destination path (required unless --template)");
  flags.StringVar(&opts->schedule, "schedule", 0, "", "Cron schedule (required)");
  // The optional holds no default value, so defaultText sets what the help text shows.
  flags.StringVar(&opts->protocol, "protocol", 0, "Protocol (default: local)").defaultText =
      kDefaultProtocol;
  flags.StringVar(&opts->direction, "direction", 0, "Direction (push/pull, default: push)")
      .defaultText = kDefaultDirection;
  // Defaults to true, so a disabled job needs --enabled=false.
  flags.BoolVar(&opts->enabled, "enabled", 0, "Enable job (default: true)").defaultText = "true";
  flags.StringVar(&opts->templateID, "template", 0, "", "Create from template ID").completer =
      templateIDs(f);
  flags.StringArrayVar(&opts->variables, "var", 0,
                       "Template variables (key=value, can be used multiple times)");
  setRun(cmd, opts, f, createRun);
}

// ---- job delete
// -----------------------------------------------------------------------------------
//
// One id keeps the one-line confirmation; several ids, or "-" for ids on standard input, delete
// many at once (see cmd/bulk.hpp).

struct DeleteOptions {
  std::vector<std::string> ids;
  DeleteFlags flags;
};

// Describes jobs to the shared deleteIDs: the noun in lower and capital case, plus two api::Client
// member pointers it calls.
constexpr DeleteKind kJobDeletes{"job", "Job", &api::Client::DeleteJob,
                                 &api::Client::DeleteJobCall};

Error deleteRun(const DeleteOptions& opts, const Factory& f, IO& io) {
  // Bulk flag combinations are checked before a client is built.
  if (auto err = checkBulkFlags(opts.flags.bulk)) return err;
  auto client = dashboardClient(f);
  if (!client) return client.error();
  return deleteIDs(*client, opts.ids, kJobDeletes, opts.flags, f, io);
}

void addDelete(cli::Command& jobs, const Factory& f) {
  auto opts = std::make_shared<DeleteOptions>();
  auto& cmd = jobs.add(
      {.use = "delete [job-id]...", .shortText = "Delete a job", .args = cli::minimumNArgs(1)});
  addDeleteFlags(cmd, opts->flags);
  cmd.completeArg(0, jobIDs(f));
  // Takes every positional argument, including "-" when ids come from standard input.
  // minimumNArgs(1) guarantees at least one.
  setRun(cmd, opts, f, deleteRun, [](DeleteOptions& o, const cli::Args& a) { o.ids = a; });
}

}  // namespace

void addJobsCommands(cli::Command& root, const Factory& f) {
  auto& jobs = root.add({.use = "jobs", .shortText = "Manage jobs"});
  // The context flag is added to the group itself, not to each subcommand.
  addContextFlag(jobs, f);
  addList(jobs, f);
  addShow(jobs, f);
  addCreate(jobs, f);
  addDelete(jobs, f);
}

}  // namespace pvx::cmd
