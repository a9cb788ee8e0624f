/*
 * Fills a Change with a consistent sample dataset and can grow it on demand. seed() runs the
 * seeding steps in a fixed order over one Seeder, which carries the change, its data, the current
 * time and a Timeline. Each step turns the static tables of seed_data into models with times
 * relative to now and queues audit entries for them. Those entries are appended in time order only
 * at the end. growFleet and growAudit add generated agents or audit entries until a requested
 * count is reached.
 */
#include "seed.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "crypto.hpp"
#include "seed_data.hpp"

namespace pvx::sandbox {

namespace {

using namespace seed_data;
using util::Time;
using util::json::Value;

// One queued audit entry: its time, plus the event and actor to record.
struct Pending {
  Time at;
  audit::Event event;
  audit::Actor actor;
};

// Collects the audit entries of the seed, then appends them in time order.
class Timeline {
 public:
  void add(const Time& at, audit::Event event, audit::Actor actor) {
    entries_.push_back({at, std::move(event), std::move(actor)});
  }
  // A stable sort by seconds and then nanoseconds, so entries with the same time keep the order
  // they were added in.
  void write(Change& change) {
    std::stable_sort(entries_.begin(), entries_.end(), [](const Pending& a, const Pending& b) {
      return a.at.seconds != b.at.seconds ? a.at.seconds < b.at.seconds : a.at.nanos < b.at.nanos;
    });
    for (const auto& p : entries_) change.auditAt(p.at, p.event, p.actor);
  }

