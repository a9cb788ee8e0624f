#include <memory>
#include <ostream>
#include <stop_token>
#include <string>

#include "cmd/plugin/commands.hpp"
#include "util/text.hpp"

namespace pvx::cmd::plugin {

namespace {

using pvx::plugin::registry::Plugin;
using pvx::plugin::registry::SearchResult;

struct searchOptions {
  // Both parsed and without effect: there is one output form.
  std::string outputFormat;
  bool verbose = false;
};

void formatPluginInfo(std::ostream& out, const Plugin& p) {
  out << "  " << p.Name << " v" << p.Version << "\n";
  if (!p.Author.empty()) out << "    Author: " << p.Author << "\n";
  if (!p.Description.empty()) {
    const std::string wrapped = wrapDescription(p.Description);
    for (std::string_view line : splitLines(wrapped)) out << "    " << line << "\n";
  }
  if (!p.Homepage.empty()) out << "    Homepage: " << p.Homepage << "\n";
}

void displaySearchResults(std::ostream& out, const SearchResult& result) {
  if (result.Plugins.empty()) {
    out << "No plugins found\n";
    return;
  }
  out << "Found " << result.Total << " " << (result.Total == 1 ? "plugin" : "plugins") << ":\n\n";
  for (size_t i = 0; i < result.Plugins.size(); ++i) {
    if (i > 0) out << "\n";
    formatPluginInfo(out, result.Plugins[i]);
  }
}

util::Error runSearch(pvx::plugin::registry::RegistryClient& client, cli::Context& ctx,
                      const cli::Args& args) {
  const std::string query = args.empty() ? "" : args[0];
  ctx.out << "Searching for plugins matching " << util::quote(query) << "...\n\n";
  auto result = client.Search(std::stop_token(), query);
  if (!result) return util::Wrap("failed to search for plugins", result.error());
  displaySearchResults(ctx.out, *result);
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> NewSearchCommand(RegistryHandle client) {
  auto cmd = std::make_unique<cli::Command>(cli::CommandInfo{
      .use = "search [query]",
      .shortText = "Search for available plugins",
      .longText = "Search for plugins in the PVX plugin registry.\n"
                  "\n"
                  "Examples:\n"
                  "  pvx plugin search slack        Search for plugins matching \"slack\"\n"
                  "  pvx plugin search \"\"           List all available plugins\n"
                  "  pvx plugin search \"email\"       Search for email-related plugins",
      .args = cli::MaximumNArgs(1)});
  auto opts = std::make_shared<searchOptions>();
  cmd->localFlags().StringVar(&opts->outputFormat, "output", 'o', "pretty",
                              "Output format (pretty, json)");
  cmd->localFlags().BoolVar(&opts->verbose, "verbose", 'v', false, "Verbose output");
  cmd->setRun([client, opts](cli::Context& ctx, const cli::Args& args) {
    return runSearch(*client, ctx, args);
  });
  return cmd;
}

}  // namespace pvx::cmd::plugin
