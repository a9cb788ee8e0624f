/*
 * Implements plugin search against the factory's registry client. searchRun prints a progress line
 * only in text mode, then queries the registry with a default-constructed stop_token, which can
 * never be stopped. It either prints the returned plugins through the JSON printer or writes them
 * as an indented text list. The options object is shared between the flag bindings, the argument
 * callback and searchRun.
 */
#include <memory>
#include <ostream>
#include <stop_token>
#include <string>

#include "cmd/output.hpp"
#include "cmd/plugin/commands.hpp"
#include "util/text.hpp"

namespace pvx::cmd::plugin {

namespace {

using pvx::plugin::registry::Plugin;
using pvx::plugin::registry::SearchResult;

struct SearchOptions {
  std::string query;
  OutputOptions output;
  // Accepted; the pretty form already shows everything the registry sends.
  bool verbose = false;
};

// The description is wrapped by wrapDescription, and each resulting line is escaped and indented
// separately, so wrapped and embedded line breaks keep the four-space indent.
void formatPluginInfo(std::ostream& out, const Plugin& p) {
  out << "  " << util::forTerminal(p.Name) << " v" << util::forTerminal(p.Version) << "\n";
  if (!p.Author.empty()) out << "    Author: " << util::forTerminal(p.Author) << "\n";
  if (!p.Description.empty()) {
    const std::string wrapped = wrapDescription(p.Description);
    for (std::string_view line : splitLines(wrapped))
      out << "    " << util::forTerminal(line) << "\n";
  }
  if (!p.Homepage.empty()) out << "    Homepage: " << util::forTerminal(p.Homepage) << "\n";
}

void displaySearchResults(std::ostream& out, const SearchResult& result) {
  if (result.Plugins.empty()) {
    out << "No plugins found\n";
    return;
  }
  // The header counts result.Total, which can differ from the number of plugins listed. An empty
  // Plugins list prints "No plugins found" whatever Total says.
  out << "Found " << result.Total << " " << (result.Total == 1 ? "plugin" : "plugins") << ":\n\n";
  for (size_t i = 0; i < result.Plugins.size(); ++i) {
    if (i > 0) out << "\n";
    formatPluginInfo(out, result.Plugins[i]);
  }
}

util::Error searchRun(const SearchOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  // In JSON mode standard output carries the document alone.
  if (!printer->json())
    io.out << "Searching for plugins matching " << util::quote(opts.query) << "...\n\n";
  auto result = f.registryClient()->Search(std::stop_token(), opts.query);
  if (!result) return util::wrap("failed to search for plugins", result.error());
  // JSON output carries only the Plugins array, not Total.
  if (printer->json()) return printer->print(result->Plugins);
  displaySearchResults(io.out, *result);
  return {};
}

}  // namespace

void addSearchCommand(cli::Command& parent, const Factory& f) {
  auto& cmd = parent.add(cli::CommandInfo{
      .use = "search [query]",
      .shortText = "Search for available plugins",
      .longText = "Search for plugins in the PVX plugin registry.\n"
                  "\n"
                  "Examples:\n"
                  "  pvx plugin search slack        Search for plugins matching \"slack\"\n"
                  "  pvx plugin search \"\"           List all available plugins\n"
                  "  pvx plugin search \"email\"       Search for email-related plugins",
      .args = cli::maximumNArgs(1)});
  auto opts = std::make_shared<SearchOptions>();
  addOutputFlags(cmd, opts->output, JSONSpelling::Output);
  cmd.localFlags().BoolVar(&opts->verbose, "verbose", 'v', false, "Verbose output");
  // With no argument the query is empty.
  setRun(cmd, opts, f, searchRun,
         [](SearchOptions& o, const cli::Args& a) { o.query = a.empty() ? "" : a[0]; });
}

}  // namespace pvx::cmd::plugin