 private:
  std::vector<Pending> entries_;
};

// The actor for dashboard actions of the sample administrator; a different IP can be passed for a
// second device.
audit::Actor adminActor(std::string ip = "192.168.10.24") {
  audit::Actor a;
  a.ipAddress = std::move(ip);
  a.userAgent = "Mozilla/5.0 (X11; Linux x86_64) Parvex-Dashboard/4.2";
  a.userId = std::string(kAdminUser);
  a.customerId = std::string(kCustomerID);
  return a;
}

// The actor for actions an agent reports: the agent's own IP, a user agent naming its version, and
// no user id.
audit::Actor agentActor(const models::Agent& agent) {
  audit::Actor a;
  a.ipAddress = agent.IPAddress;
  a.userAgent = "pvx-agent/" + agent.Version;
  a.customerId = std::string(kCustomerID);
  return a;
}

using audit::text;
Value number(double d) {
  return Value::makeNumber(d);
}

// Replaces every "{name}" with its value, applying the pairs in order. Each search resumes after
// the inserted value, so a value that contains its own placeholder is not expanded again. With
// {{"a", "x"}}, "{a}-{a}" becomes "x-x".
std::string substitute(std::string text,
                       const std::vector<std::pair<std::string, std::string>>& v) {
  for (const auto& [name, value] : v) {
    const std::string placeholder = "{" + name + "}";
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
      text.replace(at, placeholder.size(), value);
    }
  }
  return text;
}

// Formats the prefix, a dash and n as eight lowercase hex digits: hexID("agt", 255) gives
// "agt-000000ff".
std::string hexID(const char* prefix, std::uint32_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s-%08x", prefix, n);
  return buf;
}

// Audit entries of what the sample data keeps no record of: the last update, sign-ins (one of
// them with a wrong key) and a role grant.
struct EventSeed {
  // Milliseconds before now, the unit Seeder::ago takes.
  std::int64_t ago;
  audit::Event event;
  audit::Actor actor;
};

// The entries are listed in any order, because the timeline sorts them. The rejected request comes
// 90 seconds before the sign-in that follows it.
const EventSeed kHistory[] = {
    {30 * kDay,
     {.eventType = "update.applied",
      .category = "system",
      .action = "Applied agent update 2.4.0 -> 2.4.1",
      .resourceType = "agent_release",
      .resourceId = "2.4.1",
      .metadata = {{"previousVersion", text("2.4.0")}, {"newVersion", text("2.4.1")}}},
     adminActor()},
    {3 * kDay + 4 * kHour,
     {.eventType = "auth.failed",
      .category = "authentication",
      .severity = "warning",
      .action = "Rejected API request with an invalid admin key",
      .success = false,
      .errorMessage = "invalid or missing x-admin-key"},
     audit::Actor{.ipAddress = "203.0.113.77", .customerId = std::string(kCustomerID)}},
    {3 * kDay + 4 * kHour - 90 * kSecond,
     {.eventType = "auth.login",
      .category = "authentication",
      .action = "Signed in to the dashboard"},
     adminActor()},
    {2 * kHour,
     {.eventType = "auth.login",
      .category = "authentication",
      .action = "Signed in to the dashboard"},
     adminActor("192.168.10.31")},
    {5 * kDay + 1 * kHour,
     {.eventType = "role.granted",
      .category = "authorization",
      .action = "Granted operator role to j.doe@acme.example",
      .resourceType = "user",
      .resourceId = "j.doe@acme.example",
      .metadata = {{"role", text("operator")}}},
     adminActor()},
};

// What the seeding steps share: the change, its time, and the audit entries gathered so far
// (written in time order at the end).
struct Seeder {
  Change& change;
  Data& d;
  const Time now;
  Timeline timeline;
  // Subtracts milliseconds from now, the single reference time for the whole seed.
  Time ago(std::int64_t millis) const { return addMillis(now, -millis); }
};

void seedAgents(Seeder& ctx) {
  for (const auto& s : kAgents) {
    models::Agent a;
    a.ID = s.id;
    a.Name = s.name;
    a.Hostname = s.hostname;
    a.OS = s.os;
    a.Version = s.version;
    a.Status = s.status;
    // A negative heartbeatAgo marks an agent that has never sent a heartbeat.
    if (s.heartbeatAgo >= 0) a.LastHeartbeat = ctx.ago(s.heartbeatAgo);
    a.IPAddress = s.ip;
    a.CreatedAt = ctx.ago(s.createdAgo);
    // Every seeded id is claimed on the change; growFleet checks the same claims before using a
    // generated id.
    ctx.change.claimID(a.ID);
    ctx.timeline.add(a.CreatedAt,
                     {.eventType = "agent.registered",
                      .category = "agent",
                      .action = "Registered agent " + a.Name,
                      .resourceType = "agent",
                      .resourceId = a.ID,
                      .agentId = a.ID,
                      .metadata = {{"hostname", text(a.Hostname)},
                                   {"os", text(a.OS)},
                                   {"version", text(a.Version)}}},
                     agentActor(a));
    ctx.d.addAgent(std::move(a));
  }
  // Called once, after all agents are added, rather than once per agent.
  ctx.change.agentsChanged();
  for (const auto& s : kLabels) {
    // Labels are added only after every agent exists.
    ctx.d.addLabel({s.key, s.value, s.agent, ctx.ago(s.ago)});
    ctx.timeline.add(ctx.ago(s.ago),
                     {.eventType = "agent.label.set",
                      .category = "admin",
                      .action = std::string("Set label ") + s.key + "=" + s.value,
                      .resourceType = "agent",
                      .resourceId = std::string(s.agent),
                      .agentId = std::string(s.agent),
                      .metadata = {{"key", text(s.key)}, {"value", text(s.value)}}},
                     adminActor());
  }
}

void seedTemplates(Seeder& ctx) {
  for (const auto& s : kTemplates) {
    models::Template t;
    t.ID = s.id;
    t.Name = s.name;
    t.Source = s.source;
    t.Destination = s.destination;
    t.Protocol = s.protocol;
    t.Direction = "push";
    for (const auto& v : s.variables) {
      // The variable tables have fixed slots; a slot with a null name is unused and skipped.
      if (v.name) t.Variables.push_back({v.name, v.description, v.def, v.required});
    }
    t.CreatedAt = ctx.ago(s.createdAgo);
    // A template older than ten days was last updated ten days after it was created: one created
    // 30 days ago was updated 20 days ago. Younger templates were never updated.
    t.UpdatedAt = ctx.ago(s.createdAgo > 10 * kDay ? s.createdAgo - 10 * kDay : s.createdAgo);
    ctx.change.claimID(t.ID);
    ctx.timeline.add(t.CreatedAt,
                     {.eventType = "template.created",
                      .category = "admin",
                      .action = std::string("Created template ") + s.name,
                      .resourceType = "template",
                      .resourceId = t.ID},
                     adminActor());
    ctx.d.Templates.push_back(std::move(t));
  }
}

// A linear lookup in kTemplates; null for an unknown id.
const TemplateSeed* templateSeed(std::string_view id) {
  for (const auto& t : kTemplates) {
    if (id == t.id) return &t;
  }
  return nullptr;
}

void seedJobs(Seeder& ctx) {
  // Milliseconds since the schedule last fired (every period, offset into the UTC day), so that
  // the last runs agree with the schedules; a run starts a few seconds after its minute.
  const std::int64_t dayMillis =
      (ctx.now.seconds % 86400 + 86400) % 86400 * 1000 + ctx.now.nanos / 1'000'000;
  auto sinceLast = [&](std::int64_t period, std::int64_t offset) {
    // Take a period of one hour, an offset of 15 minutes and now at 10:20 UTC. since is 5 minutes,
    // so the last run is placed 4 minutes 57 seconds ago, at 10:15:03. In the first 3 seconds
    // after a scheduled time, the run is placed at that time itself.
    const std::int64_t since = ((dayMillis - offset) % period + period) % period;
    return since > 3 * kSecond ? since - 3 * kSecond : since;
  };
  for (const auto& s : kJobs) {
    models::Job j;
    j.ID = s.id;
    j.AgentID = s.agent;
    j.Name = s.name;
    // A job made from a template takes the template's source and destination with the job's own
    // values filled in. If the template id is not found, the job falls back to its own fields.
    if (const TemplateSeed* from = s.templateID ? templateSeed(s.templateID) : nullptr) {
      std::vector<std::pair<std::string, std::string>> values;
      for (const auto& v : s.values) {
        if (v.name) values.emplace_back(v.name, v.value);
      }
      j.Source = substitute(from->source, values);
      j.Destination = substitute(from->destination, values);
    } else {
      j.Source = s.source;
      j.Destination = s.destination;
    }
    j.Schedule = s.schedule;
    j.Protocol = s.protocol;
    j.Direction = s.direction;
    j.Enabled = s.enabled;
    // A job with no period gets no last run.
    if (s.period > 0) j.LastRunAt = ctx.ago(sinceLast(s.period, s.offset));
    j.CreatedAt = ctx.ago(s.createdAgo);
    ctx.change.claimID(j.ID);
    audit::Event e{.eventType = "job.created",
                   .category = "job",
                   .action = std::string("Created job ") + s.name,
                   .resourceType = "job",
                   .resourceId = j.ID,
                   .agentId = j.AgentID,
                   .metadata = {{"schedule", text(s.schedule)}}};
    if (s.templateID) e.metadata["templateId"] = text(s.templateID);
    ctx.timeline.add(j.CreatedAt, std::move(e), adminActor());
    ctx.d.Jobs.push_back(std::move(j));
  }
}

// A transfer of the sample history, with the audit entries of its start and end.
models::Transfer makeTransfer(Seeder& ctx, const TransferSeed& s) {
  models::Transfer t;
  t.ID = s.id;
  t.AgentID = s.agent;
  t.CreatedAt = ctx.ago(s.createdAgo);
  // Sample file names carry their own dates.
  const std::string date = util::formatTime(t.CreatedAt).substr(0, 10);
  t.Source =
      substitute(s.source, {{"date", date},
                            {"month", date.substr(0, 7)},
                            {"day", date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2)}});
  t.Destination = s.destination;
  t.Protocol = s.protocol;
  t.Status = s.status;
  t.BytesTotal = s.bytes;
  t.ErrorMessage = s.error;
  t.Encryption = s.encryption;
  t.OnSuccessEmail = s.onSuccess;
  t.OnFailureEmail = s.onFailure;
  if (s.retentionDays >= 0) t.RetentionPeriodDays = s.retentionDays;
  const std::string status = s.status;
  const Time started = addMillis(t.CreatedAt, 2 * kSecond);
  // Every transfer except a pending one starts two seconds after it was created.
  if (status != "pending") t.StartedAt = started;
  if (status == "completed") {
    t.BytesTransferred = t.BytesTotal;
    t.Progress = 100;
    t.Speed = s.speed;
    // The duration in milliseconds comes from the size and the speed per second: 25 MB at 12.5 MB
    // per second takes 2,000 ms.
    const auto took = static_cast<std::int64_t>(static_cast<double>(t.BytesTotal) / s.speed * 1000);
    t.CompletedAt = addMillis(started, took);
    if (t.RetentionPeriodDays && *t.RetentionPeriodDays > 0) {
      t.RetentionExpiresAt = addMillis(*t.CompletedAt, *t.RetentionPeriodDays * kDay);
    }
    if (!t.OnSuccessEmail.empty()) t.LastSuccessNotifyAt = addMillis(*t.CompletedAt, kSecond);
  } else if (status == "failed") {
    t.BytesTransferred = t.BytesTotal / 3;
    t.Progress = 33.3;
    t.CompletedAt = addMillis(started, 95 * kSecond);
    if (!t.OnFailureEmail.empty()) t.LastFailureNotifyAt = addMillis(*t.CompletedAt, kSecond);
  } else if (status == "running") {
    t.Speed = s.speed;
    // A running transfer has been moving since it started, which is createdAgo minus two seconds.
    // Its progress is cut to one decimal, not rounded: 1,234,567 of 10,000,000 bytes gives 12.3.
    t.BytesTransferred = static_cast<std::int64_t>(
        s.speed * static_cast<double>(s.createdAgo - 2 * kSecond) / 1000.0);
    t.Progress =
        static_cast<double>(static_cast<std::int64_t>(
            1000.0 * static_cast<double>(t.BytesTransferred) / static_cast<double>(t.BytesTotal))) /
        10.0;
  } else if (status == "cancelled") {
    t.BytesTransferred = t.BytesTotal / 5;
    t.Progress = 20;
    t.CompletedAt = addMillis(started, 12 * kSecond);
  }
  ctx.change.claimID(t.ID);
  // Agents were seeded earlier. The end entry needs the agent's actor, so it is skipped when the
  // agent is unknown.
  const models::Agent* agent = ctx.d.agent(t.AgentID);
  audit::Actor actor = adminActor();
  ctx.timeline.add(t.CreatedAt,
                   {.eventType = "transfer.created",
                    .category = "transfer",
                    .action = "Created transfer " + t.ID,
                    .resourceType = "transfer",
                    .resourceId = t.ID,
                    .agentId = t.AgentID,
                    .metadata = {{"source", text(t.Source)},
                                 {"destination", text(t.Destination)},
                                 {"protocol", text(t.Protocol)}}},
                   actor);
  // Only completed, failed and cancelled transfers have CompletedAt, so pending and running ones
  // get no end entry. Only a failure is recorded as unsuccessful.
  if (t.CompletedAt && agent) {
    const bool ok = status == "completed";
    audit::Event done{.eventType = "transfer." + status,
                      .category = "transfer",
                      .severity = ok ? "info" : (status == "failed" ? "error" : "warning"),
                      .action = (ok                   ? "Completed transfer "
                                 : status == "failed" ? "Transfer failed: "
                                                      : "Cancelled transfer ") +
                                t.ID,
                      .success = status != "failed",
                      .resourceType = "transfer",
                      .resourceId = t.ID,
                      .agentId = t.AgentID,
                      .metadata = {{"bytes", number(static_cast<double>(t.BytesTransferred))}}};
    if (!t.ErrorMessage.empty()) done.errorMessage = t.ErrorMessage;
    ctx.timeline.add(*t.CompletedAt, std::move(done), agentActor(*agent));
  }
  return t;
}

