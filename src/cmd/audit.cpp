/*
 * Registers the `audit` command group and runs each of its subcommands against the dashboard:
 * verify, checkpoint list, chain status, chain export, entry get and log list. addAuditCommands
 * binds the group's credential and output flags once into a shared GroupOptions. Each add*
 * function hands that GroupOptions, with its own options struct, to setGroupRun along with the
 * matching run function. Most run functions build a Printer first, then a dashboard client, call
 * one API method and print JSON or text. The involved path is `verify --local`: it reads the chain
 * status, streams every entry newest first through WalkProgress into an audit::ChainWalk, and asks
 * the dashboard for its own verdict. After a valid walk it keeps a checkpoint in the
 * CheckpointStore, then reports everything through printLocalReport.
 */
#include "cmd/audit.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "audit/checkpoints.hpp"
#include "cli/command.hpp"
#include "cmd/dashboard.hpp"
#include "cmd/output.hpp"
#include "cmd/pages.hpp"
#include "models/codec.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace pvx::cmd {

namespace {

using util::Error;

// The flags every audit command inherits from the group.
struct GroupOptions {
  // Bound to the group's credential override flags by addCredentialOverrideFlags; each run passes
  // it to dashboard() or dashboardClient() to pick the server and login.
  CredentialOverrides credentials;
  // Bound as persistent flags by addOutputFlags, so every subcommand inherits it; Printer::make
  // turns it into the JSON-or-text choice.
  OutputOptions output;
};

// Commands with no arguments and no flags of their own.
struct PlainOptions {
  GroupOptions group;
};

// ---- audit verify -----------------------------------------------------------------------------

struct VerifyOptions {
  // Shared group flags, filled when the command line is parsed, before the run function is called.
  GroupOptions group;
  // Selects localVerifyRun; when false, verifyRun asks only the dashboard.
  bool local = false;
  // Empty means the default store under the config directory; verifyRun rejects a non-empty value
  // when --local is not given.
  std::string checkpointFile;
};

// The checkpoint store: --checkpoint FILE, else ~/.pvxctl/audit-checkpoints.json.
util::Result<audit::CheckpointStore> checkpointStore(const Factory& f, const std::string& file) {
  // A given path is used as it is, relative to the current directory if not absolute.
  if (!file.empty()) return audit::CheckpointStore(file);
  auto dir = f.configDir();
  // A missing config directory is returned unwrapped; callers add the "failed to read audit
  // checkpoints" context.
  if (!dir) return dir.error();
  return audit::CheckpointStore(*dir / audit::kCheckpointsFileName);
}

// Passes the entries on to the walk and keeps a progress line on a terminal: entries checked,
// rate and time left.
class WalkProgress final : public models::RecordSink<models::AuditLog> {
 public:
  using Clock = util::Clock;
  // A negative total from the server is clamped to 0 so the size_t conversion cannot wrap. began_
  // is taken here, so the rate counts only time spent walking.
  WalkProgress(audit::ChainWalk& walk, std::ostream* err, std::int64_t total, const Clock& clock)
      : walk_(walk),
        line_(err),
        total_(static_cast<std::size_t>(std::max<std::int64_t>(total, 0))),
        clock_(clock),
        began_(clock.now()) {}
  // Forwarded so the walk discards what it gathered whenever the page follower restarts the
  // sequence; the seen_ counter is left as it is.
  void restart() override { walk_.restart(); }
  // Every entry reaches the walk before any throttling, so progress drawing never affects what is
  // checked. A redraw happens only on every 256th entry and only if 100 ms have passed since the
  // last one. drawn_ starts at the clock's epoch, so the first 256th entry always draws; at entry
  // 512, 80 ms after that draw, nothing is drawn.
  void add(models::AuditLog&& entry, std::string_view sent) override {
    walk_.add(std::move(entry), sent);
    if (!line_.shown() || ++seen_ % 256 != 0) return;
    const auto now = clock_.now();
    if (now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - began_).count();
    line_.draw("checked " + std::to_string(seen_) + "/" + std::to_string(total_) + " entries" +
               rateText(seen_, total_, seconds));
  }
  // Called before any report or error text, so the progress line does not mix with it on the
  // terminal.
  void clear() { line_.clear(); }

