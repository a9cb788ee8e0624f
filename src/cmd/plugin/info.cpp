/*
 * Registers the plugin info command, which fetches one plugin's registry record and prints it,
 * either as JSON through the output printer or as a labelled text block. infoRun makes the printer
 * before it checks the name, so an unknown format or a bad --jq expression fails first. The
 * "Retrieving" line is printed only in text mode, so it never mixes into JSON. fetchPluginInfo,
 * which install also uses, turns the registry's not-found error into a short message and wraps
 * every other failure.
 */
#include <memory>
#include <ostream>
#include <stop_token>
#include <string>

#include "cmd/completers.hpp"
#include "cmd/output.hpp"
#include "cmd/plugin/commands.hpp"
#include "util/text.hpp"

namespace pvx::cmd::plugin {

namespace {

using pvx::plugin::registry::Plugin;

// Every registry value goes through util::forTerminal, so it cannot drive the terminal. Optional
// fields are skipped when empty, and the description is re-flowed to 76 bytes with each line
// indented two spaces.
void displayPluginInfo(std::ostream& out, const Plugin& p) {
  out << "Plugin:   " << util::forTerminal(p.Name) << "\n";
  out << "Version:  " << util::forTerminal(p.Version) << "\n";
  if (!p.Author.empty()) out << "Author:   " << util::forTerminal(p.Author) << "\n";
  if (!p.License.empty()) out << "License:  " << util::forTerminal(p.License) << "\n";
  if (!p.Homepage.empty()) out << "Homepage: " << util::forTerminal(p.Homepage) << "\n";
  if (!p.Repository.empty()) out << "Repository: " << util::forTerminal(p.Repository) << "\n";
  if (!p.Description.empty()) {
    out << "\n";
    const std::string wrapped = wrapDescription(p.Description);
    for (std::string_view line : splitLines(wrapped))
      out << "  " << util::forTerminal(line) << "\n";
  }
  if (!p.Permissions.empty()) {
    out << "\nPermissions:\n";
    for (const auto& perm : p.Permissions) out << "  - " << util::forTerminal(perm) << "\n";
  }
  // The Security heading appears when either the checksum or the signature is present, and each
  // line prints only for its own field.
  if (!p.Checksum.empty() || !p.Signature.empty()) {
    out << "\nSecurity:\n";
    if (!p.Checksum.empty()) out << "  SHA256: " << util::forTerminal(p.Checksum) << "\n";
    if (!p.Signature.empty()) out << "  Signature: " << util::forTerminal(p.Signature) << "\n";
  }
  // Metadata is optional: a missing map and an empty one both print nothing, heading included.
  if (p.Metadata && !p.Metadata->empty()) {
    out << "\nMetadata:\n";
    for (const auto& [key, value] : *p.Metadata)
      out << "  " << util::forTerminal(key) << ": " << util::forTerminal(value) << "\n";
  }
}

struct InfoOptions {
  std::string name;
  OutputOptions output;
};

util::Error infoRun(const InfoOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  if (auto err = requireArg(opts.name, "plugin name")) return err;
  if (!printer->json())
    io.out << "Retrieving information for plugin " << util::quote(opts.name) << "...\n\n";
  auto plugin = fetchPluginInfo(*f.registryClient(), opts.name);
  if (!plugin) return plugin.error();
  // print() writes the record and then ends the output, so --jq's first error is what the command
  // returns.
  if (printer->json()) return printer->print(*plugin);
  displayPluginInfo(io.out, *plugin);
  return {};
}

}  // namespace

util::Result<models::AsSent<Plugin>> fetchPluginInfo(pvx::plugin::registry::RegistryClient& client,
                                                     const std::string& name) {
  // A default-constructed stop_token can never be stopped, so this request is not cancelled from
  // here.
  auto plugin = client.GetInfo(std::stop_token(), name);
  if (plugin) return plugin;
  // Only the registry's not-found error gets its own message; any other failure keeps its cause
  // under the wrap.
  if (util::as<pvx::plugin::registry::PluginNotFoundError>(plugin.error())) {
    return util::Error::New("plugin '" + name + "' not found in registry");
  }
  return util::wrap("failed to get plugin information", plugin.error());
}

void addInfoCommand(cli::Command& parent, const Factory& f) {
  auto& cmd = parent.add(cli::CommandInfo{
      .use = "info <name>",
      .shortText = "Get detailed information about a plugin",
      .longText = "Display detailed information about a specific plugin from the registry.\n"
                  "\n"
                  "Examples:\n"
                  "  pvx plugin info slack-notifier     Show information about slack-notifier\n"
                  "  pvx plugin info email-sender        Show information about email-sender",
      .args = cli::exactArgs(1)});
  auto opts = std::make_shared<InfoOptions>();
  addOutputFlags(cmd, opts->output);
  // Completion offers installed plugin names, but the one argument may be any name the registry
  // knows.
  cmd.completeArg(0, installedPluginNames(f));
  // exactArgs(1) guarantees a[0] exists when the lambda copies it into the options.
  setRun(cmd, opts, f, infoRun, [](InfoOptions& o, const cli::Args& a) { o.name = a[0]; });
}

}  // namespace pvx::cmd::plugin
