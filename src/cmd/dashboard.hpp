// How a dashboard command gets its Client from the credentials file.
#pragma once

#include <string>

#include "api/client.hpp"
#include "auth/config.hpp"
#include "cli/command.hpp"

namespace pvx::cmd {

// Loads the credentials file and refuses when the address or the key is empty
// ("not logged in. Please run 'pvxctl login' first").
util::Result<api::Client> newDashboardClient();

// The credentials of the audit and trigger groups: the file, with the group's --server and
// --api-key flags replacing its values when given (not saved). Both must end up non-empty.
util::Result<auth::Config> loadConfigWithOverrides(const cli::Command& cmd);

// loadConfigWithOverrides, then a Client from it.
util::Result<api::Client> newClientWithOverrides(const cli::Command& cmd);

}  // namespace pvx::cmd
