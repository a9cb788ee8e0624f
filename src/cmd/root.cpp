/*
 * Assembles the pvxctl command tree and runs one command line on it. execute turns argv into an
 * argument list, wraps file descriptors 1 and 0 in stream buffers and passes everything to Run.
 * Run builds a fresh tree with newRootCommand, points the factory's trace at the error stream for
 * the length of the run, and clears it afterwards. newRootCommand attaches every command group to
 * the root, and setUpRoot gives the root its --debug and --version flags and its run function.
 * rootManSections holds the manual's exit status, environment and files sections as fixed data.
 */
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
#include "cmd/send.hpp"
#include "cmd/templates.hpp"
#include "cmd/transfers.hpp"
#include "cmd/triggers.hpp"
#include "cmd/update/update.hpp"
#include "util/fd_stream.hpp"

#ifndef PVX_VERSION
// Used only when the build does not define PVX_VERSION itself; whichever value wins is stored in
// version and printed by --version.
#define PVX_VERSION "0.7.4-test4"
#endif

namespace pvx::cmd {

const char* const version = PVX_VERSION;

namespace {

// Holds the root's own flag values; it lives in a shared_ptr so the flag binding and the run
// closure below refer to the same object after setUpRoot returns.
struct RootOptions {
  bool version = false;
};

// Gives the root its flags and run function; newRootCommand calls it among the group add
// functions, between the plugin and templates groups.
void setUpRoot(cli::Command& root, const Factory& f) {
  auto opts = std::make_shared<RootOptions>();
  // Every command's requests are traced on the error stream while this is on.
  root.persistentFlags().BoolVar(&f.trace->enabled, "debug", 'd', false,
                                 "Enable verbose debug logging");
  // Registered with localFlags, unlike --debug above; the root's run function is its only reader.
  root.localFlags().BoolVar(&opts->version, "version", 'v', false, "Show version information");
  // Runs when pvxctl is given no subcommand. With --version it prints the version line, otherwise
  // the root's help text, and either way it returns no error, so the exit status is 0.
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

std::unique_ptr<cli::Command> newRootCommand(const Factory& f) {
  auto root = std::make_unique<cli::Command>(cli::CommandInfo{
      .use = "pvxctl",
      .shortText = "Parvex Management CLI",
      .longText = "pvxctl is a command-line interface for managing the Parvex platform.\n"
                  "It allows you to manage agents, transfers, and jobs from your terminal."});
  // Groups are attached in a fixed order that is the same on every run; each add function
  // registers its subcommands and flags on root and keeps f for their run functions.
  addAgentsCommands(*root, f);
  addAuditCommands(*root, f);
  addAuthCommands(*root, f);
  addBridgeCommands(*root, f);
  addCompletionCommand(*root, f);
  addConfigCommands(*root, f);
  addConnectCommand(*root, f);
  addConnectionsCommands(*root, f);
  addJobsCommands(*root, f);
  plugin::addPluginCommands(*root, f);
  setUpRoot(*root, f);
  addTemplatesCommands(*root, f);
  addTransfersCommands(*root, f);
  addSendCommand(*root, f);
  addTriggerCommands(*root, f);
  update::addUpdateCommands(*root, f);
  return root;
}

// Plain data for the manual page: each section has a title, an optional intro and term and
// description pairs. Nothing here is computed, so the text must be kept in step with what the
// commands actually do.
std::vector<cli::ManSection> rootManSections() {
  return {
      {.title = "EXIT STATUS",
       .items = {{"0", "The command did what was asked."},
                 {"1",
                  "It failed and said why on standard error; or a watched transfer failed, an "
                  "audit chain or a plugin did not verify, or some targets of a bulk command "
                  "failed (each one's outcome is on standard output)."},
                 {"130",
                  "Ctrl+C ended a watch (transfers watch, send --wait), a bulk command or a "
                  "selection of agents after the requests in flight finished."}}},
      {.title = "ENVIRONMENT",
       .intro = "A variable that is set but empty counts as unset.",
       .items =
           {{"PVX_SERVER, PVX_API_KEY",
             "The dashboard's address and the API key, in place of those of the context (the "
             "--server and --api-key flags of the audit, trigger and auth commands beat them). "
             "With both set, the credentials files are not read unless a context is named."},
            {"PVX_CONTEXT",
             "The context (dashboard) to use when --context does not name one, in place of the "
             "current one ('pvxctl config use-context'). A name that no context has is refused."},
            {"PATH",
             "Where the credential helper docker-credential-NAME is found; it runs with "
             "pvxctl's environment (GNUPGHOME, PASSWORD_STORE_DIR and the like)."},
            {"PVX_CONFIG_DIR",
             "Where the credentials and the connection and bridge stores are kept (default "
             "~/.pvxctl)."},
            {"PVX_PLUGIN_DIR",
             "Where plugins, their metadata and the trusted signing keys are kept (default "
             "$XDG_CONFIG_HOME/parvex/plugins, or ~/.config/parvex/plugins)."},
            {"PVX_REGISTRY_URL", "The plugin registry (default https://plugins.parvex.io)."},
            {"http_proxy, https_proxy, all_proxy, no_proxy",
             "Proxies for the dashboard, the registry and the agent link, as curl reads them: "
             "http_proxy for http and ws (the upper-case HTTP_PROXY is not read), https_proxy "
             "or HTTPS_PROXY for https and wss, all_proxy or ALL_PROXY for both; no_proxy or "
             "NO_PROXY lists the hosts, domains and address ranges reached directly."},
            {"SSL_CERT_FILE, SSL_CERT_DIR",
             "The CA certificates https servers are checked against, besides the system's "
             "store."},
            {"NO_COLOR", "pvxctl prints no colours, so there is nothing for it to turn off."},
            {"HOME", "Where ~/.pvxctl is."}}},
      {.title = "FILES",
       .items = {{"~/.pvxctl/config.json",
                  "The dashboard's address and the API key of the context \"default\" "
                  "(owner-only file in an owner-only directory)."},
                 {"~/.pvxctl/contexts.json",
                  "The other contexts, which one is current, and the credential helpers set "
                  "(owner-only; made by the first 'pvxctl login --context' or 'pvxctl config "
                  "set credential-helper'). With a helper set, the API key is kept by "
                  "docker-credential-NAME, one entry per context, and neither file holds it. "
                  "Both files are locked (contexts.json.lock) while a command changes them."},
                 {"~/.pvxctl/connections.json, ~/.pvxctl/bridges.json",
                  "Connection profiles and bridges (owner-only, replaced atomically, locked "
                  "while they change)."},
                 {"~/.config/parvex/plugins/",
                  "Installed plugins (installed/), their metadata (metadata/) and trusted "
                  "signing keys (keys/)."}}},
  };
}

int Run(const std::vector<std::string>& args, const Factory& f, std::istream& in, std::ostream& out,
        std::ostream& err) {
  // A new tree per call, so flag values bound into shared option objects never carry over from an
  // earlier Run.
  auto root = newRootCommand(f);
  // Trace output goes to the caller's error stream only while the command runs; it is reset to
  // null afterwards so the factory keeps no pointer to err once Run returns.
  f.trace->out = &err;
  const int status = cli::execute(*root, args, in, out, err);
  f.trace->out = nullptr;
  return status;
}

int execute(int argc, char** argv) {
  // Unsyncs iostreams from C stdio for speed; from here on, mixing C stdio output with the
  // standard streams may come out of order.
  std::ios::sync_with_stdio(false);
  // Skips argv[0], the program name; with argc 0 the range is empty and args is empty rather than
  // starting past the end of argv.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Factory f = systemFactory();
  // Standard output through a buffer that knows why a write failed (a full disk, say); standard
  // input through one that can tell whether a read would wait (ids piped in by a slow writer).
  util::FdStreamBuf stdoutBuffer(1);
  std::ostream out(&stdoutBuffer);
  util::FdInStreamBuf stdinBuffer(0);
  std::istream in(&stdinBuffer);
  // out and in are local streams over local buffers; they stay valid for the whole call because
  // Run returns before they are destroyed, while std::cerr is passed unwrapped.
  return Run(args, f, in, out, std::cerr);
}

}  // namespace pvx::cmd
