/*
 * Registers the plugin install command. It fetches the plugin's registry record and shows it,
 * optionally refuses when the install would not end verified, then hands the record to the
 * installer with a progress callback and reports the outcome. whyNotVerified predicts verification
 * from the flags, the published signature and the key store, before anything is written.
 * ProgressLine draws a throttled download line on the error stream only when that stream is a
 * terminal. It is reset before any result text is printed, so its line is erased first.
 */
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>

#include "cmd/output.hpp"
#include "cmd/plugin/commands.hpp"
#include "util/duration.hpp"
#include "util/text.hpp"

namespace pvx::cmd::plugin {

namespace {

namespace installer = pvx::plugin::installer;
using pvx::plugin::registry::Plugin;

struct InstallOptions {
  std::string name;
  bool force = false;
  bool noVerify = false;
  bool requireVerified = false;
  std::string targetDir;
};

// Unlike info, the description is not re-flowed here: it is passed whole to forTerminal with
// TerminalKeeps::LineBreaks.
void displayPluginPreInstall(std::ostream& out, const Plugin& p) {
  out << "Plugin: " << util::forTerminal(p.Name) << " v" << util::forTerminal(p.Version) << "\n";
  if (!p.Author.empty()) out << "Author: " << util::forTerminal(p.Author) << "\n";
  if (!p.Description.empty()) {
    out << "\n" << util::forTerminal(p.Description, util::TerminalKeeps::LineBreaks) << "\n";
  }
  if (!p.Permissions.empty()) {
    out << "\nPermissions:\n";
    for (const auto& perm : p.Permissions) out << "  - " << util::forTerminal(perm) << "\n";
  }
  out << "\n";
}

// Verified comes from the installer's result, so the last line reports the check that actually
// ran, not what the flags asked for.
void displayInstallSuccess(std::ostream& out, const installer::InstalledPlugin& p) {
  out << "✓ Plugin installed successfully\n\n";
  out << "Name: " << util::forTerminal(p.Name) << "\n";
  out << "Version: " << util::forTerminal(p.Version) << "\n";
  if (!p.Author.empty()) out << "Author: " << util::forTerminal(p.Author) << "\n";
  out << "Location: " << util::forTerminal(p.InstallPath) << "\n";
  out << (p.Verified ? "\n✓ Signature verified\n" : "\n⚠ Signature not verified\n");
}

// Why an install would not end verified, or "" when it would (checked before anything is
// written, for --require-verified).
std::string whyNotVerified(const InstallOptions& opts, const Plugin& record, const Factory& f) {
  // The first reason found is returned: the flag first, then the record's empty signature, then a
  // key store lookup.
  if (opts.noVerify) return "--no-verify skips the signature check";
  if (record.Signature.empty()) return "the registry publishes no signature for it";
  // The key id is derived from the record's Name, not from the typed name, to match the record the
  // installer is given.
  if (!newKeyStore(f)->GetKey(pvx::plugin::verifier::keyIDFor(record.Name))) {
    return "no trusted key for it (add one with 'pvxctl plugin key add " + record.Name +
           " <key-file>')";
  }
  return "";
}

// The download's progress on one line of a terminal, redrawn at most ten times a second and
// cleared when the download ends.
class ProgressLine {
 public:
  // start_ is taken at construction, so the rate covers everything since the line was made.
  ProgressLine(std::ostream& err, std::string what, const util::Clock& clock)
      : err_(err), what_(std::move(what)), clock_(clock), start_(clock.now()) {}
  ~ProgressLine() {
    // Only a drawn line is erased: \r returns to the line start and \033[K clears to its end,
    // leaving an empty line for the next output.
    if (drawn_) err_ << "\r\033[K" << std::flush;
  }
  void update(std::uint64_t received, std::uint64_t total) {
    const auto now = clock_.now();
    // After the first draw, updates less than 100 ms after the last one are skipped, except the
    // one where received equals total, so a finished download's figures are drawn.
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100) && received != total) return;
    lastDraw_ = now;
    drawn_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // For example, 6291456 bytes after 2 seconds gives 3145728 bytes per second, shown as 3.0
    // MiB/s.
    const double rate = seconds > 0 ? static_cast<double>(received) / seconds : 0;
    std::string line =
        "\r\033[KDownloading " + what_ + ": " + mebibytes(static_cast<double>(received));
    // A total of 0 means the size is unknown, so there is no "of" part and no percent. With
    // 1048576 of 5242880 bytes the line reads "1.0 MiB of 5.0 MiB (20%)", by integer division.
    if (total > 0) {
      line += " of " + mebibytes(static_cast<double>(total)) + " (" +
              std::to_string(received * 100 / total) + "%)";
    }
    line += ", " + mebibytes(rate) + "/s";
    // The time left needs both a remainder and a nonzero rate, which also keeps the division away
    // from zero.
    if (total > received && rate > 0) {
      line +=
          ", " + util::roughDurationText(static_cast<double>(total - received) / rate) + " left";
    }
    err_ << line << std::flush;
  }