 private:
  // Held by reference: the walk must outlive this object. In localVerifyRun both are locals, with
  // the walk declared first.
  audit::ChainWalk& walk_;
  StatusLine line_;
  // The server's entry count at the start, used only for the "n/total" text and the rate estimate.
  std::size_t total_;
  std::size_t seen_ = 0;
  const Clock& clock_;
  Clock::TimePoint began_;
  // Value-initialised to the epoch so the first throttle check always passes.
  Clock::TimePoint drawn_{};
};

// The dashboard's own verdict, asked as `audit verify` asks it.
struct DashboardVerdict {
  // Empty when VerifyAuditChain failed; error then holds that failure's text.
  std::optional<bool> valid;
  std::string error;  // why it is not known
};

// Prints the outcome of a finished local walk. In JSON mode it builds one whole object into a
// string, writes it with writeJSON and returns printer.end(). In text mode it writes straight to
// the printer's stream and returns no error. rewrite is present when a kept checkpoint no longer
// matches. An empty actualHash means no entry has that sequence number; it shows as null in JSON
// and as a note in text. kept is the checkpoint this run stored, if any.
util::Error printLocalReport(Printer& printer, const audit::ChainWalk& walk,
                             const DashboardVerdict& dashboard,
                             const std::optional<audit::Checkpoint>& kept) {
  const models::ChainVerificationResult result = walk.result();
  const auto& rewrite = walk.rewrite();
  std::ostream& out = printer.out();
  if (printer.json()) {
    std::string text;
    util::json::Writer w(text, 2);
    w.beginObject();
    w.key("valid");
    // Top-level validity comes from walk.valid(), the same test localVerifyRun uses to decide
    // whether to keep a checkpoint.
    w.boolean(walk.valid());
    w.key("totalEntries");
    w.integer(result.TotalEntries);
    w.key("verifiedEntries");
    w.integer(result.VerifiedEntries);
    if (const auto& b = result.FirstBreak) {
      w.key("firstBreak");
      models::encodeRecord(w, *b);
    }
    w.key("checkedLocally");
    w.boolean(true);
    // null rather than a missing key, so JSON readers can tell "unknown" apart from an absent
    // field.
    w.key("dashboardValid");
    if (dashboard.valid) {
      w.boolean(*dashboard.valid);
    } else {
      w.null();
    }
    if (rewrite) {
      w.key("rewritten");
      w.beginObject();
      w.key("checkpoint");
      models::encodeRecord(w, rewrite->kept);
      w.key("actualHash");
      if (rewrite->actualHash.empty()) {
        w.null();
      } else {
        w.string(rewrite->actualHash);
      }
      w.endObject();
    }
    if (kept) {
      w.key("checkpointKept");
      models::encodeRecord(w, *kept);
    }
    w.endObject();
    text += '\n';
    printer.writeJSON(text);
    return printer.end();
  }
  // Text mode: the same facts as the JSON object. Server-supplied strings pass through
  // util::forTerminal before reaching the terminal.
  out << (walk.valid() ? "✓ Chain integrity VERIFIED" : "✗ Chain INTEGRITY BROKEN")
      << " (checked locally)\n"
      << "  Total Entries:    " << result.TotalEntries << "\n"
      << "  Verified Entries: " << result.VerifiedEntries << "\n";
  if (const auto& b = result.FirstBreak) {
    out << "  First Break:\n"
        << "    Sequence: " << b->SequenceNumber << "\n"
        << "    Entry ID: " << util::forTerminal(b->ID) << "\n"
        << "    Reason:   " << util::forTerminal(b->Reason) << "\n"
        << "    Expected: " << util::forTerminal(b->ExpectedHash) << "\n"
        << "    Actual:   " << util::forTerminal(b->ActualHash) << "\n";
  }
  if (rewrite) {
    out << "  History Rewritten:\n"
        << "    Checkpoint: sequence " << rewrite->kept.SequenceNumber << ", kept "
        << util::formatTime(rewrite->kept.KeptAt) << "\n"
        << "    Kept Hash:  " << util::forTerminal(rewrite->kept.Hash) << "\n"
        << "    Now:        "
        << (rewrite->actualHash.empty() ? "(no entry with that sequence number)"
                                        : util::forTerminal(rewrite->actualHash))
        << "\n";
  }
  if (kept) out << "  Checkpoint Kept:  sequence " << kept->SequenceNumber << "\n";
  // At most one warning is printed. An unknown verdict prints its error text. Each disagreement
  // prints its own line. When both verdicts agree, nothing is added.
  if (!dashboard.valid) {
    out << "⚠ The dashboard's own verdict is unknown: " << util::forTerminal(dashboard.error)
        << "\n";
  } else if (*dashboard.valid && !result.Valid) {
    out << "⚠ The dashboard reports the chain as valid; the local walk found it broken\n";
  } else if (!*dashboard.valid && result.Valid) {
    out << "⚠ The dashboard reports the chain as broken; the local walk found every link "
           "consistent (the dashboard also recomputes each entry's hash from its content, which "
           "pvxctl does not)\n";
  }
  return {};
}

// Walks the whole chain locally. Order matters: the checkpoint store is read before any request,
// so a bad store fails fast. The chain status is read before the walk, because it supplies the
// head to compare against and the total for progress. A checkpoint is kept only after both a
// complete walk and the dashboard query. Interrupts return exit code 130 at every network step and
// never keep a checkpoint.
Error localVerifyRun(const VerifyOptions& opts, const Factory& f, IO& io, Printer& printer) {
  auto session = dashboard(f, opts.group.credentials);
  if (!session) return session.error();
  api::Client& client = session->client;
  // Context and masked server URL together key the store; the masked URL is also what a kept
  // checkpoint records.
  const std::string context = session->credentials.context;
  const std::string server = util::maskURLPassword(session->credentials.config.ServerURL);
  auto store = checkpointStore(f, opts.checkpointFile);
  if (!store) return util::wrap("failed to read audit checkpoints", store.error());
  // Checkpoints kept earlier for this context and server; the walk checks each one still has its
  // kept hash.
  auto kept = store->of(context, server);
  if (!kept) return util::wrap("failed to read audit checkpoints", kept.error());

  // Without an interrupt catcher, a default stop_token is used; it can never be requested, so no
  // interrupt branch is taken.
  auto interrupts = f.catchInterrupts ? f.catchInterrupts() : nullptr;
  const std::stop_token stop = interrupts ? interrupts->token() : std::stop_token();
  client.setStop(stop);
  // Returns exit code 130 after saying how far the walk got.
  auto interrupted = [&](std::int64_t checked) {
    io.err << "interrupted: " << checked << " entries checked; no checkpoint kept\n";
    return cli::exitWith(130);
  };

  auto status = client.GetAuditChainStatus();
  // A failure caused by an interrupt is reported as an interrupt with 0 entries checked, not as a
  // request error.
  if (!status) {
    if (stop.stop_requested()) return interrupted(0);
    return util::wrap("failed to get chain status", status.error());
  }
  std::optional<audit::ChainHead> head;
  // An empty chain has no last sequence number, so the walk gets no head. A missing last hash
  // becomes an empty string.
  if (status->LastSequenceNumber) {
    head = audit::ChainHead{*status->LastSequenceNumber, status->LastHash.value_or("")};
  }
  audit::ChainWalk walk(head, std::move(*kept));
  // Progress is drawn only when stderr is a terminal; otherwise the status line gets a null
  // stream.
  WalkProgress progress(walk, f.stderrIsTerminal ? &io.err : nullptr, status->TotalEntries,
                        *f.clock);
  // Every entry, newest first, in the server's largest pages, by offset.
  std::int64_t offset = 0;
  // Only the limit is fixed; the offset is set for each page inside the callback.
  std::map<std::string, std::string> filters{{"limit", std::to_string(kAuditPageSize)}};
  auto walked = followPages<models::AuditLog>(
      progress, std::nullopt,
      [&](std::int64_t, models::RecordSink<models::AuditLog>& sink) -> util::Result<PageInfo> {
        // The offset advances by the entries actually received, not by the limit. If the server
        // returns 40 rows for a limit of 1000, the next request starts 40 further on.
        filters["offset"] = std::to_string(offset);
        PageCounter<models::AuditLog> counted(sink);
        auto page = pageInfo(client.QueryAuditLogs(filters, counted));
        // The walk is told the server's total at the start of each page.
        if (page) walk.pageStarts(page->total);
        offset += static_cast<std::int64_t>(counted.count);
        return page;
      });
  // Cleared before any early return, so the interrupt or error message starts on a clean line.
  progress.clear();
  // The stop check comes before the walk error, because an interrupted query also surfaces as a
  // failed walk.
  if (stop.stop_requested()) return interrupted(walk.checked());
  if (!walked) return util::wrap("failed to query audit logs", walked.error());
  // Called only after every page arrived, so head and checkpoint checks see the complete walk.
  walk.finish();

  DashboardVerdict verdict;
  // A failed dashboard verdict is not fatal: it is recorded and shown as unknown, unless the
  // failure came from an interrupt.
  if (auto own = client.VerifyAuditChain()) {
    verdict.valid = own->Valid;
  } else {
    if (stop.stop_requested()) return interrupted(walk.checked());
    verdict.error = own.error().text();
  }

  std::optional<audit::Checkpoint> checkpoint;
  // A checkpoint needs a valid walk that saw at least one entry. It records the newest entry's
  // sequence number, ID and hash, stamped in local time. A failure to store it aborts before any
  // report is printed.
  if (walk.valid() && walk.newest()) {
    const models::AuditLog& newest = *walk.newest();
    checkpoint = audit::Checkpoint{.Context = context,
                                   .Server = server,
                                   .SequenceNumber = newest.SequenceNumber,
                                   .ID = newest.ID,
                                   .Hash = newest.Hash.value_or(""),
                                   .KeptAt = f.clock->localNow()};
    if (auto err = store->keep(*checkpoint)) {
      return util::wrap("failed to keep the audit checkpoint", err);
    }
  }
  if (auto err = printLocalReport(printer, walk, verdict, checkpoint)) return err;
  // The report is printed first; a broken chain then returns exit code 1 with no further message.
  return walk.valid() ? Error() : cli::exitWith(1);
}

// Printer::make runs first, so bad output flags fail before any credentials are read or requests
// are sent.
Error verifyRun(const VerifyOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.group.output, f, io.out);
  if (!printer) return printer.error();
  if (opts.local) return localVerifyRun(opts, f, io, *printer);
  if (!opts.checkpointFile.empty()) {
    return Error::New("--checkpoint keeps the checkpoints of a local walk: add --local");
  }
  auto client = dashboardClient(f, opts.group.credentials);
  if (!client) return client.error();
  auto result = client->VerifyAuditChain();
  if (!result) return util::wrap("failed to verify audit chain", result.error());

