/*
 * Builds the agents command group: list, show, transfers and jobs, plus the label subcommands
 * list, add, update and remove. Each subcommand keeps its options in a shared_ptr handed to
 * setRun, so the variables its flags are bound to stay alive until the run. Each run makes the
 * printer, checks the arguments, makes the dashboard client and then calls the API. agents list
 * streams rows straight from the list unless a filter or labels are asked for, in which case it
 * goes through selectAgents. Label add, update and remove share labelChangeRun, which sends one
 * request for a single id or hands a set of targets to runBulk.
 */
#include "cmd/agents.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <ostream>

#include "cli/command.hpp"
#include "cmd/agent_selection.hpp"
#include "cmd/bulk.hpp"
#include "cmd/completers.hpp"
#include "cmd/dashboard.hpp"
#include "cmd/output.hpp"
#include "cmd/pages.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

namespace {

using util::Error;

// The long help of add, update and remove, which all accept the same "-" and selector forms.
constexpr const char* kLabelChangeLong =
    "Changes the label on one agent, or on many: give - in place of the agent id to read ids from\n"
    "standard input (one per line; blank lines and # comments skipped), or leave the id out and\n"
    "pick the agents with --selector and --status. With many agents, each one gets a line\n"
    "(\u2713 or \u2717), a summary goes to the error stream, and the exit status is 1 when any "
    "failed.\n"
    "--dry-run prints the agents and changes nothing.";

// ---- agents list ------------------------------------------------------------------------------

struct ListOptions {
  OutputOptions output;
  AgentFilter filter;
  bool showLabels = false;
  // Only bulk.parallel is bound (--parallel); checkBulkFlags still checks it before any request.
  BulkFlags bulk;
};

// The order must match the cells agentRow writes; selectedLayout reuses these headers over the
// kept cells.
const std::vector<std::string_view> kAgentHeaders = {"ID", "NAME",   "HOSTNAME",
                                                     "OS", "STATUS", "LAST HEARTBEAT"};

void agentRow(TableRow& row, const models::Agent& a) {
  row.cells(a.ID, a.Name, a.Hostname, a.OS, a.Status, timeOrNA(a.LastHeartbeat));
}

// The cells of an agent's row, escaped and joined by tabs, without the line break: what a
// selection keeps of an agent for the table.
std::string agentCells(const models::Agent& a) {
  // The cells are computed while the agent is at hand, so a later table needs only this text and
  // not the whole agent.
  TableRow row;
  agentRow(row, a);
  return std::string(row.line());
}

// The table of a selection: the agents' kept cells, and LABELS when they were asked for.
TableLayout<SelectedAgent> selectedLayout(bool showLabels) {
  TableLayout<SelectedAgent> layout{
      kAgentHeaders, [](TableRow& row, const SelectedAgent& a) { row.escapedCells(a.kept); }};
  if (showLabels) {
    // LABELS comes after the six kept cells, only when --show-labels was given.
    layout.extra.push_back({"LABELS", [](TableRow& row, const SelectedAgent& a) {
                              row.cells(models::labelsText(a.labels));
                            }});
  }
  return layout;
}

// The entry as sent with its "labels" member set to labels ({"env": "prod", ...}), added at the
// end or put in place of one of another shape (null, a number): a key is never written twice.
void writeWithLabels(util::json::Writer& w, std::string_view sent, const models::LabelSet& labels) {
  util::json::Reader r(sent);
  util::json::Kind kind = util::json::Kind::Null;
  // Anything that is not a JSON object, or fails to open as one, is written through unchanged.
  if (!r.peek(kind) || kind != util::json::Kind::Object || !r.beginObject()) {
    w.rawValid(sent);
    return;
  }
  auto writeLabels = [&] {
    w.key("labels");
    w.beginObject();
    // Only the last occurrence of a key is written, because an earlier one is skipped whenever a
    // later duplicate exists: env=a then env=b writes "env": "b".
    for (auto it = labels.begin(); it != labels.end(); ++it) {
      // A key the labels endpoint sent twice keeps its last value, as decoding does.
      const auto later = std::find_if(std::next(it), labels.end(),
                                      [&](const auto& l) { return l.first == it->first; });
      if (later != labels.end()) continue;
      w.key(it->first);
      w.string(it->second);
    }
    w.endObject();
  };
  w.beginObject();
  bool written = false;
  std::string name;
  std::string_view spelled, value;
  // Other members are copied raw with their keys as spelled, so the output keeps the server's
  // escapes and number forms.
  while (r.nextMember(name, &spelled) && r.rawValue(value)) {
    // The first labels member is replaced in place and any further ones are dropped, so the key
    // appears once.
    if (name == "labels") {
      if (!written) writeLabels();
      written = true;
      continue;
    }
    w.rawKey(spelled);
    w.rawValid(value);
  }
  // With no labels member in the entry, the labels are added last.
  if (!written) writeLabels();
  w.endObject();
}

util::Error printSelected(const ListOptions& opts, const std::vector<SelectedAgent>& agents,
                          Printer& printer) {
  if (printer.json()) {
    std::string text;
    util::json::Writer w(text, 2);
    w.beginArray();
    for (const auto& a : agents) {
      // In JSON mode kept is the entry as sent, so an entry that carried its labels already shows
      // them; only the others get them written in.
      if (opts.showLabels && !a.labelsSent) {
        writeWithLabels(w, a.kept, a.labels);
      } else {
        w.rawValid(a.kept);
      }
    }
    w.endArray();
    text += '\n';
    printer.writeJSON(text);
    return printer.end();
  }
  // Without JSON, kept holds each agent's table cells, laid out by selectedLayout.
  printList(printer, agents, "No agents found", selectedLayout(opts.showLabels));
  return printer.end();
}

Error listRun(const ListOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  if (auto err = checkBulkFlags(opts.bulk)) return err;
  auto selector = parseSelector(opts.filter);
  if (!selector) return selector.error();
  auto client = dashboardClient(f);
  if (!client) return client.error();
  // With no filter and no labels, only the list is needed, so rows print as they stream and no
  // per-agent requests are made.
  if (opts.filter.empty() && !opts.showLabels) {
    ListPrinter<models::Agent> rows(*printer, {kAgentHeaders, agentRow});
    auto answer = client->ListAgents(rows);
    if (!answer) return util::wrap("failed to list agents", answer.error());
    rows.print("No agents found");
    return printer->end();
  }
  // catchInterrupts may be unset; the selection then gets an empty stop token and cannot be
  // interrupted.
  auto interrupts = f.catchInterrupts ? f.catchInterrupts() : nullptr;
  const bool json = printer->json();
  auto selected = selectAgents(
      *client, *selector,
      {.filter = opts.filter,
       .wantLabels = opts.showLabels,
       .parallel = static_cast<size_t>(opts.bulk.parallel),
       .stop = interrupts ? interrupts->token() : std::stop_token(),
       .keep = [json](const models::Agent& a,
                      std::string_view sent) { return json ? std::string(sent) : agentCells(a); },
       .notes = &io.err});
  if (!selected) return selected.error();
  return printSelected(opts, *selected, *printer);
}

void addList(cli::Command& agents, const Factory& f) {
  auto opts = std::make_shared<ListOptions>();
  auto& cmd = agents.add({.use = "list", .shortText = "List all agents", .args = cli::noArgs()});
  addOutputFlags(cmd, opts->output);
  addAgentFilterFlags(cmd, opts->filter);
  // Adding LABELS makes the command take the selection path, one labels request per agent whose
  // entry lacks them.
  cmd.localFlags().BoolVar(&opts->showLabels, "show-labels", 0, false,
                           "Add a LABELS column (and a labels member to each JSON record)");
  // --parallel matters only on the selection path, where labels are fetched per agent.
  cmd.localFlags().IntVar(
      &opts->bulk.parallel, "parallel", 0, kDefaultParallel,
      "Label requests in flight at once (1 to " + std::to_string(kMaxParallel) + ")");
  setRun(cmd, opts, f, listRun);
}

// ---- agents show ------------------------------------------------------------------------------

struct ShowOptions {
  std::string agentID;
  OutputOptions output;
};

void printAgentDetails(std::ostream& out, const models::Agent& a) {
  constexpr size_t column = 15;
  printDetail(out, "ID", a.ID, column);
  printDetail(out, "Name", a.Name, column);
  printDetail(out, "Hostname", a.Hostname, column);
  printDetail(out, "OS", a.OS, column);
  printDetail(out, "Version", a.Version, column);
  printDetail(out, "Status", a.Status, column);
  printDetail(out, "IP Address", a.IPAddress, column);
  printDetail(out, "Last Heartbeat", timeOrNA(a.LastHeartbeat), column);
  printDetail(out, "Created At", util::formatTime(a.CreatedAt), column);
}

Error showRun(const ShowOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  if (auto err = requireID(opts.agentID, "agent id")) return err;
  auto client = dashboardClient(f);
  if (!client) return client.error();
  auto answer = client->GetAgent(opts.agentID);
  if (!answer) return util::wrap("failed to get agent", answer.error());
  // JSON prints the agent object alone, not the answer that wraps it.
  if (printer->json()) return printer->print(answer->Agent);
  // Text output writes aligned label/value lines straight to io.out.
  printAgentDetails(io.out, answer->Agent);
  return {};
}

void addShow(cli::Command& agents, const Factory& f) {
  auto opts = std::make_shared<ShowOptions>();
  auto& cmd = agents.add(
      {.use = "show [agent-id]", .shortText = "Show agent details", .args = cli::exactArgs(1)});
  addOutputFlags(cmd, opts->output);
  cmd.completeArg(0, agentIDs(f));
  setRun(cmd, opts, f, showRun, [](ShowOptions& o, const cli::Args& a) { o.agentID = a[0]; });
}

// ---- agents transfers -------------------------------------------------------------------------

struct TransfersOptions {
  std::string agentID;
  OutputOptions output;
  bool all = false;
  std::optional<std::int64_t> limit;  // --limit when given
};

Error transfersRun(const TransfersOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  if (auto err = requireID(opts.agentID, "agent id")) return err;
  auto client = dashboardClient(f);
  if (!client) return client.error();
  ListPrinter<models::Transfer> rows(*printer,
                                     {{"ID", "SOURCE", "DESTINATION", "STATUS", "PROGRESS"},
                                      [](TableRow& row, const models::Transfer& t) {
                                        row.cells(t.ID, util::truncateString(t.Source, 30),
                                                  util::truncateString(t.Destination, 30), t.Status,
                                                  percent(t.Progress));
                                      }});
  // --all pages through from page 1 with followNumberedPages, stopping at --limit when given.
  if (opts.all) {
    auto total = followNumberedPages<models::Transfer>(
        rows, opts.limit, 1,
        [&](std::int64_t page, std::int64_t size, models::RecordSink<models::Transfer>& sink) {
          return pageInfo(client->GetAgentTransfers(opts.agentID, page, size, sink));
        });
    if (!total) return util::wrap("failed to get agent transfers", total.error());
    rows.print("No transfers found");
    return printer->end();
  }
  // Without --all one page of 20 is fetched, so --limit is rejected instead of being ignored.
  if (opts.limit) {
    return util::Error::New(
        "--limit goes with --all (without it the first 20 transfers are shown)");
  }
  auto answer = client->GetAgentTransfers(opts.agentID, 1, 20, rows);
  if (!answer) return util::wrap("failed to get agent transfers", answer.error());
  rows.print("No transfers found");
  return printer->end();
}

void addTransfers(cli::Command& agents, const Factory& f) {
  auto opts = std::make_shared<TransfersOptions>();
  auto& cmd = agents.add({.use = "transfers [agent-id]",
                          .shortText = "List agent transfers",
                          .args = cli::exactArgs(1)});
  addOutputFlags(cmd, opts->output);
  cmd.localFlags().BoolVar(&opts->all, "all", 0, false,
                           "Every transfer of the agent, page after page (default: the first 20)");
  // Bound to an optional: it stays empty unless --limit is given, which is how transfersRun tells
  // a limit from none.
  cmd.localFlags().IntVar(&opts->limit, "limit", 0, "With --all: the most transfers to show");
  cmd.completeArg(0, agentIDs(f));
  setRun(cmd, opts, f, transfersRun,
         [](TransfersOptions& o, const cli::Args& a) { o.agentID = a[0]; });
}

// ---- agents jobs ------------------------------------------------------------------------------

struct JobsOptions {
  std::string agentID;
  OutputOptions output;
};

Error jobsRun(const JobsOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  if (auto err = requireID(opts.agentID, "agent id")) return err;
  auto client = dashboardClient(f);
  if (!client) return client.error();
  ListPrinter<models::Job> rows(
      *printer, {{"ID", "NAME", "SCHEDULE", "ENABLED"}, [](TableRow& row, const models::Job& j) {
                   row.cells(j.ID, j.Name, j.Schedule, boolText(j.Enabled));
                 }});
  auto answer = client->GetAgentJobs(opts.agentID, rows);
  if (!answer) return util::wrap("failed to get agent jobs", answer.error());
  rows.print("No jobs found");
  return printer->end();
}

void addJobs(cli::Command& agents, const Factory& f) {
  auto opts = std::make_shared<JobsOptions>();
  auto& cmd = agents.add(
      {.use = "jobs [agent-id]", .shortText = "List agent jobs", .args = cli::exactArgs(1)});
  addOutputFlags(cmd, opts->output);
  cmd.completeArg(0, agentIDs(f));
  setRun(cmd, opts, f, jobsRun, [](JobsOptions& o, const cli::Args& a) { o.agentID = a[0]; });
}

// ---- agents label list ------------------------------------------------------------------------

struct LabelListOptions {
  std::string agentID;
  OutputOptions output;
};

Error labelListRun(const LabelListOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  if (auto err = requireID(opts.agentID, "agent id")) return err;
  auto client = dashboardClient(f);
  if (!client) return client.error();
  auto answer = client->GetAgentLabels(opts.agentID);
  if (!answer) return util::wrap("failed to list labels", answer.error());
  printList<models::AsSent<models::AgentLabel>>(
      *printer, answer->Labels, "No labels found",
      {{"KEY", "VALUE", "UPDATED"}, [](TableRow& row, const models::AsSent<models::AgentLabel>& l) {
         row.cells(l.Key, l.Value, util::timeText(l.UpdatedAt));
       }});
  return printer->end();
}

void addLabelList(cli::Command& label, const Factory& f) {
  auto opts = std::make_shared<LabelListOptions>();
  auto& cmd = label.add({.use = "list [agent-id]",
                         .shortText = "List all labels for an agent",
                         .args = cli::exactArgs(1)});
  addOutputFlags(cmd, opts->output);
  cmd.completeArg(0, agentIDs(f));
  setRun(cmd, opts, f, labelListRun,
         [](LabelListOptions& o, const cli::Args& a) { o.agentID = a[0]; });
}

// ---- agents label add / update / remove --------------------------------------------------------
//
// One agent by id keeps the one-line confirmation; "-" (ids from standard input) or a selector in
// place of the id changes many (see cmd/bulk.hpp).

struct LabelChangeOptions {
  std::vector<std::string> args;
  AgentFilter filter;
  BulkFlags bulk;
  OutputOptions output;
};

// All positional words are kept as given; labelArgs checks their count once --selector and
// --status are known.
void takeLabelArgs(LabelChangeOptions& o, const cli::Args& a) {
  o.args = a;
}

void addLabelChangeFlags(cli::Command& cmd, LabelChangeOptions& opts) {
  addAgentFilterFlags(cmd, opts.filter);
  addBulkFlags(cmd, opts.bulk);
  // The JSON flag here prints bulk outcomes, one record per agent with id, ok and error.
  addOutputFlags(cmd, opts.output, JSONSpelling::Flag,
                 "Print the outcomes as JSON: [{\"id\", \"ok\", \"error\"}]");
}

// The arguments after the agent id (key, or key and value), once their count is checked: one
// fewer when a selector or a status picks the agents. A key that goes into the request's path
// is checked as an id.
util::Result<std::vector<std::string>> labelArgs(const LabelChangeOptions& opts, size_t withID,
                                                 bool keyInPath) {
  const bool selecting = !opts.filter.empty();
  // withID counts the agent id: 3 for add and update (id, key, value), 2 for remove. With a
  // selector or status the id is left out, so 2 or 1.
  const size_t wanted = selecting ? withID - 1 : withID;
  if (opts.args.size() != wanted)
    return cli::acceptsExactly(static_cast<int>(wanted), opts.args.size());
  if (!selecting) {
    if (auto err = requireID(opts.args[0], "agent id")) return err;
  }
  // Drops the id when one was given, leaving [key] or [key, value]: "add agt-1 env prod" gives
  // {env, prod}.
  std::vector<std::string> rest(opts.args.begin() + (selecting ? 0 : 1), opts.args.end());
  // A key that goes into the request path (update, remove) must pass requireID; add, which sends
  // it in the body, only needs it to be present.
  if (auto err = keyInPath ? requireID(rest[0], "label key") : requireArg(rest[0], "label key")) {
    return err;
  }
  // Bulk flags are checked after the arguments, so a wrong argument count is reported first.
  if (auto err = checkBulkFlags(opts.bulk)) return err;
  return rest;
}

// The agents a bulk label command works on: picked by the filter, "-" or the one id given.
util::Result<Targets> labelTargets(const LabelChangeOptions& opts, api::Client& client,
                                   const models::Selector& selector, const Factory& f, IO& io) {
  // Without a filter, the single id given, which may be "-", goes to targetsFromArgs.
  if (opts.filter.empty()) return targetsFromArgs({opts.args[0]}, "agent id", io);
  auto interrupts = f.catchInterrupts ? f.catchInterrupts() : nullptr;
  auto selected =
      selectAgents(client, selector,
                   {.filter = opts.filter,
                    .parallel = static_cast<size_t>(opts.bulk.parallel),
                    .stop = interrupts ? interrupts->token() : std::stop_token(),
                    .keep = [](const models::Agent&, std::string_view) { return std::string(); },
                    .notes = &io.err});
  if (!selected) return selected.error();
  std::vector<std::string> ids;
  ids.reserve(selected->size());
  for (auto& a : *selected) ids.push_back(std::move(a.id));
  return Targets::of(std::move(ids));
}

// The run shared by the three label commands: single() for one agent named by id, else call()
// for every target.
template <class Single, class MakeCall>
Error labelChangeRun(const LabelChangeOptions& opts, size_t argsWithID, bool keyInPath,
                     const Factory& f, IO& io, Single single, MakeCall call, std::string change) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  auto rest = labelArgs(opts, argsWithID, keyInPath);
  if (!rest) return rest.error();
  auto selector = parseSelector(opts.filter);
  if (!selector) return selector.error();
  auto client = dashboardClient(f);
  if (!client) return client.error();
  // wantsBulk decides from the id, the bulk flags and whether output is JSON. Without a filter and
  // without bulk, one request keeps the one-line confirmation.
  if (opts.filter.empty() && !wantsBulk({opts.args[0]}, opts.bulk, printer->json())) {
    return single(*client, opts.args[0], *rest);
  }
  auto targets = labelTargets(opts, *client, *selector, f, io);
  if (!targets) return targets.error();
  // call refers to client and rest by reference; both live until runBulk returns.
  const BulkAction action{.call = [&](const std::string& id) { return call(*client, id, *rest); },
                          .change = std::move(change)};
  return runBulk(*client, *targets, action, opts.bulk, *printer, f, io);
}

