// The update group: check, apply and roll back agent updates.
#pragma once

#include <memory>

#include "cli/command.hpp"

namespace pvx::cmd::update {

std::unique_ptr<cli::Command> NewUpdateCommand();

}  // namespace pvx::cmd::update