  // JSON prints the server's result as received; text prints a summary and, if there is one, the
  // first break.
  if (printer->json()) {
    if (auto err = printer->print(*result)) return err;
  } else {
    io.out << (result->Valid ? "✓ Chain integrity VERIFIED\n" : "✗ Chain INTEGRITY BROKEN\n")
           << "  Total Entries:    " << result->TotalEntries << "\n"
           << "  Verified Entries: " << result->VerifiedEntries << "\n";
    if (const auto& b = result->FirstBreak) {
      io.out << "  First Break:\n"
             << "    Sequence: " << b->SequenceNumber << "\n"
             << "    Entry ID: " << util::forTerminal(b->ID) << "\n"
             << "    Reason:   " << util::forTerminal(b->Reason) << "\n";
    }
  }
  // The report already says what broke; the status is for scripts, so stderr stays quiet.
  if (!result->Valid) return cli::exitWith(1);
  return {};
}

// Options live in a shared_ptr so the flag bindings stay valid until setGroupRun's handler runs.
void addVerify(cli::Command& audit, const Factory& f, std::shared_ptr<const GroupOptions> group) {
  auto& cmd = audit.add(
      {.use = "verify",
       .shortText = "Verify cryptographic chain integrity of audit logs",
       .longText =
           "Verify the SHA-256 hash chain integrity of the global audit log.\n"
           "The dashboard walks all entries and recomputes hashes to detect tampering.\n"
           "\n"
           "With --local, pvxctl walks every entry itself, newest first, and checks that\n"
           "sequence numbers run without gap or repeat, that each entry's previous hash is\n"
           "the hash of the entry before it, and that the newest entry is the head chain\n"
           "status reports (hashes are compared, not recomputed from the entries' content).\n"
           "After a valid walk it keeps the newest entry's sequence number and hash as a\n"
           "checkpoint (~/.pvxctl/audit-checkpoints.json, or --checkpoint FILE); later walks\n"
           "check that every kept entry still has its kept hash, which catches a history\n"
           "rewritten and re-hashed after it was seen. The dashboard's own verdict is asked\n"
           "too, and a disagreement is shown.\n"
           "\n"
           "Exits with code 0 if the chain is valid, 1 if broken.",
       .args = cli::noArgs()});
  auto opts = std::make_shared<VerifyOptions>();
  cmd.localFlags().BoolVar(&opts->local, "local", 0, false,
                           "Walk and check every entry here instead of trusting the dashboard");
  cmd.localFlags().StringVar(&opts->checkpointFile, "checkpoint", 0, "",
                             "Checkpoint file (default ~/.pvxctl/audit-checkpoints.json)");
  // setGroupRun ties the command to verifyRun with these options and the group flags.
  setGroupRun(cmd, opts, group, f, verifyRun);
}

