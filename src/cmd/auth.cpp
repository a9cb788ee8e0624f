#include "cmd/auth.hpp"

#include <istream>
#include <memory>
#include <optional>
#include <ostream>

#include "api/client.hpp"
#include "auth/config.hpp"
#include "cli/command.hpp"
#include "cmd/config.hpp"
#include "cmd/dashboard.hpp"
#include "cmd/output.hpp"
#include "http/retry.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

namespace {

using util::Error;

// Counts the agents of the answer without keeping them.
struct AgentCount final : models::RecordSink<models::Agent> {
  std::size_t count = 0;
  void restart() override { count = 0; }
  void add(models::Agent&&, std::string_view) override { ++count; }
};

// ---- login ------------------------------------------------------------------------------------

struct LoginOptions {
  std::optional<std::string> apiKey;  // the positional argument, when given
  std::string server;
  bool withToken = false;  // the key comes from standard input
};

// The context to log in to: --context may name a new one (it is made on success); PVX_CONTEXT
// and the current one exist already. Its credentials are replaced, so damaged files do not stop
// a login (it repairs them).
util::Result<StoredContext> loginContext(const Factory& f) {
  if (!f.contextFlag->empty()) {
    if (auto err = auth::checkContextName(*f.contextFlag)) return err;
  }
  return loadContext(f, {.newByFlag = true, .replacing = true});
}

// The address to log in to: the flag, else PVX_SERVER, else the address already stored (when the
// file reads: `config set server-url` followed by `login KEY` must not go elsewhere), else the
// default.
std::string loginServer(const LoginOptions& opts, const Factory& f, const StoredContext& context) {
  if (!opts.server.empty()) return opts.server;
  if (std::string server = f.getenv(kServerVariable); !server.empty()) return server;
  if (!context.credentials.ServerURL.empty()) return context.credentials.ServerURL;
  return auth::kDefaultServerURL;
}

// Stores the new credentials of the context; the key goes to its helper when it has one (never
// to the file, not even when the helper fails), and a key the helper kept for an earlier address
// of the context goes. Returns the helper's program, or "".
util::Result<std::string> storeLogin(const Factory& f, StoredContext& context,
                                     const auth::Config& credentials) {
  const std::string helper = context.helper();
  std::string keptBy;
  if (!helper.empty()) {
    const auth::ContextKeys keys = contextKeys(f, context);
    const auth::KeyHolder before = keyHolder(context);
    const auth::KeyHolder after{context.name, credentials.ServerURL};
    if (auto err = keys.store(after, credentials.APIKey)) return err;
    if (context.credentials.APIKey.empty() &&
        auth::helperEntryName(before) != auth::helperEntryName(after)) {
      if (auto err = keys.erase(before)) return err;
    }
    keptBy = keys.helper().program();
  }
  context.credentials = credentials;
  if (!keptBy.empty()) context.credentials.APIKey.clear();
  if (auto err = saveContext(f, context, false)) return err;
  return keptBy;
}

Error loginRun(const LoginOptions& opts, const Factory& f, IO& io) {
  if (opts.withToken && opts.apiKey) {
    return Error::New("give the API key either as an argument or with --with-token, not both");
  }
  auto context = loginContext(f);
  if (!context) return context.error();
  std::string apiKey;
  if (opts.withToken) {
    // A key piped in stays out of the process list and the shell history.
    auto line = readSecret(io, f, "API key: ", "API key");
    if (!line) return line.error();
    apiKey = util::trimmed(*line);
    if (apiKey.empty()) return Error::New("no API key received on standard input");
  } else if (opts.apiKey) {
    apiKey = *opts.apiKey;
  } else {
    return Error::New("please provide an API key as an argument");
  }
  if (apiKey.empty()) return Error::New("api key must not be empty");
  const std::string server = loginServer(opts, f, *context);
  if (auto err = checkServerURL(server)) return err;

  // The key is checked against the server before anything is stored.
  api::Client client = f.newClient(server, apiKey);
  AgentCount agents;
  if (auto answer = client.ListAgents(agents); !answer) {
    return util::wrap("failed to connect to dashboard", answer.error());
  }

  // Read again under the lock: another command may have changed the files meanwhile.
  auto lock = lockContexts(f);
  if (!lock) return util::wrap("failed to save credentials", lock.error());
  context = loginContext(f);
  if (!context) return context.error();
  auto keptBy = storeLogin(f, *context, {.ServerURL = server, .APIKey = apiKey});
  if (!keptBy) return util::wrap("failed to save credentials", keptBy.error());
  if (context->contextsUnreadable) {
    io.err << "⚠ " << util::forTerminal(context->contextsUnreadable.text())
           << "; logged in to the context \"default\", whose key is kept in "
           << auth::kConfigFileName << "\n";
  }
  io.out << "✓ Successfully logged in to " << util::maskURLPassword(server) << "\n"
         << "✓ Found " << agents.count << " agents\n";
  if (!keptBy->empty()) io.out << "✓ API key kept by " << *keptBy << "\n";
  if (!context->isDefault()) {
    io.out << "✓ Saved as context \"" << context->name << "\"\n";
    if (context->contexts.current() != context->name) {
      io.out << "  Use it with --context " << context->name
             << ", or make it the current context with 'pvxctl config use-context " << context->name
             << "'\n";
    }
  }
  return {};
}

void addLogin(cli::Command& root, const Factory& f) {
  auto opts = std::make_shared<LoginOptions>();
  auto& cmd = root.add({.use = "login [api-key]",
                        .shortText = "Authenticate with the PVX dashboard",
                        .longText = "Login to the PVX dashboard using your admin API key.\n"
                                    "This will store your credentials locally for future "
                                    "commands.\n\n"
                                    "With --context NAME the credentials are kept as the named "
                                    "context,\nwhich is made when it does not exist yet. With a "
                                    "credential helper set\n('pvxctl config set "
                                    "credential-helper pass') the key is kept by the helper\n"
                                    "instead of the file.",
                        .args = cli::maximumNArgs(1)});
  cmd.localFlags().StringVar(&opts->server, "server", 's', "", "Dashboard server URL");
  cmd.localFlags().BoolVar(&opts->withToken, "with-token", 0, false,
                           "Read the API key from standard input");
  addContextFlag(cmd, f);
  setRun(cmd, opts, f, loginRun, [](LoginOptions& o, const cli::Args& a) {
    o.apiKey = a.empty() ? std::nullopt : std::optional<std::string>(a[0]);
  });
}

// ---- logout -----------------------------------------------------------------------------------

struct LogoutOptions {};

Error logoutRun(const LogoutOptions&, const Factory& f, IO& io) {
  auto lock = lockContexts(f);
  if (!lock) return util::wrap("failed to clear credentials", lock.error());
  auto context = loadContext(f);
  if (!context) {
    const auto* damaged = util::as<UnreadableCredentials>(context.error());
    if (!damaged) return util::wrap("failed to clear credentials", context.error());
    // A credentials file that cannot be read or parsed holds nothing worth keeping: it goes, so
    // that 'pvxctl config init' can create a new one.
    if (std::error_code ec; !std::filesystem::remove(damaged->file, ec) && ec) {
      return util::wrap("failed to clear credentials", util::Error::New(ec.message()));
    }
    io.out << "✓ Successfully logged out\n";
    return {};
  }
  // The key a helper keeps goes first: if that fails, the credentials stay as they were.
  auth::Config& stored = context->credentials;
  if (!context->helper().empty() && !stored.ServerURL.empty() && stored.APIKey.empty()) {
    if (auto err = contextKeys(f, *context).erase(keyHolder(*context))) {
      return util::wrap("failed to clear credentials", err);
    }
  }
  // A named context keeps its address, so that logging in again needs only the key.
  stored = context->isDefault() ? auth::Config{} : auth::Config{.ServerURL = stored.ServerURL};
  if (auto err = saveContext(f, *context, false)) {
    return util::wrap("failed to clear credentials", err);
  }
  io.out << "✓ Successfully logged out";
  if (!context->isDefault()) io.out << " of context \"" << context->name << "\"";
  io.out << "\n";
  return {};
}

void addLogout(cli::Command& root, const Factory& f) {
  auto& cmd =
      root.add({.use = "logout", .shortText = "Clear stored credentials", .args = cli::noArgs()});
  addContextFlag(cmd, f);
  setRun(cmd, std::make_shared<LogoutOptions>(), f, logoutRun);
}

// ---- auth status ------------------------------------------------------------------------------

struct StatusOptions {
  CredentialOverrides group;
  OutputOptions output;
};

std::string keySourceText(const Credentials& c) {
  switch (c.keySource) {
    case KeySource::Flag: return "--api-key";
    case KeySource::Environment: return kAPIKeyVariable;
    case KeySource::File: return c.keyFile.string();
    case KeySource::Helper: return c.helperProgram;
    case KeySource::None: break;
  }
  return "";
}

std::string_view keySourceWord(KeySource source) {
  switch (source) {
    case KeySource::Flag: return "flag";
    case KeySource::Environment: return "environment";
    case KeySource::File: return "file";
    case KeySource::Helper: return "helper";
    case KeySource::None: break;
  }
  return "";
}

// What the server said of the key.
struct Verdict {
  bool accepted = false;
  std::size_t agents = 0;
  // "not logged in", "key unavailable" (the helper failed), "refused", "unreachable" or "error"
  std::string problem;
  std::string detail;  // the error's text
};

Verdict askServer(const Factory& f, const Credentials& c) {
  const auth::Config& config = c.config;
  if (c.helperError) return {.problem = "key unavailable", .detail = c.helperError.text()};
  if (config.ServerURL.empty() || config.APIKey.empty()) {
    return {.problem = "not logged in",
            .detail =
                config.ServerURL.empty() ? "no server is configured" : "no API key is configured"};
  }
  if (auto err = checkServerURL(config.ServerURL))
    return {.problem = "error", .detail = err.text()};
  api::Client client = f.newClient(config.ServerURL, config.APIKey);
  // One request: a server that does not answer is reported at once, not tried again.
  http::Settings settings = f.httpSettings();
  settings.retry.maxRetries = 0;
  client.setHTTPSettings(std::move(settings));
  AgentCount count;
  auto answer = client.ListAgents(count);
  if (answer) return {.accepted = true, .agents = count.count};
  const auto* status = util::as<http::StatusDetail>(answer.error());
  if (!status) return {.problem = "unreachable", .detail = answer.error().text()};
  const bool refused = status->status == 401 || status->status == 403;
  return {.problem = refused ? "refused" : "error", .detail = answer.error().text()};
}

Error statusRun(const StatusOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  auto resolved = resolveCredentials(f, &opts.group, false, HelperFailure::report);
  if (!resolved) return resolved.error();
  Credentials& c = *resolved;
  // The key is the helper's, even when it could not give it.
  if (c.helperError) c.keySource = KeySource::Helper;
  const Verdict verdict = askServer(f, c);
  const std::string server = util::maskURLPassword(c.config.ServerURL);
  const std::string key = c.config.APIKey.empty() ? "" : maskSecret(c.config.APIKey);
  if (printer->json()) {
    std::string out;
    util::json::Writer w(out, 2);
    auto textOrNull = [&](const std::string& text) {
      if (text.empty()) {
        w.null();
      } else {
        w.string(text);
      }
    };
    w.beginObject();
    w.key("server");
    textOrNull(server);
    w.key("context");
    textOrNull(c.context);
    w.key("apiKey");
    textOrNull(key);
    w.key("keySource");
    textOrNull(std::string(keySourceWord(c.keySource)));
    w.key("keyFrom");
    textOrNull(keySourceText(c));
    w.key("accepted");
    w.boolean(verdict.accepted);
    if (verdict.accepted) {
      w.key("agents");
      w.integer(static_cast<std::int64_t>(verdict.agents));
    } else {
      w.key("problem");
      w.string(verdict.problem);
      w.key("error");
      w.string(verdict.detail);
    }
    w.endObject();
    out += '\n';
    printer->writeJSON(out);
    if (auto err = printer->end()) return err;
  } else {
    io.out << "Server:   " << (server.empty() ? "(not set)" : util::forTerminal(server)) << "\n"
           << "Context:  "
           << (c.context.empty() ? std::string("none (") + kServerVariable + " and " +
                                       kAPIKeyVariable + " are set)"
                                 : c.context)
           << "\n"
           << "API key:  "
           << (!key.empty()
                   ? util::forTerminal(key) + " (from " + util::forTerminal(keySourceText(c)) + ")"
               : c.helperError ? "(kept by " + c.helperProgram + ")"
                               : std::string("(not set)"))
           << "\n"
           << "Status:   ";
    if (verdict.accepted) {
      io.out << "✓ accepted (" << verdict.agents << " agents)\n";
    } else {
      io.out << "✗ " << verdict.problem << ": " << util::forTerminal(verdict.detail) << "\n";
    }
  }
  return verdict.accepted ? Error() : cli::exitWith(1);
}

void addAuth(cli::Command& root, const Factory& f) {
  auto& auth = root.add({.use = "auth", .shortText = "Show how pvxctl authenticates"});
  auto opts = std::make_shared<StatusOptions>();
  auto group = std::make_shared<CredentialOverrides>();
  addCredentialOverrideFlags(auth, *group);
  addContextFlag(auth, f);
  auto& status = auth.add(
      {.use = "status",
       .shortText = "Show the server, context and key in use, and whether the server accepts it",
       .longText = "Show the dashboard server, the context, where the API key comes from (the "
                   "--api-key flag,\nPVX_API_KEY, the credentials file or a credential helper) "
                   "and the key masked,\nthen ask the server once whether it accepts the key.\n\n"
                   "Exits with status 1 when the server refuses the key, cannot be reached, or "
                   "nothing\nis configured.",
       .args = cli::noArgs()});
  addOutputFlags(status, opts->output);
  setGroupRun(status, opts, std::shared_ptr<const CredentialOverrides>(group), f, statusRun);
}

}  // namespace

void addAuthCommands(cli::Command& root, const Factory& f) {
  addLogin(root, f);
  addLogout(root, f);
  addAuth(root, f);
}

}  // namespace pvx::cmd
