// The audit log as a SHA-256 hash chain.
//
// Each entry's hash is the SHA-256 of its own JSON form (the dashboard record, compact, with the
// hash member left out), and that form includes the previous entry's hash; the first entry links
// to 64 zeros. Sequence numbers count from 1 without gaps. Verifying walks the entries in order,
// checks each link and recomputes each hash, and reports the first place where either fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/models.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace pvx::sandbox::audit {

inline constexpr std::string_view kGenesisHash =
    "0000000000000000000000000000000000000000000000000000000000000000";

// What happened.
struct Event {
  std::string eventType;  // "transfer.created"
  std::string category;   // authentication, authorization, admin, agent, transfer, job, system
  std::string severity = "info";
  std::string action;  // a short sentence
  bool success = true;
  std::optional<std::string> errorMessage;
  std::optional<std::string> resourceType;
  std::optional<std::string> resourceId;
  std::optional<std::string> agentId;
  std::map<std::string, util::json::Value> metadata;
};

// A metadata value holding text.
inline util::json::Value text(std::string s) {
  return util::json::Value::makeString(std::move(s));
}

// Who made it happen.
struct Actor {
  std::string ipAddress = "127.0.0.1";
  std::optional<std::string> userAgent;
  std::optional<std::string> requestId;
  std::optional<std::string> userId;
  std::optional<std::string> customerId;
};

// The hash an entry must carry, given its content and previous hash.
std::string hashEntry(const models::AuditLog& entry);

// Appends a linked, hashed entry with the given identifier and time; returns it.
const models::AuditLog& append(std::vector<models::AuditLog>& chain, const Event& event,
                               const Actor& actor, const util::Time& at, std::string id);

// Walks the chain: valid, or the first break with the hash expected there and the one found.
models::ChainVerificationResult verify(const std::vector<models::AuditLog>& chain);

// Edits the content of entry `sequence` and gives it the hash of its new content, as someone
// changing the stored record and its hash would; the entry after it still names the old hash, so
// that link is broken. "no audit entry with sequence number N" when there is none.
util::Error tamper(std::vector<models::AuditLog>& chain, std::int64_t sequence);

// Edits entry `sequence` and re-hashes it and every later entry, each linked to the new hash of
// the one before: the links are all consistent again and only a hash remembered from before
// shows that the history changed.
util::Error rewrite(std::vector<models::AuditLog>& chain, std::int64_t sequence);

// A printable report: a title, the chain's verification, then one line per entry.
std::string toPDF(const std::vector<models::AuditLog>& chain, const util::Time& generatedAt);

// CSV with a header row; fields quoted where they hold commas, quotes or line breaks.
std::string toCSV(const std::vector<models::AuditLog>& chain);

}  // namespace pvx::sandbox::audit
