#include "cmd/auth.hpp"

#include <istream>
#include <memory>
#include <optional>
#include <ostream>

#include "api/client.hpp"
#include "auth/config.hpp"
#include "cli/command.hpp"
#include "cmd/dashboard.hpp"
#include "cmd/output.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

namespace {

using util::Error;

// ---- login ------------------------------------------------------------------------------------

struct LoginOptions {
  std::optional<std::string> apiKey;  // the positional argument, when given
  std::string server;
  bool withToken = false;  // the key comes from standard input
};

// The text with blanks around it trimmed.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The address to log in to: the flag, else PVX_SERVER, else the address already stored (when the
// file reads: `config set server-url` followed by `login KEY` must not go elsewhere), else the
// default.
std::string loginServer(const LoginOptions& opts, const Factory& f) {
  if (!opts.server.empty()) return opts.server;
  if (std::string server = f.getenv(kServerVariable); !server.empty()) return server;
  if (auto stored = peekStoredCredentials(f); stored && !stored->ServerURL.empty()) {
    return stored->ServerURL;
  }
  return auth::kDefaultServerURL;
}

Error loginRun(const LoginOptions& opts, const Factory& f, IO& io) {
  if (opts.withToken && opts.apiKey) {
    return Error::New("give the API key either as an argument or with --with-token, not both");
  }
  std::string apiKey;
  if (opts.withToken) {
    // A key piped in stays out of the process list and the shell history.
    auto line = readSecret(io, f, "API key: ", "API key");
    if (!line) return line.error();
    apiKey = trimmed(*line);
    if (apiKey.empty()) return Error::New("no API key received on standard input");
  } else if (opts.apiKey) {
    apiKey = *opts.apiKey;
  } else {
    return Error::New("please provide an API key as an argument");
  }
  if (apiKey.empty()) return Error::New("api key must not be empty");
  const std::string server = loginServer(opts, f);
  if (auto err = checkServerURL(server)) return err;

  // The key is checked against the server before anything is stored.
  api::Client client = f.newClient(server, apiKey);
  auto agents = client.ListAgents();
  if (!agents) return util::Wrap("failed to connect to dashboard", agents.error());

  auto path = credentialsPath(f);
  if (!path) return util::Wrap("failed to save credentials", path.error());
  if (auto err = auth::SaveConfig(*path, {.ServerURL = server, .APIKey = apiKey})) {
    return util::Wrap("failed to save credentials", err);
  }
  io.out << "✓ Successfully logged in to " << util::maskURLPassword(server) << "\n"
         << "✓ Found " << agents->Agents.size() << " agents\n";
  return {};
}

void addLogin(cli::Command& root, const Factory& f) {
  auto opts = std::make_shared<LoginOptions>();
  auto& cmd = root.add({.use = "login [api-key]",
                        .shortText = "Authenticate with the PVX dashboard",
                        .longText = "Login to the PVX dashboard using your admin API key.\n"
                                    "This will store your credentials locally for future "
                                    "commands.",
                        .args = cli::MaximumNArgs(1)});
  cmd.localFlags().StringVar(&opts->server, "server", 's', "", "Dashboard server URL");
  cmd.localFlags().BoolVar(&opts->withToken, "with-token", 0, false,
                           "Read the API key from standard input");
  setRun(cmd, opts, f, loginRun, [](LoginOptions& o, const cli::Args& a) {
    o.apiKey = a.empty() ? std::nullopt : std::optional<std::string>(a[0]);
  });
}

// ---- logout -----------------------------------------------------------------------------------

struct LogoutOptions {};

Error logoutRun(const LogoutOptions&, const Factory& f, IO& io) {
  auto path = credentialsPath(f);
  if (!path) return util::Wrap("failed to clear credentials", path.error());
  if (auth::LoadConfig(*path)) {
    if (auto err = auth::SaveConfig(*path, auth::Config{})) {
      return util::Wrap("failed to clear credentials", err);
    }
  } else if (std::error_code ec; !std::filesystem::remove(*path, ec) && ec) {
    // A file that cannot be read or parsed holds nothing worth keeping: it goes, so that
    // 'pvxctl config init' can create a new one.
    return util::Wrap("failed to clear credentials", util::Error::New(ec.message()));
  }
  io.out << "✓ Successfully logged out\n";
  return {};
}

void addLogout(cli::Command& root, const Factory& f) {
  auto& cmd =
      root.add({.use = "logout", .shortText = "Clear stored credentials", .args = cli::NoArgs()});
  setRun(cmd, std::make_shared<LogoutOptions>(), f, logoutRun);
}

}  // namespace

void addAuthCommands(cli::Command& root, const Factory& f) {
  addLogin(root, f);
  addLogout(root, f);
}

}  // namespace pvx::cmd
