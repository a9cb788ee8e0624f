// pvx-sandbox: the platform's services on one port, for pvxctl to run end to end.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "app.hpp"
#include "options.hpp"
#include "registry.hpp"
#include "samples.hpp"
#include "seed.hpp"
#include "server.hpp"
#include "state.hpp"
#include "util/files.hpp"

namespace fs = std::filesystem;
using namespace pvx::sandbox;

namespace {

// Prints the error with the program name and returns exit status 1, which is kept apart from the 2
// main returns for a bad command line.
int fail(const std::string& text) {
  std::cerr << "pvx-sandbox: " << text << "\n";
  return 1;
}

// A temporary directory for the registry, removed at exit.
struct TempDir {
  fs::path path;
  // Removal errors are ignored. An empty path, as when no temporary directory was made, removes
  // nothing.
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// Passed to state.read, which supplies the Data, to build the line shown under "Data" at start.
std::string counts(const Data& d) {
  return std::to_string(d.Agents.size()) + " agents, " + std::to_string(d.Templates.size()) +
         " templates, " + std::to_string(d.Jobs.size()) + " jobs, " +
         std::to_string(d.Transfers.size()) + " transfers, " + std::to_string(d.Triggers.size()) +
         " triggers, " + std::to_string(d.Audit.size()) + " audit entries";
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0], the program name, is skipped.
  auto parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed) {
    std::cerr << "pvx-sandbox: " << parsed.error().text()
              << "\nRun 'pvx-sandbox --help' for usage.\n";
    return 2;
  }
  const Options& opt = *parsed;
  // Help and version are checked only after the whole command line has parsed, so a bad option
  // next to --help still fails.
  if (opt.help) {
    std::cout << usageText();
    return 0;
  }
  if (opt.version) {
    std::cout << "pvx-sandbox version " << kSandboxVersion << "\n";
    return 0;
  }

  // The state: from the state file when there is one, else the sample data.
  State state;
  std::string stateNote = "memory only (use --state FILE to keep it)";
  std::error_code ec;
  // fs::exists with an error code answers false on error, so an unreadable path is treated as no
  // file and the state starts from the sample data.
  if (!opt.stateFile.empty() && fs::exists(opt.stateFile, ec)) {
    if (auto err = state.load(opt.stateFile)) return fail(err.text());
    stateNote = opt.stateFile.string() + " (loaded)";
  } else {
    // --empty matters only when nothing was loaded; a loaded state is never seeded.
    if (!opt.empty) state.write([](Change& c) { seed(c); });
    if (!opt.stateFile.empty()) stateNote = opt.stateFile.string() + " (new)";
  }
  // Growth, tampering and rewriting are applied after loading or seeding, so they also act on a
  // loaded state file.
  if (opt.agents > 0) state.write([&](Change& c) { growFleet(c, opt.agents); });
  if (opt.agentDetails) state.describeAgents();
  if (opt.auditEntries > 0) state.write([&](Change& c) { growAudit(c, opt.auditEntries); });
  if (opt.tamper) {
    if (auto err = state.tamperAudit(*opt.tamper)) return fail("--tamper: " + err.text());
  }
  if (opt.rewrite) {
    if (auto err = state.rewriteAudit(*opt.rewrite)) return fail("--rewrite: " + err.text());
  }
  // The state file is written here once, before the server starts.
  if (!opt.stateFile.empty()) {
    if (auto err = state.save(opt.stateFile, true))
      return fail("cannot write the state file: " + err.text());
  }