std::string labelText(const models::AgentLabelResponse& answer) {
  return answer.Label.Key + "=" + answer.Label.Value;
}

// What sets a label: add (post) or update (patch), with the words of their messages.
struct LabelSetKind {
  const char* verb;  // "add": "add env=prod" (--dry-run), "failed to add label"
  const char* done;  // "added": "Label added: env = prod"
  bool keyInPath;    // update names the key in its path, add sends it in the body
  // Member function pointers choose the single request and the call builder, so add and update
  // share labelSetRun.
  util::Result<models::AgentLabelResponse> (api::Client::*one)(std::string_view, std::string_view,
                                                               std::string_view);
  api::Call<models::AgentLabelResponse> (api::Client::*call)(std::string_view, std::string_view,
                                                             std::string_view) const;
};

// add sends the key in the body; update names it in the path, so update's key is checked as an id.
constexpr LabelSetKind kLabelAdd{"add", "added", false, &api::Client::AddAgentLabel,
                                 &api::Client::AddAgentLabelCall};
constexpr LabelSetKind kLabelUpdate{"update", "updated", true, &api::Client::UpdateAgentLabel,
                                    &api::Client::UpdateAgentLabelCall};

Error labelSetRun(const LabelSetKind& kind, const LabelChangeOptions& opts, const Factory& f,
                  IO& io) {
  // Built from the last two arguments, before their count is checked: "add agt-1 env prod" gives
  // "add env=prod". With fewer than two arguments change is empty and labelArgs then rejects the
  // count.
  const std::string change =
      opts.args.size() >= 2
          ? std::string(kind.verb) + " " + opts.args[opts.args.size() - 2] + "=" + opts.args.back()
          : "";
  return labelChangeRun(
      opts, 3, kind.keyInPath, f, io,
      [&](api::Client& client, const std::string& id, const std::vector<std::string>& kv) -> Error {
        // kv holds key and value here, since labelArgs checked the count.
        auto answer = (client.*kind.one)(id, kv[0], kv[1]);
        if (!answer)
          return util::wrap(std::string("failed to ") + kind.verb + " label", answer.error());
        // The label as the server stored it, which may differ from what was typed.
        io.out << "Label " << kind.done << ": " << util::forTerminal(answer->Label.Key) << " = "
               << util::forTerminal(answer->Label.Value) << "\n";
        return {};
      },
      [&](api::Client& client, const std::string& id, const std::vector<std::string>& kv) {
        // labelText turns each answer into key=value as stored, to describe that agent's outcome.
        return describedCall((client.*kind.call)(id, kv[0], kv[1]), labelText);
      },
      change);
}

