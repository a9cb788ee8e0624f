#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "cli/command.hpp"
#include "cmd/output.hpp"
#include "cmd/update/update.hpp"

namespace pvx::cmd::update {

namespace {

util::Error runApply(const ClientFactory& clients, cli::Context& ctx) {
  auto client = clients();
  if (!client) return client.error();
  std::string target = ctx.cmd.getString("version");

  if (!target.empty()) {
    // A named version is taken as asked: no check against what the server calls latest.
    ctx.out << "Applying update to version: " << target << "\n\n";
  } else {
    ctx.out << "Checking for available updates...\n";
    auto info = client->GetVersionCheck("dev");
    if (!info) return util::Wrap("failed to check for updates", info.error());
    if (!info->IsUpdateAvailable) {
      ctx.out << "No updates available. You are on the latest version (" << info->CurrentVersion
              << ").\n";
      return {};
    }
    target = info->LatestVersion;
    ctx.out << "Update available: " << info->CurrentVersion << " -> " << info->LatestVersion
            << "\n\n";
    if (!info->ReleaseNotes.empty()) {
      ctx.out << "Release notes:\n" << info->ReleaseNotes << "\n\n";
    }
  }

  if (!ctx.cmd.getBool("yes")) {
    ctx.out << "This will download and replace the agent binary.\n"
            << "The current version will be preserved for rollback.\n";
    auto confirmed = confirm(ctx.in, ctx.out, "\nContinue? [y/N]: ");
    if (!confirmed) return confirmed.error();
    if (!*confirmed) {
      ctx.out << "Update cancelled.\n";
      return {};
    }
  }

  ctx.out << "Applying update...\n";
  if (ctx.cmd.getBool("verbose")) ctx.out << "Downloading agent binary...\n";
  auto result = client->ApplyUpdate(target);
  if (!result) return util::Wrap("failed to apply update", result.error());
  if (!result->Success) return util::Error::New("update failed: " + result->Message);

  ctx.out << "\nUpdate applied successfully!\n"
          << "Previous version: " << result->PreviousVersion << "\n"
          << "New version:      " << result->NewVersion << "\n";
  // Without a kept version there is nothing to roll back to, so no hint.
  if (!result->PreviousVersion.empty()) {
    ctx.out << "\nTo rollback to the previous version, run: pvxctl update rollback\n";
  }
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> NewApplyCommand(ClientFactory clients) {
  auto apply = std::make_unique<cli::Command>(cli::CommandInfo{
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
      .args = cli::ArbitraryArgs()});
  apply->setRun([clients = std::move(clients)](cli::Context& ctx, const cli::Args&) {
    return runApply(clients, ctx);
  });
  apply->localFlags().String("version", 0, "", "Target version to apply (default: latest)");
  apply->localFlags().Bool("yes", 'y', false, "Skip confirmation prompt");
  apply->localFlags().Bool("verbose", 'v', false, "Show detailed progress");
  return apply;
}

}  // namespace pvx::cmd::update