// ---- audit checkpoint list --------------------------------------------------------------------

struct CheckpointListOptions {
  GroupOptions group;
  std::string checkpointFile;
};

// Loads the whole checkpoint store, from --checkpoint or the default path, and prints one row per
// checkpoint. An empty list prints a hint to run a local verify instead.
Error checkpointListRun(const CheckpointListOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.group.output, f, io.out);
  if (!printer) return printer.error();
  auto store = checkpointStore(f, opts.checkpointFile);
  if (!store) return util::wrap("failed to read audit checkpoints", store.error());
  auto checkpoints = store->load();
  if (!checkpoints) return util::wrap("failed to read audit checkpoints", checkpoints.error());
  printList<audit::Checkpoint>(
      *printer, *checkpoints,
      "No audit checkpoints kept\nRun 'pvxctl audit verify --local' to keep one",
      {.headers = {"CONTEXT", "SERVER", "SEQUENCE", "HASH", "KEPT"},
       .row = [](TableRow& row, const audit::Checkpoint& c) {
         // An empty context shows as "-" so the column is never blank.
         row.cells(c.Context.empty() ? "-" : c.Context, c.Server, std::to_string(c.SequenceNumber),
                   c.Hash, util::timeText(c.KeptAt));
       }});
  return printer->end();
}

