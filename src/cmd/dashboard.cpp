#include "cmd/dashboard.hpp"

namespace pvx::cmd {

util::Result<std::filesystem::path> credentialsPath(const Factory& f) {
  auto dir = f.configDir();
  if (!dir) return dir.error();
  return auth::GetConfigPath(*dir);
}

util::Result<auth::Config> loadCredentials(const Factory& f) {
  auto path = credentialsPath(f);
  if (!path) return util::Wrap("failed to load config", path.error());
  auto config = auth::LoadConfig(*path);
  if (!config) return util::Wrap("failed to load config", config.error());
  return config;
}

void applyEnvironment(const Factory& f, auth::Config& config) {
  if (std::string server = f.getenv(kServerVariable); !server.empty()) config.ServerURL = server;
  if (std::string key = f.getenv(kAPIKeyVariable); !key.empty()) config.APIKey = key;
}

util::Result<auth::Config> effectiveCredentials(const Factory& f) {
  auto config = loadCredentials(f);
  if (!config) return config.error();
  applyEnvironment(f, *config);
  return config;
}

util::Result<auth::Config> peekCredentials(const Factory& f) {
  auto dir = f.configDir();
  if (!dir) return dir.error();
  auto config = auth::LoadConfig(*dir / auth::kConfigFileName);
  if (!config) return config.error();
  applyEnvironment(f, *config);
  return config;
}

util::Result<api::Client> dashboardClient(const Factory& f) {
  auto config = effectiveCredentials(f);
  if (!config) return config.error();
  if (config->ServerURL.empty() || config->APIKey.empty()) {
    return util::Error::New("not logged in. Please run 'pvxctl login' first");
  }
  return f.newClient(config->ServerURL, config->APIKey);
}

util::Result<api::Client> dashboardClient(const Factory& f, const CredentialOverrides& overrides) {
  auto config = effectiveCredentials(f);
  if (!config) return config.error();
  applyOverrides(overrides, *config);
  if (config->ServerURL.empty() || config->APIKey.empty()) {
    return util::Error::New(
        "not logged in. Please run 'pvxctl login' first or use --server and --api-key flags");
  }
  return f.newClient(config->ServerURL, config->APIKey);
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

}  // namespace pvx::cmd
