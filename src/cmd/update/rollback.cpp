/*
 * Registers update rollback, which asks the server to restore the previous agent version. Unless
 * --yes is given, the user must confirm first. A failed call and a result whose Success is false
 * both become errors. On success, each version string the server returned is printed only when it
 * is not empty.
 */
#include <memory>
#include <ostream>

#include "cli/command.hpp"
#include "cmd/dashboard.hpp"
#include "cmd/output.hpp"
#include "cmd/update/update.hpp"
#include "util/text.hpp"

namespace pvx::cmd::update {

namespace {

struct RollbackOptions {
  bool yes = false;
};

util::Error rollbackRun(const RollbackOptions& opts, const Factory& f, IO& io) {
  auto client = dashboardClient(f);
  if (!client) return client.error();

  // An error from confirm ends the command with that error. Answering no prints a cancel notice
  // and returns success.
  if (!opts.yes) {
    io.out << "This will rollback the agent to the previous version.\n";
    auto confirmed = confirm(io, "\nContinue? [y/N]: ", "--yes");
    if (!confirmed) return confirmed.error();
    if (!*confirmed) {
      io.out << "Rollback cancelled.\n";
      return {};
    }
  }

  io.out << "Rolling back to previous version...\n";
  auto result = client->RollbackUpdate();
  if (!result) return util::wrap("failed to rollback", result.error());
  // A reply with Success set to false puts the server's Message into the error.
  if (!result->Success) return util::Error::New("rollback failed: " + result->Message);

  io.out << "\nRollback completed successfully!\n";
  // Each version line is printed only when the server filled that field.
  if (!result->PreviousVersion.empty()) {
    io.out << "Previous version: " << util::forTerminal(result->PreviousVersion) << "\n";
  }
  if (!result->RestoredVersion.empty()) {
    io.out << "Restored version: " << util::forTerminal(result->RestoredVersion) << "\n";
  }
  io.out << "\nTo re-apply the update, run: pvxctl update apply\n";
  return {};
}

}  // namespace

void addRollbackCommand(cli::Command& parent, const Factory& f) {
  auto& rollback = parent.add(cli::CommandInfo{
      .use = "rollback",
      .shortText = "Rollback to the previous agent version",
      .longText = "Rollback the agent binary to the previous version.\n"
                  "\n"
                  "This command restores the previously installed agent version that was\n"
                  "preserved during the last update operation. If no previous version is\n"
                  "available, the rollback will fail.",
      .args = cli::noArgs()});
  auto opts = std::make_shared<RollbackOptions>();
  rollback.localFlags().BoolVar(&opts->yes, "yes", 'y', false, "Skip confirmation prompt");
  setRun(rollback, opts, f, rollbackRun);
}

}  // namespace pvx::cmd::update