 private:
  std::ostream& err_;
  std::string what_;
  const util::Clock& clock_;
  util::Clock::TimePoint start_;
  util::Clock::TimePoint lastDraw_;
  bool drawn_ = false;
};

// The name is checked before anything else. This command has no JSON form, so no printer is made.
util::Error installRun(const InstallOptions& opts, const Factory& f, IO& io) {
  if (auto err = requireArg(opts.name, "plugin name")) return err;
  auto client = f.registryClient();
  auto plugins = newInstaller(f);
  // The installer shares the client that fetches the record below.
  plugins->SetRegistry(client);
  io.out << "Installing plugin " << util::quote(opts.name) << "...\n\n";

  auto record = fetchPluginInfo(*client, opts.name);
  if (!record) return record.error();
  displayPluginPreInstall(io.out, *record);
  // --require-verified is judged before Install, so a refusal writes nothing. The error names the
  // first reason whyNotVerified found.
  if (opts.requireVerified) {
    if (std::string why = whyNotVerified(opts, *record, f); !why.empty()) {
      return util::Error::New("plugin '" + record->Name +
                              "' would not be installed as verified: " + why);
    }
  }

  // A progress line only where someone watches it: on a terminal.
  std::optional<ProgressLine> progress;
  // The line is labelled with the record's name and version, and it times itself with the
  // factory's clock.
  if (f.stderrIsTerminal) progress.emplace(io.err, record->Name + " " + record->Version, *f.clock);
  // The record's own name decides the directory and the metadata file, not the typed one.
  auto installed = plugins->Install(
      std::stop_token(), &*record,
      {.verify = !opts.noVerify,
       .force = opts.force,
       .targetDir = opts.targetDir,
       .progress = progress
                       ? [&progress](std::uint64_t received,
                                     std::uint64_t total) { progress->update(received, total); }
                       : pvx::plugin::registry::RegistryClient::Progress(),
       .clock = f.clock});
  // Resetting erases a drawn progress line before any result or error text. It runs whether or not
  // Install succeeded.
  progress.reset();
  if (!installed) {
    // Only the already-exists error gets the --force hint; any other failure is wrapped with its
    // cause.
    if (util::is(installed.error(), installer::ErrPluginAlreadyExists)) {
      return util::Error::New("plugin already exists. Use --force to reinstall");
    }
    return util::wrap("failed to install plugin", installed.error());
  }
  displayInstallSuccess(io.out, *installed);
  // Signed, checked, and still not verified: the publisher's key is not trusted yet.
  if (!installed->Verified && !opts.noVerify && !record->Signature.empty()) {
    io.out << "  To trust the publisher's key: pvxctl plugin key add "
           << util::forTerminal(record->Name) << " <key-file>, then install again with --force\n";
  }
  return {};
}

}  // namespace

// The flags bind straight onto the shared options. Given together, --no-verify and
// --require-verified refuse the install, because whyNotVerified reports the --no-verify reason.
void addInstallCommand(cli::Command& parent, const Factory& f) {
  auto& cmd = parent.add(cli::CommandInfo{
      .use = "install <name>",
      .shortText = "Install a plugin from the registry",
      .longText = "Download and install a plugin from the PVX plugin registry.\n"
                  "\n"
                  "The plugin will be verified for authenticity before installation unless\n"
                  "the --no-verify flag is used.\n"
                  "\n"
                  "Examples:\n"
                  "  pvx plugin install slack-notifier        Install slack-notifier plugin\n"
                  "  pvx plugin install email-sender --force  Reinstall if already exists",
      .args = cli::exactArgs(1)});
  auto opts = std::make_shared<InstallOptions>();
  cmd.localFlags().BoolVar(&opts->force, "force", 'f', false, "Overwrite if plugin already exists");
  cmd.localFlags().BoolVar(&opts->noVerify, "no-verify", 0, false, "Skip signature verification");
  cmd.localFlags().BoolVar(&opts->requireVerified, "require-verified", 0, false,
                           "Refuse to install unless the signature verifies with a trusted key");
  cmd.localFlags().StringVar(&opts->targetDir, "target", 't', "",
                             "Target directory for installation");
  setRun(cmd, opts, f, installRun, [](InstallOptions& o, const cli::Args& a) { o.name = a[0]; });
}

}  // namespace pvx::cmd::plugin
