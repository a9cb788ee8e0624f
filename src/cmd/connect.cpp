/*
 * Registers the connect command and runs it. connectRun resolves the server and token from flags,
 * the environment and the selected context. It fills an api::ConnectConfig with those values and
 * with the factory's trace, clock and HTTP settings, prints a banner on the error stream, and
 * returns whatever ConnectionManager::Connect returns. The options struct is shared between the
 * flag bindings set up in addConnectCommand and the run callback, so the values parsed into it are
 * the ones connectRun reads. An unknown context ends the command, while any other failure to load
 * credentials only warns and falls back to the environment and the flags.
 */
#include "cmd/connect.hpp"

#include <memory>
#include <ostream>

#include "api/connect.hpp"
#include "auth/config.hpp"
#include "cli/command.hpp"
#include "cmd/dashboard.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

namespace {

// Filled by the flags bound in addConnectCommand. The string default is empty, so a flag given
// empty looks the same as one not given.
struct ConnectOptions {
  std::string server;
  std::string token;
  bool hub = false;
};

// "****" and the last four characters; "****" alone for four characters or fewer.
std::string maskLast4(const std::string& token) {
  // Example: "abcdefgh" has 8 characters, so the result is "****" + substr(4) = "****efgh"; "abc"
  // gives "****".
  if (token.size() <= 4) return "****";
  return "****" + token.substr(token.size() - 4);
}

util::Error connectRun(const ConnectOptions& opts, const Factory& f, IO& io) {
  // Flags, then the environment, then the context's file and helper.
  const CredentialOverrides flags{.server = opts.server, .apiKey = opts.token};
  auth::Config stored;
  // On success resolveCredentials has already applied the environment and these flag overrides, so
  // stored is complete here.
  if (auto resolved = resolveCredentials(f, &flags)) {
    stored = resolved->config;
  } else if (util::as<UnknownContext>(resolved.error())) {
    return resolved.error();
  } else {
    // The flags may say everything needed; a broken file is only worth a warning.
    const util::Error cause = resolved.error().cause();
    // The cause is printed in place of the wrapping text when there is one, so the warning names
    // the underlying failure.
    io.err << "Warning: could not load config: " << (cause ? cause : resolved.error()).text()
           << "\n";
    // Same order as resolveCredentials: environment first, then flags, so a flag wins over a
    // variable.
    applyEnvironment(f, stored);
    applyOverrides(flags, stored);
  }
  api::ConnectConfig config;
  config.ServerURL = stored.ServerURL;
  // With no server from any source, the built-in default is used, and it then goes through the
  // scheme check like any other address.
  if (config.ServerURL.empty()) config.ServerURL = auth::kDefaultServerURL;
  if (auto err = checkServerURL(config.ServerURL)) return err;
  config.Token = stored.APIKey;
  // An API key takes precedence; the JWT token is used only when no key is set, and both empty
  // means connecting without auth, as the banner reports.
  if (config.Token.empty()) config.Token = stored.JWTToken;
  config.UseHubRelay = opts.hub;
  config.trace = f.trace;
  config.clock = f.clock;
  // Trust, proxy and user agent come from the same settings as other requests, so the link uses
  // the same proxy variables.
  const http::Settings settings = f.httpSettings();
  config.trust = settings.trust;
  config.proxy = settings.proxy;
  config.userAgent = settings.userAgent;

  // Made before the banner so that its signal handling already catches an early Ctrl+C.
  api::ConnectionManager manager(config, io.out, io.err);
  manager.OnEvent([](const api::ConnectEvent&) {});

  // The banner goes to the error stream, and any password in the server address is masked.
  io.err << "Tarvona Connect\n"
         << "  Server:  " << util::maskURLPassword(config.ServerURL) << "\n"
         << (config.UseHubRelay ? "  Mode:    hub relay (/hub/ws)\n"
                                : "  Mode:    cloud agent (/api/ws/agent)\n");
  if (config.Token.empty()) {
    io.err << "  Token:   (none — connecting without auth)\n";
  } else {
    io.err << "  Token:   ***" << maskLast4(config.Token) << "\n";
  }
  io.err << "\nPress Ctrl+C to disconnect\n\n";
  return manager.Connect();
}

}  // namespace

// The options live in a shared_ptr so that the flag bindings, which point into it, and the run
// callback see the same object after this function returns.
void addConnectCommand(cli::Command& root, const Factory& f) {
  auto opts = std::make_shared<ConnectOptions>();
  auto& cmd = root.add(
      {.use = "connect",
       .shortText = "Connect to Tarvona hub/cloud relay",
       .longText =
           "Establish a persistent WebSocket connection to the Tarvona hub or cloud relay.\n"
           "\n"
           "The connect command acts as an Tarvona agent, maintaining a real-time\n"
           "WebSocket connection to either:\n"
           "  - The local hub relay (/hub/ws), which forwards to the cloud\n"
           "  - The cloud agent endpoint (/api/ws/agent), connecting directly\n"
           "\n"
           "On disconnect it automatically reconnects with exponential backoff\n"
           "(1s → 2s → 4s → … → 30s max).\n"
           "\n"
           "Before the link has first come up, what no retry can heal ends the command\n"
           "with status 1: the token refused (401/403), the upgrade redirected (3xx),\n"
           "not found (404) or answered with a page (2xx), an untrusted certificate, an\n"
           "address of another scheme, TLS spoken to a plain server or plain HTTP to a\n"
           "TLS one, a proxy that wants a password or whose settings cannot be used.\n"
           "The link goes through the proxy that http_proxy, https_proxy, all_proxy and\n"
           "no_proxy name, as every request does.\n"
           "\n"
           "Use Ctrl+C or SIGTERM to gracefully disconnect.",
       .args = cli::noArgs()});
  auto& flags = cmd.localFlags();
  flags.StringVar(&opts->server, "server", 's', "",
                  "Hub or cloud server URL (default: from config)");
  flags.StringVar(&opts->token, "token", 't', "", "Auth token / API key (default: from config)");
  flags.BoolVar(&opts->hub, "hub", 0, false,
                "Connect via hub relay (/hub/ws) instead of directly to cloud");
  // --context selects which stored context supplies the credentials that connectRun resolves.
  addContextFlag(cmd, f);
  setRun(cmd, opts, f, connectRun);
}

}  // namespace pvx::cmd
