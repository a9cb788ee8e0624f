#include "cmd/config.hpp"

#include <cerrno>
#include <functional>
#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

#include "auth/config.hpp"
#include "cmd/dashboard.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

namespace {

using util::Error;

// The keys of the credentials file: the name shown and completed, its other spelling, the
// field, and whether it is a secret (never shown in the clear).
struct ConfigKey {
  std::string_view name;
  std::string_view alias;
  std::string auth::Config::*field;
  bool secret;
  std::string_view description;
};

constexpr ConfigKey kConfigKeys[] = {
    {"server-url", "server", &auth::Config::ServerURL, false, "Dashboard server URL"},
    {"api-key", "apikey", &auth::Config::APIKey, true, "Administrator API key"},
    {"jwt", "token", &auth::Config::JWTToken, true, "JWT token"},
};

const ConfigKey* findKey(std::string_view key) {
  for (const ConfigKey& k : kConfigKeys) {
    if (key == k.name || key == k.alias) return &k;
  }
  return nullptr;
}

// The field a key names, or nullptr with the refusal in err.
std::string* resolveKey(auth::Config& config, const std::string& key, Error& err) {
  if (const ConfigKey* k = findKey(key)) return &(config.*(k->field));
  std::string valid;
  for (const ConfigKey& k : kConfigKeys) valid += (valid.empty() ? "" : ", ") + std::string(k.name);
  err = Error::New("unknown config key: " + key + " (valid keys: " + valid + ")");
  return nullptr;
}

bool isSecretKey(const std::string& key) {
  const ConfigKey* k = findKey(key);
  return k && k->secret;
}

// The key names, for the first argument of get, set and unset.
std::vector<cli::Candidate> keyCandidates(const cli::Args&) {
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

// Loads the file, lets change edit the named field, and saves the result.
Error changeKey(const Factory& f, const std::string& key,
                const std::function<void(std::string&)>& change) {
  auto config = loadCredentials(f);
  if (!config) return config.error();
  Error err;
  std::string* field = resolveKey(*config, key, err);
  if (!field) return err;
  change(*field);
  auto path = credentialsPath(f);
  if (!path) return util::Wrap("failed to save config", path.error());
  if (auto saveErr = auth::SaveConfig(*path, *config)) {
    return util::Wrap("failed to save config", saveErr);
  }
  return {};
}

// ---- config init ------------------------------------------------------------------------------

struct InitOptions {};

Error initRun(const InitOptions&, const Factory& f, IO& io) {
  auto path = credentialsPath(f);
  if (!path) return util::Wrap("failed to get config path", path.error());
  auth::Config config{.ServerURL = auth::kDefaultServerURL};
  if (auto err = auth::CreateConfig(*path, config)) {
    if (util::ErrnoOf(err) == EEXIST) {
      return Error::New("config file already exists at " + path->string());
    }
    return util::Wrap("failed to create config", err);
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
  auto config = loadCredentials(f);
  if (!config) return config.error();
  Error err;
  const std::string* value = resolveKey(*config, opts.key, err);
  if (!value) return err;
  io.out << opts.key << ": " << (value->empty() ? "(not set)" : util::forTerminal(*value)) << "\n";
  return {};
}

void addGet(cli::Command& config, const Factory& f) {
  auto& cmd = config.add(
      {.use = "get [key]", .shortText = "Get a configuration value", .args = cli::ExactArgs(1)});
  cmd.completeArg(0, keyCandidates);
  setRun(cmd, std::make_shared<KeyOptions>(), f, getRun,
         [](KeyOptions& o, const cli::Args& a) { o.key = a[0]; });
}

// ---- config set -------------------------------------------------------------------------------

Error setKeyRun(const KeyOptions& opts, const Factory& f, IO& io) {
  if (auto err = changeKey(f, opts.key, [&](std::string& field) { field = opts.value; })) {
    return err;
  }
  // A secret is confirmed masked, as `config list` shows it.
  // An address's password too, and a value's controls escaped.
  const std::string shown = isSecretKey(opts.key)      ? maskSecret(opts.value)
                            : opts.key == "server-url" ? util::maskURLPassword(opts.value)
                                                       : opts.value;
  io.out << "✓ Set " << opts.key << " to " << util::forTerminal(shown) << "\n";
  return {};
}

void addSet(cli::Command& config, const Factory& f) {
  auto& cmd = config.add({.use = "set [key] [value]",
                          .shortText = "Set a configuration value",
                          .args = cli::ExactArgs(2)});
  cmd.completeArg(0, keyCandidates);
  setRun(cmd, std::make_shared<KeyOptions>(), f, setKeyRun, [](KeyOptions& o, const cli::Args& a) {
    o.key = a[0];
    o.value = a[1];
  });
}

// ---- config list ------------------------------------------------------------------------------

struct ListOptions {};

Error listRun(const ListOptions&, const Factory& f, IO& io) {
  auto config = loadCredentials(f);
  if (!config) return config.error();
  const auth::Config& c = *config;
  // What the environment puts in place of the file's values, shown as such.
  const std::string envServer = f.getenv(kServerVariable);
  const std::string envKey = f.getenv(kAPIKeyVariable);
  io.out << "pvxctl configuration:\n\n";
  if (c.ServerURL.empty() && c.APIKey.empty() && c.JWTToken.empty() && envServer.empty() &&
      envKey.empty()) {
    io.out << "  (no configuration set)\n\n"
           << "Use 'pvxctl login' to authenticate, or 'pvxctl config set' to set values "
              "manually.\n";
    return {};
  }
  auto orNotSet = [](const std::string& shown, const std::string& value) {
    return value.empty() ? std::string("(not set)") : shown;
  };
  const std::string server =
      envServer.empty() ? orNotSet(util::maskURLPassword(c.ServerURL), c.ServerURL)
                        : util::maskURLPassword(envServer) + " (from " + kServerVariable + ")";
  const std::string key = envKey.empty() ? orNotSet(maskSecret(c.APIKey), c.APIKey)
                                         : maskSecret(envKey) + " (from " + kAPIKeyVariable + ")";
  io.out << "  Server URL:  " << server << "\n"
         << "  API Key:     " << key << "\n"
         << "  JWT Token:   " << orNotSet(maskSecret(c.JWTToken), c.JWTToken) << "\n";
  auto path = credentialsPath(f);
  if (!path) return util::Wrap("failed to get config path", path.error());
  io.out << "\nConfig file: " << path->string() << "\n";
  return {};
}

void addList(cli::Command& config, const Factory& f) {
  auto& cmd = config.add({.use = "list", .shortText = "List all configuration values"});
  setRun(cmd, std::make_shared<ListOptions>(), f, listRun);
}

// ---- config unset -----------------------------------------------------------------------------

Error unsetRun(const KeyOptions& opts, const Factory& f, IO& io) {
  if (auto err = changeKey(f, opts.key, [](std::string& field) { field.clear(); })) return err;
  io.out << "✓ Unset " << opts.key << "\n";
  return {};
}

void addUnset(cli::Command& config, const Factory& f) {
  auto& cmd = config.add({.use = "unset [key]",
                          .shortText = "Unset a configuration value",
                          .args = cli::ExactArgs(1)});
  cmd.completeArg(0, keyCandidates);
  setRun(cmd, std::make_shared<KeyOptions>(), f, unsetRun,
         [](KeyOptions& o, const cli::Args& a) { o.key = a[0]; });
}

// ---- config export ----------------------------------------------------------------------------

struct ExportOptions {};

Error exportRun(const ExportOptions&, const Factory& f, IO& io) {
  auto config = loadCredentials(f);
  if (!config) return config.error();
  auto masked = [](const std::string& v) { return v.empty() ? v : maskSecret(v); };
  // Members in key order, as a sorted map would write them.
  std::string out;
  util::json::Writer w(out, 2);
  w.beginObject();
  w.key("apiKey");
  w.string(masked(config->APIKey));
  w.key("jwtToken");
  w.string(masked(config->JWTToken));
  w.key("serverURL");
  w.string(util::maskURLPassword(config->ServerURL));
  w.endObject();
  io.out << out << "\n";
  return {};
}

void addExport(cli::Command& config, const Factory& f) {
  auto& cmd = config.add({.use = "export", .shortText = "Export configuration as JSON"});
  setRun(cmd, std::make_shared<ExportOptions>(), f, exportRun);
}

}  // namespace

std::string maskSecret(const std::string& value) {
  if (value.size() <= 4) return "***";
  return "***" + value.substr(value.size() - 4);
}

void addConfigCommands(cli::Command& root, const Factory& f) {
  auto& config = root.add({.use = "config",
                           .shortText = "Manage CLI configuration",
                           .longText = "View and modify pvxctl configuration settings.\n\n"
                                       "Configuration is stored in ~/.pvxctl/config.json."});
  addInit(config, f);
  addGet(config, f);
  addSet(config, f);
  addList(config, f);
  addUnset(config, f);
  addExport(config, f);
}

}  // namespace pvx::cmd
