#include "cmd/connect.hpp"

#include "cli/command.hpp"
#include "cmd/pending.hpp"

namespace pvx::cmd {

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
  connect.setRun(notAvailableYet);
  connect.localFlags().String("server", 's', "", "Hub or cloud server URL (default: from config)");
  connect.localFlags().String("token", 't', "", "Auth token / API key (default: from config)");
  connect.localFlags().Bool("hub", 0, false,
                            "Connect via hub relay (/hub/ws) instead of directly to cloud");
}

}  // namespace pvx::cmd
