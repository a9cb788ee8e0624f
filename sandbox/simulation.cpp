/*
 * Moves the sandbox's stored platform data forward between requests. Each step takes a Change,
 * edits its data, writes audit entries with the agent as actor, and several of them call c.quiet()
 * when nothing worth saving happened. Sizes, speeds, heartbeat offsets and trigger turns all come
 * from fnv1a of a record's ID, so the same record behaves the same way on every run. Transfers
 * enter through queueTransfer as pending, and advanceTransfers takes them to running and then to
 * completed or failed; runDueJobs and fireTriggers feed that queue, and hostOf with
 * unreachableHost decides the on-demand failures.
 */
#include "simulation.hpp"

#include <algorithm>

#include "cron.hpp"
#include "seed.hpp"
#include "util/text.hpp"

namespace pvx::sandbox {

namespace {

using util::json::Value;

// Used to turn a retention period in days into milliseconds for addMillis.
constexpr std::int64_t kDayMillis = 24LL * 3600 * 1000;

using audit::text;

// Degraded agents still count, so pending transfers start and triggers fire on them; a null agent
// (unknown ID) is never reachable.
bool reachable(const models::Agent* agent) {
  return agent && (agent->Status == "online" || agent->Status == "degraded");
}

// What the agent's own reports look like in the audit log.
audit::Actor agentActor(const models::Agent* agent) {
  // customerId is filled even when the agent is unknown, so every entry names the customer; the IP
  // address and user agent stay empty then.
  audit::Actor actor;
  if (agent) {
    actor.ipAddress = agent->IPAddress;
    actor.userAgent = "pvx-agent/" + agent->Version;
  }
  actor.customerId = std::string(kCustomerID);
  return actor;
}

// A file name the glob pattern matches: every "*" becomes a name made of the time, every "?"
// an "x"; joined to the watched directory with its own separator.
std::string arrivingFile(const models::Trigger& t, const util::Time& now) {
  // Example: pattern "*.csv" with WatchPath "C:\in" gives "C:\in\incoming-<compact time>.csv". An
  // empty pattern is treated as "*".
  std::string name;
  for (char c : t.GlobPattern.empty() ? std::string("*") : t.GlobPattern) {
    if (c == '*') {
      name += "incoming-" + util::compactTimestamp(now);
    } else if (c == '?') {
      name += 'x';
    } else {
      name += c;
    }
  }
  // A path counts as Windows only when it has a backslash and no forward slash; mixed paths get
  // "/".
  const bool windows =
      t.WatchPath.find('\\') != std::string::npos && t.WatchPath.find('/') == std::string::npos;
  const char separator = windows ? '\\' : '/';
  std::string path = t.WatchPath;
  // No separator is added to an empty WatchPath, so the result is then the bare name.
  if (!path.empty() && path.back() != separator) path += separator;
  return path + name;
}

// The first unreachable host the transfer names (its source or its destination), or "".
std::string unreachableHost(const models::Transfer& t) {
  // Source is checked before destination, so the error names the source host when both are
  // unreachable.
  for (const std::string* address : {&t.Source, &t.Destination}) {
    const std::string host = hostOf(*address);
    // Plain paths give "" from hostOf and so never match.
    if (host.ends_with(kUnreachableDomain)) return host;
  }
  return "";
}

}  // namespace

std::string hostOf(std::string_view address) {
  // Without "://" the address is taken as a local path with no host.
  const auto scheme = address.find("://");
  if (scheme == std::string_view::npos) return "";
  std::string_view rest = address.substr(scheme + 3);
  // Cut at the first "/" (the path), then drop any userinfo up to the last "@".
  rest = rest.substr(0, rest.find('/'));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // An IPv6 literal keeps its brackets; the port goes.
  rest = rest.substr(0, rest.find(':', rest.starts_with('[') ? rest.find(']') : 0));
  return util::toLower(rest);
}

std::uint64_t fnv1a(std::string_view text) {
  // Each byte is XORed in before the multiply, the FNV-1a order; going through unsigned char makes
  // negative chars hash the same whatever char's signedness.
  std::uint64_t h = 1469598103934665603ull;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

models::Transfer& queueTransfer(Change& c, const std::string& agentID, const std::string& source,
                                const std::string& destination, const std::string& protocol,
                                std::optional<std::int64_t> size) {
  auto& all = c.data.Transfers;
  auto finished = [](const models::Transfer& t) {
    return t.Status != "pending" && t.Status != "running";
  };
  // Only finished transfers are trimmed; pending and running ones are never dropped, so the list
  // can grow past the cap while many are active.
  if (static_cast<size_t>(std::count_if(all.begin(), all.end(), finished)) >=
      kFinishedTransfersKept) {
    all.erase(std::find_if(all.begin(), all.end(), finished));  // the list is oldest first
  }
  models::Transfer t;
  t.ID = c.newID("trf");
  t.AgentID = agentID;
  t.Source = source;
  t.Destination = destination;
  t.Protocol = protocol;
  t.Status = "pending";
  // Example: a hash remainder of 454 (hash % 780) gives 474 × 1,000,000 bytes; the range is 20 to
  // 799 MB.
  t.BytesTotal = size ? *size : static_cast<std::int64_t>(20 + fnv1a(t.ID) % 780) * 1'000'000;
  t.CreatedAt = c.now;
  c.data.Transfers.push_back(std::move(t));
  // The reference points into Transfers and is invalidated by the next push to it; the callers
  // here read .ID at once.
  return c.data.Transfers.back();
}

bool hasActiveTransfers(const Data& data) {
  return std::any_of(data.Transfers.begin(), data.Transfers.end(), [](const models::Transfer& t) {
    return t.Status == "pending" || t.Status == "running";
  });
}

void refreshHeartbeats(Change& c) {
  for (auto& a : c.data.Agents) {
    if (a.Status != "online") continue;
    // Each agent keeps its own rhythm, up to 25 seconds behind.
    a.LastHeartbeat = addMillis(c.now, -static_cast<std::int64_t>(fnv1a(a.ID) % 25'000));
  }
  // Bumping the agents version makes the cached agent list rebuild with the new heartbeats; quiet
  // marks the change as not needing a save.
  c.agentsChanged();
  c.quiet();
}

void advanceTransfers(Change& c) {
  bool changed = false;
  for (auto& t : c.data.Transfers) {
    const models::Agent* agent = c.data.agent(t.AgentID);
    if (t.Status == "pending") {
      // Queued until its agent is reachable.
      if (!reachable(agent)) continue;
      changed = true;
      if (const std::string host = unreachableHost(t); !host.empty()) {
        t.Status = "failed";
        t.StartedAt = c.now;
        t.CompletedAt = c.now;
        t.ErrorMessage = "dial tcp: lookup " + host + ": no such host";
        // Only the notification time is recorded, and only when an address is set.
        if (!t.OnFailureEmail.empty()) t.LastFailureNotifyAt = c.now;
        c.audit({.eventType = "transfer.failed",
                 .category = "transfer",
                 .severity = "error",
                 .action = "Transfer failed: " + t.ID,
                 .success = false,
                 .errorMessage = t.ErrorMessage,
                 .resourceType = "transfer",
                 .resourceId = t.ID,
                 .agentId = t.AgentID},
                agentActor(agent));
        continue;
      }
      t.Status = "running";
      t.StartedAt = c.now;
      // Speed is 8 to 40 MB/s from the ID hash, capped at BytesTotal / 5 s. Example: 20,000,000
      // bytes caps it at 4,000,000 B/s, so even a fast ID takes 5 seconds.
      t.Speed = std::min(static_cast<double>(8 + fnv1a(t.ID) % 33) * 1'000'000,
                         static_cast<double>(t.BytesTotal) / kMinTransferSeconds);
      c.audit({.eventType = "transfer.started",
               .category = "transfer",
               .action = "Started transfer " + t.ID,
               .resourceType = "transfer",
               .resourceId = t.ID,
               .agentId = t.AgentID},
              agentActor(agent));
    }
    // A transfer started just above falls through with zero elapsed time and gets 0 bytes done;
    // one with BytesTotal 0 completes in the same call.
    if (t.Status != "running" || !t.StartedAt) continue;
    // Progress follows from wall time since StartedAt, not from counted ticks, so a late tick does
    // not slow a transfer.
    const double elapsed = static_cast<double>(c.now.seconds - t.StartedAt->seconds) +
                           static_cast<double>(c.now.nanos - t.StartedAt->nanos) / 1e9;
    // Clamped at zero in case now lies before StartedAt.
    const double done = std::max(0.0, elapsed) * t.Speed;
    if (done < static_cast<double>(t.BytesTotal)) {
      t.BytesTransferred = static_cast<std::int64_t>(done);
      // Progress is cut, not rounded, to one decimal percent: 1,234,500 of 20,000,000 bytes gives
      // 61.725, cut to 61, then 6.1.
      t.Progress = static_cast<double>(static_cast<std::int64_t>(
                       1000.0 * done / static_cast<double>(t.BytesTotal))) /
                   10.0;
      continue;
    }
    t.Status = "completed";
    t.BytesTransferred = t.BytesTotal;
    t.Progress = 100;
    t.CompletedAt = c.now;
    // Retention is set only for a positive period and counts from completion.
    if (t.RetentionPeriodDays && *t.RetentionPeriodDays > 0) {
      t.RetentionExpiresAt = addMillis(c.now, *t.RetentionPeriodDays * kDayMillis);
    }
    if (!t.OnSuccessEmail.empty()) t.LastSuccessNotifyAt = c.now;
    changed = true;
    c.audit({.eventType = "transfer.completed",
             .category = "transfer",
             .action = "Completed transfer " + t.ID,
             .resourceType = "transfer",
             .resourceId = t.ID,
             .agentId = t.AgentID,
             .metadata = {{"bytes", Value::makeNumber(static_cast<double>(t.BytesTotal))}}},
            agentActor(agent));
  }
  // Ticks that only moved progress leave changed false and are marked quiet.
  if (!changed) c.quiet();
}

namespace {

bool due(const models::Job& job, const util::Time& minute) {
  // Disabled jobs are never due.
  if (!job.Enabled) return false;
  // A schedule that does not parse is never due; passing nullptr discards the parse error.
  auto schedule = parseCron(job.Schedule, nullptr);
  return schedule && schedule->matches(minute);
}

}  // namespace

bool jobsDue(const Data& data, const util::Time& minute) {
  return std::any_of(data.Jobs.begin(), data.Jobs.end(),
                     [&](const models::Job& j) { return due(j, minute); });
}

void runDueJobs(Change& c, const util::Time& minute) {
  // Indexes, not references: queueing a transfer does not touch Jobs, but stay plain about it.
  for (size_t i = 0; i < c.data.Jobs.size(); ++i) {
    if (!due(c.data.Jobs[i], minute)) continue;
    const models::Job job = c.data.Jobs[i];
    const std::string transferID =
        queueTransfer(c, job.AgentID, job.Source, job.Destination, job.Protocol).ID;
    // LastRunAt is written through the index, not the copy.
    c.data.Jobs[i].LastRunAt = c.now;
    c.audit({.eventType = "job.run",
             .category = "job",
             .action = "Ran job " + job.Name + " (schedule " + job.Schedule + ")",
             .resourceType = "job",
             .resourceId = job.ID,
             .agentId = job.AgentID,
             .metadata = {{"transferId", text(transferID)}, {"schedule", text(job.Schedule)}}},
            agentActor(c.data.agent(job.AgentID)));
  }
}

void fireTriggers(Change& c, std::int64_t minute) {
  bool fired = false;
  for (size_t i = 0; i < c.data.Triggers.size(); ++i) {
    // A copy, so its fields stay usable while transfers and firings are appended; updates go
    // through Triggers[i].
    const models::Trigger t = c.data.Triggers[i];
    const models::Agent* agent = c.data.agent(t.AgentID);
    if (!t.Enabled || t.Status != "active" || !reachable(agent)) continue;
    // Each trigger gets a fixed turn, 0 to 2, from its ID hash and fires in the minutes whose
    // remainder equals it.
    const auto turn = static_cast<std::int64_t>(fnv1a(t.ID) % kTriggerPeriodMinutes);
    // The double modulo keeps the remainder non-negative: minute -1 gives (-1 + 3) % 3 = 2, where
    // -1 % 3 alone is -1.
    if (((minute % kTriggerPeriodMinutes) + kTriggerPeriodMinutes) % kTriggerPeriodMinutes !=
        turn) {
      continue;
    }
    fired = true;
    const audit::Actor actor = agentActor(agent);
    models::TriggerFiring firing;
    firing.ID = c.newID("fir");
    firing.TriggerID = t.ID;
    firing.MatchedFile = arrivingFile(t, c.now);
    // 10,000 to 5,009,999 bytes from the firing's own ID; passed to queueTransfer so the
    // transfer's size matches the file.
    firing.FileSize = static_cast<std::int64_t>(10'000 + fnv1a(firing.ID) % 5'000'000);
    firing.Status = "completed";
    firing.TriggeredAt = c.now;
    const std::string transferID =
        queueTransfer(c, t.AgentID, firing.MatchedFile, t.Destination, t.Protocol, firing.FileSize)
            .ID;
    c.data.Triggers[i].LastFiredAt = c.now;
    c.audit(
        {.eventType = "trigger.fired",
         .category = "agent",
         .action = "Trigger " + t.Name + " matched " + firing.MatchedFile,
         .resourceType = "trigger",
         .resourceId = t.ID,
         .agentId = t.AgentID,
         .metadata = {{"matchedFile", text(firing.MatchedFile)}, {"transferId", text(transferID)}}},
        actor);
    // Appended last, which the trimming below relies on.
    c.data.Firings.push_back(std::move(firing));

    // Only the most recent firings of each trigger are kept.
    auto& all = c.data.Firings;
    const auto count = std::count_if(all.begin(), all.end(), [&](const models::TriggerFiring& f) {
      return f.TriggerID == t.ID;
    });
    // Since firings are appended in order, the first match is this trigger's oldest; one is
    // dropped per firing, holding each trigger at kFiringsKept.
    if (static_cast<size_t>(count) > kFiringsKept) {
      all.erase(std::find_if(all.begin(), all.end(),
                             [&](const models::TriggerFiring& f) { return f.TriggerID == t.ID; }));
    }
  }
  if (!fired) c.quiet();
}

}  // namespace pvx::sandbox
