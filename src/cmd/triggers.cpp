#include "cmd/triggers.hpp"

#include <ostream>

#include "cli/command.hpp"
#include "cmd/dashboard.hpp"
#include "cmd/output.hpp"
#include "util/tabwriter.hpp"

namespace pvx::cmd {

namespace {

using util::Error;

Error runList(cli::Context& ctx, const cli::Args&) {
  auto client = newClientWithOverrides(ctx.cmd);
  if (!client) return client.error();
  auto answer = client->ListTriggers();
  if (!answer) return util::Wrap("failed to list triggers", answer.error());
  const bool json = ctx.cmd.getBool("json");
  if (answer->Triggers.empty()) {
    ctx.out << (json ? "[]\n" : "No triggers found\n");
    return {};
  }
  if (json) {
    ctx.out << models::toJSON(answer->Triggers, 2) << "\n";
    return {};
  }
  util::TabWriter table(ctx.out);
  table << "ID\tNAME\tAGENT\tTYPE\tSTATUS\tWATCH PATH\tLAST FIRED\n";
  for (const auto& t : answer->Triggers) {
    table << t.ID << "\t" << t.Name << "\t" << (t.Agent ? t.Agent->Name : "N/A") << "\t" << t.Type
          << "\t" << t.Status << "\t" << t.WatchPath << "\t" << timeOrNA(t.LastFiredAt) << "\n";
  }
  table.flush();
  return {};
}

void printTriggerDetails(std::ostream& out, const models::Trigger& t) {
  constexpr size_t column = 17;
  printDetail(out, "ID", t.ID, column);
  printDetail(out, "Name", t.Name, column);
  if (t.Agent) printDetail(out, "Agent", t.Agent->Name + " (" + t.Agent->Hostname + ")", column);
  printDetail(out, "Type", t.Type, column);
  printDetail(out, "Status", t.Status, column);
  printDetail(out, "Enabled", t.Enabled ? "true" : "false", column);
  printDetail(out, "Watch Path", t.WatchPath, column);
  printDetail(out, "Glob Pattern", t.GlobPattern, column);
  printDetail(out, "Recursive", t.Recursive ? "true" : "false", column);
  printDetail(out, "Destination", t.Destination, column);
  printDetail(out, "Protocol", t.Protocol, column);
  if (t.Host) printDetail(out, "Host", *t.Host, column);
  if (t.Port) printDetail(out, "Port", std::to_string(*t.Port), column);
  printDetail(out, "Last Fired", timeOrNA(t.LastFiredAt), column);
  if (t.LastError) printDetail(out, "Last Error", *t.LastError, column);
  printDetail(out, "Created", util::formatTime(t.CreatedAt), column);
}

Error runShow(cli::Context& ctx, const cli::Args& args) {
  auto client = newClientWithOverrides(ctx.cmd);
  if (!client) return client.error();
  auto answer = client->GetTrigger(args[0]);
  if (!answer) return util::Wrap("failed to get trigger", answer.error());
  printTriggerDetails(ctx.out, answer->Trigger);

  // The history comes from its own endpoint, not from the trigger record.
  auto firings = client->GetTriggerFirings(args[0]);
  if (!firings) return util::Wrap("failed to get trigger firings", firings.error());
  if (firings->Firings.empty()) return {};
  ctx.out << "\nFiring History:\n";
  util::TabWriter table(ctx.out);
  table << "ID\tFILE\tSTATUS\tTRIGGERED AT\n";
  for (const auto& f : firings->Firings) {
    table << f.ID << "\t" << f.MatchedFile << "\t" << f.Status << "\t"
          << util::formatTime(f.TriggeredAt) << "\n";
  }
  table.flush();
  return {};
}

Error runCreate(cli::Context& ctx, const cli::Args&) {
  auto client = newClientWithOverrides(ctx.cmd);
  if (!client) return client.error();
  const cli::Command& c = ctx.cmd;
  api::CreateTriggerRequest request;
  request.AgentID = c.getString("agent");
  request.Name = c.getString("name");
  request.WatchPath = c.getString("watch");
  request.GlobPattern = c.getString("glob");
  request.Destination = c.getString("dest");
  request.Protocol = c.getString("protocol");
  request.Recursive = c.getBool("recursive");
  if (request.WatchPath.empty() || request.Destination.empty() || request.AgentID.empty()) {
    return Error::New("missing required flags: --watch, --dest, --agent are required");
  }
  auto answer = client->CreateTrigger(request);
  if (!answer) return util::Wrap("failed to create trigger", answer.error());
  ctx.out << "✓ Trigger created successfully\n"
          << "ID:     " << answer->Trigger.ID << "\n"
          << "Name:   " << answer->Trigger.Name << "\n";
  return {};
}

Error runDelete(cli::Context& ctx, const cli::Args& args) {
  auto client = newClientWithOverrides(ctx.cmd);
  if (!client) return client.error();
  if (auto err = client->DeleteTrigger(args[0])) return util::Wrap("failed to delete trigger", err);
  ctx.out << "✓ Trigger " << args[0] << " deleted\n";
  return {};
}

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
  list.setRun(runList);
  list.localFlags().Bool("json", 0, false, "Output in JSON format");

  trigger
      .add({.use = "show [trigger-id]",
            .shortText = "Show trigger details",
            .args = cli::ExactArgs(1)})
      .setRun(runShow);

  auto& create = trigger.add({.use = "create",
                              .shortText = "Create a new file watch trigger",
                              .args = cli::ArbitraryArgs()});
  create.setRun(runCreate);
  addCreateFlags(create.localFlags());

  trigger
      .add({.use = "delete [trigger-id]",
            .shortText = "Delete a trigger",
            .args = cli::ExactArgs(1)})
      .setRun(runDelete);
}

}  // namespace pvx::cmd
