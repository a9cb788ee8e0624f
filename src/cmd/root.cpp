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
#include "cmd/jq.hpp"
#include "cmd/plugin/plugin.hpp"
#include "cmd/send.hpp"
#include "cmd/templates.hpp"
#include "cmd/transfers.hpp"
#include "cmd/triggers.hpp"
#include "cmd/update/update.hpp"
#include "util/fd_stream.hpp"

#ifndef PVX_VERSION
#define PVX_VERSION "0.7.4-test4"
#endif

namespace pvx::cmd {

const char* const version = PVX_VERSION;

namespace {

struct RootOptions {
  bool version = false;
};

void setUpRoot(cli::Command& root, const Factory& f) {
  auto opts = std::make_shared<RootOptions>();
  // Every command's requests are traced on the error stream while this is on.
  root.persistentFlags().BoolVar(&f.trace->enabled, "debug", 'd', false,
                                 "Enable verbose debug logging");
  root.localFlags().BoolVar(&opts->version, "version", 'v', false, "Show version information");
  root.setRun([opts](cli::Context& ctx, const cli::Args&) -> util::Error {
    if (opts->version) {
      ctx.out << "pvxctl version " << version << "\n";
    } else {
      ctx.out << cli::helpText(ctx.cmd);
    }
    return {};
  });
}

}  // namespace

std::unique_ptr<cli::Command> NewRootCommand(const Factory& f) {
  auto root = std::make_unique<cli::Command>(cli::CommandInfo{
      .use = "pvxctl",
      .shortText = "Parvex Management CLI",
      .longText = "pvxctl is a command-line interface for managing the Parvex platform.\n"
                  "It allows you to manage agents, transfers, and jobs from your terminal."});
  addAgentsCommands(*root, f);
  addAuditCommands(*root, f);
  addAuthCommands(*root, f);
  addBridgeCommands(*root, f);
  addCompletionCommand(*root, f);
  addConfigCommands(*root, f);
  addConnectCommand(*root, f);
  addConnectionsCommands(*root, f);
  addJobsCommands(*root, f);
  root->add(plugin::NewPluginCommand(f));
  setUpRoot(*root, f);
  addTemplatesCommands(*root, f);
  addTransfersCommands(*root, f);
  addSendCommand(*root, f);
  addTriggerCommands(*root, f);
  root->add(update::NewUpdateCommand(f));
  addJqFlags(*root);
  return root;
}

int Run(const std::vector<std::string>& args, const Factory& f, std::istream& in, std::ostream& out,
        std::ostream& err) {
  auto root = NewRootCommand(f);
  f.trace->out = &err;
  const int status = cli::Execute(*root, args, in, out, err);
  f.trace->out = nullptr;
  return status;
}

int Execute(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Factory f = SystemFactory();
  // Standard output through a buffer that knows why a write failed (a full disk, say).
  util::FdStreamBuf stdoutBuffer(1);
  std::ostream out(&stdoutBuffer);
  return Run(args, f, std::cin, out, std::cerr);
}

}  // namespace pvx::cmd