// The sample history, then routine runs of the last days, oldest first.
void seedTransfers(Seeder& ctx) {
  std::vector<models::Transfer> transfers;
  // A counter, stepped by a fixed amount for each routine run, is multiplied and printed as eight
  // hex digits to give each routine transfer its id.
  std::uint32_t routineID = 0x2f6b1a00;
  for (int day = 8; day >= 1; --day) {
    for (size_t r = 0; r < std::size(kRoutines); ++r) {
      if ((day + static_cast<int>(r)) % 3 == 0) continue;  // not every routine every day
      const auto& routine = kRoutines[r];
      std::string id = hexID("trf", (routineID += 0x01030507) * 2246822519u);
      // Sizes run from 3 to 42 MB: day 8, routine 0 gives 56 % 40 + 3 = 19 MB.
      const std::int64_t bytes = (3 + static_cast<std::int64_t>((day * 7 + r * 13) % 40)) * kMB;
      // s holds only a pointer to id, so id must outlive it; makeTransfer copies the id into the
      // transfer before this iteration ends.
      TransferSeed s{id.c_str(),
                     routine.agent,
                     routine.source,
                     routine.destination,
                     routine.protocol,
                     "completed",
                     bytes,
                     12.5 * kMB,
                     day * kDay - static_cast<std::int64_t>(r) * kHour - 3 * kHour,
                     "",
                     14,
                     "",
                     "",
                     ""};
      // Routine r on day d is created d days, r hours and three more hours ago; day 1, routine 0
      // is 21 hours ago.
      transfers.push_back(makeTransfer(ctx, s));
    }
  }
  for (const auto& s : kTransfers) transfers.push_back(makeTransfer(ctx, s));
  std::stable_sort(transfers.begin(), transfers.end(),
                   [](const models::Transfer& a, const models::Transfer& b) {
                     // The sort is stable by whole seconds, so transfers created in the same
                     // second keep their routine-then-history order.
                     return a.CreatedAt.seconds < b.CreatedAt.seconds;
                   });
  ctx.d.Transfers = std::move(transfers);
}

