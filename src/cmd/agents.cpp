#include "cmd/agents.hpp"

#include <ostream>

#include "cli/command.hpp"
#include "cmd/dashboard.hpp"
#include "cmd/output.hpp"
#include "util/tabwriter.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

namespace {

using util::Error;

Error runList(cli::Context& ctx, const cli::Args&) {
  auto client = newDashboardClient();
  if (!client) return client.error();
  auto answer = client->ListAgents();
  if (!answer) return util::Wrap("failed to list agents", answer.error());
  if (answer->Agents.empty()) {
    ctx.out << "No agents found\n";
    return {};
  }
  util::TabWriter table(ctx.out);
  table << "ID\tNAME\tHOSTNAME\tOS\tSTATUS\tLAST HEARTBEAT\n";
  for (const auto& a : answer->Agents) {
    table << a.ID << "\t" << a.Name << "\t" << a.Hostname << "\t" << a.OS << "\t" << a.Status
          << "\t" << timeOrNA(a.LastHeartbeat) << "\n";
  }
  table.flush();
  return {};
}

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

Error runShow(cli::Context& ctx, const cli::Args& args) {
  auto client = newDashboardClient();
  if (!client) return client.error();
  auto answer = client->GetAgent(args[0]);
  if (!answer) return util::Wrap("failed to get agent", answer.error());
  printAgentDetails(ctx.out, answer->Agent);
  return {};
}

Error runTransfers(cli::Context& ctx, const cli::Args& args) {
  auto client = newDashboardClient();
  if (!client) return client.error();
  auto answer = client->GetAgentTransfers(args[0], 1, 20);
  if (!answer) return util::Wrap("failed to get agent transfers", answer.error());
  if (answer->Transfers.empty()) {
    ctx.out << "No transfers found\n";
    return {};
  }
  util::TabWriter table(ctx.out);
  table << "ID\tSOURCE\tDESTINATION\tSTATUS\tPROGRESS\n";
  for (const auto& t : answer->Transfers) {
    table << t.ID << "\t" << util::truncateString(t.Source, 30) << "\t"
          << util::truncateString(t.Destination, 30) << "\t" << t.Status << "\t"
          << percent(t.Progress) << "\n";
  }
  table.flush();
  return {};
}

Error runJobs(cli::Context& ctx, const cli::Args& args) {
  auto client = newDashboardClient();
  if (!client) return client.error();
  auto answer = client->GetAgentJobs(args[0]);
  if (!answer) return util::Wrap("failed to get agent jobs", answer.error());
  if (answer->Jobs.empty()) {
    ctx.out << "No jobs found\n";
    return {};
  }
  util::TabWriter table(ctx.out);
  table << "ID\tNAME\tSCHEDULE\tENABLED\n";
  for (const auto& j : answer->Jobs) {
    table << j.ID << "\t" << j.Name << "\t" << j.Schedule << "\t" << (j.Enabled ? "true" : "false")
          << "\n";
  }
  table.flush();
  return {};
}

Error runLabelList(cli::Context& ctx, const cli::Args& args) {
  auto client = newDashboardClient();
  if (!client) return client.error();
  auto answer = client->GetAgentLabels(args[0]);
  if (!answer) return util::Wrap("failed to list labels", answer.error());
  if (answer->Labels.empty()) {
    ctx.out << "No labels found\n";
    return {};
  }
  util::TabWriter table(ctx.out);
  table << "KEY\tVALUE\tUPDATED\n";
  for (const auto& l : answer->Labels) {
    table << l.Key << "\t" << l.Value << "\t" << util::formatTime(l.UpdatedAt) << "\n";
  }
  table.flush();
  return {};
}

Error runLabelAdd(cli::Context& ctx, const cli::Args& args) {
  auto client = newDashboardClient();
  if (!client) return client.error();
  auto answer = client->AddAgentLabel(args[0], args[1], args[2]);
  if (!answer) return util::Wrap("failed to add label", answer.error());
  // The label as the server stored it, which may differ from what was typed.
  ctx.out << "Label added: " << answer->Label.Key << " = " << answer->Label.Value << "\n";
  return {};
}

Error runLabelUpdate(cli::Context& ctx, const cli::Args& args) {
  auto client = newDashboardClient();
  if (!client) return client.error();
  auto answer = client->UpdateAgentLabel(args[0], args[1], args[2]);
  if (!answer) return util::Wrap("failed to update label", answer.error());
  ctx.out << "Label updated: " << answer->Label.Key << " = " << answer->Label.Value << "\n";
  return {};
}

Error runLabelRemove(cli::Context& ctx, const cli::Args& args) {
  auto client = newDashboardClient();
  if (!client) return client.error();
  if (auto err = client->DeleteAgentLabel(args[0], args[1])) {
    return util::Wrap("failed to remove label", err);
  }
  ctx.out << "Label removed: " << args[1] << "\n";
  return {};
}

void addLabelCommands(cli::Command& agents) {
  auto& label = agents.add({.use = "label", .shortText = "Manage agent labels"});

  label
      .add({.use = "list [agent-id]",
            .shortText = "List all labels for an agent",
            .args = cli::ExactArgs(1)})
      .setRun(runLabelList);
  label
      .add({.use = "add [agent-id] [key] [value]",
            .shortText = "Add or update a label on an agent",
            .args = cli::ExactArgs(3)})
      .setRun(runLabelAdd);
  label
      .add({.use = "update [agent-id] [key] [value]",
            .shortText = "Update a label value on an agent",
            .args = cli::ExactArgs(3)})
      .setRun(runLabelUpdate);
  label
      .add({.use = "remove [agent-id] [key]",
            .shortText = "Remove a label from an agent",
            .args = cli::ExactArgs(2)})
      .setRun(runLabelRemove);
}

}  // namespace

void addAgentsCommands(cli::Command& root) {
  auto& agents = root.add({.use = "agents", .shortText = "Manage agents"});

  agents.add({.use = "list", .shortText = "List all agents", .args = cli::ArbitraryArgs()})
      .setRun(runList);
  agents
      .add({.use = "show [agent-id]", .shortText = "Show agent details", .args = cli::ExactArgs(1)})
      .setRun(runShow);
  agents
      .add({.use = "transfers [agent-id]",
            .shortText = "List agent transfers",
            .args = cli::ExactArgs(1)})
      .setRun(runTransfers);
  agents.add({.use = "jobs [agent-id]", .shortText = "List agent jobs", .args = cli::ExactArgs(1)})
      .setRun(runJobs);

  addLabelCommands(agents);
}

}  // namespace pvx::cmd
