/*
 * Registers update check, which sends a current version to the server's version check and reports
 * the result. An empty --current is sent as "dev". In JSON mode the whole response is printed as
 * it is. Otherwise the current and latest versions are shown, followed by release notes and a hint
 * to apply when an update is available.
 */
#include <memory>
#include <ostream>
#include <string>

#include "cli/command.hpp"
#include "cmd/dashboard.hpp"
#include "cmd/output.hpp"
#include "cmd/update/update.hpp"
#include "util/text.hpp"

namespace pvx::cmd::update {

namespace {

struct CheckOptions {
  std::string current;
  OutputOptions output;
};

util::Error checkRun(const CheckOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  auto client = dashboardClient(f);
  if (!client) return client.error();
  // The agent's own version is not known here; "dev" stands for it.
  const std::string current = opts.current.empty() ? "dev" : opts.current;

  // The progress line is skipped in JSON mode, so stdout holds only the JSON document.
  if (!printer->json()) io.out << "Checking for updates...\n\n";
  auto info = client->GetVersionCheck(current);
  if (!info) return util::wrap("failed to check for updates", info.error());
  // The full response is printed whether or not an update is available.
  if (printer->json()) return printer->print(*info);

  io.out << "Current version: " << util::forTerminal(info->CurrentVersion) << "\n"
         << "Latest version:  " << util::forTerminal(info->LatestVersion) << "\n\n";
  if (!info->IsUpdateAvailable) {
    io.out << "You are already on the latest version.\n";
    return {};
  }
  io.out << "Update available!\n";
  // Release notes keep their line breaks when made safe for the terminal.
  if (!info->ReleaseNotes.empty())
    io.out << "\nRelease notes:\n"
           << util::forTerminal(info->ReleaseNotes, util::TerminalKeeps::LineBreaks) << "\n";
  io.out << "\nTo apply this update, run: pvxctl update apply\n";
  return {};
}

}  // namespace

void addCheckCommand(cli::Command& parent, const Factory& f) {
  auto& check = parent.add(cli::CommandInfo{
      .use = "check",
      .shortText = "Check for available agent updates",
      .longText = "Check for available agent updates by querying the version check API.\n"
                  "\n"
                  "This command displays the current version and the latest available version,\n"
                  "along with release notes if an update is available.",
      .args = cli::noArgs()});
  auto opts = std::make_shared<CheckOptions>();
  check.localFlags().StringVar(&opts->current, "current", 0, "",
                               "Current version (default: auto-detected)");
  addOutputFlags(check, opts->output);
  // The --current value and output flags reach checkRun through opts.
  setRun(check, opts, f, checkRun);
}

}  // namespace pvx::cmd::update
