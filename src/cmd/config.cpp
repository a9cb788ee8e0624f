/*
 * Implements the config subcommands, which read and change one context's credentials: the default
 * context's in its own file, any other in an entry of the contexts file, loaded and saved through
 * loadContext and saveContext. Changes to an existing context are made under lockContexts, held
 * across the load and the save. An API key can be kept by a credential helper instead of the file.
 * Setting the key, the server or the helper itself moves keys between the files, the helper and
 * the connection profiles in an order that leaves each key findable if a step fails. Values are
 * shown with secrets and URL passwords masked.
 */
#include "cmd/config.hpp"

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>
#include <vector>

#include "auth/config.hpp"
#include "cmd/dashboard.hpp"
#include "cmd/output.hpp"
#include "cmd/profile_secrets.hpp"
#include "connections/store.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

namespace {

using util::Error;

// The keys of a context: the name shown and completed, its other spelling, the field (none for
// the credential helper, which is not part of the credentials file), and whether it is a secret
// (never shown in the clear).
struct ConfigKey {
  std::string_view name;
  std::string_view alias;
  // A pointer to member, so one table entry reads or writes its credentials field generically as
  // credentials.*field. nullptr marks the helper key, which callers send to setHelper or
  // context->helper() instead.
  std::string auth::Config::*field;
  // Used only to mask the confirmation that set prints; list and export mask by field, whatever
  // this says.
  bool secret;
  std::string_view description;
};

constexpr std::string_view kHelperKey = "credential-helper";

// The order here is the order keyCandidates offers the keys and the order findKey lists them in
// its refusal.
constexpr ConfigKey kConfigKeys[] = {
    {"server-url", "server", &auth::Config::ServerURL, false, "Dashboard server URL"},
    {"api-key", "apikey", &auth::Config::APIKey, true, "Administrator API key"},
    {"jwt", "token", &auth::Config::JWTToken, true, "JWT token"},
    {kHelperKey, "credential-store", nullptr, false,
     "Program that keeps the API key (docker-credential-<name>)"},
};

// The key named, or nullptr with the refusal in err.
const ConfigKey* findKey(const std::string& key, Error& err) {
  // The first entry matching either spelling wins, so "token" finds the jwt entry and "server"
  // finds server-url.
  for (const ConfigKey& k : kConfigKeys) {
    if (key == k.name || key == k.alias) return &k;
  }
  // Only the primary names are listed. For "foo" the refusal reads: unknown config key: foo (valid
  // keys: server-url, api-key, jwt, credential-helper).
  std::string valid;
  for (const ConfigKey& k : kConfigKeys) valid += (valid.empty() ? "" : ", ") + std::string(k.name);
  err = Error::New("unknown config key: " + key + " (valid keys: " + valid + ")");
  return nullptr;
}

bool isAPIKey(const ConfigKey& k) {
  // Compares field pointers rather than names, so the alias "apikey" also counts.
  return k.field == &auth::Config::APIKey;
}

// The key names, for the first argument of get, set and unset.
std::vector<cli::Candidate> keyCandidates(const cli::Args&) {
  // The arguments are ignored: the same four candidates are offered whatever was typed before.
  std::vector<cli::Candidate> out;
  for (const ConfigKey& k : kConfigKeys)
    out.push_back({std::string(k.name), std::string(k.description)});
  return out;
}

// Commands that take a key (and, for set, its value).
struct KeyOptions {
  std::string key;
  std::string value;
};

// Whether the context's helper keeps its key (the file holds none).
bool helperKeepsKey(const StoredContext& context) {
  // True only when a helper is set and the file's key is empty. A key still in the file wins, so
  // changes to it go to the file even with a helper set.
  return !context.helper().empty() && context.credentials.APIKey.empty();
}

// The API key of a context whose helper keeps it goes through the helper, in the context's own
// entry: the file never holds it.
Error setHelperKey(const Factory& f, const StoredContext& context, const std::string& value) {
  // The helper's entry is named by context and address. Without a server there is no entry to
  // write, so the change is refused before anything is touched.
  if (context.credentials.ServerURL.empty()) {
    return Error::New("set server-url first: the credential helper keeps keys by server");
  }
  const auth::ContextKeys keys = contextKeys(f, context);
  // An empty value, which unset passes, erases the helper's entry; any other value replaces it.
  // The file itself is not written.
  return value.empty() ? keys.erase(keyHolder(context)) : keys.store(keyHolder(context), value);
}

// A new address for a context whose helper keeps its key: the key moves with it. It is stored
// under the new address before the file changes and leaves the old one after, so that it is
// found whatever fails on the way.
Error moveHelperKey(const Factory& f, StoredContext& context, const std::string& server) {
  const auth::ContextKeys keys = contextKeys(f, context);
  const auth::KeyHolder before = keyHolder(context);
  const auth::KeyHolder after{context.name, server};
  // When the old and the new holder map to the same helper entry, no key is read or moved and only
  // the address in the file changes.
  const bool renamed = auth::helperEntryName(before) != auth::helperEntryName(after);
  std::string key;
  if (renamed) {
    auto kept = keys.get(before, auth::Migrate::yes);
    // A failure to read the old key stops everything before any write.
    if (!kept) return kept.error();
    key = *kept;
  }
  // An empty key skips both the store and the final erase. That happens when the entry name did
  // not change or the helper held nothing.
  if (!key.empty()) {
    if (auto err = keys.store(after, key)) return err;
  }
  context.credentials.ServerURL = server;
  // If this save fails the key sits under both addresses, and the unchanged file still points at
  // the old one.
  if (auto err = saveContext(f, context, false)) return util::wrap("failed to save config", err);
  // Erased only after the file names the new address, so the key is never missing from the entry
  // that the file points to.
  return key.empty() ? Error() : keys.erase(before);
}

// Loads the context in use, lets change edit the named field, and saves the result.
Error changeKey(const Factory& f, const ConfigKey& key, const std::string& value) {
  // The lock is kept alive until return, so another command cannot read or write the contexts
  // between this load and the save.
  auto lock = lockContexts(f);
  if (!lock) return util::wrap("failed to save config", lock.error());
  auto context = loadContext(f);
  if (!context) return context.error();
  // API key and server changes go to the helper only when it already keeps the key; otherwise the
  // value is written to the file below.
  if (isAPIKey(key) && helperKeepsKey(*context)) return setHelperKey(f, *context, value);
  if (key.field == &auth::Config::ServerURL && helperKeepsKey(*context)) {
    return moveHelperKey(f, *context, value);
  }
  // key.field is never null here, because set and unset route the helper key to setHelper instead.
  context->credentials.*(key.field) = value;
  if (auto saveErr = saveContext(f, *context, false)) {
    return util::wrap("failed to save config", saveErr);
  }
  return {};
}

// ---- the credential helper setting

// The helper set for the context that --context names, or for every context without one of its
// own when the flag is not given.
std::string* helperSetting(const Factory& f, auth::Contexts& contexts, const std::string& name) {
  // Without --context the shared setting is returned, which every context lacking its own follows.
  // With --context a context not yet in the contexts file gets an entry, so its own setting has a
  // place to live.
  if (f.contextFlag->empty()) return &contexts.CredentialHelper;
  auth::ContextEntry* entry = contexts.find(name);
  if (!entry) {
    contexts.Entries.push_back({.Name = name});
    entry = &contexts.Entries.back();
  }
  return &entry->CredentialHelper;
}

// The secrets of every connection profile, moved into the helper set for every context: all of
// them are stored in the helper before the profile file changes, or none is kept there.
class ProfileSecretsMove {
 public:
  // Loads every connection profile and lets keepProfileSecrets move each one's secrets into the
  // helper. It records which profiles changed, what was stored and what must be erased later.
  // Nothing is saved to the profile file here.
  Error prepare(const Factory& f, const std::string& helper) {
    auto dir = f.configDir();
    if (!dir) return util::wrap("failed to open connections store", dir.error());
    auto store = connections::newStore(*dir);
    if (!store) return util::wrap("failed to open connections store", store.error());
    auto profiles = store->Load();
    if (!profiles) return util::wrap("failed to list connections", profiles.error());
    store_.emplace(std::move(*store));
    profiles_ = std::move(*profiles);
    for (auto& p : profiles_) {
      const connections::ConnectionProfile before = p;
      // On the first failure the entries already stored for earlier profiles are erased, with
      // errors ignored, so the helper keeps nothing of this move.
      if (auto err = keepProfileSecrets(f, helper, p, &leftBehind_)) {
        (void)eraseHelperEntries(f, stored_);
        return err;
      }
      // A profile whose keeper and kept secrets are unchanged had nothing to move: it adds no
      // entries and is not reported.
      if (p.SecretsKeptBy == before.SecretsKeptBy && p.KeptSecrets == before.KeptSecrets) continue;
      for (auto& entry : keptEntries(p)) stored_.push_back(std::move(entry));
      moved_.push_back(p.Name);
    }
    return {};
  }

