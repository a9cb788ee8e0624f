/*
 * Registers the transfers group: list, show, status, watch, create, update and logs. Each add
 * function binds flags to a shared options struct and passes a run function to setRun, and run
 * functions build a dashboard client and make one call, or a series of calls for list --all. show,
 * status and logs share getTransfer, which checks the id and wraps errors the same way. watch
 * hands off to followTransfer, the same follower send --wait uses. list either fetches one page,
 * 20 rows by default, or walks pages with followNumberedPages, streaming rows into a ListPrinter.
 */
#include "cmd/transfers.hpp"

#include <memory>
#include <optional>
#include <ostream>

#include "cli/command.hpp"
#include "cmd/completers.hpp"
#include "cmd/dashboard.hpp"
#include "cmd/follow.hpp"
#include "cmd/output.hpp"
#include "cmd/pages.hpp"
#include "util/retention.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

namespace {

using util::Error;

// The transfer named by id, errors wrapped as "failed to get transfer: ...".
util::Result<models::AsSent<models::Transfer>> getTransfer(const Factory& f,
                                                           const std::string& id) {
  // The id check lives here, so callers need no requireID of their own; an empty id fails before
  // any client is built.
  if (auto err = requireID(id, "transfer id")) return err;
  auto client = dashboardClient(f);
  if (!client) return client.error();
  auto answer = client->GetTransfer(id);
  if (!answer) return util::wrap("failed to get transfer", answer.error());
  // The transfer is moved out of the answer, which is not used again.
  return std::move(answer->Transfer);
}

// Commands that take one transfer id and nothing else.
struct TransferIDOptions {
  std::string transferID;
  OutputOptions output;
};

// Reads a[0] without a size check; every command that uses it (show, status, logs) is declared
// with exactArgs(1).
void takeTransferID(TransferIDOptions& o, const cli::Args& a) {
  o.transferID = a[0];
}

// ---- transfers list ---------------------------------------------------------------------------

struct ListOptions {
  std::string status;
  std::string agent;
  // The 1-based page to show, or the page to start from with --all.
  std::int64_t page = 1;
  // --limit when given: the page size, or with --all a cap on the total.
  std::optional<std::int64_t> limit;
  OutputOptions output;
  bool all = false;
};

// The page size used when --limit is not given, also shown as the flag's default in help.
constexpr std::int64_t kDefaultPageLimit = 20;

// The number of pages for the page line. A limit of 0 or less cannot divide the total: the
// answer is then taken as one page holding everything (0 pages when there is nothing).
std::int64_t pageCount(std::int64_t total, std::int64_t limit) {
  if (limit <= 0) return total > 0 ? 1 : 0;
  // Ceiling division: 45 transfers at 20 per page gives (45 + 19) / 20 = 3 pages, and 40 gives
  // exactly 2.
  return (total + limit - 1) / limit;
}

Error listRun(const ListOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  auto client = dashboardClient(f);
  if (!client) return client.error();
  // The row lambda shows N/A when the transfer carries no embedded agent, and shortens source and
  // destination to 25 characters.
  ListPrinter<models::Transfer> rows(
      *printer, {{"ID", "AGENT", "SOURCE", "DESTINATION", "STATUS", "PROGRESS"},
                 [](TableRow& row, const models::Transfer& t) {
                   row.cells(
                       t.ID, t.Agent ? t.Agent->Name : "N/A", util::truncateString(t.Source, 25),
                       util::truncateString(t.Destination, 25), t.Status, percent(t.Progress));
                 }});
  if (opts.all) {
    // followNumberedPages requests page after page from opts.page, gets the optional limit so it
    // can cap the total, and returns the dashboard's total count.
    auto total = followNumberedPages<models::Transfer>(
        rows, opts.limit, opts.page,
        [&](std::int64_t page, std::int64_t size, models::RecordSink<models::Transfer>& sink) {
          // pageInfo reduces each ListTransfers answer to what the page walker needs, while the
          // sink receives that page's records.
          return pageInfo(client->ListTransfers(page, size, opts.status, opts.agent, sink));
        });
    if (!total) return util::wrap("failed to list transfers", total.error());
    // The counts line follows only when rows.print returns true; otherwise print's own output
    // stands alone.
    if (rows.print("No transfers found")) {
      io.out << "\nShowing " << rows.count() << " of " << *total << " transfers\n";
    }
    return printer->end();
  }
  // A single page: the limit defaults to 20, and the status and agent filters are passed on even
  // when empty.
  auto page = client->ListTransfers(opts.page, opts.limit.value_or(kDefaultPageLimit), opts.status,
                                    opts.agent, rows);
  if (!page) return util::wrap("failed to list transfers", page.error());
  if (rows.print("No transfers found")) {
    // The count uses the Page and Limit the dashboard reports back, not the requested ones, so it
    // matches the pages actually served. Page 2 of a total of 45 at limit 20 prints "Page 2 of 3
    // (showing 20 of 45 transfers)".
    io.out << "\nPage " << page->Page << " of " << pageCount(page->Total, page->Limit)
           << " (showing " << rows.count() << " of " << page->Total << " transfers)\n";
  }
  return printer->end();
}

void addList(cli::Command& transfers, const Factory& f) {
  auto opts = std::make_shared<ListOptions>();
  auto& cmd =
      transfers.add({.use = "list", .shortText = "List all transfers", .args = cli::noArgs()});
  auto& flags = cmd.localFlags();
  flags.StringVar(&opts->status, "status", 'S', "", "Filter by status");
  flags.StringVar(&opts->agent, "agent", 'a', "", "Filter by agent ID").completer = agentIDs(f);
  // Pages start at 1, the default when --page is omitted.
  flags.IntVar(&opts->page, "page", 'p', 1, "Page number");
  // This IntVar binds an optional and is given no default value, so an unset --limit stays empty;
  // defaultText only tells help what is used then.
  flags.IntVar(&opts->limit, "limit", 'l', "Results per page").defaultText =
      std::to_string(kDefaultPageLimit);
  addOutputFlags(flags, opts->output);
  // With --all, --page sets the first page walked and --limit caps the total rather than the page
  // size.
  flags.BoolVar(&opts->all, "all", 0, false,
                "Every page from --page on (--limit then caps the total)");
  setRun(cmd, opts, f, listRun);
}

// ---- transfers show ---------------------------------------------------------------------------

void printTransferDetails(std::ostream& out, const models::Transfer& t) {
  // A 16-character label column; "Destination" and "Transferred", at 11 characters, are the
  // longest labels.
  constexpr size_t column = 16;
  printDetail(out, "ID", t.ID, column);
  printDetail(out, "Agent ID", t.AgentID, column);
  // The agent name appears only when the dashboard embedded the agent; the id is always printed.
  if (t.Agent) printDetail(out, "Agent Name", t.Agent->Name, column);
  printDetail(out, "Source", t.Source, column);
  printDetail(out, "Destination", t.Destination, column);
  printDetail(out, "Protocol", t.Protocol, column);
  printDetail(out, "Status", t.Status, column);
  printDetail(out, "Progress", percent(t.Progress), column);
  // Bytes are shown raw, for example "1048576 / 2097152 bytes".
  printDetail(out, "Transferred",
              std::to_string(t.BytesTransferred) + " / " + std::to_string(t.BytesTotal) + " bytes",
              column);
  // A speed of zero or less is left out rather than printed.
  if (t.Speed > 0) printDetail(out, "Speed", megabytesPerSecond(t.Speed), column);
  printDetail(out, "Started", timeOrNA(t.StartedAt), column);
  printDetail(out, "Completed", timeOrNA(t.CompletedAt), column);
  if (!t.ErrorMessage.empty()) printDetail(out, "Error", t.ErrorMessage, column);
}

Error showRun(const TransferIDOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  auto transfer = getTransfer(f, opts.transferID);
  if (!transfer) return transfer.error();
  // JSON prints the transfer as received and replaces the detail block.
  if (printer->json()) return printer->print(*transfer);
  printTransferDetails(io.out, *transfer);
  return {};
}

void addShow(cli::Command& transfers, const Factory& f) {
  auto opts = std::make_shared<TransferIDOptions>();
  auto& cmd = transfers.add({.use = "show [transfer-id]",
                             .shortText = "Show transfer details",
                             .args = cli::exactArgs(1)});
  addOutputFlags(cmd, opts->output);
  cmd.completeArg(0, transferIDs(f));
  setRun(cmd, opts, f, showRun, takeTransferID);
}

// ---- transfers status -------------------------------------------------------------------------

Error statusRun(const TransferIDOptions& opts, const Factory& f, IO& io) {
  // A short form of show with no output flags; speed appears only while the status is exactly
  // "running" and the speed is positive.
  auto transfer = getTransfer(f, opts.transferID);
  if (!transfer) return transfer.error();
  const auto& t = *transfer;
  io.out << "Transfer: " << util::forTerminal(t.ID) << "\n"
         << "Status:   " << util::forTerminal(t.Status) << "\n"
         << "Progress: " << percent(t.Progress) << "\n";
  if (t.Status == "running" && t.Speed > 0) {
    io.out << "Speed:    " << megabytesPerSecond(t.Speed) << "\n";
  }
  return {};
}

void addStatus(cli::Command& transfers, const Factory& f) {
  auto& cmd = transfers.add({.use = "status [transfer-id]",
                             .shortText = "Show transfer status (alias for show)",
                             .args = cli::exactArgs(1)});
  cmd.completeArg(0, transferIDs(f));
  setRun(cmd, std::make_shared<TransferIDOptions>(), f, statusRun, takeTransferID);
}

// ---- transfers watch --------------------------------------------------------------------------

struct WatchOptions {
  std::string transferID;
  // The default poll interval; parseWatchInterval checks it, so a bad --interval fails before any
  // request.
  std::string interval = "2s";
  std::string timeout;
  OutputOptions output;
};

Error watchRun(const WatchOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  // An empty id is refused before the interval is parsed or a client is built.
  if (auto err = requireID(opts.transferID, "transfer id")) return err;
  auto interval = parseWatchInterval(opts.interval);
  if (!interval) return interval.error();
  // Only interval is set here; timeout keeps FollowOptions' default unless --timeout is given.
  FollowOptions follow{.interval = *interval};
  if (!opts.timeout.empty()) {
    auto timeout = parseWatchTimeout(opts.timeout);
    if (!timeout) return timeout.error();
    follow.timeout = *timeout;
  }
  auto client = dashboardClient(f);
  if (!client) return client.error();
  // followTransfer does the rest: polling, progress display, the final print and the exit status
  // described in the help text.
  return followTransfer(*client, opts.transferID, follow, *printer, f, io);
}

void addWatch(cli::Command& transfers, const Factory& f) {
  auto opts = std::make_shared<WatchOptions>();
  auto& cmd = transfers.add(
      {.use = "watch [transfer-id]",
       .shortText = "Follow a transfer until it ends",
       .longText = "Follow a transfer until it completes, fails or is cancelled.\n"
                   "\n"
                   "While the transfer moves, its status, progress, bytes and speed are shown on\n"
                   "standard error when that is a terminal. The final status is printed on\n"
                   "standard output; the exit status is 0 when the transfer completed and 1 when\n"
                   "it failed or was cancelled.\n"
                   "\n"
                   "Polls that fail while the dashboard restarts are waited through (for up to 5\n"
                   "minutes in a row). --timeout gives up after that long (status 1); Ctrl+C\n"
                   "stops watching, prints the last status seen and ends with status 130.",
       .args = cli::exactArgs(1)});
  cmd.localFlags().StringVar(&opts->interval, "interval", 0, "2s",
                             "Time between polls (e.g. 2s, 500ms, 1m)");
  cmd.localFlags().StringVar(&opts->timeout, "timeout", 0, "",
                             "Give up after this long (e.g. 30s, 10m, 2h); status 1");
  addOutputFlags(cmd, opts->output, JSONSpelling::Flag, "Print the final transfer as JSON");
  cmd.completeArg(0, transferIDs(f));
  setRun(cmd, opts, f, watchRun, [](WatchOptions& o, const cli::Args& a) { o.transferID = a[0]; });
}

// ---- transfers create -------------------------------------------------------------------------

struct CreateOptions {
  std::string agent;
  std::string source;
  std::string dest;
  std::string protocol;
  std::string retention;
  std::string compress;
  // Sent unchanged, including the default 0.
  std::int64_t compressLevel = 0;
  std::string encryption;
  std::string preHook;
  std::string postHook;
  std::string onFailureHook;
};

// Hooks travel only when they have a value.
std::optional<std::string> hook(const std::string& value) {
  // An empty flag becomes nullopt, unlike protocol or compress, which are sent as empty strings.
  if (value.empty()) return std::nullopt;
  return value;
}

Error createRun(const CreateOptions& opts, const Factory& f, IO& io) {
  auto client = dashboardClient(f);
  if (!client) return client.error();
  api::CreateTransferRequest request;
  request.AgentID = opts.agent;
  request.Source = opts.source;
  request.Destination = opts.dest;
  // Checked after the client is built, so a context error is reported ahead of a missing flag; the
  // message names all three flags whichever is missing.
  if (request.AgentID.empty() || request.Source.empty() || request.Destination.empty()) {
    return Error::New("missing required flags: --agent, --source, --dest are required");
  }
  if (!opts.retention.empty()) {
    // ParseRetentionPeriod turns a period such as 30d into a day count; with no --retention the
    // request's retention stays unset.
    auto days = util::ParseRetentionPeriod(opts.retention);
    if (!days) return util::wrap("invalid retention format", days.error());
    request.RetentionPeriodDays = *days;
  }
  // The protocol comes straight from the flag, whose default is local; an explicit empty
  // --protocol is sent empty, unlike templates create, which replaces it.
  request.Protocol = opts.protocol;
  request.Compress = opts.compress;
  request.CompressLevel = opts.compressLevel;
  request.PreHook = hook(opts.preHook);
  request.PostHook = hook(opts.postHook);
  request.OnFailureHook = hook(opts.onFailureHook);
  request.Encryption = opts.encryption;

  auto answer = client->CreateTransfer(request);
  if (!answer) return util::wrap("failed to create transfer", answer.error());
  io.out << "✓ Transfer created successfully\n"
         << "ID:     " << util::forTerminal(answer->Transfer.ID) << "\n"
         << "Status: " << util::forTerminal(answer->Transfer.Status) << "\n";
  // The retention line is formatted back from the parsed day count, so it shows the parsed period
  // rather than the text typed.
  if (request.RetentionPeriodDays) {
    io.out << "Retention: " << util::formatRetentionPeriod(*request.RetentionPeriodDays) << "\n";
  }
  return {};
}

void addCreate(cli::Command& transfers, const Factory& f) {
  auto opts = std::make_shared<CreateOptions>();
  auto& cmd = transfers.add(
      {.use = "create",
       .shortText = "Create a new transfer",
       .longText = "Create a new transfer request.\n"
                   "\n"
                   "Note: This is primarily used by agents. When creating a transfer manually,\n"
                   "you need to specify an agent that will execute the transfer.",
       .args = cli::noArgs()});
  auto& flags = cmd.localFlags();
  flags.StringVar(&opts->agent, "agent", 0, "", "Agent ID (required)").completer = agentIDs(f);
  flags.StringVar(&opts->source, "source", 0, "", "Source path/URL (required)");
  flags.StringVar(&opts->dest, "dest", 0, "", "Destination path (required)");
  // Unlike the other string flags here, protocol has a real flag default.
  flags.StringVar(&opts->protocol, "protocol", 0, "local", "Protocol (default: local)");
  flags.StringVar(&opts->retention, "retention", 0, "",
                  "Retention period (e.g., 30d, 7y). Empty = keep forever");
  flags.StringVar(&opts->compress, "compress", 0, "", "Compression algorithm (gzip|zstd|none)");
  flags.IntVar(&opts->compressLevel, "compress-level", 0, 0,
               "Compression level (algorithm-specific)");
  flags.StringVar(&opts->encryption, "encryption", 0, "", "Encryption algorithm (aes256|chacha20)");
  flags.StringVar(&opts->preHook, "pre-hook", 0, "", "Pre-transfer webhook URL");
  flags.StringVar(&opts->postHook, "post-hook", 0, "", "Post-transfer webhook URL");
  flags.StringVar(&opts->onFailureHook, "on-failure-hook", 0, "", "On-failure webhook URL");
  setRun(cmd, opts, f, createRun);
}

// ---- transfers update -------------------------------------------------------------------------

struct UpdateOptions {
  std::string transferID;
  std::string onSuccess;
  std::string onFailure;
};

Error updateRun(const UpdateOptions& opts, const Factory& f, IO& io) {
  if (auto err = requireID(opts.transferID, "transfer id")) return err;
  auto client = dashboardClient(f);
  if (!client) return client.error();
  // Checked after the client is built; at least one of the two addresses is needed.
  if (opts.onSuccess.empty() && opts.onFailure.empty()) {
    return Error::New("at least one notification flag is required: --on-success or --on-failure");
  }
  api::UpdateTransferRequest request;
  // The request sets only the addresses that were given.
  if (!opts.onSuccess.empty()) request.OnSuccessEmail = opts.onSuccess;
  if (!opts.onFailure.empty()) request.OnFailureEmail = opts.onFailure;
  auto answer = client->UpdateTransfer(opts.transferID, request);
  if (!answer) return util::wrap("failed to update transfer", answer.error());
  io.out << "✓ Transfer notification settings updated\n"
         << "ID:     " << util::forTerminal(answer->Transfer.ID) << "\n";
  // Echoes the addresses that were sent, not values read back from the answer.
  if (!opts.onSuccess.empty()) io.out << "Success: " << util::forTerminal(opts.onSuccess) << "\n";
  if (!opts.onFailure.empty()) io.out << "Failure: " << util::forTerminal(opts.onFailure) << "\n";
  return {};
}

void addUpdate(cli::Command& transfers, const Factory& f) {
  auto opts = std::make_shared<UpdateOptions>();
  auto& cmd = transfers.add(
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
       .args = cli::exactArgs(1)});
  cmd.localFlags().StringVar(&opts->onSuccess, "on-success", 0, "",
                             "Email address for success notifications");
  cmd.localFlags().StringVar(&opts->onFailure, "on-failure", 0, "",
                             "Email address for failure notifications");
  cmd.completeArg(0, transferIDs(f));
  setRun(cmd, opts, f, updateRun,
         [](UpdateOptions& o, const cli::Args& a) { o.transferID = a[0]; });
}

