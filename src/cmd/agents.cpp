#include "cmd/agents.hpp"

#include <memory>
#include <ostream>

#include "cli/command.hpp"
#include "cmd/completers.hpp"
#include "cmd/dashboard.hpp"
#include "cmd/output.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

namespace {

using util::Error;

constexpr const char* kJSONUsage = "Output in JSON format";

// ---- agents list ------------------------------------------------------------------------------

struct ListOptions {
  bool json = false;
};

Error listRun(const ListOptions& opts, const Factory& f, IO& io) {
  auto client = dashboardClient(f);
  if (!client) return client.error();
  ListPrinter<models::Agent> rows(io.out, opts.json,
                                  {{"ID", "NAME", "HOSTNAME", "OS", "STATUS", "LAST HEARTBEAT"},
                                   [](TableRow& row, const models::Agent& a) {
                                     row.cells(a.ID, a.Name, a.Hostname, a.OS, a.Status,
                                               timeOrNA(a.LastHeartbeat));
                                   }});
  auto answer = client->ListAgents(rows);
  if (!answer) return util::Wrap("failed to list agents", answer.error());
  rows.print("No agents found");
  return {};
}

void addList(cli::Command& agents, const Factory& f) {
  auto opts = std::make_shared<ListOptions>();
  auto& cmd = agents.add({.use = "list", .shortText = "List all agents", .args = cli::NoArgs()});
  cmd.localFlags().BoolVar(&opts->json, "json", 0, false, kJSONUsage);
  setRun(cmd, opts, f, listRun);
}

// ---- agents show ------------------------------------------------------------------------------

struct ShowOptions {
  std::string agentID;
  bool json = false;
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
  if (auto err = requireArg(opts.agentID, "agent id")) return err;
  auto client = dashboardClient(f);
  if (!client) return client.error();
  auto answer = client->GetAgent(opts.agentID);
  if (!answer) return util::Wrap("failed to get agent", answer.error());
  if (opts.json) {
    printJSON(io.out, answer->Agent);
  } else {
    printAgentDetails(io.out, answer->Agent);
  }
  return {};
}

void addShow(cli::Command& agents, const Factory& f) {
  auto opts = std::make_shared<ShowOptions>();
  auto& cmd = agents.add(
      {.use = "show [agent-id]", .shortText = "Show agent details", .args = cli::ExactArgs(1)});
  cmd.localFlags().BoolVar(&opts->json, "json", 0, false, kJSONUsage);
  cmd.completeArg(0, agentIDs(f));
  setRun(cmd, opts, f, showRun, [](ShowOptions& o, const cli::Args& a) { o.agentID = a[0]; });
}

// ---- agents transfers -------------------------------------------------------------------------

struct TransfersOptions {
  std::string agentID;
  bool json = false;
};

Error transfersRun(const TransfersOptions& opts, const Factory& f, IO& io) {
  if (auto err = requireArg(opts.agentID, "agent id")) return err;
  auto client = dashboardClient(f);
  if (!client) return client.error();
  ListPrinter<models::Transfer> rows(io.out, opts.json,
                                     {{"ID", "SOURCE", "DESTINATION", "STATUS", "PROGRESS"},
                                      [](TableRow& row, const models::Transfer& t) {
                                        row.cells(t.ID, util::truncateString(t.Source, 30),
                                                  util::truncateString(t.Destination, 30), t.Status,
                                                  percent(t.Progress));
                                      }});
  auto answer = client->GetAgentTransfers(opts.agentID, 1, 20, rows);
  if (!answer) return util::Wrap("failed to get agent transfers", answer.error());
  rows.print("No transfers found");
  return {};
}

void addTransfers(cli::Command& agents, const Factory& f) {
  auto opts = std::make_shared<TransfersOptions>();
  auto& cmd = agents.add({.use = "transfers [agent-id]",
                          .shortText = "List agent transfers",
                          .args = cli::ExactArgs(1)});
  cmd.localFlags().BoolVar(&opts->json, "json", 0, false, kJSONUsage);
  cmd.completeArg(0, agentIDs(f));
  setRun(cmd, opts, f, transfersRun,
         [](TransfersOptions& o, const cli::Args& a) { o.agentID = a[0]; });
}

// ---- agents jobs ------------------------------------------------------------------------------

struct JobsOptions {
  std::string agentID;
  bool json = false;
};

Error jobsRun(const JobsOptions& opts, const Factory& f, IO& io) {
  if (auto err = requireArg(opts.agentID, "agent id")) return err;
  auto client = dashboardClient(f);
  if (!client) return client.error();
  ListPrinter<models::Job> rows(
      io.out, opts.json,
      {{"ID", "NAME", "SCHEDULE", "ENABLED"}, [](TableRow& row, const models::Job& j) {
         row.cells(j.ID, j.Name, j.Schedule, boolText(j.Enabled));
       }});
  auto answer = client->GetAgentJobs(opts.agentID, rows);
  if (!answer) return util::Wrap("failed to get agent jobs", answer.error());
  rows.print("No jobs found");
  return {};
}

void addJobs(cli::Command& agents, const Factory& f) {
  auto opts = std::make_shared<JobsOptions>();
  auto& cmd = agents.add(
      {.use = "jobs [agent-id]", .shortText = "List agent jobs", .args = cli::ExactArgs(1)});
  cmd.localFlags().BoolVar(&opts->json, "json", 0, false, kJSONUsage);
  cmd.completeArg(0, agentIDs(f));
  setRun(cmd, opts, f, jobsRun, [](JobsOptions& o, const cli::Args& a) { o.agentID = a[0]; });
}

// ---- agents label list ------------------------------------------------------------------------

struct LabelListOptions {
  std::string agentID;
  bool json = false;
};

Error labelListRun(const LabelListOptions& opts, const Factory& f, IO& io) {
  if (auto err = requireArg(opts.agentID, "agent id")) return err;
  auto client = dashboardClient(f);
  if (!client) return client.error();
  auto answer = client->GetAgentLabels(opts.agentID);
  if (!answer) return util::Wrap("failed to list labels", answer.error());
  printList<models::AsSent<models::AgentLabel>>(
      io.out, opts.json, answer->Labels, "No labels found",
      {{"KEY", "VALUE", "UPDATED"}, [](TableRow& row, const models::AsSent<models::AgentLabel>& l) {
         row.cells(l.Key, l.Value, util::timeText(l.UpdatedAt));
       }});
  return {};
}

void addLabelList(cli::Command& label, const Factory& f) {
  auto opts = std::make_shared<LabelListOptions>();
  auto& cmd = label.add({.use = "list [agent-id]",
                         .shortText = "List all labels for an agent",
                         .args = cli::ExactArgs(1)});
  cmd.localFlags().BoolVar(&opts->json, "json", 0, false, kJSONUsage);
  cmd.completeArg(0, agentIDs(f));
  setRun(cmd, opts, f, labelListRun,
         [](LabelListOptions& o, const cli::Args& a) { o.agentID = a[0]; });
}

// ---- agents label add / update ----------------------------------------------------------------

struct LabelSetOptions {
  std::string agentID;
  std::string key;
  std::string value;
};

void takeLabelSetArgs(LabelSetOptions& o, const cli::Args& a) {
  o.agentID = a[0];
  o.key = a[1];
  o.value = a[2];
}

Error checkLabelArgs(const LabelSetOptions& opts) {
  if (auto err = requireArg(opts.agentID, "agent id")) return err;
  return requireArg(opts.key, "label key");
}

Error labelAddRun(const LabelSetOptions& opts, const Factory& f, IO& io) {
  if (auto err = checkLabelArgs(opts)) return err;
  auto client = dashboardClient(f);
  if (!client) return client.error();
  auto answer = client->AddAgentLabel(opts.agentID, opts.key, opts.value);
  if (!answer) return util::Wrap("failed to add label", answer.error());
  // The label as the server stored it, which may differ from what was typed.
  io.out << "Label added: " << util::forTerminal(answer->Label.Key) << " = "
         << util::forTerminal(answer->Label.Value) << "\n";
  return {};
}

Error labelUpdateRun(const LabelSetOptions& opts, const Factory& f, IO& io) {
  if (auto err = checkLabelArgs(opts)) return err;
  auto client = dashboardClient(f);
  if (!client) return client.error();
  auto answer = client->UpdateAgentLabel(opts.agentID, opts.key, opts.value);
  if (!answer) return util::Wrap("failed to update label", answer.error());
  io.out << "Label updated: " << util::forTerminal(answer->Label.Key) << " = "
         << util::forTerminal(answer->Label.Value) << "\n";
  return {};
}

void addLabelAdd(cli::Command& label, const Factory& f) {
  auto& cmd = label.add({.use = "add [agent-id] [key] [value]",
                         .shortText = "Add or update a label on an agent",
                         .args = cli::ExactArgs(3)});
  cmd.completeArg(0, agentIDs(f));
  setRun(cmd, std::make_shared<LabelSetOptions>(), f, labelAddRun, takeLabelSetArgs);
}

void addLabelUpdate(cli::Command& label, const Factory& f) {
  auto& cmd = label.add({.use = "update [agent-id] [key] [value]",
                         .shortText = "Update a label value on an agent",
                         .args = cli::ExactArgs(3)});
  cmd.completeArg(0, agentIDs(f));
  setRun(cmd, std::make_shared<LabelSetOptions>(), f, labelUpdateRun, takeLabelSetArgs);
}

// ---- agents label remove ----------------------------------------------------------------------

struct LabelRemoveOptions {
  std::string agentID;
  std::string key;
};

Error labelRemoveRun(const LabelRemoveOptions& opts, const Factory& f, IO& io) {
  if (auto err = requireArg(opts.agentID, "agent id")) return err;
  if (auto err = requireArg(opts.key, "label key")) return err;
  auto client = dashboardClient(f);
  if (!client) return client.error();
  if (auto err = client->DeleteAgentLabel(opts.agentID, opts.key)) {
    return util::Wrap("failed to remove label", err);
  }
  io.out << "Label removed: " << util::forTerminal(opts.key) << "\n";
  return {};
}

void addLabelRemove(cli::Command& label, const Factory& f) {
  auto& cmd = label.add({.use = "remove [agent-id] [key]",
                         .shortText = "Remove a label from an agent",
                         .args = cli::ExactArgs(2)});
  cmd.completeArg(0, agentIDs(f));
  setRun(cmd, std::make_shared<LabelRemoveOptions>(), f, labelRemoveRun,
         [](LabelRemoveOptions& o, const cli::Args& a) {
           o.agentID = a[0];
           o.key = a[1];
         });
}

}  // namespace

void addAgentsCommands(cli::Command& root, const Factory& f) {
  auto& agents = root.add({.use = "agents", .shortText = "Manage agents"});
  addList(agents, f);
  addShow(agents, f);
  addTransfers(agents, f);
  addJobs(agents, f);

  auto& label = agents.add({.use = "label", .shortText = "Manage agent labels"});
  addLabelList(label, f);
  addLabelAdd(label, f);
  addLabelUpdate(label, f);
  addLabelRemove(label, f);
}

}  // namespace pvx::cmd
