#include "cmd/config.hpp"

#include <cerrno>
#include <ostream>

#include "auth/config.hpp"
#include "util/json.hpp"

namespace pvx::cmd {

namespace {

using util::Error;

// The field a key names, or nullptr with the refusal in err.
std::string* resolveKey(auth::Config& config, const std::string& key, Error& err) {
  if (key == "server-url" || key == "server") return &config.ServerURL;
  if (key == "api-key" || key == "apikey") return &config.APIKey;
  if (key == "jwt" || key == "token") return &config.JWTToken;
  err = Error::New("unknown config key: " + key + " (valid keys: server-url, api-key, jwt)");
  return nullptr;
}

util::Result<auth::Config> load() {
  auto config = auth::LoadConfig();
  if (!config) return util::Wrap("failed to load config", config.error());
  return config;
}

Error runInit(cli::Context& ctx, const cli::Args&) {
  auto path = auth::GetConfigPath();
  if (!path) return util::Wrap("failed to get config path", path.error());
  auth::Config config{.ServerURL = auth::kDefaultServerURL};
  if (auto err = auth::CreateConfig(config)) {
    if (util::ErrnoOf(err) == EEXIST) {
      return Error::New("config file already exists at " + path->string());
    }
    return util::Wrap("failed to create config", err);
  }
  ctx.out << "✓ Created configuration file at " << path->string() << "\n"
          << "\nNext steps:\n"
          << "  1. Run 'pvxctl login <api-key>' to authenticate\n"
          << "  2. Or run 'pvxctl config set server-url <url>' to set the server URL\n";
  return {};
}

Error runGet(cli::Context& ctx, const cli::Args& args) {
  auto config = load();
  if (!config) return config.error();
  Error err;
  const std::string* value = resolveKey(*config, args[0], err);
  if (!value) return err;
  ctx.out << args[0] << ": " << (value->empty() ? "(not set)" : *value) << "\n";
  return {};
}

Error runSet(cli::Context& ctx, const cli::Args& args) {
  auto config = load();
  if (!config) return config.error();
  Error err;
  std::string* field = resolveKey(*config, args[0], err);
  if (!field) return err;
  *field = args[1];
  if (auto saveErr = auth::SaveConfig(*config)) return util::Wrap("failed to save config", saveErr);
  ctx.out << "✓ Set " << args[0] << " to " << args[1] << "\n";
  return {};
}

Error runUnset(cli::Context& ctx, const cli::Args& args) {
  auto config = load();
  if (!config) return config.error();
  Error err;
  std::string* field = resolveKey(*config, args[0], err);
  if (!field) return err;
  field->clear();
  if (auto saveErr = auth::SaveConfig(*config)) return util::Wrap("failed to save config", saveErr);
  ctx.out << "✓ Unset " << args[0] << "\n";
  return {};
}

Error runList(cli::Context& ctx, const cli::Args&) {
  auto config = load();
  if (!config) return config.error();
  const auth::Config& c = *config;
  ctx.out << "pvxctl configuration:\n\n";
  if (c.ServerURL.empty() && c.APIKey.empty() && c.JWTToken.empty()) {
    ctx.out << "  (no configuration set)\n\n"
            << "Use 'pvxctl login' to authenticate, or 'pvxctl config set' to set values "
               "manually.\n";
    return {};
  }
  auto orNotSet = [](const std::string& shown, const std::string& value) {
    return value.empty() ? std::string("(not set)") : shown;
  };
  ctx.out << "  Server URL:  " << orNotSet(c.ServerURL, c.ServerURL) << "\n"
          << "  API Key:     " << orNotSet(maskSecret(c.APIKey), c.APIKey) << "\n"
          << "  JWT Token:   " << orNotSet(maskSecret(c.JWTToken), c.JWTToken) << "\n";
  auto path = auth::GetConfigPath();
  if (!path) return util::Wrap("failed to get config path", path.error());
  ctx.out << "\nConfig file: " << path->string() << "\n";
  return {};
}

Error runExport(cli::Context& ctx, const cli::Args&) {
  auto config = load();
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
  w.string(config->ServerURL);
  w.endObject();
  ctx.out << out << "\n";
  return {};
}

}  // namespace

std::string maskSecret(const std::string& value) {
  if (value.size() <= 4) return "***";
  return "***" + value.substr(value.size() - 4);
}

void addConfigCommands(cli::Command& root) {
  auto& config = root.add({.use = "config",
                           .shortText = "Manage CLI configuration",
                           .longText = "View and modify pvxctl configuration settings.\n\n"
                                       "Configuration is stored in ~/.pvxctl/config.json."});
  config
      .add({.use = "init",
            .shortText = "Initialize pvxctl configuration file",
            .longText = "Create a new pvxctl configuration file.\n\n"
                        "This will create ~/.pvxctl/config.json with default settings.\n"
                        "You can then run 'pvxctl login' to authenticate."})
      .setRun(runInit);
  config
      .add(
          {.use = "get [key]", .shortText = "Get a configuration value", .args = cli::ExactArgs(1)})
      .setRun(runGet);
  config
      .add({.use = "set [key] [value]",
            .shortText = "Set a configuration value",
            .args = cli::ExactArgs(2)})
      .setRun(runSet);
  config.add({.use = "list", .shortText = "List all configuration values"}).setRun(runList);
  config
      .add({.use = "unset [key]",
            .shortText = "Unset a configuration value",
            .args = cli::ExactArgs(1)})
      .setRun(runUnset);
  config.add({.use = "export", .shortText = "Export configuration as JSON"}).setRun(runExport);
}

}  // namespace pvx::cmd
