#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "cmd/plugin/commands.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace pvx::cmd::plugin {

namespace {

namespace installer = pvx::plugin::installer;

struct removeOptions {
  bool force = false;
};

// Reads one answer line; only a lone "y" or "Y" (blanks around it allowed) agrees. Anything else,
// "yes" included, and the end of input decline: removal is never the accident.
bool readRemovalAnswer(std::istream& in) {
  std::string line;
  if (!std::getline(in, line) && line.empty()) return false;
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return false;
  const auto last = line.find_last_not_of(" \t\r");
  const std::string word = line.substr(first, last - first + 1);
  return word == "y" || word == "Y";
}

void displayPluginPreRemove(std::ostream& out, const installer::InstalledPlugin& p) {
  out << "Plugin: " << p.Name << " v" << p.Version << "\n";
  if (!p.Author.empty()) out << "Author: " << p.Author << "\n";
  out << "Installed: " << util::formatTime(p.InstalledAt) << "\n";
  out << "Location: " << p.InstallPath << "\n";
}

util::Error runRemove(const removeOptions& opts, cli::Context& ctx, const cli::Args& args) {
  auto plugins = newInstaller();
  const std::string& name = args[0];
  auto plugin = plugins->GetInstalled(name);
  if (!plugin) {
    if (util::Is(plugin.error(), installer::ErrPluginNotFound)) {
      return util::Error::New("plugin '" + name + "' is not installed");
    }
    return util::Wrap("failed to get plugin information", plugin.error());
  }
  displayPluginPreRemove(ctx.out, *plugin);

  if (!opts.force) {
    ctx.out << "Remove plugin '" << name << "'? [y/N]: ";
    ctx.out.flush();
    if (!readRemovalAnswer(ctx.in)) {
      ctx.out << "Removal cancelled.\n";
      return {};
    }
  }

  ctx.out << "\nRemoving plugin " << util::quote(name) << "...\n";
  if (auto err = plugins->Remove(name)) return util::Wrap("failed to remove plugin", err);
  ctx.out << "✓ Plugin removed successfully\n";
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> NewRemoveCommand() {
  auto cmd = std::make_unique<cli::Command>(cli::CommandInfo{
      .use = "remove <name>",
      .shortText = "Remove an installed plugin",
      .longText = "Remove an installed plugin from the system.\n"
                  "\n"
                  "This will remove all plugin files and metadata. The action cannot be undone.\n"
                  "\n"
                  "Examples:\n"
                  "  pvx plugin remove slack-notifier    Remove slack-notifier plugin\n"
                  "  pvx plugin remove email-sender      Remove email-sender plugin",
      .args = cli::ExactArgs(1)});
  auto opts = std::make_shared<removeOptions>();
  cmd->localFlags().BoolVar(&opts->force, "force", 'f', false, "Remove without confirmation");
  cmd->setRun(
      [opts](cli::Context& ctx, const cli::Args& args) { return runRemove(*opts, ctx, args); });
  return cmd;
}

}  // namespace pvx::cmd::plugin