void addCheckpoint(cli::Command& audit, const Factory& f,
                   std::shared_ptr<const GroupOptions> group) {
  auto& checkpoint =
      audit.add({.use = "checkpoint", .shortText = "Show the checkpoints of local walks"});
  auto opts = std::make_shared<CheckpointListOptions>();
  auto& list = checkpoint.add(
      {.use = "list",
       .shortText = "List the audit checkpoints kept on this machine",
       .longText = "List the checkpoints 'pvxctl audit verify --local' kept: per context and\n"
                   "dashboard, the sequence number and hash of the newest entry of each valid\n"
                   "walk, and when it was kept.",
       .args = cli::noArgs()});
  // Same flag as verify's, so both commands read the same file.
  list.localFlags().StringVar(&opts->checkpointFile, "checkpoint", 0, "",
                              "Checkpoint file (default ~/.pvxctl/audit-checkpoints.json)");
  setGroupRun(list, opts, group, f, checkpointListRun);
}

// ---- audit chain status -----------------------------------------------------------------------

Error chainStatusRun(const PlainOptions& opts, const Factory& f, IO& io) {
  // Prints the chain's metadata. In JSON mode it prints the server's status as received, with no
  // printer.end() call.
  auto printer = Printer::make(opts.group.output, f, io.out);
  if (!printer) return printer.error();
  auto client = dashboardClient(f, opts.group.credentials);
  if (!client) return client.error();
  auto status = client->GetAuditChainStatus();
  if (!status) return util::wrap("failed to get chain status", status.error());
  if (printer->json()) return printer->print(*status);
  // Label column width for printDetail, so the values line up.
  constexpr size_t column = 22;
  printDetail(io.out, "Total Entries", std::to_string(status->TotalEntries), column);
  printDetail(io.out, "Last Sequence #",
              status->LastSequenceNumber ? std::to_string(*status->LastSequenceNumber) : "N/A",
              column);
  printDetail(io.out, "Last Hash", status->LastHash.value_or("N/A"), column);
  // IsVerified has three states: absent reads as unknown with a hint, otherwise "true" or "false".
  printDetail(io.out, "Previously Verified",
              !status->IsVerified   ? "unknown (run 'pvxctl audit verify' to check)"
              : *status->IsVerified ? "true"
                                    : "false",
              column);
  return {};
}

// ---- audit chain export -----------------------------------------------------------------------

struct ExportOptions {
  GroupOptions group;
  std::string format;
};

// The format becomes part of a local file name, so it must stay one plain name in the current
// directory: no separators, no "." or "..", nothing empty, no control characters.
bool isPlainNameComponent(std::string_view name) {
  // Checks the name code point by code point. "csv" passes. "../x" fails on '/'. "a\tb" fails
  // because tab (0x09) is a control character. 0x7f to 0x9f covers DEL and the C1 controls.
  if (name.empty() || name == "." || name == "..") return false;
  for (size_t i = 0; i < name.size();) {
    size_t len = 1;
    // A stray byte (-1) is no character at all; the file system takes it as it is.
    const long cp = util::decodeUtf8(name, i, len);
    const bool control = (cp >= 0 && cp < 0x20) || (cp >= 0x7f && cp <= 0x9f);
    if (cp == '/' || cp == '\\' || control) return false;
    i += len;
  }
  return true;
}

