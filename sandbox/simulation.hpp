// The platform moving on its own between requests: queued transfers start and complete, online
// agents report in, jobs run on their schedules and triggers fire. App::tick drives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state.hpp"

namespace pvx::sandbox {

// Recent firings kept per trigger; older ones are dropped as new ones come.
inline constexpr size_t kFiringsKept = 50;
// Finished transfers kept; the oldest go as new ones are queued.
inline constexpr size_t kFinishedTransfersKept = 2000;
// Each active trigger on a reachable agent fires once in this many minutes.
inline constexpr std::int64_t kTriggerPeriodMinutes = 3;

// A running transfer takes at least this long, however small, so that following one shows it
// move; larger ones run at their own speed.
inline constexpr double kMinTransferSeconds = 5;
// Hosts under this reserved top-level domain never resolve: a transfer from or to one fails when
// it would start ("lookup <host>: no such host"), which gives demos and tests a failure on demand.
inline constexpr std::string_view kUnreachableDomain = ".invalid";

// The host of a "scheme://[user@]host[:port]/path" address, in lower case; "" for a path.
std::string hostOf(std::string_view address);

// A small stable hash (FNV-1a) that gives generated records their sizes and rhythms.
std::uint64_t fnv1a(std::string_view text);

// Appends a pending transfer (it starts once its agent is reachable). Without a size, its
// identifier picks one between 20 and 800 MB. Drops the oldest finished transfer when
// kFinishedTransfersKept are kept, so that runs and firings do not grow the state for ever.
models::Transfer& queueTransfer(Change& c, const std::string& agentID, const std::string& source,
                                const std::string& destination, const std::string& protocol,
                                std::optional<std::int64_t> size = std::nullopt);

// Moves queued and running transfers on to time now: a queued transfer starts once its agent
// is reachable (or fails then, when it names an unreachable host), a running one advances at its
// speed and completes. Starting, failing and completing are audited; progress alone is not saved
// (it follows from the start time and speed).
void advanceTransfers(Change& change);
// Whether advanceTransfers has anything to do.
bool hasActiveTransfers(const Data& data);
// Online agents report in: their last heartbeat becomes a few seconds before now. Not saved.
void refreshHeartbeats(Change& change);

// Whether an enabled job's schedule fires in the minute that contains `minute` (UTC).
bool jobsDue(const Data& data, const util::Time& minute);
// Runs those jobs: each queues a transfer of its source to its destination, and its last run
// becomes now.
void runDueJobs(Change& change, const util::Time& minute);

// Active, enabled triggers on reachable agents whose turn it is in minute number `minute`
// (seconds since 1970 / 60) see a matching file arrive: the firing is recorded, the trigger's
// last firing set, and a transfer of the file queued.
void fireTriggers(Change& change, std::int64_t minute);

}  // namespace pvx::sandbox
