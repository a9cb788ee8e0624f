#include "cmd/connect.hpp"

#include <ostream>

#include "api/connect.hpp"
#include "auth/config.hpp"
#include "cli/command.hpp"

namespace pvx::cmd {

namespace {

// "****" and the last four characters; "****" alone for four characters or fewer.
std::string maskLast4(const std::string& token) {
  if (token.size() <= 4) return "****";
  return "****" + token.substr(token.size() - 4);
}

util::Error runConnect(cli::Context& ctx, const cli::Args&) {
  auth::Config stored;
  if (auto loaded = auth::LoadConfig()) {
    stored = *loaded;
  } else {
    ctx.err << "Warning: could not load config: " << loaded.error().text() << "\n";
  }
  const cli::Command& c = ctx.cmd;
  api::ConnectConfig config;
  config.ServerURL = c.getString("server");
  if (config.ServerURL.empty()) config.ServerURL = stored.ServerURL;
  if (config.ServerURL.empty()) config.ServerURL = auth::kDefaultServerURL;
  config.Token = c.getString("token");
  if (config.Token.empty()) config.Token = stored.APIKey;
  if (config.Token.empty()) config.Token = stored.JWTToken;
  config.UseHubRelay = c.getBool("hub");

  // Made before the banner so that its signal handling already catches an early Ctrl+C.
  api::ConnectionManager manager(config, ctx.out, ctx.err);
  manager.OnEvent([](const api::ConnectEvent&) {});

  ctx.err << "Tarvona Connect\n"
          << "  Server:  " << config.ServerURL << "\n"
          << (config.UseHubRelay ? "  Mode:    hub relay (/hub/ws)\n"
                                 : "  Mode:    cloud agent (/api/ws/agent)\n");
  if (config.Token.empty()) {
    ctx.err << "  Token:   (none — connecting without auth)\n";
  } else {
    ctx.err << "  Token:   ***" << maskLast4(config.Token) << "\n";
  }
  ctx.err << "\nPress Ctrl+C to disconnect\n\n";
  return manager.Connect();
}

}  // namespace

void addConnectCommand(cli::Command& root) {
  auto& connect = root.add(
      {.use = "connect",
       .shortText = "Connect to Tarvona hub/cloud relay",
       .longText =
           "Establish a persistent WebSocket connection to the Tarvona hub or cloud relay.\n"
           "\n"
           "The connect command acts as an Tarvona agent, maintaining a real-time\n"
           "WebSocket connection to either:\n"
           "  - The local hub relay (/hub/ws), which forwards to the cloud\n"
           "  - The cloud agent endpoint (/api/ws/agent), connecting directly\n"
           "\n"
           "On disconnect it automatically reconnects with exponential backoff\n"
           "(1s → 2s → 4s → … → 30s max).\n"
           "\n"
           "Use Ctrl+C or SIGTERM to gracefully disconnect.",
       .args = cli::NoArgs()});
  connect.setRun(runConnect);
  connect.localFlags().String("server", 's', "", "Hub or cloud server URL (default: from config)");
  connect.localFlags().String("token", 't', "", "Auth token / API key (default: from config)");
  connect.localFlags().Bool("hub", 0, false,
                            "Connect via hub relay (/hub/ws) instead of directly to cloud");
}

}  // namespace pvx::cmd
