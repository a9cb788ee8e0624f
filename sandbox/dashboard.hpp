// The dashboard's REST interface over the sandbox state: agents and labels, jobs, templates,
// transfers, triggers, the audit log and agent updates.
//
// Every change a request makes is recorded in the audit chain under the same lock. Answers are
// the dashboard records and envelopes of models/ (audit answers wrapped in {"data": ...});
// refusals are {"error": "..."} with 400 (bad input), 404 (unknown record), 409 (conflict).
//
// Each family of routes is in its own dashboard_<family>.cpp, with what they share in
// dashboard_common.hpp.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "audit_chain.hpp"
#include "cron.hpp"
#include "http.hpp"
#include "router.hpp"
#include "simulation.hpp"
#include "state.hpp"

namespace pvx::sandbox {

void addDashboardRoutes(Router& router, State& state);

// Longest piece of a client's own text (its program name, a refused path) an audit entry keeps.
inline constexpr size_t kMaxLoggedText = 256;

// Who a request acts as in the audit log: its address, program and request id, as the admin.
audit::Actor actorOf(const Request& request);

// ---- rules with a table of cases in the tests ----------------------------------------------

// Fills "{name}" placeholders of text from values; "" when all were known, else the first
// placeholder without a value.
std::string substitutePlaceholders(std::string& text,
                                   const std::map<std::string, std::string>& values);
// "2.4.1" as numbers; nullopt for text that is not MAJOR.MINOR.PATCH.
std::optional<std::array<long, 3>> parseVersion(std::string_view version);

}  // namespace pvx::sandbox
