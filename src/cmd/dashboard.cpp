/*
 * Finds, loads and saves the credentials a command uses, and builds API clients from them. A
 * context is named by --context, else by the context variable, else by the contexts file's current
 * entry; "default" keeps its credentials in config.json, and the other contexts keep theirs in
 * entries of the contexts file. resolveCredentials layers the sources in this order: the stored
 * context, the environment, the flag overrides, and finally the context's credential helper when
 * no key was found. dashboardFor turns that result into a client or a not-logged-in error. Errors
 * for unreadable files carry the path and a way to recover.
 */
#include "cmd/dashboard.hpp"

#include <optional>

#include "util/files.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

namespace fs = std::filesystem;

// Only computes the path; unlike contextsPath it does not create the directory.
util::Result<fs::path> credentialsPath(const Factory& f) {
  auto dir = f.configDir();
  if (!dir) return dir.error();
  return auth::getConfigPath(*dir);
}

util::Result<fs::path> contextsPath(const Factory& f) {
  auto dir = f.configDir();
  if (!dir) return dir.error();
  // The directory is created owner-only (0700) before the path is handed out, so a save or a lock
  // can create the file inside it.
  if (auto err = util::ensureDir(*dir, 0700)) return err;
  return *dir / auth::kContextsFileName;
}

namespace {

// The way out, for a file that a crash or a hand edit left unreadable.
util::Error unreadable(const std::string& what, const util::Error& cause, const fs::path& file,
                       const std::string& remedy) {
  // Example: a cause "bad json" for /x/contexts.json becomes "bad json (/x/contexts.json:
  // <remedy>)" under the what prefix.
  return util::wrap(what,
                    util::Error::New(cause.text() + " (" + file.string() + ": " + remedy + ")"));
}

// The same for the credentials file, which logout may remove.
util::Error unreadableCredentials(const util::Error& cause, const fs::path& file) {
  // The detail carries the file, so callers can recognize this error by its type and find the file
  // without parsing text.
  auto detail = std::make_shared<UnreadableCredentials>();
  detail->file = file;
  return util::wrap("failed to load config",
                    util::Error::WithDetail(
                        cause.text() + " (" + file.string() +
                            ": 'pvxctl logout' removes it, 'pvxctl config init' then creates a "
                            "new one)",
                        detail));
}

// The name a command asked for, and who asked ("" when none did).
struct NamedContext {
  std::string name;
  std::string by;
};

NamedContext namedContext(const Factory& f) {
  // The flag beats the variable, and by records which of them supplied the name, so errors can say
  // where it came from.
  if (!f.contextFlag->empty()) return {*f.contextFlag, "--context"};
  if (std::string name = f.getenv(kContextVariable); !name.empty()) {
    return {name, kContextVariable};
  }
  return {};
}

}  // namespace

std::string StoredContext::helper() const {
  // A context's own helper wins; otherwise the helper set for the whole contexts file is used,
  // which may be empty.
  if (const auth::ContextEntry* e = contexts.find(name); e && !e->CredentialHelper.empty()) {
    return e->CredentialHelper;
  }
  return contexts.CredentialHelper;
}

namespace {

// The refusal of a contexts file that cannot be read or parsed.
util::Error unreadableContexts(const util::Error& cause, const fs::path& file) {
  return unreadable("failed to load contexts", cause, file,
                    "mend it or remove it to keep only the context \"default\"");
}

}  // namespace