// "audit-export-20260305-140709.csv", in local time.
std::string exportFileName(std::string_view format, const util::Clock& clock) {
  // The format follows the timestamp as the file extension; the file is created in the current
  // directory.
  return "audit-export-" + util::compactTimestamp(clock.localNow()) + "." + std::string(format);
}

// Writes all of data to fd; the error names the file like the other file errors do.
Error writeAll(int fd, std::string_view data, const std::string& name, size_t& written) {
  // Loops because write may accept fewer bytes than asked. EINTR is retried. On an error, written
  // still counts the bytes already written.
  written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::errnoError("write " + name);
    }
    written += static_cast<size_t>(n);
  }
  return {};
}

// The format is checked before any request is sent, because it becomes part of the local file
// name. An HTTP status of 400 or above is an error that carries the server's body. Otherwise the
// whole body goes to a new file, and the summary gives its name and byte count.
Error chainExportRun(const ExportOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.group.output, f, io.out);
  if (!printer) return printer.error();
  auto client = dashboardClient(f, opts.group.credentials);
  if (!client) return client.error();
  if (!isPlainNameComponent(opts.format)) {
    return Error::New("invalid export format: " + util::quote(opts.format));
  }

  auto answer = client->ExportAuditLogs(opts.format);
  if (!answer) return util::wrap("failed to export audit logs", answer.error());
  if (answer->status >= 400) {
    return Error::New("export failed (status " + std::to_string(answer->status) +
                      "): " + answer->body);
  }

  const std::string name = exportFileName(opts.format, *f.clock);
  // 0666: the user's umask decides, as for any file a shell command creates.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return util::wrap("failed to create output file", util::errnoError("open " + name));
  size_t written = 0;
  // The descriptor is closed before either error is returned, so no failure path leaks it.
  Error err = writeAll(fd, answer->body, name, written);
  // A body cut short in transit is a failed copy too; what arrived stays in the file.
  if (!err && answer->readError) err = answer->readError;
  ::close(fd);
  if (err) return util::wrap("failed to write export file", err);

  if (printer->json()) {
    std::string out;
    util::json::Writer w(out, 2);
    w.beginObject();
    w.key("file");
    w.string(name);
    w.key("format");
    w.string(opts.format);
    w.key("bytes");
    // On success this equals the body's size, since writeAll returns only after every byte is
    // written.
    w.integer(static_cast<std::int64_t>(written));
    w.endObject();
    out += '\n';
    printer->writeJSON(out);
    return printer->end();
  } else {
    io.out << "✓ Exported " << written << " bytes to " << name << "\n";
  }
  return {};
}

void addChain(cli::Command& audit, const Factory& f, std::shared_ptr<const GroupOptions> group) {
  auto& chain = audit.add({.use = "chain", .shortText = "Manage audit chain metadata and export"});

  auto& status = chain.add({.use = "status",
                            .shortText = "Show audit chain metadata",
                            .longText = "Show the current status of the audit log hash chain:\n"
                                        "total entries, last sequence number, and last hash.",
                            .args = cli::noArgs()});
  setGroupRun(status, std::make_shared<PlainOptions>(), group, f, chainStatusRun);

  auto opts = std::make_shared<ExportOptions>();
  auto& exportCmd = chain.add({.use = "export",
                               .shortText = "Export audit logs as CSV or PDF",
                               .longText = "Export audit logs in CSV or PDF format.\n"
                                           "\n"
                                           "Format: --format csv (default) or --format pdf",
                               .args = cli::noArgs()});
  // Defaults to csv; the value is sent to the server and also becomes the file extension.
  exportCmd.localFlags().StringVar(&opts->format, "format", 'f', "csv",
                                   "Export format: csv or pdf");
  setGroupRun(exportCmd, opts, group, f, chainExportRun);
}

// ---- audit entry get --------------------------------------------------------------------------

struct EntryGetOptions {
  GroupOptions group;
  std::string entryID;
};

