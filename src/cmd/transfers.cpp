#include "cmd/transfers.hpp"

#include <ostream>

#include "cli/command.hpp"
#include "cmd/dashboard.hpp"
#include "cmd/output.hpp"
#include "cmd/send.hpp"
#include "util/retention.hpp"
#include "util/tabwriter.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

namespace {

using util::Error;

// The number of pages for the page line. A limit of 0 or less cannot divide the total: the
// answer is then taken as one page holding everything (0 pages when there is nothing).
std::int64_t pageCount(std::int64_t total, std::int64_t limit) {
  if (limit <= 0) return total > 0 ? 1 : 0;
  return (total + limit - 1) / limit;
}

Error runList(cli::Context& ctx, const cli::Args&) {
  auto client = newDashboardClient();
  if (!client) return client.error();
  const cli::Command& c = ctx.cmd;
  auto page = client->ListTransfers(c.getInt("page"), c.getInt("limit"), c.getString("status"),
                                    c.getString("agent"));
  if (!page) return util::Wrap("failed to list transfers", page.error());
  if (page->Transfers.empty()) {
    ctx.out << "No transfers found\n";
    return {};
  }
  util::TabWriter table(ctx.out);
  table << "ID\tAGENT\tSOURCE\tDESTINATION\tSTATUS\tPROGRESS\n";
  for (const auto& t : page->Transfers) {
    table << t.ID << "\t" << (t.Agent ? t.Agent->Name : "N/A") << "\t"
          << util::truncateString(t.Source, 25) << "\t" << util::truncateString(t.Destination, 25)
          << "\t" << t.Status << "\t" << percent(t.Progress) << "\n";
  }
  table.flush();
  ctx.out << "\nPage " << page->Page << " of " << pageCount(page->Total, page->Limit)
          << " (showing " << page->Transfers.size() << " of " << page->Total << " transfers)\n";
  return {};
}

void printTransferDetails(std::ostream& out, const models::Transfer& t) {
  constexpr size_t column = 16;
  printDetail(out, "ID", t.ID, column);
  printDetail(out, "Agent ID", t.AgentID, column);
  if (t.Agent) printDetail(out, "Agent Name", t.Agent->Name, column);
  printDetail(out, "Source", t.Source, column);
  printDetail(out, "Destination", t.Destination, column);
  printDetail(out, "Protocol", t.Protocol, column);
  printDetail(out, "Status", t.Status, column);
  printDetail(out, "Progress", percent(t.Progress), column);
  printDetail(out, "Transferred",
              std::to_string(t.BytesTransferred) + " / " + std::to_string(t.BytesTotal) + " bytes",
              column);
  if (t.Speed > 0) printDetail(out, "Speed", megabytesPerSecond(t.Speed), column);
  printDetail(out, "Started", timeOrNA(t.StartedAt), column);
  printDetail(out, "Completed", timeOrNA(t.CompletedAt), column);
  if (!t.ErrorMessage.empty()) printDetail(out, "Error", t.ErrorMessage, column);
}

util::Result<models::Transfer> getTransfer(const std::string& id) {
  auto client = newDashboardClient();
  if (!client) return client.error();
  auto answer = client->GetTransfer(id);
  if (!answer) return util::Wrap("failed to get transfer", answer.error());
  return std::move(answer->Transfer);
}

Error runShow(cli::Context& ctx, const cli::Args& args) {
  auto transfer = getTransfer(args[0]);
  if (!transfer) return transfer.error();
  printTransferDetails(ctx.out, *transfer);
  return {};
}

Error runStatus(cli::Context& ctx, const cli::Args& args) {
  auto transfer = getTransfer(args[0]);
  if (!transfer) return transfer.error();
  const auto& t = *transfer;
  ctx.out << "Transfer: " << t.ID << "\n"
          << "Status:   " << t.Status << "\n"
          << "Progress: " << percent(t.Progress) << "\n";
  if (t.Status == "running" && t.Speed > 0) {
    ctx.out << "Speed:    " << megabytesPerSecond(t.Speed) << "\n";
  }
  return {};
}

Error runLogs(cli::Context& ctx, const cli::Args& args) {
  auto transfer = getTransfer(args[0]);
  if (!transfer) return transfer.error();
  ctx.out << "Transfer: " << transfer->ID << "\n"
          << "Agent:    " << transfer->AgentID << "\n"
          << "\n⚠ Transfer logs are not yet available via the CLI.\n"
          << "  Logs are stored on the agent that executed the transfer.\n"
          << "\nTo view transfer status, use:\n"
          << "  pvxctl transfers show " << args[0] << "\n";
  return {};
}

Error runCreate(cli::Context& ctx, const cli::Args&) {
  auto client = newDashboardClient();
  if (!client) return client.error();
  const cli::Command& c = ctx.cmd;
  api::CreateTransferRequest request;
  request.AgentID = c.getString("agent");
  request.Source = c.getString("source");
  request.Destination = c.getString("dest");
  if (request.AgentID.empty() || request.Source.empty() || request.Destination.empty()) {
    return Error::New("missing required flags: --agent, --source, --dest are required");
  }
  const std::string retention = c.getString("retention");
  if (!retention.empty()) {
    auto days = util::ParseRetentionPeriod(retention);
    if (!days) return util::Wrap("invalid retention format", days.error());
    request.RetentionPeriodDays = *days;
  }
  request.Protocol = c.getString("protocol");
  request.Compress = c.getString("compress");
  request.CompressLevel = c.getInt("compress-level");
  // Hooks travel only when they have a value.
  auto hook = [&c](const char* flag) -> std::optional<std::string> {
    std::string value = c.getString(flag);
    if (value.empty()) return std::nullopt;
    return value;
  };
  request.PreHook = hook("pre-hook");
  request.PostHook = hook("post-hook");
  request.OnFailureHook = hook("on-failure-hook");
  request.Encryption = c.getString("encryption");

  auto answer = client->CreateTransfer(request);
  if (!answer) return util::Wrap("failed to create transfer", answer.error());
  ctx.out << "✓ Transfer created successfully\n"
          << "ID:     " << answer->Transfer.ID << "\n"
          << "Status: " << answer->Transfer.Status << "\n";
  if (request.RetentionPeriodDays) {
    ctx.out << "Retention: " << util::FormatRetentionPeriod(*request.RetentionPeriodDays) << "\n";
  }
  return {};
}

Error runUpdate(cli::Context& ctx, const cli::Args& args) {
  auto client = newDashboardClient();
  if (!client) return client.error();
  const std::string onSuccess = ctx.cmd.getString("on-success");
  const std::string onFailure = ctx.cmd.getString("on-failure");
  if (onSuccess.empty() && onFailure.empty()) {
    return Error::New("at least one notification flag is required: --on-success or --on-failure");
  }
  api::UpdateTransferRequest request;
  if (!onSuccess.empty()) request.OnSuccessEmail = onSuccess;
  if (!onFailure.empty()) request.OnFailureEmail = onFailure;
  auto answer = client->UpdateTransfer(args[0], request);
  if (!answer) return util::Wrap("failed to update transfer", answer.error());
  ctx.out << "✓ Transfer notification settings updated\n"
          << "ID:     " << answer->Transfer.ID << "\n";
  if (!onSuccess.empty()) ctx.out << "Success: " << onSuccess << "\n";
  if (!onFailure.empty()) ctx.out << "Failure: " << onFailure << "\n";
  return {};
}

void addListCommand(cli::Command& transfers) {
  auto& list = transfers.add(
      {.use = "list", .shortText = "List all transfers", .args = cli::ArbitraryArgs()});
  list.setRun(runList);
  list.localFlags().String("status", 'S', "", "Filter by status");
  list.localFlags().String("agent", 'a', "", "Filter by agent ID");
  list.localFlags().Int("page", 'p', 1, "Page number");
  list.localFlags().Int("limit", 'l', 20, "Results per page");
}

void addCreateCommand(cli::Command& transfers) {
  auto& create = transfers.add(
      {.use = "create",
       .shortText = "Create a new transfer",
       .longText = "Create a new transfer request.\n"
                   "\n"
                   "Note: This is primarily used by agents. When creating a transfer manually,\n"
                   "you need to specify an agent that will execute the transfer.",
       .args = cli::ArbitraryArgs()});
  create.setRun(runCreate);

  auto& flags = create.localFlags();
  flags.String("agent", 0, "", "Agent ID (required)");
  flags.String("source", 0, "", "Source path/URL (required)");
  flags.String("dest", 0, "", "Destination path (required)");
  flags.String("protocol", 0, "local", "Protocol (default: local)");
  flags.String("retention", 0, "", "Retention period (e.g., 30d, 7y). Empty = keep forever");
  flags.String("compress", 0, "", "Compression algorithm (gzip|zstd|none)");
  flags.Int("compress-level", 0, 0, "Compression level (algorithm-specific)");
  flags.String("encryption", 0, "", "Encryption algorithm (aes256|chacha20)");
  flags.String("pre-hook", 0, "", "Pre-transfer webhook URL");
  flags.String("post-hook", 0, "", "Post-transfer webhook URL");
  flags.String("on-failure-hook", 0, "", "On-failure webhook URL");
}

void addUpdateCommand(cli::Command& transfers) {
  auto& update = transfers.add(
      {.use = "update [transfer-id]",
       .shortText = "Update transfer notification settings",
       .longText = "Update notification settings for a transfer.\n"
                   "\n"
                   "Configure email notifications for transfer completion or failure:\n"
                   "\n"
                   "  pvxctl transfers update <transfer-id> --on-success ops@example.com\n"
                   "  pvxctl transfers update <transfer-id> --on-failure alerts@example.com\n"
                   "  pvxctl transfers update <transfer-id> --on-success ops@example.com "
                   "--on-failure alerts@example.com",
       .args = cli::ExactArgs(1)});
  update.setRun(runUpdate);
  update.localFlags().String("on-success", 0, "", "Email address for success notifications");
  update.localFlags().String("on-failure", 0, "", "Email address for failure notifications");
}

void addSendCommand(cli::Command& root) {
  auto& send = root.add(
      {.use = "send [file]",
       .shortText = "Send a file to a remote destination",
       .longText =
           "Send a file to a remote destination via an PVX agent.\n"
           "\n"
           "Reads file content from a local path or from stdin (with --stdin) and\n"
           "creates a transfer to the specified destination.\n"
           "\n"
           "  pvxctl send report.csv --to sftp://user@files.example.com/upload/ "
           "--agent <agent-id>\n"
           "  cat report.csv | pvxctl send --stdin --to sftp://user@files.example.com/upload/ "
           "--agent <agent-id>",
       .args = cli::MaximumNArgs(1)});
  send.setRun(runSend);
  send.localFlags().Bool("stdin", 0, false, "Read file content from stdin");
  // --to and --agent are required, but the handler checks them so it owns the messages.
  send.localFlags().String("to", 0, "", "Destination path/URL (required)");
  send.localFlags().String("agent", 0, "", "Agent ID (required)");
  send.localFlags().String("encryption", 0, "", "Encryption algorithm (aes256|chacha20)");
}

}  // namespace

void addTransfersCommands(cli::Command& root) {
  auto& transfers = root.add({.use = "transfers", .shortText = "Manage transfers"});

  addListCommand(transfers);
  transfers
      .add({.use = "show [transfer-id]",
            .shortText = "Show transfer details",
            .args = cli::ExactArgs(1)})
      .setRun(runShow);
  transfers
      .add({.use = "status [transfer-id]",
            .shortText = "Show transfer status (alias for show)",
            .args = cli::ExactArgs(1)})
      .setRun(runStatus);
  addCreateCommand(transfers);
  addUpdateCommand(transfers);
  transfers
      .add({.use = "logs [transfer-id]",
            .shortText = "Show transfer logs",
            .longText = "Show logs for a specific transfer.\n"
                        "\n"
                        "Note: Transfer logs are currently stored on the agent. This feature will\n"
                        "be available when the agent implements log streaming.",
            .args = cli::ExactArgs(1)})
      .setRun(runLogs);

  addSendCommand(root);
}

}  // namespace pvx::cmd
