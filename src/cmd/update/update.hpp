// The update group: check, apply and roll back agent updates.
#pragma once

#include <functional>
#include <memory>

#include "api/client.hpp"
#include "cli/command.hpp"
#include "cmd/dashboard.hpp"
#include "util/error.hpp"

namespace pvx::cmd::update {

// Makes the Client a command talks to. It is called when the command runs, not when the tree is
// built, so the credentials file is read only by a command that needs it and its failure is the
// command's failure.
using ClientFactory = std::function<util::Result<api::Client>()>;

// The group with check, apply and rollback, in that order, all using clients.
std::unique_ptr<cli::Command> NewUpdateCommand(ClientFactory clients = newDashboardClient);

std::unique_ptr<cli::Command> NewCheckCommand(ClientFactory clients = newDashboardClient);
std::unique_ptr<cli::Command> NewApplyCommand(ClientFactory clients = newDashboardClient);
std::unique_ptr<cli::Command> NewRollbackCommand(ClientFactory clients = newDashboardClient);

}  // namespace pvx::cmd::update
