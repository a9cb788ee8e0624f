#include "cmd/auth.hpp"

#include <memory>
#include <optional>
#include <ostream>

#include "api/client.hpp"
#include "auth/config.hpp"
#include "cli/command.hpp"
#include "cmd/dashboard.hpp"

namespace pvx::cmd {

namespace {

using util::Error;

// ---- login ------------------------------------------------------------------------------------

struct LoginOptions {
  std::optional<std::string> apiKey;  // the positional argument, when given
  std::string server;
};

Error loginRun(const LoginOptions& opts, const Factory& f, IO& io) {
  if (!opts.apiKey) return Error::New("please provide an API key as an argument");
  if (opts.apiKey->empty()) return Error::New("api key must not be empty");
  const std::string server = opts.server.empty() ? auth::kDefaultServerURL : opts.server;
  const std::string& apiKey = *opts.apiKey;

  // The key is checked against the server before anything is stored.
  api::Client client = f.newClient(server, apiKey);
  auto agents = client.ListAgents();
  if (!agents) return util::Wrap("failed to connect to dashboard", agents.error());

  auto path = credentialsPath(f);
  if (!path) return util::Wrap("failed to save credentials", path.error());
  if (auto err = auth::SaveConfig(*path, {.ServerURL = server, .APIKey = apiKey})) {
    return util::Wrap("failed to save credentials", err);
  }
  io.out << "✓ Successfully logged in to " << server << "\n"
         << "✓ Found " << agents->Agents.size() << " agents\n";
  return {};
}

void addLogin(cli::Command& root, const Factory& f) {
  auto opts = std::make_shared<LoginOptions>();
  auto& cmd = root.add({.use = "login [api-key]",
                        .shortText = "Authenticate with the PVX dashboard",
                        .longText = "Login to the PVX dashboard using your admin API key.\n"
                                    "This will store your credentials locally for future "
                                    "commands.",
                        .args = cli::MaximumNArgs(1)});
  cmd.localFlags().StringVar(&opts->server, "server", 's', "", "Dashboard server URL");
  setRun(cmd, opts, f, loginRun, [](LoginOptions& o, const cli::Args& a) {
    o.apiKey = a.empty() ? std::nullopt : std::optional<std::string>(a[0]);
  });
}

// ---- logout -----------------------------------------------------------------------------------

struct LogoutOptions {};

Error logoutRun(const LogoutOptions&, const Factory& f, IO& io) {
  auto config = loadCredentials(f);
  if (!config) return config.error();
  auto path = credentialsPath(f);
  if (!path) return util::Wrap("failed to clear credentials", path.error());
  if (auto err = auth::SaveConfig(*path, auth::Config{})) {
    return util::Wrap("failed to clear credentials", err);
  }
  io.out << "✓ Successfully logged out\n";
  return {};
}

void addLogout(cli::Command& root, const Factory& f) {
  auto& cmd = root.add(
      {.use = "logout", .shortText = "Clear stored credentials", .args = cli::ArbitraryArgs()});
  setRun(cmd, std::make_shared<LogoutOptions>(), f, logoutRun);
}

}  // namespace

void addAuthCommands(cli::Command& root, const Factory& f) {
  addLogin(root, f);
  addLogout(root, f);
}

}  // namespace pvx::cmd
