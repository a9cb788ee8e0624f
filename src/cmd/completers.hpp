// Live completion of command arguments: the ids the dashboard knows and the names kept locally.
//
// Completion runs on every Tab, so these never prompt, print or write anything: a dashboard
// look-up takes the credentials the commands take (the file, then PVX_SERVER and PVX_API_KEY,
// then a group's --server and --api-key) without creating the config directory, gives up after
// kCompletionTimeout, and any failure (no credentials, server down, refusal, an answer that does
// not decode) completes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "cli/command.hpp"
#include "cmd/dashboard.hpp"
#include "cmd/factory.hpp"

namespace pvx::cmd {

// The longest a dashboard look-up may keep a Tab waiting, connecting and redirects included.
inline constexpr std::chrono::milliseconds kCompletionTimeout{2000};

// How many of the newest transfers are offered; older ones are typed out.
inline constexpr std::int64_t kCompletedTransfers = 50;

// Dashboard ids, described by name (transfers: by status). overrides, when given, are a group's
// credential flags, read when completing so the ones typed on the line count.
cli::Completer agentIDs(const Factory& f,
                        std::shared_ptr<const CredentialOverrides> overrides = nullptr);
cli::Completer jobIDs(const Factory& f);
cli::Completer templateIDs(const Factory& f);
cli::Completer triggerIDs(const Factory& f, std::shared_ptr<const CredentialOverrides> overrides);
cli::Completer transferIDs(const Factory& f);

// Installed plugins, described by version.
cli::Completer installedPluginNames(const Factory& f);

// Connection profile and bridge names, described by type.
cli::Completer connectionNames(const Factory& f);
cli::Completer bridgeNames(const Factory& f);

}  // namespace pvx::cmd
