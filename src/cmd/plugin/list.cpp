/*
 * Registers the plugin list subcommand and prints installed plugins in one of three shapes.
 * listRun builds a Printer from the output flags first. In JSON mode it prints the metadata
 * store's records; otherwise it asks the installer for the installed plugins and prints either a
 * numbered detail block per plugin (--verbose) or a four-column table. The flags and the run
 * callback share one ListOptions object, so the flag values parsed into it are the ones listRun
 * reads.
 */
#include <memory>
#include <ostream>
#include <string>

#include "cmd/output.hpp"
#include "cmd/plugin/commands.hpp"
#include "plugin/store/store.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace pvx::cmd::plugin {

namespace {

using pvx::plugin::installer::InstalledPlugin;

struct ListOptions {
  bool verbose = false;
  OutputOptions output;
};

// Blocks are separated by a blank line, with none before the first, and numbering starts at 1. The
// author line is skipped when empty, and each free-text field passes through util::forTerminal
// before printing.
void displayVerboseList(std::ostream& out, const std::vector<InstalledPlugin>& plugins) {
  for (size_t i = 0; i < plugins.size(); ++i) {
    const auto& p = plugins[i];
    if (i > 0) out << "\n";
    out << "Plugin " << i + 1 << ":\n";
    out << "  Name: " << util::forTerminal(p.Name) << "\n";
    out << "  Version: " << util::forTerminal(p.Version) << "\n";
    if (!p.Author.empty()) out << "  Author: " << util::forTerminal(p.Author) << "\n";
    out << "  Installed: " << util::formatTime(p.InstalledAt) << "\n";
    out << "  Location: " << util::forTerminal(p.InstallPath) << "\n";
    out << (p.Verified ? "  Status: ✓ Signature verified\n"
                       : "  Status: ⚠ Signature not verified\n");
  }
}

util::Error listRun(const ListOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  auto plugins = newInstaller(f);
  // JSON output bypasses the installer's List and reads the file store over the plugin base
  // directory directly. It returns before the empty check, so an empty store is handed to the
  // printer rather than producing the "No plugins installed." message.
  if (printer->json()) {
    // The records as the metadata store keeps them.
    auto records = pvx::plugin::store::newFileStore(f.pluginBaseDir())->List();
    if (!records) return util::wrap("failed to list plugins", records.error());
    return printer->print(*records);
  }
  auto list = plugins->List();
  if (!list) return util::wrap("failed to list plugins", list.error());
  // An empty list prints a message and succeeds before the count header is written.
  if (list->empty()) {
    io.out << "No plugins installed.\n";
    return {};
  }
  io.out << "Found " << list->size() << " plugin(s):\n\n";
  if (opts.verbose) {
    displayVerboseList(io.out, *list);
    return {};
  }
  // In table form the author is cut by truncateString to 20 columns, and the status column shows a
  // mark for the Verified flag.
  printList<InstalledPlugin>(*printer, *list, "",
                             {.headers = {"NAME", "VERSION", "AUTHOR", "STATUS"},
                              .row =
                                  [](TableRow& row, const InstalledPlugin& p) {
                                    row.cells(p.Name, p.Version, util::truncateString(p.Author, 20),
                                              p.Verified ? "✓ Verified" : "⚠ Unverified");
                                  },
                              .padding = 2});
  return {};
}

}  // namespace

void addListCommand(cli::Command& parent, const Factory& f) {
  auto& cmd = parent.add(
      cli::CommandInfo{.use = "list",
                       .shortText = "List installed plugins",
                       .longText = "List all installed plugins with their versions and status.\n"
                                   "\n"
                                   "Examples:\n"
                                   "  pvx plugin list              List all installed plugins\n"
                                   "  pvx plugin list --verbose    Show detailed information",
                       .args = cli::noArgs()});
  auto opts = std::make_shared<ListOptions>();
  cmd.localFlags().BoolVar(&opts->verbose, "verbose", 'v', false, "Show detailed information");
  addOutputFlags(cmd, opts->output);
  setRun(cmd, opts, f, listRun);
}

}  // namespace pvx::cmd::plugin
