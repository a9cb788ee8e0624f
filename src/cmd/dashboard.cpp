#include "cmd/dashboard.hpp"

#include "util/files.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

namespace fs = std::filesystem;

util::Result<fs::path> credentialsPath(const Factory& f) {
  auto dir = f.configDir();
  if (!dir) return dir.error();
  return auth::GetConfigPath(*dir);
}

util::Result<fs::path> contextsPath(const Factory& f) {
  auto dir = f.configDir();
  if (!dir) return dir.error();
  if (auto err = util::ensureDir(*dir, 0700)) return err;
  return *dir / auth::kContextsFileName;
}

namespace {

// The way out, for a file that a crash or a hand edit left unreadable.
util::Error unreadable(const std::string& what, const util::Error& cause, const fs::path& file,
                       const std::string& remedy) {
  return util::Wrap(what, util::Error::New(cause.text() + " (" + file.string() + ": " + remedy +
                                           ")"));
}

// The same for the credentials file, which logout may remove.
util::Error unreadableCredentials(const util::Error& cause, const fs::path& file) {
  auto detail = std::make_shared<UnreadableCredentials>();
  detail->file = file;
  return util::Wrap("failed to load config",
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
  if (!f.contextFlag->empty()) return {*f.contextFlag, "--context"};
  if (std::string name = f.getenv(kContextVariable); !name.empty()) {
    return {name, kContextVariable};
  }
  return {};
}

}  // namespace

std::string StoredContext::helper() const {
  if (const auth::ContextEntry* e = contexts.find(name); e && !e->CredentialHelper.empty()) {
    return e->CredentialHelper;
  }
  return contexts.CredentialHelper;
}

util::Result<StoredContext> loadContext(const Factory& f, bool peek, bool newByFlag) {
  auto dir = f.configDir();
  if (!dir) return util::Wrap("failed to load config", dir.error());
  if (!peek) {
    if (auto err = util::ensureDir(*dir, 0700)) return util::Wrap("failed to load config", err);
  }
  StoredContext context;
  const fs::path contextsFile = *dir / auth::kContextsFileName;
  auto contexts = auth::LoadContexts(contextsFile);
  if (!contexts) {
    return unreadable("failed to load contexts", contexts.error(), contextsFile,
                      "mend it or remove it to keep only the context \"default\"");
  }
  context.contexts = std::move(*contexts);
  const NamedContext named = namedContext(f);
  context.name = named.name.empty() ? context.contexts.current() : named.name;
  if (context.isDefault()) {
    const fs::path file = *dir / auth::kConfigFileName;
    auto config = auth::LoadConfig(file);
    if (!config) {
      return unreadableCredentials(config.error(), file);
    }
    context.credentials = *config;
  } else if (const auth::ContextEntry* e = context.contexts.find(context.name)) {
    context.credentials = e->Credentials;
  } else if (newByFlag && named.by == "--context") {
    // Made when it is first saved.
  } else {
    return unknownContext(context.name, named.by);
  }
  return context;
}

util::Error saveContexts(const Factory& f, const auth::Contexts& contexts) {
  auto path = contextsPath(f);
  if (!path) return path.error();
  return auth::SaveContexts(*path, contexts);
}

util::Error saveContext(const Factory& f, const StoredContext& context, bool contextsChanged) {
  if (context.isDefault()) {
    auto path = credentialsPath(f);
    if (!path) return path.error();
    if (auto err = auth::SaveConfig(*path, context.credentials)) return err;
    return contextsChanged ? saveContexts(f, context.contexts) : util::Error{};
  }
  auth::Contexts contexts = context.contexts;
  if (auth::ContextEntry* e = contexts.find(context.name)) {
    e->Credentials = context.credentials;
  } else {
    contexts.Entries.push_back({.Name = context.name, .Credentials = context.credentials});
  }
  return saveContexts(f, contexts);
}

cli::Completer contextCompleter(const Factory& f) {
  return [&f](const cli::Args&) {
    std::vector<cli::Candidate> names{{auth::kDefaultContext, ""}};
    auto dir = f.configDir();
    if (!dir) return names;
    auto contexts = auth::LoadContexts(*dir / auth::kContextsFileName);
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

bool helperKeyShared(const Factory& f, const StoredContext& context) {
  StoredContext other{.contexts = context.contexts};
  auto sharesKey = [&](const std::string& name, const auth::Config& credentials) {
    other.name = name;
    return name != context.name && credentials.APIKey.empty() &&
           credentials.ServerURL == context.credentials.ServerURL &&
           other.helper() == context.helper();
  };
  for (const auth::ContextEntry& e : context.contexts.Entries) {
    if (e.Name != auth::kDefaultContext && sharesKey(e.Name, e.Credentials)) return true;
  }
  if (context.isDefault()) return false;
  auto dir = f.configDir();
  if (!dir) return false;
  auto defaults = auth::LoadConfig(*dir / auth::kConfigFileName);
  return defaults && sharesKey(auth::kDefaultContext, *defaults);
}

auth::CredentialHelper credentialHelper(const Factory& f, const std::string& name) {
  return auth::CredentialHelper(name, f.environment());
}

util::Error checkServerURL(const std::string& url) {
  if (url.find("://") != std::string::npos) return {};
  const auto start = url.find_first_not_of('/');
  const std::string guess = "http://" + (start == std::string::npos ? "" : url.substr(start));
  return util::Error::New("server URL " + util::quote(url) + " has no scheme; did you mean " +
                          guess + "?");
}

void applyEnvironment(const Factory& f, auth::Config& config) {
  if (std::string server = f.getenv(kServerVariable); !server.empty()) config.ServerURL = server;
  if (std::string key = f.getenv(kAPIKeyVariable); !key.empty()) config.APIKey = key;
}

bool environmentHasCredentials(const Factory& f) {
  return !f.getenv(kServerVariable).empty() && !f.getenv(kAPIKeyVariable).empty();
}

util::Result<Credentials> resolveCredentials(const Factory& f,
                                             const CredentialOverrides* overrides, bool peek) {
  Credentials c;
  std::string helper;
  // With both variables set the files are not needed (a damaged one must not stop a command),
  // but a context that was named is still checked.
  if (!environmentHasCredentials(f) || !namedContext(f).name.empty()) {
    auto context = loadContext(f, peek);
    if (!context) return context.error();
    c.context = context->name;
    c.config = context->credentials;
    helper = context->helper();
    if (!c.config.APIKey.empty()) {
      c.keySource = KeySource::File;
      if (auto dir = f.configDir()) {
        c.keyFile = *dir / (context->isDefault() ? auth::kConfigFileName : auth::kContextsFileName);
      }
    }
  }
  applyEnvironment(f, c.config);
  if (!f.getenv(kAPIKeyVariable).empty()) c.keySource = KeySource::Environment;
  if (overrides) {
    applyOverrides(*overrides, c.config);
    if (!overrides->apiKey.empty()) c.keySource = KeySource::Flag;
  }
  if (c.config.APIKey.empty() && !helper.empty() && !c.config.ServerURL.empty()) {
    const auth::CredentialHelper h = credentialHelper(f, helper);
    auto key = h.get(c.config.ServerURL);
    if (!key) return key.error();
    if (!key->empty()) {
      c.config.APIKey = *key;
      c.keySource = KeySource::Helper;
      c.helperProgram = h.program();
    }
  }
  return c;
}

util::Result<auth::Config> peekCredentials(const Factory& f) {
  auto c = resolveCredentials(f, nullptr, true);
  if (!c) return c.error();
  return c->config;
}

namespace {

util::Result<api::Client> clientFor(const Factory& f, const CredentialOverrides* overrides,
                                    const char* notLoggedIn) {
  auto c = resolveCredentials(f, overrides);
  if (!c) return c.error();
  if (c->config.ServerURL.empty() || c->config.APIKey.empty()) {
    return util::Error::New(notLoggedIn);
  }
  if (auto err = checkServerURL(c->config.ServerURL)) return err;
  return f.newClient(c->config.ServerURL, c->config.APIKey);
}

}  // namespace

util::Result<api::Client> dashboardClient(const Factory& f) {
  return clientFor(f, nullptr, "not logged in. Please run 'pvxctl login' first");
}

util::Result<api::Client> dashboardClient(const Factory& f, const CredentialOverrides& overrides) {
  return clientFor(
      f, &overrides,
      "not logged in. Please run 'pvxctl login' first or use --server and --api-key flags");
}

void applyOverrides(const CredentialOverrides& overrides, auth::Config& config) {
  if (!overrides.server.empty()) config.ServerURL = overrides.server;
  if (!overrides.apiKey.empty()) config.APIKey = overrides.apiKey;
}

void addCredentialOverrideFlags(cli::Command& group, CredentialOverrides& overrides) {
  group.persistentFlags().StringVar(&overrides.apiKey, "api-key", 'k', "",
                                    "API key (overrides logged-in config)");
  group.persistentFlags().StringVar(&overrides.server, "server", 0, "",
                                    "Server URL (overrides logged-in config)");
}

void addContextFlag(cli::Command& cmd, const Factory& f) {
  cmd.persistentFlags()
      .StringVar(f.contextFlag.get(), "context", 0, "",
                 "The context (dashboard) to use instead of the current one")
      .completer = contextCompleter(f);
}

}  // namespace pvx::cmd
