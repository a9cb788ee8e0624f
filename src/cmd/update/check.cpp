#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "cli/command.hpp"
#include "cmd/update/update.hpp"

namespace pvx::cmd::update {

namespace {

util::Error runCheck(const ClientFactory& clients, cli::Context& ctx) {
  auto client = clients();
  if (!client) return client.error();
  std::string current = ctx.cmd.getString("current");
  // The agent's own version is not known here; "dev" stands for it.
  if (current.empty()) current = "dev";

  ctx.out << "Checking for updates...\n\n";
  auto info = client->GetVersionCheck(current);
  if (!info) return util::Wrap("failed to check for updates", info.error());

  ctx.out << "Current version: " << info->CurrentVersion << "\n"
          << "Latest version:  " << info->LatestVersion << "\n\n";
  if (!info->IsUpdateAvailable) {
    ctx.out << "You are already on the latest version.\n";
    return {};
  }
  ctx.out << "Update available!\n";
  if (!info->ReleaseNotes.empty()) ctx.out << "\nRelease notes:\n" << info->ReleaseNotes << "\n";
  ctx.out << "\nTo apply this update, run: pvxctl update apply\n";
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> NewCheckCommand(ClientFactory clients) {
  auto check = std::make_unique<cli::Command>(cli::CommandInfo{
      .use = "check",
      .shortText = "Check for available agent updates",
      .longText = "Check for available agent updates by querying the version check API.\n"
                  "\n"
                  "This command displays the current version and the latest available version,\n"
                  "along with release notes if an update is available.",
      .args = cli::ArbitraryArgs()});
  check->setRun([clients = std::move(clients)](cli::Context& ctx, const cli::Args&) {
    return runCheck(clients, ctx);
  });
  check->localFlags().String("current", 0, "", "Current version (default: auto-detected)");
  return check;
}

}  // namespace pvx::cmd::update
