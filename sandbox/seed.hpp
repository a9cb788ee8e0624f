// The sample fleet the sandbox starts with, so that every pvxctl command has something to show.
//
// Identifiers of the sample records are fixed (the README's tour names them); times are relative
// to the moment of seeding. The audit chain records every seeded change in time order.
#pragma once

#include <cstdint>
#include <string_view>

#include "state.hpp"

namespace pvx::sandbox {

// Identifiers the tour and the tests use.
inline constexpr std::string_view kSeedAgentBerlin = "agt-7f3a9c21";
inline constexpr std::string_view kSeedAgentFinance = "agt-4be01d77";
inline constexpr std::string_view kSeedAgentOffline = "agt-c0ffee42";
inline constexpr std::string_view kSeedTemplateBackup = "tpl-1d2c3b4a";
inline constexpr std::string_view kSeedTriggerInvoices = "trg-51a7e0c3";
inline constexpr std::string_view kSeedTransferRunning = "trf-9e8d7c6b";

// The customer and user that dashboard changes are made as.
inline constexpr std::string_view kCustomerID = "cust-acme";
inline constexpr std::string_view kAdminUser = "admin";

// Fills an empty state with the sample fleet: agents with labels, templates, jobs, transfers in
// every state, triggers with firings, agent releases and the audit entries of all of it.
void seed(Change& change);

// Adds generated agents until the fleet has at least count agents (one audit entry for the lot).
// Returns how many were added.
std::int64_t growFleet(Change& change, std::int64_t count);

// Appends generated audit entries (agent heartbeats and transfers of the fleet, linked as any
// entry is) until the log holds count; returns how many were added. For load checks of the
// local chain walk.
std::int64_t growAudit(Change& change, std::int64_t count);

}  // namespace pvx::sandbox