util::Result<StoredContext> loadContext(const Factory& f, ContextLoad how) {
  auto dir = f.configDir();
  if (!dir) return util::wrap("failed to load config", dir.error());
  // peek leaves the file system untouched, so the directory is created only for real loads.
  if (!how.peek) {
    if (auto err = util::ensureDir(*dir, 0700)) return util::wrap("failed to load config", err);
  }
  StoredContext context;
  const NamedContext named = namedContext(f);
  if (auto contexts = loadContextsFile(f)) {
    context.contexts = std::move(*contexts);
  } else {
    // The credentials of "default" live in config.json and can be written without it.
    if (!how.replacing || (!named.name.empty() && named.name != auth::kDefaultContext)) {
      return contexts.error();
    }
    context.contextsUnreadable = contexts.error();
  }
  // With no named context, the file's current one is used.
  context.name = named.name.empty() ? context.contexts.current() : named.name;
  if (context.isDefault()) {
    const fs::path file = *dir / auth::kConfigFileName;
    auto config = auth::loadConfig(file);
    if (config) {
      context.credentials = *config;
    } else if (!how.replacing) {
      return unreadableCredentials(config.error(), file);
    }
  } else if (const auth::ContextEntry* e = context.contexts.find(context.name)) {
    context.credentials = e->Credentials;
  } else if (how.newByFlag && named.by == "--context") {
    // Made when it is first saved.
  } else {
    return unknownContext(context.name, named.by);
  }
  return context;
}

util::Result<util::FileLock> lockContexts(const Factory& f) {
  auto path = contextsPath(f);
  if (!path) return path.error();
  // The lock is taken on the contexts file path itself, after contextsPath has made the directory.
  return util::FileLock::acquire(*path);
}

util::Result<auth::Contexts> loadContextsFile(const Factory& f) {
  auto dir = f.configDir();
  if (!dir) return dir.error();
  const fs::path file = *dir / auth::kContextsFileName;
  auto contexts = auth::loadContexts(file);
  // Every read or parse failure gets the path and the advice to mend or remove the file.
  if (!contexts) return unreadableContexts(contexts.error(), file);
  return contexts;
}

util::Error saveContexts(const Factory& f, const auth::Contexts& contexts) {
  auto path = contextsPath(f);
  if (!path) return path.error();
  return auth::saveContexts(*path, contexts);
}

util::Error saveContext(const Factory& f, const StoredContext& context, bool contextsChanged) {
  // config.json is written first, and the contexts file only when the caller says it changed.
  if (context.isDefault()) {
    auto path = credentialsPath(f);
    if (!path) return path.error();
    if (auto err = auth::saveConfig(*path, context.credentials)) return err;
    return contextsChanged ? saveContexts(f, context.contexts) : util::Error{};
  }
  // A copy, so the caller's StoredContext is left unchanged; a context missing from the file is
  // appended.
  auth::Contexts contexts = context.contexts;
  if (auth::ContextEntry* e = contexts.find(context.name)) {
    e->Credentials = context.credentials;
  } else {
    contexts.Entries.push_back({.Name = context.name, .Credentials = context.credentials});
  }
  return saveContexts(f, contexts);
}

cli::Completer contextCompleter(const Factory& f) {
  // Captures f by reference, so the Factory must outlive the completer. "default" is always
  // offered first, and any read error leaves it as the only name.
  return [&f](const cli::Args&) {
    std::vector<cli::Candidate> names{{auth::kDefaultContext, ""}};
    auto dir = f.configDir();
    if (!dir) return names;
    auto contexts = auth::loadContexts(*dir / auth::kContextsFileName);
    if (!contexts) return names;
    for (const auth::ContextEntry& e : contexts->Entries) {
      if (e.Name != auth::kDefaultContext) names.push_back({e.Name, ""});
    }
    return names;
  };
}

util::Error unknownContext(const std::string& name, const std::string& by) {
  return util::Error::WithDetail("unknown context " + util::quote(name) +
                                     (by.empty() ? "" : " (from " + by + ")") +
                                     "; 'pvxctl config get-contexts' lists the contexts",
                                 std::make_shared<UnknownContext>());
}

