// The commands of the plugin group and the pieces they share.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "cmd/factory.hpp"
#include "plugin/installer/installer.hpp"
#include "plugin/registry/client.hpp"
#include "plugin/verifier/keystore.hpp"

namespace pvx::cmd::plugin {

// The trusted keys: "<plugin base>/keys".
std::shared_ptr<pvx::plugin::verifier::FileKeyStore> newKeyStore(const Factory& f);

// An installer over the factory's plugin base directory with a file store and a verifier over
// the trusted keys (creates "metadata", "installed" and "keys" when missing).
std::unique_ptr<pvx::plugin::installer::PluginInstaller> newInstaller(const Factory& f);

// Description text for display: kept as it is when it fits in width bytes, else its words
// re-flowed greedily into lines of at most width bytes (joined with "\n").
std::string wrapDescription(std::string_view text, size_t width = 76);

// The lines of text split at "\n" (one empty line for an empty text).
std::vector<std::string_view> splitLines(std::string_view text);

// The registry's record of name: "plugin '<name>' not found in registry" when the registry does
// not know it, else "failed to get plugin information: ...".
util::Result<models::AsSent<pvx::plugin::registry::Plugin>> fetchPluginInfo(
    pvx::plugin::registry::RegistryClient& client, const std::string& name);

void addSearchCommand(cli::Command& parent, const Factory& f);
void addInfoCommand(cli::Command& parent, const Factory& f);
void addInstallCommand(cli::Command& parent, const Factory& f);
void addListCommand(cli::Command& parent, const Factory& f);
void addRemoveCommand(cli::Command& parent, const Factory& f);
// The key group: add, list and remove trusted keys.
void addKeyCommands(cli::Command& parent, const Factory& f);
void addVerifyCommand(cli::Command& parent, const Factory& f);

}  // namespace pvx::cmd::plugin
