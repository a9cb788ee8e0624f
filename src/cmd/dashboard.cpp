#include "cmd/dashboard.hpp"

namespace pvx::cmd {

util::Result<api::Client> newDashboardClient() {
  auto config = auth::LoadConfig();
  if (!config) return util::Wrap("failed to load config", config.error());
  if (config->ServerURL.empty() || config->APIKey.empty()) {
    return util::Error::New("not logged in. Please run 'pvxctl login' first");
  }
  return api::NewClient(config->ServerURL, config->APIKey);
}

util::Result<auth::Config> loadConfigWithOverrides(const cli::Command& cmd) {
  auto config = auth::LoadConfig();
  if (!config) return util::Wrap("failed to load config", config.error());
  if (auto server = cmd.getString("server"); !server.empty()) config->ServerURL = server;
  if (auto key = cmd.getString("api-key"); !key.empty()) config->APIKey = key;
  if (config->ServerURL.empty() || config->APIKey.empty()) {
    return util::Error::New(
        "not logged in. Please run 'pvxctl login' first or use --server and --api-key flags");
  }
  return config;
}

util::Result<api::Client> newClientWithOverrides(const cli::Command& cmd) {
  auto config = loadConfigWithOverrides(cmd);
  if (!config) return config.error();
  return api::NewClient(config->ServerURL, config->APIKey);
}

}  // namespace pvx::cmd