// Triggers with their firing history; a trigger last fired with its newest firing.
void seedTriggers(Seeder& ctx) {
  // The year fills "{year}" in firing file names.
  const std::string year = util::formatTime(ctx.now).substr(0, 4);
  for (const auto& s : kTriggers) {
    models::Trigger t;
    t.ID = s.id;
    t.AgentID = s.agent;
    t.Name = s.name;
    t.Type = "file_watch";
    t.Status = s.status;
    t.Enabled = s.enabled;
    t.WatchPath = s.watchPath;
    t.GlobPattern = s.globPattern;
    t.Recursive = s.recursive;
    t.DebounceSeconds = s.debounceSeconds;
    t.Destination = s.destination;
    t.Protocol = s.protocol;
    if (s.host) t.Host = s.host;
    if (s.port) t.Port = s.port;
    if (s.username) t.Username = s.username;
    if (s.privateKeyPath) t.PrivateKeyPath = s.privateKeyPath;
    if (s.lastError) t.LastError = s.lastError;
    t.CreatedAt = ctx.ago(s.createdAgo);
    t.UpdatedAt = ctx.ago(s.updatedAgo);
    for (const auto& f : kFirings) {
      // Firings are matched to their trigger by id, across the whole firing table.
      if (std::string_view(f.trigger) != s.id) continue;
      models::TriggerFiring firing;
      firing.ID = f.id;
      firing.TriggerID = t.ID;
      firing.TriggeredAt = ctx.ago(f.ago);
      firing.MatchedFile = substitute(
          f.file, {{"year", year}, {"date", util::formatTime(firing.TriggeredAt).substr(0, 10)}});
      firing.FileSize = f.size;
      firing.Status = f.status;
      if (f.error) firing.ErrorMessage = f.error;
      if (f.job) {
        firing.JobID = f.job;
        // The run id is "run-" followed by the firing id without its first four characters, so
        // every firing id needs at least four characters.
        firing.JobRunID = std::string("run-") + (f.id + 4);
      }
      // LastFiredAt keeps the newest firing, compared by seconds and then nanoseconds.
      if (!t.LastFiredAt || std::pair(firing.TriggeredAt.seconds, firing.TriggeredAt.nanos) >
                                std::pair(t.LastFiredAt->seconds, t.LastFiredAt->nanos)) {
        t.LastFiredAt = firing.TriggeredAt;
      }
      ctx.change.claimID(firing.ID);
      ctx.d.Firings.push_back(std::move(firing));
    }
    ctx.change.claimID(t.ID);
    ctx.d.Triggers.push_back(std::move(t));
  }
  // Creation entries are queued after all triggers are built; the timeline still puts them in time
  // order.
  for (const auto& t : ctx.d.Triggers) {
    ctx.timeline.add(
        t.CreatedAt,
        {.eventType = "trigger.created",
         .category = "admin",
         .action = "Created trigger " + t.Name,
         .resourceType = "trigger",
         .resourceId = t.ID,
         .agentId = t.AgentID,
         .metadata = {{"watchPath", text(t.WatchPath)}, {"globPattern", text(t.GlobPattern)}}},
        adminActor());
  }
}

