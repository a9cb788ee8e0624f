// The commands of the plugin group and the pieces they share.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "plugin/installer/installer.hpp"
#include "plugin/registry/client.hpp"

namespace pvx::cmd::plugin {

// The plugin base directory, decided anew on every call: $PVX_PLUGIN_DIR when set and not empty,
// else <$XDG_CONFIG_HOME or ~/.config>/parvex/plugins, else ".plugins" when no home is known.
std::filesystem::path getPluginBaseDir();

// An installer over the base directory with a file store and a verifier without key store
// (creates "metadata", "installed" and "keys" when missing).
std::unique_ptr<pvx::plugin::installer::PluginInstaller> newInstaller();

// Description text for display: kept as it is when it fits in width bytes, else its words
// re-flowed greedily into lines of at most width bytes (joined with "\n").
std::string wrapDescription(std::string_view text, size_t width = 76);

// The lines of text split at "\n" (one empty line for an empty text).
std::vector<std::string_view> splitLines(std::string_view text);

// What `verify` needs of an installer.
using InstalledLookup =
    std::function<util::Result<pvx::plugin::installer::InstalledPlugin>(std::string_view name)>;

using RegistryHandle = std::shared_ptr<pvx::plugin::registry::RegistryClient>;

// The registry's record of name: "plugin '<name>' not found in registry" when the registry does
// not know it, else "failed to get plugin information: ...".
util::Result<pvx::plugin::registry::Plugin> fetchPluginInfo(
    pvx::plugin::registry::RegistryClient& client, const std::string& name);

std::unique_ptr<cli::Command> NewSearchCommand(RegistryHandle client);
std::unique_ptr<cli::Command> NewInfoCommand(RegistryHandle client);
std::unique_ptr<cli::Command> NewInstallCommand(RegistryHandle client);
std::unique_ptr<cli::Command> NewListCommand();
std::unique_ptr<cli::Command> NewRemoveCommand();
// Without a lookup every run fails with "plugin installer not configured - plugin installation
// not yet implemented" (how the group builds it).
std::unique_ptr<cli::Command> NewVerifyCommand(InstalledLookup installer = {});

}  // namespace pvx::cmd::plugin
