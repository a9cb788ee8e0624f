#include "cmd/root.hpp"

#include <iostream>

#include "cli/help.hpp"
#include "cmd/agents.hpp"
#include "cmd/audit.hpp"
#include "cmd/auth.hpp"
#include "cmd/bridges.hpp"
#include "cmd/completion.hpp"
#include "cmd/config.hpp"
#include "cmd/connect.hpp"
#include "cmd/connections.hpp"
#include "cmd/jobs.hpp"
#include "cmd/plugin/plugin.hpp"
#include "cmd/templates.hpp"
#include "cmd/transfers.hpp"
#include "cmd/triggers.hpp"
#include "cmd/update/update.hpp"

#ifndef PVX_VERSION
#define PVX_VERSION "0.7.4-test4"
#endif

namespace pvx::cmd {

const char* const version = PVX_VERSION;

namespace {

void setUpRoot(cli::Command& root) {
  root.persistentFlags().Bool("debug", 'd', false, "Enable verbose debug logging");
  root.localFlags().Bool("version", 'v', false, "Show version information");
  root.setRun([](cli::Context& ctx, const cli::Args&) -> util::Error {
    if (ctx.cmd.getBool("version")) {
      ctx.out << "pvxctl version " << version << "\n";
    } else {
      ctx.out << cli::helpText(ctx.cmd);
    }
    return {};
  });
}

}  // namespace

std::unique_ptr<cli::Command> NewRootCommand() {
  auto root = std::make_unique<cli::Command>(cli::CommandInfo{
      .use = "pvxctl",
      .shortText = "Parvex Management CLI",
      .longText = "pvxctl is a command-line interface for managing the Parvex platform.\n"
                  "It allows you to manage agents, transfers, and jobs from your terminal."});
  addAgentsCommands(*root);
  addAuditCommands(*root);
  addAuthCommands(*root);
  addBridgeCommands(*root);
  addCompletionCommand(*root);
  addConfigCommands(*root);
  addConnectCommand(*root);
  addConnectionsCommands(*root);
  addJobsCommands(*root);
  root->add(plugin::NewPluginCommand());
  setUpRoot(*root);
  addTemplatesCommands(*root);
  addTransfersCommands(*root);
  addTriggerCommands(*root);
  root->add(update::NewUpdateCommand(newDashboardClient));
  return root;
}

int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err) {
  auto root = NewRootCommand();
  int status = cli::Execute(*root, args, in, out, err);
  out.flush();
  return status;
}

int Execute(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return Run(args, std::cin, std::cout, std::cerr);
}

}  // namespace pvx::cmd
