#include "cmd/plugin/plugin.hpp"

#include <cstdlib>
#include <memory>

#include "cli/command.hpp"
#include "cmd/plugin/commands.hpp"
#include "plugin/store/store.hpp"
#include "plugin/verifier/ed25519.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace pvx::cmd::plugin {

namespace fs = std::filesystem;

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

fs::path getPluginBaseDir() {
  if (std::string dir = environment("PVX_PLUGIN_DIR"); !dir.empty()) return dir;
  fs::path config = environment("XDG_CONFIG_HOME");
  if (config.empty()) {
    auto home = util::homeDir();
    if (!home) return ".plugins";
    config = *home / ".config";
  }
  return config / "parvex" / "plugins";
}

std::unique_ptr<pvx::plugin::installer::PluginInstaller> newInstaller() {
  fs::path base = getPluginBaseDir();
  return pvx::plugin::installer::NewPluginInstaller(
      pvx::plugin::store::NewFileStore(base), pvx::plugin::verifier::NewEd25519Verifier(), base);
}

std::string wrapDescription(std::string_view text, size_t width) {
  if (text.size() <= width) return std::string(text);
  std::string wrapped = util::wrapText(text, width);
  return wrapped.empty() ? std::string(text) : wrapped;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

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

  // Making the client only records its settings; libcurl starts with the first request.
  RegistryHandle client = pvx::plugin::registry::NewRegistryClient();
  group->add(NewSearchCommand(client));
  group->add(NewInfoCommand(client));
  group->add(NewInstallCommand(client));
  group->add(NewListCommand());
  group->add(NewRemoveCommand());
  group->add(NewVerifyCommand());
  return group;
}

}  // namespace pvx::cmd::plugin
