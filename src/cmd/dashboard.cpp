#include "cmd/dashboard.hpp"

#include "util/text.hpp"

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
  if (!config) {
    // The way out, for a file that a crash or a hand edit left unreadable.
    return util::Wrap("failed to load config",
                      util::Error::New(config.error().text() + " (" + path->string() +
                                       ": 'pvxctl logout' removes it, 'pvxctl config init' "
                                       "then creates a new one)"));
  }
  return config;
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

util::Result<auth::Config> effectiveCredentials(const Factory& f) {
  if (environmentHasCredentials(f)) {
    auth::Config config;
    applyEnvironment(f, config);
    return config;
  }
  auto config = loadCredentials(f);
  if (!config) return config.error();
  applyEnvironment(f, *config);
  return config;
}

util::Result<auth::Config> peekStoredCredentials(const Factory& f) {
  auto dir = f.configDir();
  if (!dir) return dir.error();
  return auth::LoadConfig(*dir / auth::kConfigFileName);
}

util::Result<auth::Config> peekCredentials(const Factory& f) {
  auth::Config config;
  if (!environmentHasCredentials(f)) {
    auto stored = peekStoredCredentials(f);
    if (!stored) return stored.error();
    config = *stored;
  }
  applyEnvironment(f, config);
  return config;
}

util::Result<api::Client> dashboardClient(const Factory& f) {
  auto config = effectiveCredentials(f);
  if (!config) return config.error();
  if (config->ServerURL.empty() || config->APIKey.empty()) {
    return util::Error::New("not logged in. Please run 'pvxctl login' first");
  }
  if (auto err = checkServerURL(config->ServerURL)) return err;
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
  if (auto err = checkServerURL(config->ServerURL)) return err;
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