  // The registry directory with the sample packages.
  TempDir temp;
  fs::path pluginDir = opt.pluginDir;
  if (pluginDir.empty()) {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern's own buffer is passed.
    // temp.path is set only after mkdtemp succeeds, so TempDir never removes a directory it did
    // not create.
    std::string pattern = (fs::temp_directory_path(ec) / "pvx-sandbox-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return fail("cannot create a temporary directory");
    temp.path = pattern;
    pluginDir = temp.path / "plugins";
  }
  auto samples = writeSamplePlugins(pluginDir);
  if (!samples) return fail("cannot write the sample plugins: " + samples.error().text());
  PluginRegistry registry(pluginDir);

  App app(opt.apiKey, state, registry);
  // One mutex serializes the request log and the save-failure messages coming from server threads,
  // so their lines do not interleave on standard error.
  std::mutex logMu;
  ServerOptions so;
  so.host = opt.host;
  so.port = opt.port;
  so.threads = opt.threads;
  so.compress = !opt.noCompression;
  // parseOptions keeps --max-body between 1024 and 2^30, so the cast to size_t cannot wrap.
  so.maxBodyBytes = static_cast<std::size_t>(opt.maxBodyBytes);
  so.requestTimeout = std::chrono::seconds(opt.requestTimeoutSeconds);
  so.messageInterval = std::chrono::seconds(opt.messageIntervalSeconds);
  if (opt.verbose) {
    so.log = [&logMu](const std::string& line) {
      std::lock_guard lock(logMu);
      std::cerr << line << "\n";
    };
  }
  if (!opt.stateFile.empty()) {
    // afterTick captures state and opt by reference. Both are declared before server, so they
    // outlive it.
    so.afterTick = [&] {
      if (auto err = state.save(opt.stateFile)) {
        std::lock_guard lock(logMu);
        std::cerr << "pvx-sandbox: cannot save the state: " << err.text() << "\n";
      }
    };
  }
  Server server(app, so);
  // start answers with the port actually bound, which differs from so.port when port 0 was asked
  // for.
  auto port = server.start();
  if (!port) return fail(port.error().text());
  if (!opt.portFile.empty()) {
    // The port file is written only once the server is listening, and atomically, so a script
    // waiting for it reads a whole number.
    if (auto err = pvx::util::writeFileAtomic(opt.portFile, std::to_string(*port), 0644)) {
      // The server is already running, so it is shut down before main exits with the error.
      server.shutdown();
      return fail("cannot write the port file: " + err.text());
    }
  }

  const std::string hostPart =
      opt.host.find(':') != std::string::npos ? "[" + opt.host + "]" : opt.host;
  const std::string base = "http://" + hostPart + ":" + std::to_string(*port);
  const std::string ws = "ws://" + hostPart + ":" + std::to_string(*port);
  std::string plugins;
  // Each package after the first starts on a new line, indented to line up under the first.
  for (const auto& p : samples->packages)
    plugins += (plugins.empty() ? "" : "\n              ") + p;
  std::cout << "pvx-sandbox " << kSandboxVersion
            << ": the Parvex dashboard, agent link and plugin registry on one port\n\n"
            << "  Dashboard   " << base << "\n"
            << "  API key     " << opt.apiKey << "\n"
            << "  Agent link  " << ws << "/api/ws/agent (X-API-Key), " << ws << "/hub/ws (open)\n"
            << "  Registry    " << base << " (packages in " << pluginDir.string() << ")\n"
            << "  State       " << stateNote << "\n"
            << "  Data        " << state.read(counts) << "\n"
            << "  Plugins     " << plugins << "\n"
            << "  Signing key " << samples->signedPlugin << "-key " << samples->publicKeyBase64
            << " (" << samples->publicKeyFile.string() << ")\n";
  if (opt.tamper) {
    std::cout << "  Tampered    audit entry " << *opt.tamper
              << " was edited after it was written; the chain no longer verifies\n";
  }
  if (opt.rewrite) {
    std::cout << "  Rewritten   the audit history from entry " << *opt.rewrite
              << " on; every link is consistent again\n";
  }
  std::cout << "\nTry:\n"
            << "  pvxctl login " << opt.apiKey << " --server " << base << "\n"
            << "  pvxctl agents list\n"
            << "  PVX_REGISTRY_URL=" << base << " pvxctl plugin search csv\n\n"
            << "Press Ctrl+C to stop." << (opt.verbose ? " Requests are logged below." : "")
            << std::endl;

  // Blocks until the server stops.
  server.wait();
  // Agent links are taken down before the final save of the state.
  app.allLinksDown();
  if (!opt.stateFile.empty()) {
    if (auto err = state.save(opt.stateFile)) return fail("cannot save the state: " + err.text());
  }
  std::cout << "pvx-sandbox stopped"
            << (opt.stateFile.empty() ? "" : "; state saved to " + opt.stateFile.string())
            << std::endl;
  return 0;
}
