/*
 * Registers update apply, which picks a target version, asks for confirmation, and then asks the
 * server to apply the agent update. Without --version, it runs a version check and stops with
 * success when no update is available; with --version, that check is skipped. Unless --yes is
 * given, confirm must return true before ApplyUpdate is called. A failed call and a result whose
 * Success is false both become errors. Strings from the server pass through forTerminal before
 * printing.
 */
#include <memory>
#include <ostream>
#include <string>

#include "cli/command.hpp"
#include "cmd/dashboard.hpp"
#include "cmd/output.hpp"
#include "cmd/update/update.hpp"
#include "util/text.hpp"

namespace pvx::cmd::update {

namespace {

struct ApplyOptions {
  std::string version;
  bool yes = false;
  bool verbose = false;
};

util::Error applyRun(const ApplyOptions& opts, const Factory& f, IO& io) {
  auto client = dashboardClient(f);
  if (!client) return client.error();
  std::string target = opts.version;

  if (!target.empty()) {
    // A named version is taken as asked: no check against what the server calls latest.
    io.out << "Applying update to version: " << target << "\n\n";
  } else {
    io.out << "Checking for available updates...\n";
    // Sends "dev" as the current version, the same value check sends when --current is empty.
    auto info = client->GetVersionCheck("dev");
    if (!info) return util::wrap("failed to check for updates", info.error());
    if (!info->IsUpdateAvailable) {
      io.out << "No updates available. You are on the latest version ("
             << util::forTerminal(info->CurrentVersion) << ").\n";
      return {};
    }
    // The server's latest version becomes the target that ApplyUpdate receives.
    target = info->LatestVersion;
    io.out << "Update available: " << util::forTerminal(info->CurrentVersion) << " -> "
           << util::forTerminal(info->LatestVersion) << "\n\n";
    if (!info->ReleaseNotes.empty()) {
      io.out << "Release notes:\n"
             << util::forTerminal(info->ReleaseNotes, util::TerminalKeeps::LineBreaks) << "\n\n";
    }
  }

  // An error from confirm ends the command with that error. A "no" answer prints a cancel notice
  // and returns success.
  if (!opts.yes) {
    io.out << "This will download and replace the agent binary.\n"
           << "The current version will be preserved for rollback.\n";
    auto confirmed = confirm(io, "\nContinue? [y/N]: ", "--yes");
    if (!confirmed) return confirmed.error();
    if (!*confirmed) {
      io.out << "Update cancelled.\n";
      return {};
    }
  }

  io.out << "Applying update...\n";
  // Verbose mode adds only this one line of output.
  if (opts.verbose) io.out << "Downloading agent binary...\n";
  auto result = client->ApplyUpdate(target);
  if (!result) return util::wrap("failed to apply update", result.error());
  // The server can answer without a transport error and still report failure; its Message is then
  // placed in the error.
  if (!result->Success) return util::Error::New("update failed: " + result->Message);

  io.out << "\nUpdate applied successfully!\n"
         << "Previous version: " << util::forTerminal(result->PreviousVersion) << "\n"
         << "New version:      " << util::forTerminal(result->NewVersion) << "\n";
  // Without a kept version there is nothing to roll back to, so no hint.
  if (!result->PreviousVersion.empty()) {
    io.out << "\nTo rollback to the previous version, run: pvxctl update rollback\n";
  }
  return {};
}

}  // namespace

void addApplyCommand(cli::Command& parent, const Factory& f) {
  auto& apply = parent.add(cli::CommandInfo{
      .use = "apply",
      .shortText = "Apply the latest agent update",
      .longText = "Download, verify, and apply the latest agent update.\n"
                  "\n"
                  "This command triggers the agent auto-update flow, which will:\n"
                  "  1. Download the latest agent binary\n"
                  "  2. Verify the checksum\n"
                  "  3. Replace the current binary\n"
                  "  4. Preserve the previous version for rollback\n"
                  "\n"
                  "A confirmation prompt will be shown before applying the update.",
      .args = cli::noArgs()});
  auto opts = std::make_shared<ApplyOptions>();
  auto& flags = apply.localFlags();
  flags.StringVar(&opts->version, "version", 0, "", "Target version to apply (default: latest)");
  flags.BoolVar(&opts->yes, "yes", 'y', false, "Skip confirmation prompt");
  flags.BoolVar(&opts->verbose, "verbose", 'v', false, "Show detailed progress");
  // The flags write into opts, which setRun passes to applyRun when the command runs.
  setRun(apply, opts, f, applyRun);
}

}  // namespace pvx::cmd::update
