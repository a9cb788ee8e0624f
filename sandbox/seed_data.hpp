// The sample fleet as data, one table per kind of record; seed.cpp turns the rows into records
// and their audit entries.
//
// Times are "ago": milliseconds before the moment of seeding. The tables are in the order the
// records are made, which is also the order of their audit entries at equal times.
#pragma once

#include <cstdint>

namespace pvx::sandbox::seed_data {

// Every time and duration in these tables is in milliseconds, so kDay is 24 * 60 * 60 * 1000 =
// 86,400,000; kMB is a decimal megabyte of 1,000,000 bytes.
inline constexpr std::int64_t kSecond = 1000;
inline constexpr std::int64_t kMinute = 60 * kSecond;
inline constexpr std::int64_t kHour = 60 * kMinute;
inline constexpr std::int64_t kDay = 24 * kHour;
inline constexpr std::int64_t kMB = 1000 * 1000;

// One sample agent; status is "online", "degraded" or "offline" in the rows below, and
// heartbeatAgo and createdAgo count back from the moment of seeding.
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

// Six agents; the Berlin, finance and offline rows carry the ids of kSeedAgentBerlin,
// kSeedAgentFinance and kSeedAgentOffline. The offline build machine last reported 3 * kDay + 2 *
// kHour = 266,400,000 ms before seeding, and the standby row's -1 marks an agent that never
// reported.
inline constexpr AgentSeed kAgents[] = {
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

// A key/value label on an agent, which is named by its id; ago is when the label was set, and each
// row here is younger than its agent's createdAgo (119 days against 120 for the Berlin agent).
struct LabelSeed {
  const char* agent;
  const char* key;
  const char* value;
  std::int64_t ago;
};

// Grouped by agent in the order of kAgents; the standby agent has no labels.
inline constexpr LabelSeed kLabels[] = {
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

// A template variable: its name, description, default and whether a job must give it.
struct VariableSeed {
  const char* name;
  const char* description;
  // In the table each required variable has an empty default, and each optional one has a value.
  const char* def;
  bool required;
};

// Placeholders in braces in source and destination name the template's variables, such as
// {database} and {env}. Slots of variables left out of an initializer are value-initialized, so
// their name is nullptr and required is false; the invoice template lists one variable, which
// leaves slots 1 and 2 unnamed.
struct TemplateSeed {
  const char* id;
  const char* name;
  const char* source;
  const char* destination;
  const char* protocol;
  std::int64_t createdAgo;
  VariableSeed variables[3];  // the unused ones have no name
};

// clang-format off
inline constexpr TemplateSeed kTemplates[] = {
    {"tpl-1d2c3b4a", "nightly-db-backup", "/var/backups/{database}/{date}.sql.gz",
     "s3://acme-backups-{env}/{database}/", "s3", 100 * kDay,
     {{"database", "Database to back up", "", true},
      {"env", "Environment bucket suffix", "prod", false},
      {"date", "Dump date (YYYY-MM-DD) or latest", "latest", false}}},
    {"tpl-6e5f4a3b", "partner-invoice-drop", "/srv/outbound/invoices/{partner}/*.pdf",
     "sftp://{partner}@sftp.partners.example/inbox/", "sftp", 80 * kDay,
     {{"partner", "Partner account name", "", true}}},
    {"tpl-0a9b8c7d", "log-shipping", "/var/log/{service}/",
     "/mnt/archive/logs/{service}/{host}/", "local", 45 * kDay,
     {{"service", "Service whose logs are shipped", "", true},
      {"host", "Archive folder of the host", "edge", false}}},
};
// clang-format on

struct Binding {
  // A value a job gives one template variable; slots left out of a job's initializer have a null
  // name.
  const char* name;
  const char* value;
};

// One sample job on an agent. A templated row binds the template's variables by name, not by slot,
// so the backup job lists date before env while the template lists env before date.
struct JobSeed {
  const char* id;
  const char* agent;
  const char* name;
  // A job made from a template has the template's source and destination filled with values;
  // the others have their own.
  const char* templateID;
  Binding values[3];
  const char* source;
  const char* destination;
  const char* schedule;
  const char* protocol;
  const char* direction;
  // Only the weekly archive row is disabled, and it is also the only row with period 0.
  bool enabled;
  // When the schedule fires: every period, offset into the UTC day. A period of 0: never ran.
  std::int64_t period;
  std::int64_t offset;
  std::int64_t createdAgo;
};

// clang-format off
inline constexpr JobSeed kJobs[] = {
    {"job-0d1e2f3a", "agt-7f3a9c21", "orders-db nightly backup",
     "tpl-1d2c3b4a", {{"database", "orders"}, {"date", "latest"}, {"env", "prod"}},
     nullptr, nullptr, "0 2 * * *", "s3", "push", true, kDay, 2 * kHour, 99 * kDay},
    {"job-4b5c6d7e", "agt-4be01d77", "invoices to contoso",
     "tpl-6e5f4a3b", {{"partner", "contoso"}},
     nullptr, nullptr, "*/30 * * * *", "sftp", "push", true, 30 * kMinute, 0, 79 * kDay},
    {"job-8f9a0b1c", "agt-a51c08e3", "carrier manifests pull",
     nullptr, {},
     "sftp://edi.carrier.example/outbound/manifests/", "D:\\EDI\\inbound\\manifests\\",
     "*/15 * * * *", "sftp", "pull", true, 15 * kMinute, 0, 88 * kDay},
    {"job-2c3d4e5f", "agt-c0ffee42", "weekly build-log archive",
     nullptr, {}, "/Users/build/logs/", "/mnt/archive/logs/build/",
     "0 4 * * 0", "local", "push", false, 0, 0, 30 * kDay},
};
// clang-format on

// A transfer of the sample history.
struct TransferSeed {
  const char* id;
  const char* agent;
  const char* source;
  const char* destination;
  const char* protocol;
  const char* status;  // completed, failed, running, pending, cancelled
  // Bytes moved, so 4'812 * kMB is 4,812,000,000; the pending row has 0.
  std::int64_t bytes;
  // At 48.2 * kMB = 48,200,000 B/s, the 4,812 MB backup takes about 99.8 s; failed, cancelled and
  // pending rows have speed 0.
  double speed;             // bytes per second
  std::int64_t createdAgo;  // milliseconds
  // Here an empty string means no error, unlike triggers and firings, which use null for none.
  const char* error;
  std::int64_t retentionDays;  // -1: none
  const char* encryption;
  const char* onSuccess;
  const char* onFailure;
};

// Nine transfers covering each of the five statuses; the running row, 50 seconds old, has the id
// of kSeedTransferRunning. One row names agent agt-decom-01, which has no row in kAgents.
inline constexpr TransferSeed kTransfers[] = {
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
  // A routine transfer row has no id, time or status; the {day} placeholder in source stands for
  // the day of each run.
  const char* agent;
  const char* source;
  const char* destination;
  const char* protocol;
};

// One row for each of the four agents that are not offline in kAgents.
inline constexpr RoutineSeed kRoutines[] = {
    {"agt-7f3a9c21", "/var/log/nginx/access.log-{day}.gz", "/mnt/archive/logs/nginx/edge/",
     "local"},
    {"agt-2d9e6f10", "/var/log/app/app.log-{day}.gz", "/mnt/archive/logs/app/edge/", "local"},
    {"agt-a51c08e3", "C:\\Scans\\Outgoing\\batch-{day}.tif", "\\\\fileserver\\scans\\", "local"},
    {"agt-4be01d77", "/srv/outbound/payroll/summary-{day}.csv", "sftp://bank@sftp.bank.example/in/",
     "sftp"},
};

// A file watch on an agent: files under watchPath matching globPattern, optionally in subfolders,
// are sent to destination over protocol.
struct TriggerSeed {
  const char* id;
  const char* agent;
  const char* name;
  const char* status;
  bool enabled;
  const char* watchPath;
  const char* globPattern;
  bool recursive;
  // Unlike the other times, this is in seconds, not milliseconds.
  std::int64_t debounceSeconds;
  const char* destination;
  const char* protocol;
  // The remote end, for triggers that send to another machine (null and 0: not set).
  const char* host;
  std::int64_t port;
  const char* username;
  const char* privateKeyPath;
  const char* lastError;  // null: none
  std::int64_t createdAgo;
  std::int64_t updatedAgo;
};

// Three triggers, one each "active", "error" and "paused"; the first has the id of
// kSeedTriggerInvoices. Only the error row has lastError set, only the paused row is disabled, and
// only the sftp row sets host, port 22, user and key path.
inline constexpr TriggerSeed kTriggers[] = {
    {"trg-51a7e0c3", "agt-4be01d77", "invoice-pdf-watch", "active", true, "/srv/inbound/invoices",
     "*.pdf", false, 5, "sftp://erp.corp.example/import/invoices/", "sftp", "erp.corp.example", 22,
     "erp-import", "/etc/pvx/keys/erp_ed25519", nullptr, 70 * kDay, 12 * kDay},
    {"trg-7c8d9e0f", "agt-a51c08e3", "scanner-drop", "error", true, "C:\\Scans\\Outgoing", "*.tif",
     true, 10, "\\\\fileserver\\scans\\{date}\\", "local", nullptr, 0, nullptr, nullptr,
     "destination share \\\\fileserver\\scans is unavailable", 60 * kDay, 2 * kHour},
    {"trg-2e3f4a5b", "agt-7f3a9c21", "camera-archive", "paused", false, "/srv/cameras/export",
     "*.mp4", true, 30, "/mnt/cold-storage/cameras/", "local", nullptr, 0, nullptr, nullptr,
     nullptr, 20 * kDay, 6 * kDay},
};

// One firing of a trigger: the file it saw, its size in bytes and the outcome.
struct FiringSeed {
  const char* id;
  const char* trigger;
  const char* file;  // "{year}" is this year, "{date}" the day it fired
  std::int64_t size;
  const char* status;
  const char* error;  // null: none
  const char* job;    // the job it ran ("run-" and the firing's digits); null: none
  std::int64_t ago;
};

// Four firings of the invoice trigger and two of the scanner trigger, oldest first per trigger;
// the paused trigger has none. Failed rows have an error and no job. The scanner's latest firing,
// 2 * kHour ago, matches its trigger's updatedAgo.
inline constexpr FiringSeed kFirings[] = {
    {"fir-a0b1c2d3", "trg-51a7e0c3", "/srv/inbound/invoices/{year}-INV-0412.pdf", 184'320,
     "completed", nullptr, "job-4b5c6d7e", 2 * kDay},
    {"fir-b1c2d3e4", "trg-51a7e0c3", "/srv/inbound/invoices/{year}-INV-0413.pdf", 201'004,
     "completed", nullptr, "job-4b5c6d7e", 1 * kDay + 5 * kHour},
    {"fir-c2d3e4f5", "trg-51a7e0c3", "/srv/inbound/invoices/{year}-INV-0414.pdf", 0, "failed",
     "file was still being written (size 0 after debounce)", nullptr, 9 * kHour},
    {"fir-d3e4f5a6", "trg-51a7e0c3", "/srv/inbound/invoices/{year}-INV-0415.pdf", 176'551,
     "completed", nullptr, "job-4b5c6d7e", 12 * kMinute},
    {"fir-e4f5a6b7", "trg-7c8d9e0f", "C:\\Scans\\Outgoing\\batch-{date}.tif", 4'194'304,
     "completed", nullptr, nullptr, 26 * kHour},
    {"fir-f5a6b7c8", "trg-7c8d9e0f", "C:\\Scans\\Outgoing\\batch-{date}.tif", 3'870'112, "failed",
     "destination share unavailable", nullptr, 2 * kHour},
};

// Agent software: 2.4.1 installed over 2.4.0, and 2.5.0 published.
inline constexpr const char* kInstalledRelease = "2.4.1";
// The agents rows report 2.4.1, 2.4.0 and 2.3.2; no agent reports 2.5.0, which only appears among
// the releases.
inline constexpr const char* kPreviousRelease = "2.4.0";

// A release and its notes, one "- " line per change, separated by '\n'.
struct ReleaseSeed {
  const char* version;
  const char* notes;
};

// In ascending version order: every version an agent reports, and 2.5.0.
inline constexpr ReleaseSeed kReleases[] = {
    {"2.3.2", "- Fixes SFTP key exchange with older OpenSSH servers"},
    {"2.4.0", "- File-watch triggers\n- Per-transfer retention periods"},
    {"2.4.1", "- Fixes a memory leak in long-running file watches"},
    {"2.5.0",
     "- Resumable SFTP uploads after a lost connection\n"
     "- zstd compression levels per transfer\n"
     "- Fixes a debounce race in file watches on Windows"},
};

}  // namespace pvx::sandbox::seed_data