  // Must follow a successful prepare. The profile file is written once, and only if any profile
  // changed; then each moved profile is reported. The leftBehind_ entries are erased only after
  // that save, so until then the old ones are still found.
  Error finish(const Factory& f, const std::string& program, IO& io) {
    if (moved_.empty()) return {};
    if (auto err = store_->Save(profiles_)) return util::wrap("failed to save connections", err);
    for (const auto& name : moved_) {
      io.out << "✓ Moved the secrets of connection profile \"" << util::forTerminal(name)
             << "\" to " << program << "\n";
    }
    return eraseHelperEntries(f, leftBehind_);
  }

 private:
  // Empty until prepare succeeds. finish dereferences it only when moved_ is non-empty, and only
  // prepare fills moved_, after it has set store_.
  std::optional<connections::Store> store_;
  std::vector<connections::ConnectionProfile> profiles_;
  std::vector<std::string> moved_;
  // stored_ lists the entries this move wrote, for undoing a failed prepare. leftBehind_ lists the
  // entries to erase once the profiles are saved.
  std::vector<HelperEntry> stored_, leftBehind_;
};

// Sets (or with "" unsets) the helper. Keys that the files hold for contexts that the new helper
// now serves move into it first; if one cannot, nothing changes.
Error setHelper(const Factory& f, const std::string& helper, IO& io) {
  if (!helper.empty()) {
    // The name is checked before the lock is taken, so a bad name fails without opening any file.
    if (auto err = auth::checkHelperName(helper)) return err;
  }
  auto lock = lockContexts(f);
  if (!lock) return util::wrap("failed to save config", lock.error());
  auto context = loadContext(f);
  if (!context) return context.error();
  // A copy is edited so the unchanged original remains to compare against and to read the current
  // context's name from.
  StoredContext changed = *context;
  *helperSetting(f, changed.contexts, context->name) = helper;
  if (helper.empty()) {
    // Unsetting moves no keys back. The contexts file is written only if the setting really
    // changed, so unsetting an already empty helper writes nothing.
    return changed.contexts == context->contexts ? Error() : saveContexts(f, changed.contexts);
  }

  const auth::CredentialHelper h = credentialHelper(f, helper);
  // The helper program must be usable before any key is stored in it.
  if (auto err = h.available()) return err;
  auto configPath = credentialsPath(f);
  if (!configPath) return configPath.error();
  auto defaultCredentials = auth::loadConfig(*configPath);
  if (!defaultCredentials) return util::wrap("failed to load config", defaultCredentials.error());

  // The default context comes first, then each other entry once. The default's credentials live in
  // the separate file, so an entry that carries its name is skipped.
  std::vector<std::string> names{auth::kDefaultContext};
  for (const auth::ContextEntry& e : changed.contexts.Entries) {
    if (e.Name != auth::kDefaultContext) names.push_back(e.Name);
  }
  // Each key to its own context's entry: contexts on one address keep their own keys.
  const auth::ContextKeys keys(h, {});
  std::vector<std::string> moved;
  for (const std::string& name : names) {
    // changed.name is reused as a probe, so helper() answers for each context in turn. Only
    // contexts whose effective helper is now this one give up their key; one with a different
    // setting of its own keeps its key in the file.
    changed.name = name;
    if (changed.helper() != helper) continue;
    auth::Config& credentials =
        changed.isDefault() ? *defaultCredentials : changed.contexts.find(name)->Credentials;
    // A key without an address has no entry name in the helper, so it stays in the file.
    if (credentials.APIKey.empty() || credentials.ServerURL.empty()) continue;
    // A failed store returns before any file is saved, so the files still hold every key.
    if (auto err = keys.store({name, credentials.ServerURL}, credentials.APIKey)) return err;
    // Cleared only in the copies, which are written below.
    credentials.APIKey.clear();
    moved.push_back(name);
  }
  ProfileSecretsMove profiles;
  // Profile secrets move only when the helper is set for every context, not with --context.
  if (f.contextFlag->empty()) {
    if (auto err = profiles.prepare(f, helper)) return err;
  }
  // The setting first: should the credentials file then fail, its key is still found there.
  if (auto err = saveContexts(f, changed.contexts)) return util::wrap("failed to save config", err);
  // The default file is rewritten only if its key moved. Since default comes first in names, it
  // can only be at moved.front().
  if (!moved.empty() && moved.front() == auth::kDefaultContext) {
    if (auto err = auth::saveConfig(*configPath, *defaultCredentials)) {
      return util::wrap("failed to save config", err);
    }
  }
  for (const std::string& name : moved) {
    io.out << "✓ Moved the API key of context \"" << name << "\" to " << h.program() << "\n";
  }
  // The profiles are saved last, after both credential files.
  return profiles.finish(f, h.program(), io);
}

// ---- config init ------------------------------------------------------------------------------

struct InitOptions {};

Error initRun(const InitOptions&, const Factory& f, IO& io) {
  // init only makes the default context's file. --context naming any other context is refused with
  // a pointer to login.
  if (!f.contextFlag->empty() && *f.contextFlag != auth::kDefaultContext) {
    return Error::New(
        "config init creates the file of the context \"default\"; "
        "'pvxctl login --context " +
        *f.contextFlag + "' makes another context");
  }
  auto path = credentialsPath(f);
  if (!path) return util::wrap("failed to get config path", path.error());
  // A new file holds the default server URL and nothing else.
  auth::Config config{.ServerURL = auth::kDefaultServerURL};
  if (auto err = auth::createConfig(*path, config)) {
    // A file already there is not overwritten: createConfig's error carrying EEXIST becomes a
    // plain "already exists" message.
    if (util::errnoOf(err) == EEXIST) {
      return Error::New("config file already exists at " + path->string());
    }
    return util::wrap("failed to create config", err);
  }
  io.out << "✓ Created configuration file at " << path->string() << "\n"
         << "\nNext steps:\n"
         << "  1. Run 'pvxctl login <api-key>' to authenticate\n"
         << "  2. Or run 'pvxctl config set server-url <url>' to set the server URL\n";
  return {};
}

void addInit(cli::Command& config, const Factory& f) {
  auto& cmd = config.add({.use = "init",
                          .shortText = "Initialize pvxctl configuration file",
                          .longText = "Create a new pvxctl configuration file.\n\n"
                                      "This will create ~/.pvxctl/config.json with default "
                                      "settings.\n"
                                      "You can then run 'pvxctl login' to authenticate."});
  setRun(cmd, std::make_shared<InitOptions>(), f, initRun);
}

// ---- config get -------------------------------------------------------------------------------

Error getRun(const KeyOptions& opts, const Factory& f, IO& io) {
  // Read without the lock, since nothing is written.
  auto context = loadContext(f);
  if (!context) return context.error();
  Error err;
  const ConfigKey* key = findKey(opts.key, err);
  if (!key) return err;
  std::string value;
  if (!key->field) {
    // For credential-helper the effective setting is shown: the context's own, or else the shared
    // one.
    value = context->helper();
  } else {
    value = context->credentials.*(key->field);
    // The helper is asked only when the file holds no key, a helper is set and an address names
    // its entry. Unlike list, get therefore waits on the helper.
    if (isAPIKey(*key) && value.empty() && !context->helper().empty() &&
        !context->credentials.ServerURL.empty()) {
      auto kept = contextKeys(f, *context).get(keyHolder(*context), auth::Migrate::yes);
      if (!kept) return kept.error();
      value = *kept;
    }
  }
  // The key is echoed as typed, so "token" prints "token: …". The value is printed unmasked, with
  // its controls escaped.
  io.out << opts.key << ": " << (value.empty() ? "(not set)" : util::forTerminal(value)) << "\n";
  return {};
}

void addGet(cli::Command& config, const Factory& f) {
  auto& cmd = config.add(
      {.use = "get [key]", .shortText = "Get a configuration value", .args = cli::exactArgs(1)});
  cmd.completeArg(0, keyCandidates);
  setRun(cmd, std::make_shared<KeyOptions>(), f, getRun,
         [](KeyOptions& o, const cli::Args& a) { o.key = a[0]; });
}

// ---- config set -------------------------------------------------------------------------------

Error setKeyRun(const KeyOptions& opts, const Factory& f, IO& io) {
  Error err;
  const ConfigKey* key = findKey(opts.key, err);
  if (!key) return err;
  // The helper's confirmation comes first, then the keys it took over.
  std::ostringstream moved;
  // Only out is buffered, so setHelper's "Moved" lines print after the "Set" line. Input and
  // errors still reach the terminal directly.
  IO movedIO{io.in, moved, io.err};
  if (!key->field) {
    // An empty helper name is refused here; unset is the way to clear it.
    if (opts.value.empty()) return Error::New("give a helper name, or use 'pvxctl config unset'");
    if (auto setErr = setHelper(f, opts.value, movedIO)) return setErr;
  } else if (auto setErr = changeKey(f, *key, opts.value)) {
    return setErr;
  }
  // A secret is confirmed masked, as `config list` shows it.
  // An address's password too, and a value's controls escaped.
  const std::string shown = key->secret ? maskSecret(opts.value)
                            : key->field == &auth::Config::ServerURL
                                ? util::maskURLPassword(opts.value)
                                : opts.value;
  // With the API key abcdef123 the line reads "✓ Set api-key to ***f123", followed by any keys the
  // helper took over.
  io.out << "✓ Set " << opts.key << " to " << util::forTerminal(shown) << "\n" << moved.str();
  return {};
}

void addSet(cli::Command& config, const Factory& f) {
  auto& cmd = config.add({.use = "set [key] [value]",
                          .shortText = "Set a configuration value",
                          .longText = "Set a value of the current context (or the one --context "
                                      "names).\n\n"
                                      "credential-helper NAME makes docker-credential-NAME keep "
                                      "the API key instead\nof the file (keys already in the "
                                      "file move to it): for every context, or\nwith --context "
                                      "for that one alone.",
                          .args = cli::exactArgs(2)});
  cmd.completeArg(0, keyCandidates);
  // exactArgs(2) guarantees both a[0] and a[1].
  setRun(cmd, std::make_shared<KeyOptions>(), f, setKeyRun, [](KeyOptions& o, const cli::Args& a) {
    o.key = a[0];
    o.value = a[1];
  });
}

// ---- config list ------------------------------------------------------------------------------

struct ListOptions {};

Error listRun(const ListOptions&, const Factory& f, IO& io) {
  auto context = loadContext(f);
  if (!context) return context.error();
  const auth::Config& c = context->credentials;
  const std::string helper = context->helper();
  // The program name is only formatted, never run, here.
  const std::string helperProgram = helper.empty() ? "" : credentialHelper(f, helper).program();
  // Contexts are mentioned once there are any: until then the output is what it always was.
  const bool withContexts = context->contexts != auth::Contexts{};
  // What the environment puts in place of the file's values, shown as such.
  const std::string envServer = f.getenv(kServerVariable);
  const std::string envKey = f.getenv(kAPIKeyVariable);
  io.out << "pvxctl configuration:\n\n";
  // Contexts are compared with an empty Contexts, so a contexts file that holds only a shared
  // helper setting also shows the line.
  if (withContexts) io.out << "  Context:     " << context->name << "\n";
  // The notice appears only when the file, the environment and the helper setting all give
  // nothing.
  if (c.ServerURL.empty() && c.APIKey.empty() && c.JWTToken.empty() && envServer.empty() &&
      envKey.empty() && helper.empty()) {
    io.out << "  (no configuration set)\n\n"
           << "Use 'pvxctl login' to authenticate, or 'pvxctl config set' to set values "
              "manually.\n";
    return {};
  }
  // Returns the shown form only when the raw value is non-empty, so maskSecret's "***" for an
  // empty value never appears.
  auto orNotSet = [](const std::string& shown, const std::string& value) {
    return value.empty() ? std::string("(not set)") : shown;
  };
  // The helper is not asked here: listing must not wait on a password prompt.
  const std::string storedKey = c.APIKey.empty() && !helper.empty()
                                    ? "(kept by " + helperProgram + ")"
                                    : orNotSet(maskSecret(c.APIKey), c.APIKey);
  // An environment value replaces the file's in the output and is labelled with the variable it
  // came from. Its password is masked like the file's.
  const std::string server =
      envServer.empty() ? orNotSet(util::maskURLPassword(c.ServerURL), c.ServerURL)
                        : util::maskURLPassword(envServer) + " (from " + kServerVariable + ")";
  const std::string key =
      envKey.empty() ? storedKey : maskSecret(envKey) + " (from " + kAPIKeyVariable + ")";
  io.out << "  Server URL:  " << util::forTerminal(server) << "\n"
         << "  API Key:     " << key << "\n"
         << "  JWT Token:   " << orNotSet(maskSecret(c.JWTToken), c.JWTToken) << "\n";
  if (!helper.empty()) io.out << "  Key helper:  " << helperProgram << "\n";
  // The default context's settings live in the credentials file and every other context's in the
  // contexts file, so the path shown follows the context.
  auto path = context->isDefault() ? credentialsPath(f) : contextsPath(f);
  if (!path) return util::wrap("failed to get config path", path.error());
  io.out << "\nConfig file: " << path->string() << "\n";
  return {};
}

void addList(cli::Command& config, const Factory& f) {
  auto& cmd = config.add({.use = "list", .shortText = "List all configuration values"});
  setRun(cmd, std::make_shared<ListOptions>(), f, listRun);
}

// ---- config unset -----------------------------------------------------------------------------

Error unsetRun(const KeyOptions& opts, const Factory& f, IO& io) {
  Error err;
  const ConfigKey* key = findKey(opts.key, err);
  if (!key) return err;
  if (auto unsetErr = key->field ? changeKey(f, *key, "") : setHelper(f, "", io)) return unsetErr;
  io.out << "✓ Unset " << opts.key << "\n";
  return {};
}

void addUnset(cli::Command& config, const Factory& f) {
  auto& cmd = config.add({.use = "unset [key]",
                          .shortText = "Unset a configuration value",
                          .args = cli::exactArgs(1)});
  cmd.completeArg(0, keyCandidates);
  setRun(cmd, std::make_shared<KeyOptions>(), f, unsetRun,
         [](KeyOptions& o, const cli::Args& a) { o.key = a[0]; });
}

// ---- config export ----------------------------------------------------------------------------

struct ExportOptions {};

Error exportRun(const ExportOptions&, const Factory& f, IO& io) {
  auto context = loadContext(f);
  if (!context) return context.error();
  const auth::Config& config = context->credentials;
  const std::string helper = context->helper();
  // Empty stays empty rather than becoming the "***" that maskSecret returns for short values.
  auto masked = [](const std::string& v) { return v.empty() ? v : maskSecret(v); };
  // Members in key order, as a sorted map would write them; the helper and the context only
  // when there are such things.
  std::string out;
  // Pretty-printed with an indent of two.
  util::json::Writer w(out, 2);
  w.beginObject();
  w.key("apiKey");
  // Only the file's key is written; a key the helper keeps appears as empty. Every secret is
  // masked, so this output cannot restore the keys.
  w.string(masked(config.APIKey));
  if (!context->isDefault()) {
    w.key("context");
    w.string(context->name);
  }
  if (!helper.empty()) {
    w.key("credentialHelper");
    w.string(helper);
  }
  w.key("jwtToken");
  w.string(masked(config.JWTToken));
  w.key("serverURL");
  // Only the URL's password is masked; the rest of the address is written as stored.
  w.string(util::maskURLPassword(config.ServerURL));
  w.endObject();
  io.out << out << "\n";
  return {};
}

void addExport(cli::Command& config, const Factory& f) {
  auto& cmd = config.add({.use = "export", .shortText = "Export configuration as JSON"});
  setRun(cmd, std::make_shared<ExportOptions>(), f, exportRun);
}

// ---- contexts ---------------------------------------------------------------------------------

struct ContextNameOptions {
  std::string name;
};

// The commands about contexts themselves take the name as an argument, not from --context.
Error refuseContextFlag(const Factory& f, std::string_view command) {
  // These commands name their context as an argument. A --context flag would be ignored, so it is
  // refused instead.
  if (f.contextFlag->empty()) return {};
  return Error::New("--context does not apply to config " + std::string(command));
}

// The contexts file, refusing a name that no context has (nothing is written then).
util::Result<auth::Contexts> contextsHolding(const Factory& f, const std::string& name) {
  auto contexts = loadContextsFile(f);
  if (!contexts) return contexts.error();
  // "default" is always accepted though it has no entry, since its credentials live in the other
  // file.
  if (name != auth::kDefaultContext && !contexts->find(name)) {
    return unknownContext(name);
  }
  return contexts;
}

Error useContextRun(const ContextNameOptions& opts, const Factory& f, IO& io) {
  // Refused before the lock is taken or any file is read.
  if (auto err = refuseContextFlag(f, "use-context")) return err;
  auto lock = lockContexts(f);
  if (!lock) return util::wrap("failed to save contexts", lock.error());
  auto contexts = contextsHolding(f, opts.name);
  if (!contexts) return contexts.error();
  // Choosing the context already current writes nothing but still confirms. The default context is
  // stored as an empty Current.
  if (contexts->current() != opts.name) {
    contexts->Current = opts.name == auth::kDefaultContext ? "" : opts.name;
    if (auto err = saveContexts(f, *contexts)) return util::wrap("failed to save contexts", err);
  }
  io.out << "✓ Switched to context \"" << opts.name << "\"\n";
  return {};
}

void addUseContext(cli::Command& config, const Factory& f) {
  auto& cmd = config.add({.use = "use-context [name]",
                          .shortText = "Make a context the current one",
                          .args = cli::exactArgs(1)});
  cmd.completeArg(0, contextCompleter(f));
  setRun(cmd, std::make_shared<ContextNameOptions>(), f, useContextRun,
         [](ContextNameOptions& o, const cli::Args& a) { o.name = a[0]; });
}

Error deleteContextRun(const ContextNameOptions& opts, const Factory& f, IO& io) {
  if (auto err = refuseContextFlag(f, "delete-context")) return err;
  // Refused before the lock: default has no entry to remove.
  if (opts.name == auth::kDefaultContext) {
    return Error::New("the context \"default\" cannot be deleted; 'pvxctl logout' clears it");
  }
  auto lock = lockContexts(f);
  if (!lock) return util::wrap("failed to save contexts", lock.error());
  auto contexts = contextsHolding(f, opts.name);
  if (!contexts) return contexts.error();
  // find cannot return null: contextsHolding accepted a name that is not "default", so an entry
  // holds it.
  StoredContext context{.name = opts.name,
                        .credentials = contexts->find(opts.name)->Credentials,
                        .contexts = *contexts};
  // A key its helper keeps would outlive the context: it goes too.
  if (!context.helper().empty() && context.credentials.APIKey.empty() &&
      !context.credentials.ServerURL.empty()) {
    // The helper's entry is erased before the file changes. If the erase fails the context stays,
    // still pointing at its key.
    if (auto err = contextKeys(f, context).erase(keyHolder(context))) {
      return util::wrap("failed to delete context " + util::quote(opts.name), err);
    }
  }
  // Taken before the entry is removed, since afterwards nothing says which context was current.
  const bool wasCurrent = contexts->current() == opts.name;
  std::erase_if(contexts->Entries,
                [&](const auth::ContextEntry& e) { return e.Name == opts.name; });
  // An empty Current means the default context, which the second confirmation reports.
  if (wasCurrent) contexts->Current.clear();
  if (auto err = saveContexts(f, *contexts)) return util::wrap("failed to save contexts", err);
  io.out << "✓ Deleted context \"" << opts.name << "\"\n";
  if (wasCurrent) io.out << "✓ Switched to context \"default\"\n";
  return {};
}

void addDeleteContext(cli::Command& config, const Factory& f) {
  auto& cmd = config.add({.use = "delete-context [name]",
                          .shortText = "Delete a context and the key it keeps",
                          .args = cli::exactArgs(1)});
  cmd.completeArg(0, contextCompleter(f));
  setRun(cmd, std::make_shared<ContextNameOptions>(), f, deleteContextRun,
         [](ContextNameOptions& o, const cli::Args& a) { o.name = a[0]; });
}

struct GetContextsOptions {
  OutputOptions output;
};

struct ContextRow {
  std::string name;
  bool current = false;
  std::string server;
  std::string key;  // masked, or "(kept by <program>)"
  std::string helper;
};

// The JSON form writes every field of every row, including the helper, which the table leaves out.
std::string encodeContextRows(const std::vector<ContextRow>& rows) {
  std::string out;
  util::json::Writer w(out, 2);
  w.beginArray();
  for (const ContextRow& r : rows) {
    w.beginObject();
    w.key("name");
    w.string(r.name);
    w.key("current");
    w.boolean(r.current);
    w.key("serverURL");
    w.string(r.server);
    w.key("apiKey");
    w.string(r.key);
    w.key("credentialHelper");
    w.string(r.helper);
    w.endObject();
  }
  w.endArray();
  return out;
}

Error getContextsRun(const GetContextsOptions& opts, const Factory& f, IO& io) {
  // The printer is made first, so a bad output flag fails before any file is read.
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  if (auto err = refuseContextFlag(f, "get-contexts")) return err;
  auto dir = f.configDir();
  if (!dir) return dir.error();
  auto contexts = loadContextsFile(f);
  if (!contexts) return contexts.error();
  // The default context's credentials are read from the file in the config directory; every other
  // context's come from its entry.
  auto defaults = auth::loadConfig(*dir / auth::kConfigFileName);
  if (!defaults) return util::wrap("failed to load config", defaults.error());
  std::vector<ContextRow> rows;
  // One StoredContext is reused for every row, its name switched, so helper() resolves that
  // context's effective helper.
  StoredContext probe{.contexts = *contexts};
  auto add = [&](const std::string& name, const auth::Config& c) {
    probe.name = name;
    const std::string helper = probe.helper();
    std::string key = c.APIKey.empty() ? "" : maskSecret(c.APIKey);
    // The helper is not asked: listing must not wait on a password prompt.
    if (key.empty() && !helper.empty())
      key = "(kept by " + credentialHelper(f, helper).program() + ")";
    // The URL's password is masked as in list; current compares against the name current()
    // reports.
    rows.push_back({.name = name,
                    .current = contexts->current() == name,
                    .server = util::maskURLPassword(c.ServerURL),
                    .key = key,
                    .helper = helper});
  };
  // The default row always comes first, whether or not the contexts file mentions it.
  add(auth::kDefaultContext, *defaults);
  for (const auth::ContextEntry& e : contexts->Entries) {
    // An entry carrying the default name is skipped so the default is not listed twice.
    if (e.Name != auth::kDefaultContext) add(e.Name, e.Credentials);
  }
  // The table shows four columns and marks the current context with "*"; the helper appears only
  // in the encoded form.
  printList<ContextRow>(
      *printer, rows, "",
      {.headers = {"CURRENT", "NAME", "SERVER", "API KEY"},
       .row = [](TableRow& row,
                 const ContextRow& r) { row.cells(r.current ? "*" : "", r.name, r.server, r.key); },
       .encode = encodeContextRows});
  return printer->end();
}

void addGetContexts(cli::Command& config, const Factory& f) {
  auto opts = std::make_shared<GetContextsOptions>();
  auto& cmd = config.add({.use = "get-contexts",
                          .shortText = "List the contexts, the current one marked",
                          .args = cli::noArgs()});
  addOutputFlags(cmd, opts->output);
  setRun(cmd, opts, f, getContextsRun);
}

}  // namespace

// Keeps the last four characters: "abcdef123" becomes "***f123". Four or fewer, e.g. "abcd" or "",
// give "***" alone, so nothing of a short secret shows, and the callers test for empty first.
std::string maskSecret(const std::string& value) {
  if (value.size() <= 4) return "***";
  return "***" + value.substr(value.size() - 4);
}

void addConfigCommands(cli::Command& root, const Factory& f) {
  auto& config = root.add({.use = "config",
                           .shortText = "Manage CLI configuration",
                           .longText = "View and modify pvxctl configuration settings.\n\n"
                                       "Configuration is stored in ~/.pvxctl/config.json (the "
                                       "context \"default\");\nother contexts, made with "
                                       "'pvxctl login --context NAME', in\n"
                                       "~/.pvxctl/contexts.json."});
  // Added on the group before its subcommands; each of them reads the value through f.contextFlag.
  addContextFlag(config, f);
  addInit(config, f);
  addGet(config, f);
  addSet(config, f);
  addList(config, f);
  addUnset(config, f);
  addExport(config, f);
  addUseContext(config, f);
  addGetContexts(config, f);
  addDeleteContext(config, f);
}

}  // namespace pvx::cmd