// Collects as holders each context that uses the same helper as this one, has a server and has no
// key of its own; these are handed to auth::ContextKeys.
auth::ContextKeys contextKeys(const Factory& f, const StoredContext& context) {
  const std::string helper = context.helper();
  std::vector<auth::KeyHolder> holders;
  StoredContext other{.contexts = context.contexts};
  auto add = [&](const std::string& name, const auth::Config& credentials) {
    other.name = name;
    // other.helper() answers for the named context from the same contexts, so a context counts
    // only when its helper equals this one's.
    if (credentials.APIKey.empty() && !credentials.ServerURL.empty() && other.helper() == helper) {
      holders.push_back({name, credentials.ServerURL});
    }
  };
  if (context.isDefault()) {
    add(context.name, context.credentials);
  } else if (auto dir = f.configDir()) {
    if (auto defaults = auth::loadConfig(*dir / auth::kConfigFileName)) {
      add(auth::kDefaultContext, *defaults);
    }
  }
  for (const auth::ContextEntry& e : context.contexts.Entries) {
    if (e.Name == auth::kDefaultContext) continue;
    // The current context's in-memory credentials replace its file entry, so values not yet saved
    // are the ones used.
    add(e.Name, e.Name == context.name ? context.credentials : e.Credentials);
  }
  return auth::ContextKeys(credentialHelper(f, helper), std::move(holders));
}

auth::CredentialHelper credentialHelper(const Factory& f, const std::string& name) {
  return auth::CredentialHelper(name, f.environment(),
                                {.timeout = auth::kCredentialHelperTimeout,
                                 .outputLimit = auth::kCredentialHelperOutputLimit,
                                 .clock = f.clock});
}

util::Error checkServerURL(const std::string& url) {
  // Any "://" counts as a scheme; which scheme it is is not checked here.
  if (url.find("://") != std::string::npos) return {};
  const auto start = url.find_first_not_of('/');
  const std::string guess = "http://" + (start == std::string::npos ? "" : url.substr(start));
  // A password typed into the address is never echoed back.
  return util::Error::New("server URL " + util::quote(util::maskURLPassword(url)) +
                          " has no scheme; did you mean " + util::maskURLPassword(guess) + "?");
}

void applyEnvironment(const Factory& f, auth::Config& config) {
  // Empty variables count as unset, so they never clear a stored value.
  if (std::string server = f.getenv(kServerVariable); !server.empty()) config.ServerURL = server;
  if (std::string key = f.getenv(kAPIKeyVariable); !key.empty()) config.APIKey = key;
}

bool environmentHasCredentials(const Factory& f) {
  // Both must be set; a server alone still needs the files to find the key.
  return !f.getenv(kServerVariable).empty() && !f.getenv(kAPIKeyVariable).empty();
}

util::Result<Credentials> resolveCredentials(const Factory& f, const CredentialOverrides* overrides,
                                             bool peek, HelperFailure onHelperFailure) {
  Credentials c;
  std::optional<StoredContext> context;
  // With both variables set the files are not needed (a damaged one must not stop a command),
  // but a context that was named is still checked.
  if (!environmentHasCredentials(f) || !namedContext(f).name.empty()) {
    // peek is passed through, so merely looking at the credentials creates no directory.
    auto loaded = loadContext(f, {.peek = peek});
    if (!loaded) return loaded.error();
    context = std::move(*loaded);
    c.context = context->name;
    c.config = context->credentials;
    if (!c.config.APIKey.empty()) {
      c.keySource = KeySource::File;
      if (auto dir = f.configDir()) {
        // keyFile names where the key came from: config.json for "default", the contexts file for
        // any other context.
        c.keyFile = *dir / (context->isDefault() ? auth::kConfigFileName : auth::kContextsFileName);
      }
    }
  }
  applyEnvironment(f, c.config);
  // keySource ends up as the last source that supplied a key: file, then environment, then flag,
  // then helper.
  if (!f.getenv(kAPIKeyVariable).empty()) c.keySource = KeySource::Environment;
  if (overrides) {
    applyOverrides(*overrides, c.config);
    if (!overrides->apiKey.empty()) c.keySource = KeySource::Flag;
  }
  // The helper is asked only when no source gave a key, the context names a helper, and there is a
  // server to look the key up by.
  if (context && c.config.APIKey.empty() && !context->helper().empty() &&
      !c.config.ServerURL.empty()) {
    const auth::ContextKeys keys = contextKeys(f, *context);
    c.helperProgram = keys.helper().program();
    // A key is only ever sent to the address it was kept for; an entry of an earlier release
    // moves only when that is the context's own address.
    const bool ownAddress = c.config.ServerURL == context->credentials.ServerURL;
    auto key = keys.get({context->name, c.config.ServerURL},
                        ownAddress && !peek ? auth::Migrate::yes : auth::Migrate::no);
    // With refuse, a helper error ends resolution; otherwise it is stored in helperError and the
    // credentials carry on without a key.
    if (!key) {
      if (onHelperFailure == HelperFailure::refuse) return key.error();
      c.helperError = key.error();
    } else if (!key->empty()) {
      c.config.APIKey = *key;
      c.keySource = KeySource::Helper;
    }
  }
  return c;
}