// ---- transfers logs ---------------------------------------------------------------------------

Error logsRun(const TransferIDOptions& opts, const Factory& f, IO& io) {
  // Fetching the transfer confirms the id before the note is printed; only its id and agent id are
  // shown from it.
  auto transfer = getTransfer(f, opts.transferID);
  if (!transfer) return transfer.error();
  io.out << "Transfer: " << util::forTerminal(transfer->ID) << "\n"
         << "Agent:    " << util::forTerminal(transfer->AgentID) << "\n"
         << "\n⚠ Transfer logs are not yet available via the CLI.\n"
         << "  Logs are stored on the agent that executed the transfer.\n"
         << "\nTo view transfer status, use:\n"
         << "  pvxctl transfers show " << util::forTerminal(opts.transferID) << "\n";
  return {};
}

void addLogs(cli::Command& transfers, const Factory& f) {
  auto& cmd = transfers.add(
      {.use = "logs [transfer-id]",
       .shortText = "Show transfer logs",
       .longText = "Show logs for a specific transfer.\n"
                   "\n"
                   "Note: Transfer logs are currently stored on the agent. This feature will\n"
                   "be available when the agent implements log streaming.",
       .args = cli::exactArgs(1)});
  cmd.completeArg(0, transferIDs(f));
  setRun(cmd, std::make_shared<TransferIDOptions>(), f, logsRun, takeTransferID);
}

}  // namespace

void addTransfersCommands(cli::Command& root, const Factory& f) {
  auto& transfers = root.add({.use = "transfers", .shortText = "Manage transfers"});
  // The context flag is attached once to the group; each add function below keeps f for its
  // completers and run function.
  addContextFlag(transfers, f);
  addList(transfers, f);
  addShow(transfers, f);
  addStatus(transfers, f);
  addWatch(transfers, f);
  addCreate(transfers, f);
  addUpdate(transfers, f);
  addLogs(transfers, f);
}

}  // namespace pvx::cmd
