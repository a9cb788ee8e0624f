#include <memory>
#include <ostream>
#include <utility>

#include "cli/command.hpp"
#include "cmd/output.hpp"
#include "cmd/update/update.hpp"

namespace pvx::cmd::update {

namespace {

util::Error runRollback(const ClientFactory& clients, cli::Context& ctx) {
  auto client = clients();
  if (!client) return client.error();

  if (!ctx.cmd.getBool("yes")) {
    ctx.out << "This will rollback the agent to the previous version.\n";
    auto confirmed = confirm(ctx.in, ctx.out, "\nContinue? [y/N]: ");
    if (!confirmed) return confirmed.error();
    if (!*confirmed) {
      ctx.out << "Rollback cancelled.\n";
      return {};
    }
  }

  ctx.out << "Rolling back to previous version...\n";
  auto result = client->RollbackUpdate();
  if (!result) return util::Wrap("failed to rollback", result.error());
  if (!result->Success) return util::Error::New("rollback failed: " + result->Message);

  ctx.out << "\nRollback completed successfully!\n";
  if (!result->PreviousVersion.empty()) {
    ctx.out << "Previous version: " << result->PreviousVersion << "\n";
  }
  if (!result->RestoredVersion.empty()) {
    ctx.out << "Restored version: " << result->RestoredVersion << "\n";
  }
  ctx.out << "\nTo re-apply the update, run: pvxctl update apply\n";
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> NewRollbackCommand(ClientFactory clients) {
  auto rollback = std::make_unique<cli::Command>(cli::CommandInfo{
      .use = "rollback",
      .shortText = "Rollback to the previous agent version",
      .longText = "Rollback the agent binary to the previous version.\n"
                  "\n"
                  "This command restores the previously installed agent version that was\n"
                  "preserved during the last update operation. If no previous version is\n"
                  "available, the rollback will fail.",
      .args = cli::ArbitraryArgs()});
  rollback->setRun([clients = std::move(clients)](cli::Context& ctx, const cli::Args&) {
    return runRollback(clients, ctx);
  });
  rollback->localFlags().Bool("yes", 'y', false, "Skip confirmation prompt");
  return rollback;
}

}  // namespace pvx::cmd::update