// Prints one entry in fixed order. The lambda prints an optional field only when the server sent
// it. Metadata, when present, is printed as indented JSON below its own label.
void printAuditLogEntry(std::ostream& out, const models::AuditLog& e) {
  constexpr size_t column = 18;
  auto optional = [&](std::string_view label, const std::optional<std::string>& value) {
    if (value) printDetail(out, label, *value, column);
  };
  printDetail(out, "ID", e.ID, column);
  printDetail(out, "Timestamp", util::formatTime(e.Timestamp), column);
  printDetail(out, "Event Type", e.EventType, column);
  printDetail(out, "Category", e.Category, column);
  printDetail(out, "Severity", e.Severity, column);
  printDetail(out, "Action", e.Action, column);
  printDetail(out, "IP Address", e.IPAddress, column);
  optional("User Agent", e.UserAgent);
  optional("Request ID", e.RequestID);
  optional("User ID", e.UserID);
  optional("Customer ID", e.CustomerID);
  optional("Agent ID", e.AgentID);
  optional("Resource Type", e.ResourceType);
  optional("Resource ID", e.ResourceID);
  printDetail(out, "Success", e.Success ? "true" : "false", column);
  optional("Error", e.ErrorMessage);
  if (e.Metadata) out << "Metadata:\n" << models::toJSON(*e.Metadata, 2) << "\n";
  optional("Previous Hash", e.PreviousHash);
  optional("Hash", e.Hash);
  printDetail(out, "Sequence Number", std::to_string(e.SequenceNumber), column);
}

// requireID runs before the client is built, so a blank ID fails without any request.
Error entryGetRun(const EntryGetOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.group.output, f, io.out);
  if (!printer) return printer.error();
  if (auto err = requireID(opts.entryID, "audit entry id")) return err;
  auto client = dashboardClient(f, opts.group.credentials);
  if (!client) return client.error();
  auto entry = client->GetAuditLogEntry(opts.entryID);
  if (!entry) return util::wrap("failed to get audit entry", entry.error());
  if (printer->json()) return printer->print(*entry);
  printAuditLogEntry(io.out, *entry);
  return {};
}

void addEntry(cli::Command& audit, const Factory& f, std::shared_ptr<const GroupOptions> group) {
  auto& entry = audit.add({.use = "entry", .shortText = "Manage audit log entries"});
  auto& get = entry.add({.use = "get [entry-id]",
                         .shortText = "Get a specific audit log entry",
                         .longText = "Get a single audit log entry by ID with full details,\n"
                                     "including cryptographic hashes for manual verification.",
                         .args = cli::exactArgs(1)});
  // The arg setter copies the single positional argument into entryID; exactArgs(1) ensures it
  // exists.
  setGroupRun(get, std::make_shared<EntryGetOptions>(), group, f, entryGetRun,
              [](EntryGetOptions& o, const cli::Args& a) { o.entryID = a[0]; });
}

// ---- audit log list ---------------------------------------------------------------------------

struct LogListOptions {
  GroupOptions group;
  // Kept optional so --all can tell "no cap" apart from an explicit limit; a single page uses
  // kDefaultLogLimit when it is unset.
  std::optional<std::int64_t> limit;  // --limit when given
  std::int64_t offset = 0;
  std::string category;
  std::string severity;
  std::string customer;
  bool all = false;
};

// Page size for a single-page list when --limit is not given; also shown as the flag's default in
// help.
constexpr std::int64_t kDefaultLogLimit = 100;

