#include "cmd/auth.hpp"

#include "cli/command.hpp"
#include "cmd/pending.hpp"

namespace pvx::cmd {

void addAuthCommands(cli::Command& root) {
  auto& login =
      root.add({.use = "login [api-key]",
                .shortText = "Authenticate with the PVX dashboard",
                .longText = "Login to the PVX dashboard using your admin API key.\n"
                            "This will store your credentials locally for future commands.",
                .args = cli::MaximumNArgs(1)});
  login.setRun(notAvailableYet);
  login.localFlags().String("server", 's', "", "Dashboard server URL");

  root.add({.use = "logout", .shortText = "Clear stored credentials", .args = cli::ArbitraryArgs()})
      .setRun(notAvailableYet);
}

}  // namespace pvx::cmd
