#include <memory>
#include <ostream>
#include <string>

#include "cmd/plugin/commands.hpp"
#include "util/tabwriter.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace pvx::cmd::plugin {

namespace {

using pvx::plugin::installer::InstalledPlugin;

struct listOptions {
  bool verbose = false;
};

util::Error displayTableList(std::ostream& out, const std::vector<InstalledPlugin>& plugins) {
  util::TabWriter table(out, 2);
  table << "NAME\tVERSION\tAUTHOR\tSTATUS\n";
  for (const auto& p : plugins) {
    table << p.Name << "\t" << p.Version << "\t" << util::truncateString(p.Author, 20) << "\t"
          << (p.Verified ? "✓ Verified" : "⚠ Unverified") << "\n";
  }
  table.flush();
  if (!out) return util::Error::New("write error");
  return {};
}

void displayVerboseList(std::ostream& out, const std::vector<InstalledPlugin>& plugins) {
  for (size_t i = 0; i < plugins.size(); ++i) {
    const auto& p = plugins[i];
    if (i > 0) out << "\n";
    out << "Plugin " << i + 1 << ":\n";
    out << "  Name: " << p.Name << "\n";
    out << "  Version: " << p.Version << "\n";
    if (!p.Author.empty()) out << "  Author: " << p.Author << "\n";
    out << "  Installed: " << util::formatTime(p.InstalledAt) << "\n";
    out << "  Location: " << p.InstallPath << "\n";
    out << (p.Verified ? "  Status: ✓ Signature verified\n"
                       : "  Status: ⚠ Signature not verified\n");
  }
}

util::Error runList(const listOptions& opts, cli::Context& ctx) {
  auto plugins = newInstaller();
  auto list = plugins->List();
  if (!list) return util::Wrap("failed to list plugins", list.error());
  if (list->empty()) {
    ctx.out << "No plugins installed.\n";
    return {};
  }
  ctx.out << "Found " << list->size() << " plugin(s):\n\n";
  if (opts.verbose) {
    displayVerboseList(ctx.out, *list);
    return {};
  }
  return util::Wrap("failed to display plugin list", displayTableList(ctx.out, *list));
}

}  // namespace

std::unique_ptr<cli::Command> NewListCommand() {
  auto cmd = std::make_unique<cli::Command>(
      cli::CommandInfo{.use = "list",
                       .shortText = "List installed plugins",
                       .longText = "List all installed plugins with their versions and status.\n"
                                   "\n"
                                   "Examples:\n"
                                   "  pvx plugin list              List all installed plugins\n"
                                   "  pvx plugin list --verbose    Show detailed information",
                       .args = cli::NoArgs()});
  auto opts = std::make_shared<listOptions>();
  cmd->localFlags().BoolVar(&opts->verbose, "verbose", 'v', false, "Show detailed information");
  cmd->setRun([opts](cli::Context& ctx, const cli::Args&) { return runList(*opts, ctx); });
  return cmd;
}

}  // namespace pvx::cmd::plugin
