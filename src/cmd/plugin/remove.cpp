/*
 * Implements plugin remove. It looks the plugin up through the installer, shows what will be
 * removed, asks for confirmation unless --force is set, then removes it. One RemoveOptions object
 * is shared by the --force flag binding, the argument callback that stores the name, and
 * removeRun.
 */
#include <memory>
#include <ostream>
#include <string>

#include "cmd/completers.hpp"
#include "cmd/output.hpp"
#include "cmd/plugin/commands.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace pvx::cmd::plugin {

namespace {

namespace installer = pvx::plugin::installer;

struct RemoveOptions {
  std::string name;
  bool force = false;
};

void displayPluginPreRemove(std::ostream& out, const installer::InstalledPlugin& p) {
  out << "Plugin: " << util::forTerminal(p.Name) << " v" << util::forTerminal(p.Version) << "\n";
  if (!p.Author.empty()) out << "Author: " << util::forTerminal(p.Author) << "\n";
  out << "Installed: " << util::formatTime(p.InstalledAt) << "\n";
  out << "Location: " << util::forTerminal(p.InstallPath) << "\n";
}

// A missing name fails before anything is looked up. A not-found lookup becomes a plain "is not
// installed" error and other lookup failures are wrapped, so nothing is printed or removed for an
// unknown name.
util::Error removeRun(const RemoveOptions& opts, const Factory& f, IO& io) {
  if (auto err = requireArg(opts.name, "plugin name")) return err;
  auto plugins = newInstaller(f);
  const std::string& name = opts.name;
  auto plugin = plugins->GetInstalled(name);
  if (!plugin) {
    if (util::is(plugin.error(), installer::ErrPluginNotFound)) {
      return util::Error::New("plugin '" + name + "' is not installed");
    }
    return util::wrap("failed to get plugin information", plugin.error());
  }
  displayPluginPreRemove(io.out, *plugin);

  if (!opts.force) {
    // A failed prompt returns its error, while an answer of no ends the command successfully
    // without removing anything.
    auto confirmed = confirm(io, "Remove plugin '" + name + "'? [y/N]: ", "--force");
    if (!confirmed) return confirmed.error();
    if (!*confirmed) {
      io.out << "Removal cancelled.\n";
      return {};
    }
  }

  io.out << "\nRemoving plugin " << util::quote(name) << "...\n";
  if (auto err = plugins->Remove(name)) return util::wrap("failed to remove plugin", err);
  io.out << "✓ Plugin removed successfully\n";
  return {};
}

}  // namespace

void addRemoveCommand(cli::Command& parent, const Factory& f) {
  auto& cmd = parent.add(cli::CommandInfo{
      .use = "remove <name>",
      .shortText = "Remove an installed plugin",
      .longText = "Remove an installed plugin from the system.\n"
                  "\n"
                  "This will remove all plugin files and metadata. The action cannot be undone.\n"
                  "\n"
                  "Examples:\n"
                  "  pvx plugin remove slack-notifier    Remove slack-notifier plugin\n"
                  "  pvx plugin remove email-sender      Remove email-sender plugin",
      .args = cli::exactArgs(1)});
  auto opts = std::make_shared<RemoveOptions>();
  cmd.localFlags().BoolVar(&opts->force, "force", 'f', false, "Remove without confirmation");
  // Completion for the name argument offers the installed plugin names.
  cmd.completeArg(0, installedPluginNames(f));
  setRun(cmd, opts, f, removeRun, [](RemoveOptions& o, const cli::Args& a) { o.name = a[0]; });
}

}  // namespace pvx::cmd::plugin
