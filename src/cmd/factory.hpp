// What a command reaches outside itself, handed in rather than looked up.
//
// The program builds the real factory (SystemFactory); tests build one over a temporary home, an
// environment of their own and fake servers, so no command reads the process environment, the
// home directory or the terminals directly, and no test changes process state to reach a fake.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "api/client.hpp"
#include "cli/command.hpp"
#include "plugin/registry/client.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace pvx::cmd {

// The streams a command reads from and prints to.
struct IO {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

inline IO ioOf(cli::Context& ctx) {
  return {ctx.in, ctx.out, ctx.err};
}

using Getenv = std::function<std::string(std::string_view name)>;

// While held, Ctrl+C (SIGINT) does not end the process: it requests a stop through token(), so
// that a command that waits can stop cleanly and say what it saw.
class InterruptScope {
 public:
  virtual ~InterruptScope() = default;
  virtual std::stop_token token() const = 0;
};

struct Factory {
  // An environment variable's value; "" when unset.
  Getenv getenv;
  // The directory of the credentials file and the profile stores (~/.pvxctl); not created here.
  std::function<util::Result<std::filesystem::path>()> configDir;
  // A dashboard client for a server address and API key; nothing is sent until a request.
  std::function<api::Client(const std::string& serverURL, const std::string& apiKey)> newClient;
  // The plugin registry client.
  std::function<std::shared_ptr<plugin::registry::RegistryClient>()> registryClient;
  // The plugin base directory (see pluginBaseDirFrom).
  std::function<std::filesystem::path()> pluginBaseDir;
  bool stdinIsTerminal = false;
  bool stdoutIsTerminal = false;
  bool stderrIsTerminal = false;
  // Turns the echo of the terminal on standard input off (false) or back on (true), so that a
  // typed secret is not shown; does nothing when standard input is no terminal.
  std::function<void(bool on)> setInputEcho = [](bool) {};
  // Every variable of the environment as "NAME=value", for the programs pvxctl runs (credential
  // helpers).
  std::function<std::vector<std::string>()> environment = [] { return std::vector<std::string>{}; };
  // The --context flag's value ("" when not given): the flag is bound here, so that every
  // command's credentials see it.
  std::shared_ptr<std::string> contextFlag = std::make_shared<std::string>();
  // Catches Ctrl+C for as long as the returned scope lives (see InterruptScope).
  std::function<std::unique_ptr<InterruptScope>()> catchInterrupts;
  // The run's HTTP trace: --debug turns it on and the run points it at its error stream. The
  // clients made above carry it (see newDashboardClient and newRegistryClient).
  std::shared_ptr<http::Trace> trace = std::make_shared<http::Trace>();
  // The settings of every HTTP client and of the agent link: the trusted CAs (the environment's
  // and the system's store) and the trace above.
  std::function<http::Settings()> httpSettings;
  // The clock of every wait, time limit, rate and time stamp (the HTTP settings carry it too).
  std::shared_ptr<const util::Clock> clock = util::systemClock();
};

// The HTTP settings of an environment, with trace, clock and this build's User-Agent.
http::Settings httpSettingsFrom(const Getenv& getenv, const std::shared_ptr<http::Trace>& trace,
                                std::shared_ptr<const util::Clock> clock);

// The clients a factory makes, over its HTTP settings.
api::Client newDashboardClient(http::Settings settings, const std::string& serverURL,
                               const std::string& apiKey);
std::shared_ptr<plugin::registry::RegistryClient> newRegistryClient(const Getenv& getenv,
                                                                    http::Settings settings);

// The factory of the running program: the process environment, ~/.pvxctl, libcurl clients and
// the terminal state of file descriptors 0 and 1.
Factory systemFactory();

// The directory of the credentials file and the profile stores: $PVX_CONFIG_DIR when set and
// not empty, else <home>/.pvxctl.
util::Result<std::filesystem::path> configDirFrom(const Getenv& getenv,
                                                  const util::Result<std::filesystem::path>& home);

// The plugin base directory for an environment and home: $PVX_PLUGIN_DIR when set and not empty,
// else <$XDG_CONFIG_HOME or <home>/.config>/parvex/plugins, else ".plugins" when no home is known.
std::filesystem::path pluginBaseDirFrom(const Getenv& getenv,
                                        const util::Result<std::filesystem::path>& home);

// Registers how cmd runs: on each run the positional arguments are handed to *opts (by takeArgs,
// when given), then run(*opts, f, io) does the work. opts and f must outlive the tree.
template <class Options>
void setRun(cli::Command& cmd, std::shared_ptr<Options> opts, const Factory& f,
            util::Error (*run)(const Options&, const Factory&, IO&),
            std::type_identity_t<void (*)(Options&, const cli::Args&)> takeArgs = nullptr) {
  cmd.setRun([opts = std::move(opts), &f, run, takeArgs](cli::Context& ctx, const cli::Args& args) {
    if (takeArgs) takeArgs(*opts, args);
    IO io = ioOf(ctx);
    return run(*opts, f, io);
  });
}

// As setRun, for a command of a group whose persistent flags are bound to *group: before each run
// the group's values are copied into opts->group, so the run function sees them in its options.
template <class Options>
void setGroupRun(cli::Command& cmd, std::shared_ptr<Options> opts,
                 std::shared_ptr<const decltype(Options::group)> group, const Factory& f,
                 util::Error (*run)(const Options&, const Factory&, IO&),
                 std::type_identity_t<void (*)(Options&, const cli::Args&)> takeArgs = nullptr) {
  cmd.setRun([opts = std::move(opts), group = std::move(group), &f, run, takeArgs](
                 cli::Context& ctx, const cli::Args& args) {
    opts->group = *group;
    if (takeArgs) takeArgs(*opts, args);
    IO io = ioOf(ctx);
    return run(*opts, f, io);
  });
}

}  // namespace pvx::cmd
