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
// "failed to load config: <cause> (<file>: 'pvxctl logout' removes it, ...)".
util::Result<auth::Config> loadCredentials(const Factory& f);

// A server address must name its scheme: "server URL \"127.0.0.1:3001\" has no scheme; did you
// mean http://127.0.0.1:3001?" rather than a request to nowhere.
util::Error checkServerURL(const std::string& url);

// The variables that stand in for the stored address and key (an empty one counts as unset).
inline constexpr const char* kServerVariable = "PVX_SERVER";
inline constexpr const char* kAPIKeyVariable = "PVX_API_KEY";

// Puts PVX_SERVER and PVX_API_KEY, when set, in place of the stored address and key.
void applyEnvironment(const Factory& f, auth::Config& config);

// True when PVX_SERVER and PVX_API_KEY are both set: they say everything, and the credentials
// file is not read at all (a damaged one must not stop a command that does not need it).
bool environmentHasCredentials(const Factory& f);

// The credentials every dashboard command uses: the file's, with the environment applied.
util::Result<auth::Config> effectiveCredentials(const Factory& f);

// The effective credentials read without creating anything on the way (no directory), for
// look-ups that must leave no trace (completion).
util::Result<auth::Config> peekCredentials(const Factory& f);

// The stored credentials alone (no environment), read without creating anything on the way.
util::Result<auth::Config> peekStoredCredentials(const Factory& f);

// A Client from the effective credentials; refuses when the address or the key is empty
// ("not logged in. Please run 'pvxctl login' first").
util::Result<api::Client> dashboardClient(const Factory& f);

// The --server and --api-key flags of the audit and trigger groups.
struct CredentialOverrides {
  std::string server;
  std::string apiKey;
};

// Puts the non-empty overrides in place of the address and key.
void applyOverrides(const CredentialOverrides& overrides, auth::Config& config);

// The effective credentials with the given flags replacing them (flag > environment > file;
// nothing saved), then a Client. Both must end up non-empty.
util::Result<api::Client> dashboardClient(const Factory& f, const CredentialOverrides& overrides);

// Binds --api-key/-k and --server (the overrides) as persistent flags of group.
void addCredentialOverrideFlags(cli::Command& group, CredentialOverrides& overrides);

}  // namespace pvx::cmd