Error labelAddRun(const LabelChangeOptions& opts, const Factory& f, IO& io) {
  return labelSetRun(kLabelAdd, opts, f, io);
}

Error labelUpdateRun(const LabelChangeOptions& opts, const Factory& f, IO& io) {
  return labelSetRun(kLabelUpdate, opts, f, io);
}

Error labelRemoveRun(const LabelChangeOptions& opts, const Factory& f, IO& io) {
  // The key is the last argument with an id and with a selector alike.
  const std::string change = opts.args.empty() ? "" : "remove " + opts.args.back();
  return labelChangeRun(
      opts, 2, true, f, io,
      [&](api::Client& client, const std::string& id, const std::vector<std::string>& k) -> Error {
        if (auto err = client.DeleteAgentLabel(id, k[0])) {
          return util::wrap("failed to remove label", err);
        }
        io.out << "Label removed: " << util::forTerminal(k[0]) << "\n";
        return {};
      },
      [](api::Client& client, const std::string& id, const std::vector<std::string>& k) {
        return describedCall(client.DeleteAgentLabelCall(id, k[0]),
                             [key = k[0]](const api::Nothing&) { return "removed " + key; });
      },
      change);
}

void addLabelChange(cli::Command& label, const Factory& f, cli::CommandInfo info,
                    Error (*run)(const LabelChangeOptions&, const Factory&, IO&)) {
  auto opts = std::make_shared<LabelChangeOptions>();
  info.args = cli::arbitraryArgs();  // the count depends on --selector (checked by the run)
  auto& cmd = label.add(std::move(info));
  addLabelChangeFlags(cmd, *opts);
  // Agent ids are offered for the first word even when a selector makes that word the key.
  cmd.completeArg(0, agentIDs(f));
  setRun(cmd, opts, f, run, takeLabelArgs);
}

}  // namespace

void addAgentsCommands(cli::Command& root, const Factory& f) {
  auto& agents = root.add({.use = "agents", .shortText = "Manage agents"});
  // The context flag is added on the group itself, not on each subcommand.
  addContextFlag(agents, f);
  addList(agents, f);
  addShow(agents, f);
  addTransfers(agents, f);
  addJobs(agents, f);

  auto& label = agents.add({.use = "label", .shortText = "Manage agent labels"});
  addLabelList(label, f);
  // add, update and remove differ only in use text, short text and run; the flags and argument
  // handling are the same for all three.
  addLabelChange(label, f,
                 {.use = "add [agent-id] [key] [value]",
                  .shortText = "Add or update a label on an agent",
                  .longText = kLabelChangeLong},
                 labelAddRun);
  addLabelChange(label, f,
                 {.use = "update [agent-id] [key] [value]",
                  .shortText = "Update a label value on an agent",
                  .longText = kLabelChangeLong},
                 labelUpdateRun);
  addLabelChange(label, f,
                 {.use = "remove [agent-id] [key]",
                  .shortText = "Remove a label from an agent",
                  .longText = kLabelChangeLong},
                 labelRemoveRun);
}

}  // namespace pvx::cmd
