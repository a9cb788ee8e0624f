// Runs commands of the real tree in-process with captured streams, over a factory whose home,
// environment and terminals are the test's own (the process environment is never changed).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/factory.hpp"

namespace pvx::testing {

struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

// A fresh, empty home directory for the life of the object, and the factory commands run with:
// HOME is this directory in its environment, credentials and stores live in <home>/.pvxctl, and
// the environment holds only what the test puts into env.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // The commands' environment ("HOME" is set to path()), also the environment of the programs
  // they run (credential helpers); change it freely before a run.
  std::map<std::string, std::string> env;
  // What the terminal checks answer.
  bool stdinIsTerminal = false;
  bool stdoutIsTerminal = false;
  bool stderrIsTerminal = false;
  // Each change of the terminal's echo a command made (false: off), in order.
  std::vector<bool> echoChanges;
  // Where the system keeps its CA certificates, when the test says (else the machine's own).
  std::optional<http::TrustPaths> systemTrust;
  // The first wait before a read is tried again (short, so that tests of retries run quickly).
  std::chrono::milliseconds retryFirstWait{10};
  // The clock of the commands and their HTTP clients (a FakeClock runs waits at once).
  std::shared_ptr<const util::Clock> clock = util::systemClock();
  // Requesting a stop here is Ctrl+C for a command that catches it.
  std::stop_source interrupt;

  // A factory over this home and env (read at each call, so later changes to env count).
  const cmd::Factory& factory() const { return factory_; }
  // Runs `pvxctl args...` with input as standard input.
  CommandResult run(const std::vector<std::string>& args, const std::string& input = "") const;

  const std::filesystem::path& path() const { return path_; }
  // ~/.pvxctl/config.json
  std::filesystem::path configPath() const { return path_ / ".pvxctl" / "config.json"; }
  // What follows the cause when the credentials file cannot be loaded: the file and the way out.
  std::string configRemedy() const {
    return " (" + configPath().string() +
           ": 'pvxctl logout' removes it, 'pvxctl config init' then creates a new one)";
  }
  // Writes ~/.pvxctl/config.json as given (directory created 0700).
  void writeConfig(const std::string& content) const;
  // A logged-in credentials file for server with key.
  void login(const std::string& server, const std::string& key) const;
  std::string readConfig() const;

 private:
  std::filesystem::path path_;
  cmd::Factory factory_;
};

// Runs `pvxctl args...` over factory with input as standard input and captured output streams.
CommandResult runCommand(const cmd::Factory& factory, const std::vector<std::string>& args,
                         const std::string& input = "");

// A temporary directory removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The offset of the first byte of text that could drive a terminal (a control but the line
// break, DEL, a C1 control, a bidirectional override), or npos.
size_t terminalUnsafeAt(std::string_view text);

// Reads a whole file ("" when it does not exist).
std::string readFileText(const std::filesystem::path& path);
// The permission bits of a path.
unsigned modeOf(const std::filesystem::path& path);

}  // namespace pvx::testing
