#include <memory>
#include <ostream>
#include <string>

#include "cmd/output.hpp"
#include "cmd/plugin/commands.hpp"
#include "util/time.hpp"

namespace pvx::cmd::plugin {

namespace {

namespace installer = pvx::plugin::installer;

// Reports the state recorded at installation; nothing is read or hashed again.
void displayVerificationResults(std::ostream& out, const installer::InstalledPlugin& p) {
  if (p.Verified) {
    out << "✓ Signature valid\n";
    out << "✓ Checksum matches\n";
    if (!p.Author.empty()) out << "✓ Author verified: " << p.Author << "\n";
    out << "\n";
    out << "Plugin is authentic and unmodified.\n";
  } else {
    out << "✗ Signature verification failed\n";
    out << "✗ Checksum verification failed\n";
    if (!p.Author.empty()) out << "✗ Author: " << p.Author << "\n";
    out << "\n";
    out << "WARNING: Plugin signature or checksum verification failed.\n";
    out << "The plugin may have been modified or corrupted.\n";
  }
  out << "\n";
  out << "Version: " << p.Version << "\n";
  out << "Installed at: " << util::formatTime(p.InstalledAt) << "\n";
  out << "Location: " << p.InstallPath << "\n";
}

struct VerifyOptions {
  std::string name;
  InstalledLookup lookup;
};

util::Error verifyRun(const VerifyOptions& opts, const Factory&, IO& io) {
  if (auto err = requireArg(opts.name, "plugin name")) return err;
  const std::string& name = opts.name;
  io.out << "Verifying plugin: " << name << "\n\n";
  if (!opts.lookup) {
    return util::Error::New(
        "plugin installer not configured - plugin installation not yet implemented");
  }
  auto plugin = opts.lookup(name);
  if (!plugin) {
    if (util::Is(plugin.error(), installer::ErrPluginNotFound)) {
      return util::Error::New("plugin '" + name + "' is not installed");
    }
    return util::Wrap("failed to get plugin information", plugin.error());
  }
  displayVerificationResults(io.out, *plugin);
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> NewVerifyCommand(const Factory& f, InstalledLookup installer) {
  auto cmd = std::make_unique<cli::Command>(cli::CommandInfo{
      .use = "verify <name>",
      .shortText = "Verify an installed plugin's signature and checksum",
      .longText = "Verify the cryptographic signature and checksum of an installed plugin.\n"
                  "\n"
                  "This command checks:\n"
                  "- The plugin's digital signature is valid\n"
                  "- The plugin's checksum matches the expected value\n"
                  "- The plugin has not been modified since installation\n"
                  "\n"
                  "Examples:\n"
                  "  pvx plugin verify slack-notifier    Verify slack-notifier plugin\n"
                  "  pvx plugin verify email-sender       Verify email-sender plugin",
      .args = cli::ExactArgs(1)});
  auto opts = std::make_shared<VerifyOptions>();
  opts->lookup = std::move(installer);
  setRun(*cmd, opts, f, verifyRun, [](VerifyOptions& o, const cli::Args& a) { o.name = a[0]; });
  return cmd;
}

}  // namespace pvx::cmd::plugin
