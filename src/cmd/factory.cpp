/*
 * Builds the running program's Factory from the process: environment lookups, config and plugin
 * directories derived from the environment and home, HTTP settings shared by the dashboard and
 * registry clients, terminal echo control, and Ctrl+C capture. The free helpers take a Getenv and
 * a home result, so the same derivation works over any environment. systemFactory wires them into
 * lambdas that copy f.getenv, f.trace, f.clock and f.httpSettings when they are made, so each
 * field must be set after the fields it captures. Hiding echo keeps process-wide static state that
 * a signal handler also reads.
 */
#include "cmd/factory.hpp"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "cmd/root.hpp"
#include "util/files.hpp"

namespace pvx::cmd {

namespace fs = std::filesystem;

// An empty variable counts as unset. For example, with XDG_CONFIG_HOME unset and home /h, the
// result is /h/.config/parvex/plugins; with no home it is the relative path ".plugins".
fs::path pluginBaseDirFrom(const Getenv& getenv, const util::Result<fs::path>& home) {
  if (std::string dir = getenv("PVX_PLUGIN_DIR"); !dir.empty()) return dir;
  fs::path config = getenv("XDG_CONFIG_HOME");
  if (config.empty()) {
    if (!home) return ".plugins";
    config = *home / ".config";
  }
  return config / "parvex" / "plugins";
}

util::Result<fs::path> configDirFrom(const Getenv& getenv, const util::Result<fs::path>& home) {
  if (std::string dir = getenv("PVX_CONFIG_DIR"); !dir.empty()) return fs::path(dir);
  // With PVX_CONFIG_DIR unset, a failed home lookup passes its own error on.
  if (!home) return home.error();
  return *home / ".pvxctl";
}

http::Settings httpSettingsFrom(const Getenv& getenv, const std::shared_ptr<http::Trace>& trace,
                                std::shared_ptr<const util::Clock> clock) {
  http::Settings settings = http::settingsFromEnvironment(getenv);
  // Trace and clock are assigned after settingsFromEnvironment, so they replace whatever it filled
  // in for them.
  settings.trace = trace;
  settings.clock = std::move(clock);
  settings.userAgent = std::string("pvxctl/") + version;
  return settings;
}

api::Client newDashboardClient(http::Settings settings, const std::string& serverURL,
                               const std::string& apiKey) {
  api::Client client = api::newClient(serverURL, apiKey);
  client.setHTTPSettings(std::move(settings));
  return client;
}

std::shared_ptr<plugin::registry::RegistryClient> newRegistryClient(const Getenv& getenv,
                                                                    http::Settings settings) {
  auto config = std::make_shared<plugin::registry::RegistryConfig>(
      plugin::registry::defaultRegistryConfig(getenv));
  config->HTTP = std::move(settings);
  return plugin::registry::newRegistryClient(config);
}

namespace {

// The terminal's mode before the echo was turned off, put back by a signal that ends the run
// meanwhile: Ctrl+C at a password prompt must not leave the shell without echo.
termios savedMode{};

// Restores the saved mode, then puts back the default action and raises the signal again, so the
// process still ends the way that signal would have ended it.
void restoreAndRaise(int sig) {
  tcsetattr(0, TCSAFLUSH, &savedMode);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// The statics record whether echo is hidden and which handlers were displaced. Hiding twice, or
// showing while not hidden, does nothing. If tcgetattr fails, nothing changes, and a later call
// with on stays a no-op.
void setTerminalEcho(bool on) {
  static void (*previousInt)(int) = SIG_DFL;
  static void (*previousTerm)(int) = SIG_DFL;
  static bool hidden = false;
  if (on) {
    if (!hidden) return;
    hidden = false;
    tcsetattr(0, TCSAFLUSH, &savedMode);
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
    return;
  }
  if (hidden || tcgetattr(0, &savedMode) != 0) return;
  hidden = true;
  // The handlers go in only after savedMode is filled, so a signal during the switch restores a
  // real mode.
  previousInt = std::signal(SIGINT, restoreAndRaise);
  previousTerm = std::signal(SIGTERM, restoreAndRaise);
  termios quiet = savedMode;
  // Only ECHO is cleared; line-by-line input is kept.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(0, TCSAFLUSH, &quiet);
}

// SIGINT is blocked in every thread, and one thread takes it with sigtimedwait and turns it into a
// stop request: a handler could not safely do that. Threads started meanwhile (libcurl's resolver)
// inherit the block.
class SignalInterruptScope final : public InterruptScope {
 public:
  SignalInterruptScope() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    // The mask is changed before the waiter starts, so the waiter inherits the block and
    // sigtimedwait receives the pending SIGINT.
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    waiter_ = std::thread([this] {
      // The 100ms slice bounds how long the destructor waits for the waiter to see done_.
      const timespec slice{0, 100'000'000};
      while (!done_.load()) {
        if (sigtimedwait(&set_, nullptr, &slice) == SIGINT) source_.request_stop();
      }
    });
  }
  ~SignalInterruptScope() override {
    done_.store(true);
    waiter_.join();
    // The waiter is joined before the previous mask comes back.
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  std::stop_token token() const override { return source_.get_token(); }

 private:
  sigset_t set_{};
  sigset_t previous_{};
  std::stop_source source_;
  std::atomic<bool> done_{false};
  std::thread waiter_;
};

}  // namespace

Factory systemFactory() {
  Factory f;
  f.getenv = [](std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return std::string(value ? value : "");
  };
  f.environment = [] {
    std::vector<std::string> variables;
    for (char** v = environ; *v; ++v) variables.emplace_back(*v);
    return variables;
  };
  // Each call reads the home and environment again, and creates nothing.
  f.configDir = [getenv = f.getenv] { return configDirFrom(getenv, util::homeDir()); };
  f.httpSettings = [getenv = f.getenv, trace = f.trace, clock = f.clock] {
    return httpSettingsFrom(getenv, trace, clock);
  };
  f.newClient = [settings = f.httpSettings](const std::string& server, const std::string& key) {
    // settings() runs for each client, so every client gets its own fresh settings.
    return newDashboardClient(settings(), server, key);
  };
  // Making the client only records its settings; libcurl starts with the first request.
  f.registryClient = [getenv = f.getenv, settings = f.httpSettings] {
    return newRegistryClient(getenv, settings());
  };
  f.pluginBaseDir = [getenv = f.getenv] { return pluginBaseDirFrom(getenv, util::homeDir()); };
  f.setInputEcho = setTerminalEcho;
  f.catchInterrupts = [] { return std::make_unique<SignalInterruptScope>(); };
  // The terminal checks run once, when the factory is built.
  f.stdinIsTerminal = isatty(0) == 1;
  f.stdoutIsTerminal = isatty(1) == 1;
  f.stderrIsTerminal = isatty(2) == 1;
  return f;
}

}  // namespace pvx::cmd
