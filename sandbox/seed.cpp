#include "seed.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "crypto.hpp"

namespace pvx::sandbox {

namespace {

using util::Time;
using util::json::Value;

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kMB = 1000 * 1000;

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
  void write(Change& change) {
    std::stable_sort(entries_.begin(), entries_.end(), [](const Pending& a, const Pending& b) {
      return a.at.seconds != b.at.seconds ? a.at.seconds < b.at.seconds : a.at.nanos < b.at.nanos;
    });
    for (const auto& p : entries_) change.auditAt(p.at, p.event, p.actor);
  }

 private:
  std::vector<Pending> entries_;
};

audit::Actor adminActor(std::string ip = "192.168.10.24") {
  audit::Actor a;
  a.ipAddress = std::move(ip);
  a.userAgent = "Mozilla/5.0 (X11; Linux x86_64) Parvex-Dashboard/4.2";
  a.userId = std::string(kAdminUser);
  a.customerId = std::string(kCustomerID);
  return a;
}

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

struct AgentSeed {
  const char* id;
  const char* name;
  const char* hostname;
  const char* os;
  const char* version;
  const char* status;
  std::int64_t heartbeatAgo;  // milliseconds; negative: never reported
  const char* ip;
  std::int64_t createdAgo;
};

constexpr AgentSeed kAgents[] = {
    {"agt-7f3a9c21", "edge-berlin-01", "mft-ber-01.corp.example", "linux", "2.4.1", "online",
     8 * kSecond, "10.20.1.11", 120 * kDay},
    {"agt-2d9e6f10", "edge-frankfurt-02", "mft-fra-02.corp.example", "linux", "2.4.1", "online",
     21 * kSecond, "10.20.2.12", 118 * kDay},
    {"agt-a51c08e3", "warehouse-gateway", "wh-gw-01.logistics.example", "windows", "2.4.0",
     "online", 45 * kSecond, "10.31.0.5", 90 * kDay},
    {"agt-4be01d77", "finance-sftp-relay", "fin-relay.corp.example", "linux", "2.3.2", "degraded",
     4 * kMinute, "10.40.7.20", 200 * kDay},
    {"agt-c0ffee42", "build-mac-mini", "build-mm-03.dev.example", "darwin", "2.4.1", "offline",
     3 * kDay + 2 * kHour, "10.50.3.33", 60 * kDay},
    {"agt-0b5d3e98", "dr-standby", "dr-mft-01.backup.example", "linux", "2.4.1", "offline", -1,
     "10.90.0.2", 14 * kDay},
};

struct LabelSeed {
  const char* agent;
  const char* key;
  const char* value;
  std::int64_t ago;
};

constexpr LabelSeed kLabels[] = {
    {"agt-7f3a9c21", "env", "prod", 119 * kDay},
    {"agt-7f3a9c21", "region", "eu-central", 119 * kDay},
    {"agt-7f3a9c21", "tier", "edge", 40 * kDay},
    {"agt-2d9e6f10", "env", "prod", 117 * kDay},
    {"agt-2d9e6f10", "region", "eu-central", 117 * kDay},
    {"agt-a51c08e3", "env", "prod", 89 * kDay},
    {"agt-a51c08e3", "site", "hamburg-dc", 89 * kDay},
    {"agt-4be01d77", "env", "prod", 199 * kDay},
    {"agt-4be01d77", "team", "finance", 150 * kDay},
    {"agt-4be01d77", "pci", "true", 150 * kDay},
    {"agt-c0ffee42", "env", "dev", 59 * kDay},
    {"agt-c0ffee42", "team", "platform", 59 * kDay},
};

models::TemplateVariable var(const char* name, const char* description, const char* def,
                             bool required) {
  return {name, description, def, required};
}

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

// A transfer of the sample history.
struct TransferSeed {
  const char* id;
  const char* agent;
  const char* source;
  const char* destination;
  const char* protocol;
  const char* status;  // completed, failed, running, pending, cancelled
  std::int64_t bytes;
  double speed;             // bytes per second
  std::int64_t createdAgo;  // milliseconds
  const char* error;
  std::int64_t retentionDays;  // -1: none
  const char* encryption;
  const char* onSuccess;
  const char* onFailure;
};

constexpr TransferSeed kTransfers[] = {
    {"trf-3a4b5c6d", "agt-7f3a9c21", "/var/backups/orders/{date}.sql.gz",
     "s3://acme-backups-prod/orders/", "s3", "completed", 4'812 * kMB, 48.2 * kMB, 6 * kDay, "", 30,
     "aes256", "ops@acme.example", ""},
    {"trf-8f7e6d5c", "agt-4be01d77", "/srv/outbound/invoices/contoso/{month}.pdf",
     "sftp://contoso@sftp.partners.example/inbox/", "sftp", "completed", 2 * kMB, 1.4 * kMB,
     5 * kDay, "", 2555, "", "", "finance-alerts@acme.example"},
    {"trf-1b2c3d4e", "agt-a51c08e3", "sftp://edi.carrier.example/outbound/manifests/",
     "D:\\EDI\\inbound\\manifests\\", "sftp", "failed", 18 * kMB, 0, 4 * kDay,
     "connection reset by peer after 3 retries (edi.carrier.example:22)", -1, "", "",
     "logistics-oncall@acme.example"},
    {"trf-5e6f7a8b", "agt-2d9e6f10", "/data/exports/customers.parquet",
     "https://ingest.analytics.example/upload", "https", "completed", 730 * kMB, 22.5 * kMB,
     3 * kDay, "", 90, "chacha20", "", ""},
    {"trf-0c1d2e3f", "agt-4be01d77", "/srv/outbound/invoices/fabrikam/{month}.pdf",
     "sftp://fabrikam@sftp.partners.example/inbox/", "sftp", "failed", 3 * kMB, 0,
     2 * kDay + 3 * kHour, "permission denied: /inbox/ is not writable for user fabrikam", -1, "",
     "", ""},
    {"trf-6a7b8c9d", "agt-c0ffee42", "/Users/build/artifacts/pvx-agent-2.5.0-darwin.pkg",
     "s3://acme-releases/agent/2.5.0/", "s3", "cancelled", 96 * kMB, 0, 2 * kDay, "", -1, "", "",
     ""},
    {"trf-d4c3b2a1", "agt-decom-01", "/mnt/legacy/archive-2019.tar", "/mnt/cold-storage/legacy/",
     "local", "completed", 12'400 * kMB, 95 * kMB, 9 * kDay, "", 3650, "", "", ""},
    {"trf-9e8d7c6b", "agt-7f3a9c21", "/var/backups/orders/{date}.sql.gz",
     "s3://acme-backups-prod/orders/", "s3", "running", 4'300 * kMB, 31.5 * kMB, 50 * kSecond, "",
     30, "aes256", "ops@acme.example", "ops-oncall@acme.example"},
    {"trf-f00dcafe", "agt-c0ffee42", "/Users/build/logs/", "/mnt/archive/logs/build/", "local",
     "pending", 0, 0, 20 * kMinute, "", -1, "", "", ""},
};

// Routine history: nightly backups, log shipping and invoice drops of the last days.
struct RoutineSeed {
  const char* agent;
  const char* source;
  const char* destination;
  const char* protocol;
};

constexpr RoutineSeed kRoutines[] = {
    {"agt-7f3a9c21", "/var/log/nginx/access.log-{day}.gz", "/mnt/archive/logs/nginx/edge/",
     "local"},
    {"agt-2d9e6f10", "/var/log/app/app.log-{day}.gz", "/mnt/archive/logs/app/edge/", "local"},
    {"agt-a51c08e3", "C:\\Scans\\Outgoing\\batch-{day}.tif", "\\\\fileserver\\scans\\", "local"},
    {"agt-4be01d77", "/srv/outbound/payroll/summary-{day}.csv", "sftp://bank@sftp.bank.example/in/",
     "sftp"},
};

std::string hexID(const char* prefix, std::uint32_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s-%08x", prefix, n);
  return buf;
}

}  // namespace

void seed(Change& change) {
  Data& d = change.data;
  const Time now = change.now;
  auto ago = [&](std::int64_t millis) { return addMillis(now, -millis); };
  Timeline timeline;

  // Agents and their labels.
  for (const auto& s : kAgents) {
    models::Agent a;
    a.ID = s.id;
    a.Name = s.name;
    a.Hostname = s.hostname;
    a.OS = s.os;
    a.Version = s.version;
    a.Status = s.status;
    if (s.heartbeatAgo >= 0) a.LastHeartbeat = ago(s.heartbeatAgo);
    a.IPAddress = s.ip;
    a.CreatedAt = ago(s.createdAgo);
    change.claimID(a.ID);
    timeline.add(a.CreatedAt,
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
    d.addAgent(std::move(a));
  }
  change.agentsChanged();
  for (const auto& s : kLabels) {
    d.Labels.push_back({s.key, s.value, s.agent, ago(s.ago)});
    timeline.add(ago(s.ago),
                 {.eventType = "agent.label.set",
                  .category = "admin",
                  .action = std::string("Set label ") + s.key + "=" + s.value,
                  .resourceType = "agent",
                  .resourceId = std::string(s.agent),
                  .agentId = std::string(s.agent),
                  .metadata = {{"key", text(s.key)}, {"value", text(s.value)}}},
                 adminActor());
  }

  // Templates.
  auto addTemplate = [&](const char* id, const char* name, const char* source,
                         const char* destination, const char* protocol,
                         std::vector<models::TemplateVariable> vars, std::int64_t createdAgo) {
    models::Template t;
    t.ID = id;
    t.Name = name;
    t.Source = source;
    t.Destination = destination;
    t.Protocol = protocol;
    t.Direction = "push";
    t.Variables = std::move(vars);
    t.CreatedAt = ago(createdAgo);
    t.UpdatedAt = ago(createdAgo > 10 * kDay ? createdAgo - 10 * kDay : createdAgo);
    change.claimID(t.ID);
    timeline.add(t.CreatedAt,
                 {.eventType = "template.created",
                  .category = "admin",
                  .action = std::string("Created template ") + name,
                  .resourceType = "template",
                  .resourceId = t.ID},
                 adminActor());
    d.Templates.push_back(std::move(t));
  };
  addTemplate("tpl-1d2c3b4a", "nightly-db-backup", "/var/backups/{database}/{date}.sql.gz",
              "s3://acme-backups-{env}/{database}/", "s3",
              {var("database", "Database to back up", "", true),
               var("env", "Environment bucket suffix", "prod", false),
               var("date", "Dump date (YYYY-MM-DD) or latest", "latest", false)},
              100 * kDay);
  addTemplate("tpl-6e5f4a3b", "partner-invoice-drop", "/srv/outbound/invoices/{partner}/*.pdf",
              "sftp://{partner}@sftp.partners.example/inbox/", "sftp",
              {var("partner", "Partner account name", "", true)}, 80 * kDay);
  addTemplate("tpl-0a9b8c7d", "log-shipping", "/var/log/{service}/",
              "/mnt/archive/logs/{service}/{host}/", "local",
              {var("service", "Service whose logs are shipped", "", true),
               var("host", "Archive folder of the host", "edge", false)},
              45 * kDay);

  // Jobs, two of them made from the templates.
  auto addJob = [&](const char* id, const char* agent, const char* name, std::string source,
                    std::string destination, const char* schedule, const char* protocol,
                    const char* direction, bool enabled, std::int64_t lastRunAgo,
                    std::int64_t createdAgo, const char* templateID) {
    models::Job j;
    j.ID = id;
    j.AgentID = agent;
    j.Name = name;
    j.Source = std::move(source);
    j.Destination = std::move(destination);
    j.Schedule = schedule;
    j.Protocol = protocol;
    j.Direction = direction;
    j.Enabled = enabled;
    if (lastRunAgo >= 0) j.LastRunAt = ago(lastRunAgo);
    j.CreatedAt = ago(createdAgo);
    change.claimID(j.ID);
    audit::Event e{.eventType = "job.created",
                   .category = "job",
                   .action = std::string("Created job ") + name,
                   .resourceType = "job",
                   .resourceId = j.ID,
                   .agentId = j.AgentID,
                   .metadata = {{"schedule", text(schedule)}}};
    if (templateID) e.metadata["templateId"] = text(templateID);
    timeline.add(j.CreatedAt, std::move(e), adminActor());
    d.Jobs.push_back(std::move(j));
  };
  // Milliseconds since the schedule last fired (every period, offset into the UTC day), so that
  // the last runs agree with the schedules; a run starts a few seconds after its minute.
  const std::int64_t dayMillis =
      (now.seconds % 86400 + 86400) % 86400 * 1000 + now.nanos / 1'000'000;
  auto sinceLast = [&](std::int64_t period, std::int64_t offset) {
    const std::int64_t since = ((dayMillis - offset) % period + period) % period;
    return since > 3 * kSecond ? since - 3 * kSecond : since;
  };
  addJob(
      "job-0d1e2f3a", "agt-7f3a9c21", "orders-db nightly backup",
      substitute("/var/backups/{database}/{date}.sql.gz",
                 {{"database", "orders"}, {"date", "latest"}}),
      substitute("s3://acme-backups-{env}/{database}/", {{"database", "orders"}, {"env", "prod"}}),
      "0 2 * * *", "s3", "push", true, sinceLast(kDay, 2 * kHour), 99 * kDay, "tpl-1d2c3b4a");
  addJob("job-4b5c6d7e", "agt-4be01d77", "invoices to contoso",
         substitute("/srv/outbound/invoices/{partner}/*.pdf", {{"partner", "contoso"}}),
         substitute("sftp://{partner}@sftp.partners.example/inbox/", {{"partner", "contoso"}}),
         "*/30 * * * *", "sftp", "push", true, sinceLast(30 * kMinute, 0), 79 * kDay,
         "tpl-6e5f4a3b");
  addJob("job-8f9a0b1c", "agt-a51c08e3", "carrier manifests pull",
         "sftp://edi.carrier.example/outbound/manifests/", "D:\\EDI\\inbound\\manifests\\",
         "*/15 * * * *", "sftp", "pull", true, sinceLast(15 * kMinute, 0), 88 * kDay, nullptr);
  addJob("job-2c3d4e5f", "agt-c0ffee42", "weekly build-log archive", "/Users/build/logs/",
         "/mnt/archive/logs/build/", "0 4 * * 0", "local", "push", false, -1, 30 * kDay, nullptr);

  // Transfers: the sample history, then routine runs of the last days (oldest first).
  std::vector<models::Transfer> transfers;
  auto addTransfer = [&](const TransferSeed& s) {
    models::Transfer t;
    t.ID = s.id;
    t.AgentID = s.agent;
    t.CreatedAt = ago(s.createdAgo);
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
    if (status != "pending") t.StartedAt = started;
    if (status == "completed") {
      t.BytesTransferred = t.BytesTotal;
      t.Progress = 100;
      t.Speed = s.speed;
      const auto took =
          static_cast<std::int64_t>(static_cast<double>(t.BytesTotal) / s.speed * 1000);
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
      t.BytesTransferred = static_cast<std::int64_t>(
          s.speed * static_cast<double>(s.createdAgo - 2 * kSecond) / 1000.0);
      t.Progress = static_cast<double>(
                       static_cast<std::int64_t>(1000.0 * static_cast<double>(t.BytesTransferred) /
                                                 static_cast<double>(t.BytesTotal))) /
                   10.0;
    } else if (status == "cancelled") {
      t.BytesTransferred = t.BytesTotal / 5;
      t.Progress = 20;
      t.CompletedAt = addMillis(started, 12 * kSecond);
    }
    change.claimID(t.ID);
    const models::Agent* agent = d.agent(t.AgentID);
    audit::Actor actor = adminActor();
    timeline.add(t.CreatedAt,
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
      timeline.add(*t.CompletedAt, std::move(done), agentActor(*agent));
    }
    transfers.push_back(std::move(t));
  };
  std::uint32_t routineID = 0x2f6b1a00;
  for (int day = 8; day >= 1; --day) {
    for (size_t r = 0; r < std::size(kRoutines); ++r) {
      if ((day + static_cast<int>(r)) % 3 == 0) continue;  // not every routine every day
      const auto& routine = kRoutines[r];
      std::string id = hexID("trf", (routineID += 0x01030507) * 2246822519u);
      const std::int64_t bytes = (3 + static_cast<std::int64_t>((day * 7 + r * 13) % 40)) * kMB;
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
      addTransfer(s);
    }
  }
  for (const auto& s : kTransfers) addTransfer(s);
  std::stable_sort(transfers.begin(), transfers.end(),
                   [](const models::Transfer& a, const models::Transfer& b) {
                     return a.CreatedAt.seconds < b.CreatedAt.seconds;
                   });
  d.Transfers = std::move(transfers);

  // Triggers with their firing history.
  {
    models::Trigger t;
    t.ID = "trg-51a7e0c3";
    t.AgentID = "agt-4be01d77";
    t.Name = "invoice-pdf-watch";
    t.Type = "file_watch";
    t.Status = "active";
    t.Enabled = true;
    t.WatchPath = "/srv/inbound/invoices";
    t.GlobPattern = "*.pdf";
    t.Recursive = false;
    t.DebounceSeconds = 5;
    t.Destination = "sftp://erp.corp.example/import/invoices/";
    t.Protocol = "sftp";
    t.Host = "erp.corp.example";
    t.Port = 22;
    t.Username = "erp-import";
    t.PrivateKeyPath = "/etc/pvx/keys/erp_ed25519";
    t.CreatedAt = ago(70 * kDay);
    t.UpdatedAt = ago(12 * kDay);
    struct FiringSeed {
      const char* id;
      const char* file;
      std::int64_t size;
      const char* status;
      const char* error;
      std::int64_t ago;
    };
    const FiringSeed firings[] = {
        {"fir-a0b1c2d3", "INV-0412", 184'320, "completed", "", 2 * kDay},
        {"fir-b1c2d3e4", "INV-0413", 201'004, "completed", "", 1 * kDay + 5 * kHour},
        {"fir-c2d3e4f5", "INV-0414", 0, "failed",
         "file was still being written (size 0 after debounce)", 9 * kHour},
        {"fir-d3e4f5a6", "INV-0415", 176'551, "completed", "", 12 * kMinute},
    };
    for (const auto& f : firings) {
      models::TriggerFiring firing;
      firing.ID = f.id;
      firing.TriggerID = t.ID;
      firing.MatchedFile =
          "/srv/inbound/invoices/" + util::formatTime(now).substr(0, 4) + "-" + f.file + ".pdf";
      firing.FileSize = f.size;
      firing.Status = f.status;
      if (*f.error) {
        firing.ErrorMessage = f.error;
      } else {
        firing.JobID = "job-4b5c6d7e";
        firing.JobRunID = std::string("run-") + (f.id + 4);
      }
      firing.TriggeredAt = ago(f.ago);
      change.claimID(firing.ID);
      d.Firings.push_back(std::move(firing));
    }
    t.LastFiredAt = ago(12 * kMinute);
    change.claimID(t.ID);
    d.Triggers.push_back(std::move(t));
  }
  {
    models::Trigger t;
    t.ID = "trg-7c8d9e0f";
    t.AgentID = "agt-a51c08e3";
    t.Name = "scanner-drop";
    t.Type = "file_watch";
    t.Status = "error";
    t.Enabled = true;
    t.WatchPath = "C:\\Scans\\Outgoing";
    t.GlobPattern = "*.tif";
    t.Recursive = true;
    t.DebounceSeconds = 10;
    t.Destination = "\\\\fileserver\\scans\\{date}\\";
    t.Protocol = "local";
    t.LastFiredAt = ago(2 * kHour);
    t.LastError = "destination share \\\\fileserver\\scans is unavailable";
    t.CreatedAt = ago(60 * kDay);
    t.UpdatedAt = ago(2 * kHour);
    models::TriggerFiring ok{
        "fir-e4f5a6b7",
        t.ID,
        "C:\\Scans\\Outgoing\\batch-" + util::formatTime(ago(26 * kHour)).substr(0, 10) + ".tif",
        4'194'304,
        std::nullopt,
        std::nullopt,
        "completed",
        std::nullopt,
        ago(26 * kHour)};
    models::TriggerFiring bad{
        "fir-f5a6b7c8",
        t.ID,
        "C:\\Scans\\Outgoing\\batch-" + util::formatTime(ago(2 * kHour)).substr(0, 10) + ".tif",
        3'870'112,
        std::nullopt,
        std::nullopt,
        "failed",
        std::string("destination share unavailable"),
        ago(2 * kHour)};
    for (auto* f : {&ok, &bad}) change.claimID(f->ID);
    d.Firings.push_back(std::move(ok));
    d.Firings.push_back(std::move(bad));
    change.claimID(t.ID);
    d.Triggers.push_back(std::move(t));
  }
  {
    models::Trigger t;
    t.ID = "trg-2e3f4a5b";
    t.AgentID = "agt-7f3a9c21";
    t.Name = "camera-archive";
    t.Type = "file_watch";
    t.Status = "paused";
    t.Enabled = false;
    t.WatchPath = "/srv/cameras/export";
    t.GlobPattern = "*.mp4";
    t.Recursive = true;
    t.DebounceSeconds = 30;
    t.Destination = "/mnt/cold-storage/cameras/";
    t.Protocol = "local";
    t.CreatedAt = ago(20 * kDay);
    t.UpdatedAt = ago(6 * kDay);
    change.claimID(t.ID);
    d.Triggers.push_back(std::move(t));
  }
  for (const auto& t : d.Triggers) {
    timeline.add(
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

  // Agent software: 2.4.1 installed over 2.4.0, and 2.5.0 published.
  d.Updates.Installed = "2.4.1";
  d.Updates.Previous = "2.4.0";
  auto release = [](const char* version, const char* notes) {
    const std::string v = version;
    return Release{
        v, notes,
        "https://downloads.parvex.io/agent/" + v + "/pvx-agent-" + v + "-linux-amd64.tar.gz",
        sha256Hex("pvx-agent " + v)};
  };
  d.Updates.Releases = {
      release("2.3.2", "- Fixes SFTP key exchange with older OpenSSH servers"),
      release("2.4.0", "- File-watch triggers\n- Per-transfer retention periods"),
      release("2.4.1", "- Fixes a memory leak in long-running file watches"),
      release("2.5.0",
              "- Resumable SFTP uploads after a lost connection\n"
              "- zstd compression levels per transfer\n"
              "- Fixes a debounce race in file watches on Windows"),
  };
  timeline.add(ago(30 * kDay),
               {.eventType = "update.applied",
                .category = "system",
                .action = "Applied agent update 2.4.0 -> 2.4.1",
                .resourceType = "agent_release",
                .resourceId = "2.4.1",
                .metadata = {{"previousVersion", text("2.4.0")}, {"newVersion", text("2.4.1")}}},
               adminActor());

  // Sign-ins, one of them with a wrong key.
  timeline.add(ago(3 * kDay + 4 * kHour),
               {.eventType = "auth.failed",
                .category = "authentication",
                .severity = "warning",
                .action = "Rejected API request with an invalid admin key",
                .success = false,
                .errorMessage = "invalid or missing x-admin-key"},
               audit::Actor{.ipAddress = "203.0.113.77", .customerId = std::string(kCustomerID)});
  timeline.add(ago(3 * kDay + 4 * kHour - 90 * kSecond),
               {.eventType = "auth.login",
                .category = "authentication",
                .action = "Signed in to the dashboard"},
               adminActor());
  timeline.add(ago(2 * kHour),
               {.eventType = "auth.login",
                .category = "authentication",
                .action = "Signed in to the dashboard"},
               adminActor("192.168.10.31"));
  timeline.add(ago(5 * kDay + 1 * kHour),
               {.eventType = "role.granted",
                .category = "authorization",
                .action = "Granted operator role to j.doe@acme.example",
                .resourceType = "user",
                .resourceId = "j.doe@acme.example",
                .metadata = {{"role", text("operator")}}},
               adminActor());

  timeline.write(change);
}

std::int64_t growFleet(Change& change, std::int64_t count) {
  Data& d = change.data;
  std::int64_t added = 0;
  static constexpr const char* kOS[] = {"linux", "linux", "linux", "windows", "darwin"};
  static constexpr const char* kVersions[] = {"2.4.1", "2.4.1", "2.4.0", "2.3.2"};
  std::uint32_t n = static_cast<std::uint32_t>(d.Agents.size());
  while (static_cast<std::int64_t>(d.Agents.size()) < count) {
    ++n;
    std::string id = hexID("agt", n * 2654435761u);  // distinct for distinct n
    if (!change.claimID(id)) continue;
    char name[32];
    std::snprintf(name, sizeof name, "fleet-node-%06u", n);
    char host[48];
    std::snprintf(host, sizeof host, "node-%06u.fleet.example", n);
    char ip[24];
    std::snprintf(ip, sizeof ip, "10.%u.%u.%u", 100 + (n >> 16) % 100, (n >> 8) & 255, n & 255);
    models::Agent a;
    a.ID = std::move(id);
    a.Name = name;
    a.Hostname = host;
    a.OS = kOS[n % std::size(kOS)];
    a.Version = kVersions[n % std::size(kVersions)];
    const bool online = n % 7 != 0;
    a.Status = online ? "online" : "offline";
    a.LastHeartbeat = addMillis(
        change.now, -static_cast<std::int64_t>((online ? n % 60 : 3600 + n % 86400)) * kSecond);
    a.IPAddress = ip;
    a.CreatedAt = addMillis(change.now, -static_cast<std::int64_t>(1 + n % 400) * kDay);
    d.addAgent(std::move(a));
    ++added;
  }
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

}  // namespace pvx::sandbox
