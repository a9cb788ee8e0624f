#include "cmd/transfers.hpp"

#include "cli/command.hpp"
#include "cmd/pending.hpp"

namespace pvx::cmd {

namespace {

void addListCommand(cli::Command& transfers) {
  auto& list = transfers.add(
      {.use = "list", .shortText = "List all transfers", .args = cli::ArbitraryArgs()});
  list.setRun(notAvailableYet);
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
  create.setRun(notAvailableYet);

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
  update.setRun(notAvailableYet);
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
  send.setRun(notAvailableYet);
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
      .setRun(notAvailableYet);
  transfers
      .add({.use = "status [transfer-id]",
            .shortText = "Show transfer status (alias for show)",
            .args = cli::ExactArgs(1)})
      .setRun(notAvailableYet);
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
      .setRun(notAvailableYet);

  addSendCommand(root);
}

}  // namespace pvx::cmd
