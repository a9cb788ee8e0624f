#include "cmd/plugin/plugin.hpp"

#include <memory>

#include "cli/command.hpp"
#include "cmd/pending.hpp"

namespace pvx::cmd::plugin {

namespace {

void addRegistryCommands(cli::Command& group) {
  auto& search = group.add(
      {.use = "search [query]",
       .shortText = "Search for available plugins",
       .longText = "Search for plugins in the PVX plugin registry.\n"
                   "\n"
                   "Examples:\n"
                   "  pvx plugin search slack        Search for plugins matching \"slack\"\n"
                   "  pvx plugin search \"\"           List all available plugins\n"
                   "  pvx plugin search \"email\"       Search for email-related plugins",
       .args = cli::MaximumNArgs(1)});
  search.setRun(notAvailableYet);
  // Parsed but without effect: there is only one output form.
  search.localFlags().String("output", 'o', "pretty", "Output format (pretty, json)");
  search.localFlags().Bool("verbose", 'v', false, "Verbose output");

  group
      .add({.use = "info <name>",
            .shortText = "Get detailed information about a plugin",
            .longText =
                "Display detailed information about a specific plugin from the registry.\n"
                "\n"
                "Examples:\n"
                "  pvx plugin info slack-notifier     Show information about slack-notifier\n"
                "  pvx plugin info email-sender        Show information about email-sender",
            .args = cli::ExactArgs(1)})
      .setRun(notAvailableYet);

  auto& install = group.add(
      {.use = "install <name>",
       .shortText = "Install a plugin from the registry",
       .longText = "Download and install a plugin from the PVX plugin registry.\n"
                   "\n"
                   "The plugin will be verified for authenticity before installation unless\n"
                   "the --no-verify flag is used.\n"
                   "\n"
                   "Examples:\n"
                   "  pvx plugin install slack-notifier        Install slack-notifier plugin\n"
                   "  pvx plugin install email-sender --force  Reinstall if already exists",
       .args = cli::ExactArgs(1)});
  install.setRun(notAvailableYet);
  install.localFlags().Bool("force", 'f', false, "Overwrite if plugin already exists");
  install.localFlags().Bool("no-verify", 0, false, "Skip signature verification");
  install.localFlags().String("target", 't', "", "Target directory for installation");
}

void addInstalledCommands(cli::Command& group) {
  auto& list = group.add({.use = "list",
                          .shortText = "List installed plugins",
                          .longText = "List all installed plugins with their versions and status.\n"
                                      "\n"
                                      "Examples:\n"
                                      "  pvx plugin list              List all installed plugins\n"
                                      "  pvx plugin list --verbose    Show detailed information",
                          .args = cli::NoArgs()});
  list.setRun(notAvailableYet);
  list.localFlags().Bool("verbose", 'v', false, "Show detailed information");

  auto& remove = group.add(
      {.use = "remove <name>",
       .shortText = "Remove an installed plugin",
       .longText = "Remove an installed plugin from the system.\n"
                   "\n"
                   "This will remove all plugin files and metadata. The action cannot be undone.\n"
                   "\n"
                   "Examples:\n"
                   "  pvx plugin remove slack-notifier    Remove slack-notifier plugin\n"
                   "  pvx plugin remove email-sender      Remove email-sender plugin",
       .args = cli::ExactArgs(1)});
  remove.setRun(notAvailableYet);
  remove.localFlags().Bool("force", 'f', false, "Remove without confirmation");

  group
      .add({.use = "verify <name>",
            .shortText = "Verify an installed plugin's signature and checksum",
            .longText = "Verify the cryptographic signature and checksum of an installed plugin.\n"
                        "\n"
                        "This command checks:\n"
                        "- The plugin's digital signature is valid\n"
                        "- The plugin's checksum matches the expected value\n"
                        "- The plugin has not been modified since installation\n"
                        "\n"
                        "Examples:\n"
                        "  pvx plugin verify slack-notifier    Verify slack-notifier plugin\n"
                        "  pvx plugin verify email-sender       Verify email-sender plugin",
            .args = cli::ExactArgs(1)})
      .setRun(notAvailableYet);
}

}  // namespace

std::unique_ptr<cli::Command> NewPluginCommand() {
  auto group = std::make_unique<cli::Command>(cli::CommandInfo{
      .use = "plugin",
      .shortText = "Manage PVX plugins",
      .longText = "Plugin management commands for installing, searching, viewing, and verifying "
                  "plugins.\n"
                  "\n"
                  "The plugin commands allow you to:\n"
                  "  - Search for available plugins in the registry\n"
                  "  - View detailed information about specific plugins\n"
                  "  - Install plugins from the registry\n"
                  "  - List installed plugins\n"
                  "  - Remove installed plugins\n"
                  "  - Verify installed plugins for authenticity"});

  addRegistryCommands(*group);
  addInstalledCommands(*group);
  return group;
}

}  // namespace pvx::cmd::plugin