util::Result<auth::Config> peekCredentials(const Factory& f) {
  // peek is true, so nothing is created on disk and no helper entry is migrated.
  auto c = resolveCredentials(f, nullptr, true);
  if (!c) return c.error();
  return c->config;
}

namespace {

util::Result<Dashboard> dashboardFor(const Factory& f, const CredentialOverrides* overrides,
                                     const char* notLoggedIn) {
  auto c = resolveCredentials(f, overrides);
  if (!c) return c.error();
  // Server and key must both be set once every source has been applied; otherwise the caller's
  // not-logged-in message is returned.
  if (c->config.ServerURL.empty() || c->config.APIKey.empty()) {
    return util::Error::New(notLoggedIn);
  }
  if (auto err = checkServerURL(c->config.ServerURL)) return err;
  // The client is built only after the scheme check, so it is never given an address without a
  // scheme.
  api::Client client = f.newClient(c->config.ServerURL, c->config.APIKey);
  return Dashboard{std::move(*c), std::move(client)};
}

constexpr const char* kNotLoggedIn = "not logged in. Please run 'pvxctl login' first";
constexpr const char* kNotLoggedInOrFlags =
    "not logged in. Please run 'pvxctl login' first or use --server and --api-key flags";

}  // namespace

util::Result<api::Client> dashboardClient(const Factory& f) {
  // Passes no overrides, and the message does not mention the --server and --api-key flags.
  auto d = dashboardFor(f, nullptr, kNotLoggedIn);
  if (!d) return d.error();
  return std::move(d->client);
}

util::Result<api::Client> dashboardClient(const Factory& f, const CredentialOverrides& overrides) {
  auto d = dashboardFor(f, &overrides, kNotLoggedInOrFlags);
  if (!d) return d.error();
  return std::move(d->client);
}

util::Result<Dashboard> dashboard(const Factory& f, const CredentialOverrides& overrides) {
  return dashboardFor(f, &overrides, kNotLoggedInOrFlags);
}

void applyOverrides(const CredentialOverrides& overrides, auth::Config& config) {
  // Empty flag values leave the config alone, so an unset flag never clears a stored value.
  if (!overrides.server.empty()) config.ServerURL = overrides.server;
  if (!overrides.apiKey.empty()) config.APIKey = overrides.apiKey;
}

void addCredentialOverrideFlags(cli::Command& group, CredentialOverrides& overrides) {
  // Persistent flags, so every subcommand of the group accepts them and fills the same overrides.
  group.persistentFlags().StringVar(&overrides.apiKey, "api-key", 'k', "",
                                    "API key (overrides logged-in config)");
  group.persistentFlags().StringVar(&overrides.server, "server", 0, "",
                                    "Server URL (overrides logged-in config)");
}

void addContextFlag(cli::Command& cmd, const Factory& f) {
  // Binds the factory's shared contextFlag string, which namedContext reads; the completer offers
  // "default" and the stored contexts.
  cmd.persistentFlags()
      .StringVar(f.contextFlag.get(), "context", 0, "",
                 "The context (dashboard) to use instead of the current one")
      .completer = contextCompleter(f);
}

}  // namespace pvx::cmd
