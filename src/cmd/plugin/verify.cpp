/*
 * Implements plugin verify, which compares an installed plugin's files with the manifest recorded
 * for it. verifyRun looks the plugin up to get its install path, reads the manifest, and asks
 * compareManifest for changed, missing and added files. Each difference is printed on its own
 * line, and any difference ends the command with exit status 1 rather than an error message.
 */
#include <memory>
#include <ostream>
#include <string>

#include "cmd/completers.hpp"
#include "cmd/output.hpp"
#include "cmd/plugin/commands.hpp"
#include "util/time.hpp"

namespace pvx::cmd::plugin {

namespace {

namespace installer = pvx::plugin::installer;

struct VerifyOptions {
  std::string name;
};

// Prints one line per path with a cross and the given label; an empty list prints nothing.
void printPaths(std::ostream& out, const char* what, const std::vector<std::string>& paths) {
  for (const auto& path : paths) out << "✗ " << what << ": " << path << "\n";
}

// Hashes the installed files again and compares them with the manifest kept at installation.
util::Error verifyRun(const VerifyOptions& opts, const Factory& f, IO& io) {
  if (auto err = requireArg(opts.name, "plugin name")) return err;
  const std::string& name = opts.name;
  io.out << "Verifying plugin: " << name << "\n\n";
  auto plugins = newInstaller(f);
  // The lookup must succeed before the manifest is read, because compareManifest needs the
  // plugin's InstallPath.
  auto plugin = plugins->GetInstalled(name);
  if (!plugin) {
    if (util::is(plugin.error(), installer::ErrPluginNotFound)) {
      return util::Error::New("plugin '" + name + "' is not installed");
    }
    return util::wrap("failed to get plugin information", plugin.error());
  }
  auto manifest = plugins->GetManifest(name);
  if (!manifest) {
    // A plugin without a manifest cannot be checked, so this case is an error that tells the user
    // how to reinstall it.
    if (util::is(manifest.error(), installer::ErrNoManifest)) {
      return util::Error::New("plugin '" + name +
                              "' was installed without a file manifest, so there is nothing to "
                              "compare with; reinstall it with 'pvxctl plugin install " +
                              name + " --force'");
    }
    return util::wrap("failed to read the file manifest", manifest.error());
  }
  auto diff = installer::compareManifest(*manifest, plugin->InstallPath);
  if (!diff) return util::wrap("failed to verify plugin files", diff.error());
  // The success count is the manifest's size, meaning the number of files recorded at
  // installation.
  if (diff->empty()) {
    io.out << "✓ Plugin " << name << ": " << manifest->size() << " files verified\n";
    return {};
  }
  printPaths(io.out, "changed", diff->changed);
  printPaths(io.out, "missing", diff->missing);
  printPaths(io.out, "added", diff->added);
  // For example, 2 changed, 0 missing and 1 added give a count of 3 and "3 differences"; a count
  // of exactly 1 uses the singular.
  const size_t count = diff->changed.size() + diff->missing.size() + diff->added.size();
  io.out << "\n✗ Plugin " << name << ": " << count << (count == 1 ? " difference" : " differences")
         << " from the installed files\n";
  // The report says what differs; the status is for scripts.
  return cli::exitWith(1);
}

}  // namespace

void addVerifyCommand(cli::Command& parent, const Factory& f) {
  auto& cmd = parent.add(cli::CommandInfo{
      .use = "verify <name>",
      .shortText = "Verify an installed plugin's files",
      .longText = "Verify that an installed plugin's files are the ones that were installed.\n"
                  "\n"
                  "Every file is hashed again (SHA-256) and compared with the manifest recorded\n"
                  "at installation; changed, missing and added files are listed, and the\n"
                  "command exits with status 1 when there is any difference.\n"
                  "\n"
                  "Examples:\n"
                  "  pvx plugin verify slack-notifier    Verify slack-notifier plugin\n"
                  "  pvx plugin verify email-sender       Verify email-sender plugin",
      .args = cli::exactArgs(1)});
  cmd.completeArg(0, installedPluginNames(f));
  setRun(cmd, std::make_shared<VerifyOptions>(), f, verifyRun,
         [](VerifyOptions& o, const cli::Args& a) { o.name = a[0]; });
}

}  // namespace pvx::cmd::plugin
