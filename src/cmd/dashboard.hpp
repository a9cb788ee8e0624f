// How a dashboard command gets its credentials and its Client.
#pragma once

#include <filesystem>
#include <string>

#include "api/client.hpp"
#include "auth/config.hpp"
#include "cmd/factory.hpp"

namespace pvx::cmd {

// <config dir>/config.json; the directory is created (0700) on the way.
util::Result<std::filesystem::path> credentialsPath(const Factory& f);

// The stored credentials (an empty record when there is no file), errors wrapped as
// "failed to load config: ...".
util::Result<auth::Config> loadCredentials(const Factory& f);

// A Client from the credentials file; refuses when the address or the key is empty
// ("not logged in. Please run 'pvxctl login' first").
util::Result<api::Client> dashboardClient(const Factory& f);

// The --server and --api-key flags of the audit and trigger groups.
struct CredentialOverrides {
  std::string server;
  std::string apiKey;
};

// The credentials file with the given overrides replacing its values (not saved), then a Client.
// Both must end up non-empty.
util::Result<api::Client> dashboardClient(const Factory& f, const CredentialOverrides& overrides);

// Binds --api-key/-k and --server (the overrides) as persistent flags of group.
void addCredentialOverrideFlags(cli::Command& group, CredentialOverrides& overrides);

}  // namespace pvx::cmd
