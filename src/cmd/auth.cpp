#include "cmd/auth.hpp"

#include <ostream>

#include "api/client.hpp"
#include "auth/config.hpp"
#include "cli/command.hpp"

namespace pvx::cmd {

namespace {

using util::Error;

Error runLogin(cli::Context& ctx, const cli::Args& args) {
  if (args.empty()) return Error::New("please provide an API key as an argument");
  std::string server = ctx.cmd.getString("server");
  if (server.empty()) server = auth::kDefaultServerURL;
  const std::string& apiKey = args[0];

  // The key is checked against the server before anything is stored.
  api::Client client = api::NewClient(server, apiKey);
  auto agents = client.ListAgents();
  if (!agents) return util::Wrap("failed to connect to dashboard", agents.error());

  if (auto err = auth::SaveConfig({.ServerURL = server, .APIKey = apiKey})) {
    return util::Wrap("failed to save credentials", err);
  }
  ctx.out << "✓ Successfully logged in to " << server << "\n"
          << "✓ Found " << agents->Agents.size() << " agents\n";
  return {};
}

Error runLogout(cli::Context& ctx, const cli::Args&) {
  auto config = auth::LoadConfig();
  if (!config) return util::Wrap("failed to load config", config.error());
  if (auto err = auth::SaveConfig(auth::Config{})) {
    return util::Wrap("failed to clear credentials", err);
  }
  ctx.out << "✓ Successfully logged out\n";
  return {};
}

}  // namespace

void addAuthCommands(cli::Command& root) {
  auto& login = root.add({.use = "login [api-key]",
                          .shortText = "Authenticate with the PVX dashboard",
                          .longText = "Login to the PVX dashboard using your admin API key.\n"
                                      "This will store your credentials locally for future "
                                      "commands.",
                          .args = cli::MaximumNArgs(1)});
  login.setRun(runLogin);
  login.localFlags().String("server", 's', "", "Dashboard server URL");

  root.add({.use = "logout", .shortText = "Clear stored credentials", .args = cli::ArbitraryArgs()})
      .setRun(runLogout);
}

}  // namespace pvx::cmd
