/*
 * Runs the command tree in-process for tests. TempHome owns a temporary home and a cmd::Factory
 * whose callbacks read the test's own env map, terminal flags, clock and trust settings. run()
 * copies that factory, fills in the per-run fields and hands it to runCommand, which captures both
 * output streams. TempDir is a bare self-removing directory, and the free helpers read files,
 * permission bits and the first terminal-controlling byte of a text.
 */
#include "support/command_runner.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "cmd/root.hpp"
#include "util/text.hpp"

namespace pvx::testing {

namespace fs = std::filesystem;

namespace {

fs::path makeTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "pvx-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so tmpl then holds the path of the directory it created.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

}  // namespace

TempDir::TempDir() : path_(makeTempDir()) {}
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

TempHome::TempHome() : path_(makeTempDir()) {
  env["HOME"] = path_.string();
  // Lookups go to the env map at call time, so edits made after construction count; a name that is
  // not there gives an empty string.
  factory_.getenv = [this](std::string_view name) {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::string() : it->second;
  };
  factory_.environment = [this] {
    std::vector<std::string> variables;
    for (const auto& [name, value] : env) variables.push_back(name + "=" + value);
    return variables;
  };
  factory_.configDir = [this] {
    return cmd::configDirFrom(factory_.getenv, util::Result<fs::path>(path_));
  };
  factory_.setInputEcho = [this](bool on) { echoChanges.push_back(on); };
  factory_.catchInterrupts = [this]() -> std::unique_ptr<cmd::InterruptScope> {
    struct Scope final : cmd::InterruptScope {
      std::stop_token stop;
      std::stop_token token() const override { return stop; }
    };
    auto scope = std::make_unique<Scope>();
    scope->stop = interrupt.get_token();
    return scope;
  };
  factory_.httpSettings = [this] {
    // Settings start from the environment and the trace flag, then the test's trust override and
    // its short first retry wait replace those values.
    http::Settings settings = cmd::httpSettingsFrom(factory_.getenv, factory_.trace, clock);
    if (systemTrust) settings.trust.system = *systemTrust;
    settings.retry.firstWait = retryFirstWait;
    return settings;
  };
  factory_.newClient = [this](const std::string& server, const std::string& key) {
    return cmd::newDashboardClient(factory_.httpSettings(), server, key);
  };
  factory_.registryClient = [this] {
    return cmd::newRegistryClient(factory_.getenv, factory_.httpSettings());
  };
  factory_.pluginBaseDir = [this] {
    return cmd::pluginBaseDirFrom(factory_.getenv, util::Result<fs::path>(path_));
  };
}

CommandResult TempHome::run(const std::vector<std::string>& args, const std::string& input) const {
  // A copy, so each run gets its own contextFlag and the stored factory keeps no per-run state.
  cmd::Factory f = factory_;
  f.clock = clock;
  f.contextFlag = std::make_shared<std::string>();
  f.stdinIsTerminal = stdinIsTerminal;
  f.stdoutIsTerminal = stdoutIsTerminal;
  f.stderrIsTerminal = stderrIsTerminal;
  return runCommand(f, args, input);
}

TempHome::~TempHome() {
  std::error_code ec;
  // Owner rights are added back first, so that a home whose permissions a test narrowed can still
  // be emptied by remove_all.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void TempHome::writeConfig(const std::string& content) const {
  fs::create_directories(path_ / ".pvxctl");
  fs::permissions(path_ / ".pvxctl", fs::perms::owner_all);
  std::ofstream(configPath(), std::ios::binary) << content;
}

void TempHome::login(const std::string& server, const std::string& key) const {
  writeConfig("{\n  \"serverURL\": \"" + server + "\",\n  \"apiKey\": \"" + key +
              "\",\n  \"jwtToken\": \"\"\n}");
}

std::string TempHome::readConfig() const {
  return readFileText(configPath());
}

size_t terminalUnsafeAt(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Example: a tab (0x09) returns its offset, while '\n' (0x0A) and bytes from 0x20 to 0x7E
    // pass.
    if ((b < 0x20 && b != '\n') || b == 0x7F) return i;
    if (b < 0x80) continue;
    size_t len = 1;
    const long cp = util::decodeUtf8(text, i, len);
    if ((cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
        (cp >= 0x2066 && cp <= 0x2069)) {
      return i;
    }
    // Skips the rest of the decoded sequence, with len taken as its byte count; for a two-byte
    // character len is 2, and with the loop's ++i, i advances by 2 in all.
    i += len - 1;
  }
  return std::string_view::npos;
}

std::string readFileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  // A path that cannot be stat'ed gives 0; the mask keeps the permission, setuid, setgid and
  // sticky bits, so a 0600 file gives 0600.
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

CommandResult runCommand(const cmd::Factory& factory, const std::vector<std::string>& args,
                         const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  CommandResult result;
  result.status = cmd::Run(args, factory, in, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

}  // namespace pvx::testing