// Without --all it fetches one page, using the given limit and offset, and prints a "Showing n of
// total" line in table mode. With --all it follows pages from --offset on, with --limit as a cap
// on the total. Empty filter values are still placed in the map.
Error logListRun(const LogListOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.group.output, f, io.out);
  if (!printer) return printer.error();
  auto client = dashboardClient(f, opts.group.credentials);
  if (!client) return client.error();
  // Limit and offset always travel; the server owns the cap on the limit.
  std::map<std::string, std::string> filters{
      {"limit", std::to_string(opts.limit.value_or(kDefaultLogLimit))},
      {"offset", std::to_string(opts.offset)},
      {"category", opts.category},
      {"severity", opts.severity},
      {"customerId", opts.customer},
  };
  ListPrinter<models::AuditLog> rows(
      *printer, {{"ID", "TIMESTAMP", "EVENT TYPE", "CATEGORY", "SEVERITY", "ACTION", "SUCCESS"},
                 [](TableRow& row, const models::AuditLog& e) {
                   row.cells(util::truncateString(e.ID, 12), util::timeText(e.Timestamp),
                             e.EventType, e.Category, e.Severity,
                             util::truncateString(e.Action, 30), e.Success ? "✓" : "✗");
                 }});
  if (opts.all) {
    // allCap validates --limit for --all; an empty result means no cap.
    auto cap = allCap(opts.limit);
    if (!cap) return cap.error();
    // Pages of the server's largest size, following the offsets it reports.
    std::int64_t offset = opts.offset;
    auto filtersAt = filters;
    // Each request asks for the smaller of the cap and kAuditPageSize; with no cap it asks for
    // full pages of kAuditPageSize.
    filtersAt["limit"] = std::to_string(std::min(cap->value_or(kAuditPageSize), kAuditPageSize));
    auto total = followPages<models::AuditLog>(
        rows, *cap,
        [&](std::int64_t, models::RecordSink<models::AuditLog>& sink) -> util::Result<PageInfo> {
          filtersAt["offset"] = std::to_string(offset);
          PageCounter<models::AuditLog> counted(sink);
          auto page = pageInfo(client->QueryAuditLogs(filtersAt, counted));
          // Advances by the rows received, so short pages never skip entries.
          offset += static_cast<std::int64_t>(counted.count);
          return page;
        });
    if (!total) return util::wrap("failed to query audit logs", total.error());
    // print returns true only when a table was drawn, so the summary line never enters JSON
    // output.
    if (rows.print("No audit logs found")) {
      io.out << "\nShowing " << rows.count() << " of " << *total << " entries (offset "
             << opts.offset << ")\n";
    }
    return printer->end();
  }
  // Single page: rows collects the entries as they are decoded; the server reports the total and
  // the offset it applied.
  auto result = client->QueryAuditLogs(filters, rows);
  if (!result) return util::wrap("failed to query audit logs", result.error());
  // JSON: the entries as one array, as every list prints them.
  const bool table = rows.print("No audit logs found");
  if (table) {
    io.out << "\nShowing " << rows.count() << " of " << result->Total << " entries (offset "
           << result->Offset << ")\n";
  }
  return printer->end();
}

void addLog(cli::Command& audit, const Factory& f, std::shared_ptr<const GroupOptions> group) {
  auto& log = audit.add({.use = "log", .shortText = "Query audit logs"});

  auto opts = std::make_shared<LogListOptions>();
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
       .args = cli::noArgs()});
  auto& flags = list.localFlags();
  // IntVar on an optional leaves it unset unless the flag is given; defaultText only shows 100 in
  // help.
  flags.IntVar(&opts->limit, "limit", 'l', "Max results (max 1000)").defaultText =
      std::to_string(kDefaultLogLimit);
  flags.BoolVar(&opts->all, "all", 0, false,
                "Every entry from --offset on (--limit then caps the total)");
  flags.IntVar(&opts->offset, "offset", 'o', 0, "Pagination offset");
  flags.StringVar(&opts->category, "category", 'c', "", "Filter by category");
  flags.StringVar(&opts->severity, "severity", 's', "", "Filter by severity");
  flags.StringVar(&opts->customer, "customer", 0, "", "Filter by customer ID (admin only)");
  setGroupRun(list, opts, group, f, logListRun);
}

}  // namespace

// The group's credential and output options are created once and shared by every subcommand.
// Output flags are persistent with -j as their short form, so any audit subcommand accepts them.
void addAuditCommands(cli::Command& root, const Factory& f) {
  auto& audit = root.add(
      {.use = "audit",
       .shortText = "Inspect audit logs and verify chain integrity",
       .longText =
           "Audit commands for inspecting the cryptographic audit log chain.\n"
           "\n"
           "The audit log uses SHA-256 hash chaining to provide tamper-evident logging.\n"
           "Each entry's hash includes the previous entry's hash, forming an immutable chain."});

  // Every audit command may talk to a server other than the logged-in one.
  auto group = std::make_shared<GroupOptions>();
  // Binds the override flags into the shared group options, which every run reads through
  // opts.group.
  addCredentialOverrideFlags(audit, group->credentials);
  addContextFlag(audit, f);
  addOutputFlags(audit.persistentFlags(), group->output, JSONSpelling::Flag,
                 "Output in JSON format", 'j');

  // Each add* call attaches its subtree to the audit command; their order sets only the order of
  // registration.
  addVerify(audit, f, group);
  addCheckpoint(audit, f, group);
  addChain(audit, f, group);
  addEntry(audit, f, group);
  addLog(audit, f, group);
}

}  // namespace pvx::cmd
