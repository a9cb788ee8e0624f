#include "cmd/audit.hpp"

#include "cli/command.hpp"
#include "cmd/pending.hpp"

namespace pvx::cmd {

namespace {

void addChainCommands(cli::Command& audit) {
  auto& chain = audit.add({.use = "chain", .shortText = "Manage audit chain metadata and export"});

  chain
      .add({.use = "status",
            .shortText = "Show audit chain metadata",
            .longText = "Show the current status of the audit log hash chain:\n"
                        "total entries, last sequence number, and last hash.",
            .args = cli::ArbitraryArgs()})
      .setRun(notAvailableYet);

  auto& exportCmd = chain.add({.use = "export",
                               .shortText = "Export audit logs as CSV or PDF",
                               .longText = "Export audit logs in CSV or PDF format.\n"
                                           "\n"
                                           "Format: --format csv (default) or --format pdf",
                               .args = cli::ArbitraryArgs()});
  exportCmd.setRun(notAvailableYet);
  exportCmd.localFlags().String("format", 'f', "csv", "Export format: csv or pdf");
}

void addEntryCommands(cli::Command& audit) {
  auto& entry = audit.add({.use = "entry", .shortText = "Manage audit log entries"});

  entry
      .add({.use = "get [entry-id]",
            .shortText = "Get a specific audit log entry",
            .longText = "Get a single audit log entry by ID with full details,\n"
                        "including cryptographic hashes for manual verification.",
            .args = cli::ExactArgs(1)})
      .setRun(notAvailableYet);
}

void addLogCommands(cli::Command& audit) {
  auto& log = audit.add({.use = "log", .shortText = "Query audit logs"});

  auto& list = log.add(
      {.use = "list",
       .shortText = "List audit log entries",
       .longText =
           "List audit log entries with optional filters.\n"
           "\n"
           "Filters:\n"
           "  --category   authentication, authorization, admin, agent, transfer, job, system\n"
           "  --severity   info, warning, error, critical\n"
           "  --customer   customer ID (admin only; users are scoped to their own customer)\n"
           "  --limit      max results (default 100, max 1000)\n"
           "  --offset     pagination offset",
       .args = cli::ArbitraryArgs()});
  list.setRun(notAvailableYet);
  list.localFlags().Int("limit", 'l', 100, "Max results (max 1000)");
  list.localFlags().Int("offset", 'o', 0, "Pagination offset");
  list.localFlags().String("category", 'c', "", "Filter by category");
  list.localFlags().String("severity", 's', "", "Filter by severity");
  list.localFlags().String("customer", 0, "", "Filter by customer ID (admin only)");
}

}  // namespace

void addAuditCommands(cli::Command& root) {
  auto& audit = root.add(
      {.use = "audit",
       .shortText = "Inspect audit logs and verify chain integrity",
       .longText =
           "Audit commands for inspecting the cryptographic audit log chain.\n"
           "\n"
           "The audit log uses SHA-256 hash chaining to provide tamper-evident logging.\n"
           "Each entry's hash includes the previous entry's hash, forming an immutable chain."});

  // Every audit command may talk to a server other than the logged-in one.
  audit.persistentFlags().String("api-key", 'k', "", "API key (overrides logged-in config)");
  audit.persistentFlags().String("server", 0, "", "Server URL (overrides logged-in config)");
  audit.persistentFlags().Bool("json", 'j', false, "Output in JSON format");

  audit
      .add({.use = "verify",
            .shortText = "Verify cryptographic chain integrity of audit logs",
            .longText = "Verify the SHA-256 hash chain integrity of the global audit log.\n"
                        "Walks all entries and recomputes hashes to detect tampering.\n"
                        "\n"
                        "Exits with code 0 if the chain is valid, 1 if broken.",
            .args = cli::ArbitraryArgs()})
      .setRun(notAvailableYet);

  addChainCommands(audit);
  addEntryCommands(audit);
  addLogCommands(audit);
}

}  // namespace pvx::cmd
