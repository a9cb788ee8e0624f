/*
 * Registers the trigger command group and its list, show, create and delete subcommands under a
 * root command. addTriggerCommands makes one shared GroupOptions for the group's credential flags
 * and hands it to each add function. Each add function makes its own options struct, binds flags
 * into it and passes options, group and a run function to setGroupRun; positional arguments reach
 * the options through an optional callback that gets the parsed args. When a subcommand runs, it
 * gets a dashboard client from the factory using the group overrides, makes one or two API calls,
 * and prints through a Printer or to io.out.
 */
#include "cmd/triggers.hpp"

#include <memory>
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

// The group's --server and --api-key, handed to every trigger command.
using GroupOptions = CredentialOverrides;

// Commands that take one trigger id.
struct TriggerIDOptions {
  // The credential overrides that showRun passes to dashboardClient.
  GroupOptions group;
  std::string triggerID;
  OutputOptions output;
};

// Reads a[0] with no bounds check, so it relies on show declaring cli::exactArgs(1).
void takeTriggerID(TriggerIDOptions& o, const cli::Args& a) {
  o.triggerID = a[0];
}

// ---- trigger list -----------------------------------------------------------------------------

struct ListOptions {
  GroupOptions group;
  OutputOptions output;
};

// The printer is built before the client, so a bad output option fails before any credentials are
// looked up.
Error listRun(const ListOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  auto client = dashboardClient(f, opts.group);
  if (!client) return client.error();
  // rows is handed to ListTriggers, which fills it. The lambda turns one trigger into the seven
  // cells in header order, writing N/A when the trigger has no agent and using timeOrNA for a
  // trigger that has never fired.
  ListPrinter<models::Trigger> rows(
      *printer, {{"ID", "NAME", "AGENT", "TYPE", "STATUS", "WATCH PATH", "LAST FIRED"},
                 [](TableRow& row, const models::Trigger& t) {
                   row.cells(t.ID, t.Name, t.Agent ? t.Agent->Name : "N/A", t.Type, t.Status,
                             t.WatchPath, timeOrNA(t.LastFiredAt));
                 }});
  auto answer = client->ListTriggers(rows);
  if (!answer) return util::wrap("failed to list triggers", answer.error());
  // The string is the message shown when the listing returned no triggers.
  rows.print("No triggers found");
  // Errors from finishing the output become the command's result.
  return printer->end();
}

void addList(cli::Command& trigger, const Factory& f, std::shared_ptr<const GroupOptions> group) {
  auto opts = std::make_shared<ListOptions>();
  auto& cmd = trigger.add({.use = "list", .shortText = "List all triggers", .args = cli::noArgs()});
  addOutputFlags(cmd, opts->output);
  setGroupRun(cmd, opts, group, f, listRun);
}

// ---- trigger show -----------------------------------------------------------------------------

void printTriggerDetails(std::ostream& out, const models::Trigger& t) {
  // Every label is padded to 17 columns so the values line up. Agent, Host, Port and Last Error
  // are optional and are printed only when set, while every other field is always printed.
  constexpr size_t column = 17;
  printDetail(out, "ID", t.ID, column);
  printDetail(out, "Name", t.Name, column);
  if (t.Agent) printDetail(out, "Agent", t.Agent->Name + " (" + t.Agent->Hostname + ")", column);
  printDetail(out, "Type", t.Type, column);
  printDetail(out, "Status", t.Status, column);
  printDetail(out, "Enabled", boolText(t.Enabled), column);
  printDetail(out, "Watch Path", t.WatchPath, column);
  printDetail(out, "Glob Pattern", t.GlobPattern, column);
  printDetail(out, "Recursive", boolText(t.Recursive), column);
  printDetail(out, "Destination", t.Destination, column);
  printDetail(out, "Protocol", t.Protocol, column);
  if (t.Host) printDetail(out, "Host", *t.Host, column);
  if (t.Port) printDetail(out, "Port", std::to_string(*t.Port), column);
  printDetail(out, "Last Fired", timeOrNA(t.LastFiredAt), column);
  if (t.LastError) printDetail(out, "Last Error", *t.LastError, column);
  printDetail(out, "Created", util::formatTime(t.CreatedAt), column);
}

// The order of steps is printer, id check, then client, so an empty id is reported without
// contacting the server.
Error showRun(const TriggerIDOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  if (auto err = requireID(opts.triggerID, "trigger id")) return err;
  auto client = dashboardClient(f, opts.group);
  if (!client) return client.error();
  auto answer = client->GetTrigger(opts.triggerID);
  if (!answer) return util::wrap("failed to get trigger", answer.error());
  // In JSON mode only the trigger record is printed, and the firing history is never fetched.
  if (printer->json()) return printer->print(answer->Trigger);
  printTriggerDetails(io.out, answer->Trigger);

  // The history comes from its own endpoint, not from the trigger record.
  auto firings = client->GetTriggerFirings(opts.triggerID);
  // The details are already on io.out at this point, so a failed history request leaves them
  // printed and still returns an error.
  if (!firings) return util::wrap("failed to get trigger firings", firings.error());
  // With no firings, neither the heading nor the table is written.
  if (firings->Firings.empty()) return {};
  io.out << "\nFiring History:\n";
  // The empty-list message is an empty string because the empty case has already returned above.
  printList<models::TriggerFiring>(*printer, firings->Firings, "",
                                   {{"ID", "FILE", "STATUS", "TRIGGERED AT"},
                                    [](TableRow& row, const models::TriggerFiring& firing) {
                                      row.cells(firing.ID, firing.MatchedFile, firing.Status,
                                                util::formatTime(firing.TriggeredAt));
                                    }});
  return {};
}

