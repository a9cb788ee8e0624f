/*
 * Holds helpers shared by the plugin subcommands and registers the plugin command group.
 * newInstaller wires a file store and an Ed25519 verifier over one plugin base directory, with the
 * verifier's keys taken from the factory's key store, so each subcommand that calls it sees the
 * same installed state. wrapDescription and splitLines prepare registry descriptions for indented
 * printing, and addPluginCommands attaches each subcommand to the group.
 */
#include "cmd/plugin/plugin.hpp"

#include <memory>

#include "cli/command.hpp"
#include "cmd/plugin/commands.hpp"
#include "plugin/store/store.hpp"
#include "plugin/verifier/ed25519.hpp"
#include "util/text.hpp"

namespace pvx::cmd::plugin {

namespace fs = std::filesystem;

std::unique_ptr<pvx::plugin::installer::PluginInstaller> newInstaller(const Factory& f) {
  fs::path base = f.pluginBaseDir();
  return pvx::plugin::installer::newPluginInstaller(
      pvx::plugin::store::newFileStore(base),
      pvx::plugin::verifier::newEd25519Verifier(newKeyStore(f)), base);
}

// Text no wider than width is returned as is. If wrapText yields an empty string, the original
// text is kept, so a non-empty description is never lost.
std::string wrapDescription(std::string_view text, size_t width) {
  if (text.size() <= width) return std::string(text);
  std::string wrapped = util::wrapText(text, width);
  return wrapped.empty() ? std::string(text) : wrapped;
}

// Always returns at least one element: "" gives {""}, and "a\nb\n" gives {"a", "b", ""} because a
// trailing newline leaves an empty last piece. The views point into text's storage, which must
// outlive them.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

void addPluginCommands(cli::Command& parent, const Factory& f) {
  auto& group = parent.add(cli::CommandInfo{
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

  // Subcommands are added to the group in this order.
  addSearchCommand(group, f);
  addInfoCommand(group, f);
  addInstallCommand(group, f);
  addListCommand(group, f);
  addRemoveCommand(group, f);
  addVerifyCommand(group, f);
  addKeyCommands(group, f);
}

}  // namespace pvx::cmd::plugin
