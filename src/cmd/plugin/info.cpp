#include <memory>
#include <ostream>
#include <stop_token>
#include <string>

#include "cmd/plugin/commands.hpp"
#include "util/text.hpp"

namespace pvx::cmd::plugin {

namespace {

using pvx::plugin::registry::Plugin;

void displayPluginInfo(std::ostream& out, const Plugin& p) {
  out << "Plugin:   " << p.Name << "\n";
  out << "Version:  " << p.Version << "\n";
  if (!p.Author.empty()) out << "Author:   " << p.Author << "\n";
  if (!p.License.empty()) out << "License:  " << p.License << "\n";
  if (!p.Homepage.empty()) out << "Homepage: " << p.Homepage << "\n";
  if (!p.Repository.empty()) out << "Repository: " << p.Repository << "\n";
  if (!p.Description.empty()) {
    out << "\n";
    const std::string wrapped = wrapDescription(p.Description);
    for (std::string_view line : splitLines(wrapped)) out << "  " << line << "\n";
  }
  if (!p.Permissions.empty()) {
    out << "\nPermissions:\n";
    for (const auto& perm : p.Permissions) out << "  - " << perm << "\n";
  }
  if (!p.Checksum.empty() || !p.Signature.empty()) {
    out << "\nSecurity:\n";
    if (!p.Checksum.empty()) out << "  SHA256: " << p.Checksum << "\n";
    if (!p.Signature.empty()) out << "  Signature: " << p.Signature << "\n";
  }
  if (p.Metadata && !p.Metadata->empty()) {
    out << "\nMetadata:\n";
    for (const auto& [key, value] : *p.Metadata) out << "  " << key << ": " << value << "\n";
  }
}

util::Error runInfo(pvx::plugin::registry::RegistryClient& client, cli::Context& ctx,
                    const cli::Args& args) {
  const std::string& name = args[0];
  ctx.out << "Retrieving information for plugin " << util::quote(name) << "...\n\n";
  auto plugin = fetchPluginInfo(client, name);
  if (!plugin) return plugin.error();
  displayPluginInfo(ctx.out, *plugin);
  return {};
}

}  // namespace

util::Result<Plugin> fetchPluginInfo(pvx::plugin::registry::RegistryClient& client,
                                     const std::string& name) {
  auto plugin = client.GetInfo(std::stop_token(), name);
  if (plugin) return plugin;
  if (util::As<pvx::plugin::registry::PluginNotFoundError>(plugin.error())) {
    return util::Error::New("plugin '" + name + "' not found in registry");
  }
  return util::Wrap("failed to get plugin information", plugin.error());
}

std::unique_ptr<cli::Command> NewInfoCommand(RegistryHandle client) {
  auto cmd = std::make_unique<cli::Command>(cli::CommandInfo{
      .use = "info <name>",
      .shortText = "Get detailed information about a plugin",
      .longText = "Display detailed information about a specific plugin from the registry.\n"
                  "\n"
                  "Examples:\n"
                  "  pvx plugin info slack-notifier     Show information about slack-notifier\n"
                  "  pvx plugin info email-sender        Show information about email-sender",
      .args = cli::ExactArgs(1)});
  cmd->setRun(
      [client](cli::Context& ctx, const cli::Args& args) { return runInfo(*client, ctx, args); });
  return cmd;
}

}  // namespace pvx::cmd::plugin