void addShow(cli::Command& trigger, const Factory& f, std::shared_ptr<const GroupOptions> group) {
  auto opts = std::make_shared<TriggerIDOptions>();
  auto& cmd = trigger.add(
      {.use = "show [trigger-id]", .shortText = "Show trigger details", .args = cli::exactArgs(1)});
  addOutputFlags(cmd, opts->output);
  // Shell completion for the id argument lists trigger ids, fetched with the same group overrides.
  cmd.completeArg(0, triggerIDs(f, group));
  setGroupRun(cmd, opts, group, f, showRun, takeTriggerID);
}

// ---- trigger create ---------------------------------------------------------------------------

struct CreateOptions {
  GroupOptions group;
  // Flag values for create. watch, dest and agent are checked as required in createRun; glob
  // defaults to "*" and protocol to "local".
  std::string watch;
  std::string glob;
  std::string dest;
  std::string agent;
  std::string name;
  std::string protocol;
  bool recursive = false;
};

// The client is built before the required flags are checked, so missing credentials are reported
// ahead of missing flags.
Error createRun(const CreateOptions& opts, const Factory& f, IO& io) {
  auto client = dashboardClient(f, opts.group);
  if (!client) return client.error();
  api::CreateTriggerRequest request;
  request.AgentID = opts.agent;
  request.Name = opts.name;
  request.WatchPath = opts.watch;
  request.GlobPattern = opts.glob;
  request.Destination = opts.dest;
  request.Protocol = opts.protocol;
  request.Recursive = opts.recursive;
  // Only watch path, destination and agent are checked. An empty name is sent as it is.
  if (request.WatchPath.empty() || request.Destination.empty() || request.AgentID.empty()) {
    return Error::New("missing required flags: --watch, --dest, --agent are required");
  }
  auto answer = client->CreateTrigger(request);
  if (!answer) return util::wrap("failed to create trigger", answer.error());
  // ID and name come from the server, so both pass through forTerminal before printing.
  io.out << "✓ Trigger created successfully\n"
         << "ID:     " << util::forTerminal(answer->Trigger.ID) << "\n"
         << "Name:   " << util::forTerminal(answer->Trigger.Name) << "\n";
  return {};
}

void addCreate(cli::Command& trigger, const Factory& f, std::shared_ptr<const GroupOptions> group) {
  auto opts = std::make_shared<CreateOptions>();
  auto& cmd = trigger.add(
      {.use = "create", .shortText = "Create a new file watch trigger", .args = cli::noArgs()});
  auto& flags = cmd.localFlags();
  flags.StringVar(&opts->watch, "watch", 0, "", "Path to watch (required)");
  flags.StringVar(&opts->glob, "glob", 0, "*", "Glob pattern for files to match");
  flags.StringVar(&opts->dest, "dest", 0, "", "Destination path template (required)");
  // The --agent flag completes from agent ids, using the group overrides.
  flags.StringVar(&opts->agent, "agent", 0, "", "Agent ID (required)").completer =
      agentIDs(f, group);
  flags.StringVar(&opts->name, "name", 0, "", "Trigger name");
  flags.StringVar(&opts->protocol, "protocol", 0, "local", "Protocol (local/sftp)");
  flags.BoolVar(&opts->recursive, "recursive", 0, false, "Watch subdirectories recursively");
  setGroupRun(cmd, opts, group, f, createRun);
}

// ---- trigger delete
// -------------------------------------------------------------------------------
//
// One id keeps the one-line confirmation; several ids, or "-" for ids on standard input, delete
// many at once (see cmd/bulk.hpp).

struct DeleteOptions {
  GroupOptions group;
  std::vector<std::string> ids;
  DeleteFlags flags;
};

// Supplies deleteIDs with the nouns for its messages and the two Client member functions it calls.
constexpr DeleteKind kTriggerDeletes{"trigger", "Trigger", &api::Client::DeleteTrigger,
                                     &api::Client::DeleteTriggerCall};

Error deleteRun(const DeleteOptions& opts, const Factory& f, IO& io) {
  // Bulk flags are checked before any client is built, so a bad flag combination fails without a
  // server call.
  if (auto err = checkBulkFlags(opts.flags.bulk)) return err;
  auto client = dashboardClient(f, opts.group);
  if (!client) return client.error();
  return deleteIDs(*client, opts.ids, kTriggerDeletes, opts.flags, f, io);
}

void addDelete(cli::Command& trigger, const Factory& f, std::shared_ptr<const GroupOptions> group) {
  auto opts = std::make_shared<DeleteOptions>();
  auto& cmd = trigger.add({.use = "delete [trigger-id]...",
                           .shortText = "Delete a trigger",
                           .args = cli::minimumNArgs(1)});
  addDeleteFlags(cmd, opts->flags);
  cmd.completeArg(0, triggerIDs(f, group));
  // All positional arguments go into ids. cli::minimumNArgs(1) ensures there is at least one.
  setGroupRun(cmd, opts, group, f, deleteRun,
              [](DeleteOptions& o, const cli::Args& a) { o.ids = a; });
}

}  // namespace

void addTriggerCommands(cli::Command& root, const Factory& f) {
  auto& trigger = root.add({.use = "trigger", .shortText = "Manage file watch triggers"});
  // Lets the group work without a prior login.
  auto group = std::make_shared<GroupOptions>();
  // The credential flags sit on the group command and write into the one shared GroupOptions, so
  // every subcommand sees the same overrides.
  addCredentialOverrideFlags(trigger, *group);
  addContextFlag(trigger, f);

  // Each subcommand receives the same group pointer, which it uses both for running and for
  // completion.
  addList(trigger, f, group);
  addShow(trigger, f, group);
  addCreate(trigger, f, group);
  addDelete(trigger, f, group);
}

}  // namespace pvx::cmd
