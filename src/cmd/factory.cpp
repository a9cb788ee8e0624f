#include "cmd/factory.hpp"

#include <unistd.h>

#include <cstdlib>

#include "util/files.hpp"

namespace pvx::cmd {

namespace fs = std::filesystem;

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
  if (!home) return home.error();
  return *home / ".pvxctl";
}

http::Settings httpSettingsFrom(const Getenv& getenv, const std::shared_ptr<http::Trace>& trace) {
  http::Settings settings = http::settingsFromEnvironment(getenv);
  settings.trace = trace;
  return settings;
}

api::Client newDashboardClient(http::Settings settings, const std::string& serverURL,
                               const std::string& apiKey) {
  api::Client client = api::NewClient(serverURL, apiKey);
  client.setHTTPSettings(std::move(settings));
  return client;
}

std::shared_ptr<plugin::registry::RegistryClient> newRegistryClient(const Getenv& getenv,
                                                                    http::Settings settings) {
  auto config = std::make_shared<plugin::registry::RegistryConfig>(
      plugin::registry::DefaultRegistryConfig(getenv));
  config->HTTP = std::move(settings);
  return plugin::registry::NewRegistryClient(config);
}

Factory SystemFactory() {
  Factory f;
  f.getenv = [](std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return std::string(value ? value : "");
  };
  f.configDir = [getenv = f.getenv] { return configDirFrom(getenv, util::homeDir()); };
  f.httpSettings = [getenv = f.getenv, trace = f.trace] { return httpSettingsFrom(getenv, trace); };
  f.newClient = [settings = f.httpSettings](const std::string& server, const std::string& key) {
    return newDashboardClient(settings(), server, key);
  };
  // Making the client only records its settings; libcurl starts with the first request.
  f.registryClient = [getenv = f.getenv, settings = f.httpSettings] {
    return newRegistryClient(getenv, settings());
  };
  f.pluginBaseDir = [getenv = f.getenv] { return pluginBaseDirFrom(getenv, util::homeDir()); };
  f.stdinIsTerminal = isatty(0) == 1;
  f.stdoutIsTerminal = isatty(1) == 1;
  f.stderrIsTerminal = isatty(2) == 1;
  return f;
}

}  // namespace pvx::cmd
