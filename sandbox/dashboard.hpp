// The dashboard's REST interface over the sandbox state: agents and labels, jobs, templates,
// transfers, triggers, the audit log and agent updates.
//
// Every change a request makes is recorded in the audit chain under the same lock. Answers are
// the dashboard records and envelopes of models/ (audit answers wrapped in {"data": ...});
// refusals are {"error": "..."} with 400 (bad input), 404 (unknown record), 409 (conflict).
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "audit_chain.hpp"
#include "http.hpp"
#include "router.hpp"
#include "state.hpp"

namespace pvx::sandbox {

void addDashboardRoutes(Router& router, State& state);

// Who a request acts as in the audit log: its address, program and request id, as the admin.
audit::Actor actorOf(const Request& request);

// Moves queued and running transfers on to time now: a queued transfer starts once its agent
// is reachable, a running one advances at its speed and completes. Starting and completing are
// audited; progress alone is not saved (it follows from the start time and speed).
void advanceTransfers(Change& change);
// Whether advanceTransfers has anything to do.
bool hasActiveTransfers(const Data& data);
// Online agents report in: their last heartbeat becomes a few seconds before now. Not saved.
void refreshHeartbeats(Change& change);

// ---- rules with a table of cases in the tests ----------------------------------------------

// Fills "{name}" placeholders of text from values; "" when all were known, else the first
// placeholder without a value.
std::string substitutePlaceholders(std::string& text,
                                   const std::map<std::string, std::string>& values);
// A cron schedule of five fields (minute hour day-of-month month day-of-week) with numbers in
// range, lists, ranges and steps, or one of the @-words; "" when valid, else why not.
std::string cronProblem(std::string_view schedule);
// "2.4.1" as numbers; nullopt for text that is not MAJOR.MINOR.PATCH.
std::optional<std::array<long, 3>> parseVersion(std::string_view version);

}  // namespace pvx::sandbox