void seedReleases(Seeder& ctx) {
  UpdateState& u = ctx.d.Updates;
  u.Installed = kInstalledRelease;
  u.Previous = kPreviousRelease;
  for (const auto& r : kReleases) {
    const std::string v = r.version;
    // The checksum is a digest of a fixed text for each version, not of a downloaded file, so it
    // stays the same from one seed to the next.
    u.Releases.push_back(
        {v, r.notes,
         "https://downloads.parvex.io/agent/" + v + "/pvx-agent-" + v + "-linux-amd64.tar.gz",
         sha256Hex("pvx-agent " + v)});
  }
}

}  // namespace

void seed(Change& change) {
  // Agents come first because transfers look them up for their end entries. The history and the
  // timeline write come last, so every audit entry lands in time order.
  Seeder ctx{change, change.data, change.now, {}};
  seedAgents(ctx);
  seedTemplates(ctx);
  seedJobs(ctx);
  seedTransfers(ctx);
  seedTriggers(ctx);
  seedReleases(ctx);
  for (const auto& h : kHistory) ctx.timeline.add(ctx.ago(h.ago), h.event, h.actor);
  ctx.timeline.write(change);
}

std::int64_t growFleet(Change& change, std::int64_t count) {
  Data& d = change.data;
  std::int64_t added = 0;
  static constexpr const char* kOS[] = {"linux", "linux", "linux", "windows", "darwin"};
  static constexpr const char* kVersions[] = {"2.4.1", "2.4.1", "2.4.0", "2.3.2"};
  static constexpr const char* kEnvs[] = {"prod", "staging", "dev"};
  static constexpr const char* kRegions[] = {"eu-west", "us-east", "ap-south", "eu-central"};
  static constexpr const char* kTiers[] = {"web", "db", "batch"};
  // Numbering continues from the current agent count. n grows on every pass, so an id that is
  // already claimed is skipped and the next n is tried.
  std::uint32_t n = static_cast<std::uint32_t>(d.Agents.size());
  // A count at or below the fleet size adds nothing and records no audit entry.
  while (static_cast<std::int64_t>(d.Agents.size()) < count) {
    ++n;
    std::string id = hexID("agt", n * 2654435761u);  // distinct for distinct n
    if (!change.claimID(id)) continue;
    char name[32];
    std::snprintf(name, sizeof name, "fleet-node-%06u", n);
    char host[48];
    std::snprintf(host, sizeof host, "node-%06u.fleet.example", n);
    char ip[24];
    // The address is built from the bits of n: n = 300 gives 10.100.1.44.
    std::snprintf(ip, sizeof ip, "10.%u.%u.%u", 100 + (n >> 16) % 100, (n >> 8) & 255, n & 255);
    models::Agent a;
    a.ID = std::move(id);
    a.Name = name;
    a.Hostname = host;
    a.OS = kOS[n % std::size(kOS)];
    a.Version = kVersions[n % std::size(kVersions)];
    // Every seventh node is offline and was last seen between one hour and one day plus one hour
    // ago; online nodes were seen within the last minute.
    const bool online = n % 7 != 0;
    a.Status = online ? "online" : "offline";
    a.LastHeartbeat = addMillis(
        change.now, -static_cast<std::int64_t>((online ? n % 60 : 3600 + n % 86400)) * kSecond);
    a.IPAddress = ip;
    a.CreatedAt = addMillis(change.now, -static_cast<std::int64_t>(1 + n % 400) * kDay);
    // A small fixed vocabulary, so that selectors have something to select: a third of the fleet
    // each in env=prod, tier=web, ...
    d.addLabel({"env", kEnvs[n % std::size(kEnvs)], a.ID, a.CreatedAt});
    d.addLabel({"region", kRegions[n % std::size(kRegions)], a.ID, a.CreatedAt});
    d.addLabel({"tier", kTiers[n / 3 % std::size(kTiers)], a.ID, a.CreatedAt});
    d.addAgent(std::move(a));
    ++added;
  }
  // One audit entry covers the whole batch.
  if (added > 0) {
    change.agentsChanged();
    change.audit({.eventType = "agent.bulk_registered",
                  .category = "agent",
                  .action = "Registered " + std::to_string(added) + " generated agents",
                  .metadata = {{"count", number(static_cast<double>(added))}}},
                 audit::Actor{.ipAddress = "127.0.0.1",
                              .userId = std::string(kAdminUser),
                              .customerId = std::string(kCustomerID)});
  }
  return added;
}

std::int64_t growAudit(Change& change, std::int64_t count) {
  static constexpr const char* kEvents[][3] = {
      {"transfer.completed", "transfer", "Transfer completed"},
      {"agent.heartbeat_missed", "agent", "Agent missed a heartbeat"},
      {"job.run", "job", "Scheduled job ran"},
      {"auth.login", "authentication", "Administrator signed in"},
  };
  std::int64_t added = 0;
  // Each pass must grow Audit through change.audit, or the loop never ends. added numbers the
  // generated entries from 1 within this call.
  while (static_cast<std::int64_t>(change.data.Audit.size()) < count) {
    // The event kind cycles with the current audit size, so the kinds keep rotating across calls.
    const auto& kind = kEvents[change.data.Audit.size() % std::size(kEvents)];
    change.audit({.eventType = kind[0],
                  .category = kind[1],
                  .action = std::string(kind[2]) + " (generated " + std::to_string(++added) + ")"},
                 audit::Actor{.ipAddress = "10.0.0.1",
                              .userId = std::string(kAdminUser),
                              .customerId = std::string(kCustomerID)});
  }
  return added;
}

}  // namespace pvx::sandbox
