// The records exchanged with the dashboard, with their JSON field tables.
//
// Timestamps keep the offset they arrived with; std::optional marks the members that may hold no
// value (written as null, or left out where the table says OmitEmpty).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "models/codec.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace pvx::models {

using util::Time;
using P = Presence;

struct Agent {
  std::string ID;
  std::string Name;
  std::string Hostname;
  std::string OS;
  std::string Version;
  std::string Status;
  // Nullable: no value is written as "lastHeartbeat": null rather than left out.
  std::optional<Time> LastHeartbeat;
  std::string IPAddress;
  Time CreatedAt;
};
// Table order is output order. Every field but lastHeartbeat uses Always, so empty strings are
// still written as "".
constexpr auto recordFields(const Agent*) {
  return std::make_tuple(
      field("id", &Agent::ID), field("name", &Agent::Name), field("hostname", &Agent::Hostname),
      field("os", &Agent::OS), field("version", &Agent::Version), field("status", &Agent::Status),
      field("lastHeartbeat", &Agent::LastHeartbeat, P::Nullable),
      field("ipAddress", &Agent::IPAddress), field("createdAt", &Agent::CreatedAt));
}

struct AgentLabel {
  std::string Key;
  std::string Value;
  std::string AgentID;
  Time UpdatedAt;
};
// Every field is always written; a label missing "agentId" keeps an empty AgentID.
constexpr auto recordFields(const AgentLabel*) {
  return std::make_tuple(field("key", &AgentLabel::Key), field("value", &AgentLabel::Value),
                         field("agentId", &AgentLabel::AgentID),
                         field("updatedAt", &AgentLabel::UpdatedAt));
}

struct Job {
  std::string ID;
  std::string AgentID;
  std::string Name;
  std::string Source;
  std::string Destination;
  std::string Schedule;
  std::string Protocol;
  std::string Direction;
  // Defaults to false, so a missing "enabled" reads as false, and Always writes it as true or
  // false.
  bool Enabled = false;
  std::optional<Time> LastRunAt;
  Time CreatedAt;
  // Qualified because the member shares the type's name.
  std::optional<models::Agent> Agent;
};
// OmitEmpty on an optional tests only whether it holds a value. No agent drops the "agent" key,
// while an Agent with every string empty is still written in full.
constexpr auto recordFields(const Job*) {
  return std::make_tuple(
      field("id", &Job::ID), field("agentId", &Job::AgentID), field("name", &Job::Name),
      field("source", &Job::Source), field("destination", &Job::Destination),
      field("schedule", &Job::Schedule), field("protocol", &Job::Protocol),
      field("direction", &Job::Direction), field("enabled", &Job::Enabled),
      field("lastRunAt", &Job::LastRunAt, P::Nullable), field("createdAt", &Job::CreatedAt),
      field("agent", &Job::Agent, P::OmitEmpty));
}

struct TemplateVariable {
  std::string Name;
  std::string Description;
  std::string Default;
  bool Required = false;
};
constexpr auto recordFields(const TemplateVariable*) {
  // description and default are left out when "", so a variable with no default and one with
  // default "" encode alike; required is always written.
  return std::make_tuple(field("name", &TemplateVariable::Name),
                         field("description", &TemplateVariable::Description, P::OmitEmpty),
                         field("default", &TemplateVariable::Default, P::OmitEmpty),
                         field("required", &TemplateVariable::Required));
}

struct Template {
  std::string ID;
  std::string Name;
  std::string Source;
  std::string Destination;
  std::string Protocol;
  std::string Direction;
  std::vector<TemplateVariable> Variables;
  Time CreatedAt;
  Time UpdatedAt;
};
// variables is left out when the vector is empty. Reading null or a missing member also gives an
// empty vector, so a template sent with [] is written back without the key.
constexpr auto recordFields(const Template*) {
  return std::make_tuple(
      field("id", &Template::ID), field("name", &Template::Name),
      field("source", &Template::Source), field("destination", &Template::Destination),
      field("protocol", &Template::Protocol), field("direction", &Template::Direction),
      field("variables", &Template::Variables, P::OmitEmpty),
      field("createdAt", &Template::CreatedAt), field("updatedAt", &Template::UpdatedAt));
}

struct Transfer {
  std::string ID;
  std::string AgentID;
  std::string Source;
  std::string Destination;
  std::string Protocol;
  std::string Status;
  // Always rule: a missing count reads as 0, and 0 is still written.
  std::int64_t BytesTotal = 0;
  std::int64_t BytesTransferred = 0;
  double Progress = 0;
  double Speed = 0;
  std::string ErrorMessage;
  std::optional<Time> StartedAt;
  std::optional<Time> CompletedAt;
  Time CreatedAt;
  std::optional<models::Agent> Agent;
  std::string OnSuccessEmail;
  std::string OnFailureEmail;
  std::optional<Time> LastSuccessNotifyAt;
  std::optional<Time> LastFailureNotifyAt;
  std::optional<std::int64_t> RetentionPeriodDays;
  std::optional<Time> RetentionExpiresAt;
  std::optional<Time> RetentionPurgedAt;
  std::string RetentionPurgeReason;
  std::string Encryption;
};
// Unset startedAt and completedAt are written as null, while unset notify and retention times are
// left out. retentionPeriodDays holding 0 is still written, since only no value counts as empty
// for an optional. retentionPurgeReason and encryption are dropped when they are "".
constexpr auto recordFields(const Transfer*) {
  using T = Transfer;
  return std::make_tuple(
      field("id", &T::ID), field("agentId", &T::AgentID), field("source", &T::Source),
      field("destination", &T::Destination), field("protocol", &T::Protocol),
      field("status", &T::Status), field("bytesTotal", &T::BytesTotal),
      field("bytesTransferred", &T::BytesTransferred), field("progress", &T::Progress),
      field("speed", &T::Speed), field("errorMessage", &T::ErrorMessage),
      field("startedAt", &T::StartedAt, P::Nullable),
      field("completedAt", &T::CompletedAt, P::Nullable), field("createdAt", &T::CreatedAt),
      field("agent", &T::Agent, P::OmitEmpty),
      field("onSuccessEmail", &T::OnSuccessEmail, P::OmitEmpty),
      field("onFailureEmail", &T::OnFailureEmail, P::OmitEmpty),
      field("lastSuccessNotifyAt", &T::LastSuccessNotifyAt, P::OmitEmpty),
      field("lastFailureNotifyAt", &T::LastFailureNotifyAt, P::OmitEmpty),
      field("retentionPeriodDays", &T::RetentionPeriodDays, P::OmitEmpty),
      field("retentionExpiresAt", &T::RetentionExpiresAt, P::OmitEmpty),
      field("retentionPurgedAt", &T::RetentionPurgedAt, P::OmitEmpty),
      field("retentionPurgeReason", &T::RetentionPurgeReason, P::OmitEmpty),
      field("encryption", &T::Encryption, P::OmitEmpty));
}

struct TriggerFiring {
  std::string ID;
  std::string TriggerID;
  std::string MatchedFile;
  std::optional<std::int64_t> FileSize;
  std::optional<std::string> JobID;
  std::optional<std::string> JobRunID;
  std::string Status;
  std::optional<std::string> ErrorMessage;
  Time TriggeredAt;
};
// fileSize and the optional strings are Nullable: no value writes null, a value of "" writes "",
// and reading null resets them.
constexpr auto recordFields(const TriggerFiring*) {
  using F = TriggerFiring;
  return std::make_tuple(
      field("id", &F::ID), field("triggerId", &F::TriggerID), field("matchedFile", &F::MatchedFile),
      field("fileSize", &F::FileSize, P::Nullable), field("jobId", &F::JobID, P::Nullable),
      field("jobRunId", &F::JobRunID, P::Nullable), field("status", &F::Status),
      field("errorMessage", &F::ErrorMessage, P::Nullable), field("triggeredAt", &F::TriggeredAt));
}

struct Trigger {
  std::string ID;
  std::string AgentID;
  std::string Name;
  std::string Type;
  std::string Status;
  // Enabled and Recursive default to false and are always written, so a trigger missing either
  // reads as false.
  bool Enabled = false;
  std::string WatchPath;
  std::string GlobPattern;
  bool Recursive = false;
  std::int64_t DebounceSeconds = 0;
  std::string Destination;
  std::string Protocol;
  std::optional<std::string> Host;
  // Port has no value until one arrives; an unset port is written as null, never as 0.
  std::optional<std::int64_t> Port;
  std::optional<std::string> Username;
  std::optional<std::string> PrivateKeyPath;
  std::optional<Time> LastFiredAt;
  std::optional<std::string> LastError;
  // Each firing decodes with TriggerFiring's own table; an empty list is left out of the output.
  std::vector<TriggerFiring> Firings;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<models::Agent> Agent;
};
constexpr auto recordFields(const Trigger*) {
  using T = Trigger;
  return std::make_tuple(
      field("id", &T::ID), field("agentId", &T::AgentID), field("name", &T::Name),
      field("type", &T::Type), field("status", &T::Status), field("enabled", &T::Enabled),
      field("watchPath", &T::WatchPath), field("globPattern", &T::GlobPattern),
      field("recursive", &T::Recursive), field("debounceSeconds", &T::DebounceSeconds),
      field("destination", &T::Destination), field("protocol", &T::Protocol),
      field("host", &T::Host, P::Nullable), field("port", &T::Port, P::Nullable),
      field("username", &T::Username, P::Nullable),
      field("privateKeyPath", &T::PrivateKeyPath, P::Nullable),
      field("lastFiredAt", &T::LastFiredAt, P::Nullable),
      field("lastError", &T::LastError, P::Nullable), field("firings", &T::Firings, P::OmitEmpty),
      field("createdAt", &T::CreatedAt), field("updatedAt", &T::UpdatedAt),
      field("agent", &T::Agent, P::OmitEmpty));
}

struct AuditLog {
  std::string ID;
  // Timestamp and CreatedAt are separate keys, and both are always written.
  Time Timestamp;
  std::string EventType;
  std::string Category;
  std::string Severity;
  std::string IPAddress;
  // These are optional strings with OmitEmpty: only no value is left out, so a member sent as ""
  // is kept and written back as "".
  std::optional<std::string> UserAgent;
  std::optional<std::string> RequestID;
  std::optional<std::string> UserID;
  std::optional<std::string> CustomerID;
  std::optional<std::string> AgentID;
  std::optional<std::string> ResourceType;
  std::optional<std::string> ResourceID;
  std::string Action;
  // Success defaults to false, so a record missing "success" reads as false.
  bool Success = false;
  std::optional<std::string> ErrorMessage;
  // No value when the answer had none (or null); {} when it had an empty object.
  std::optional<std::map<std::string, util::json::Value>> Metadata;
  std::optional<std::string> PreviousHash;
  std::optional<std::string> Hash;
  std::int64_t SequenceNumber = 0;
  Time CreatedAt;
};
// metadata uses OmitAbsentOrEmpty: reading an empty object gives a map that holds a value, yet on
// writing it is dropped just like no value. Any other map is written key by key in sorted order.
constexpr auto recordFields(const AuditLog*) {
  using A = AuditLog;
  return std::make_tuple(
      field("id", &A::ID), field("timestamp", &A::Timestamp), field("eventType", &A::EventType),
      field("category", &A::Category), field("severity", &A::Severity),
      field("ipAddress", &A::IPAddress), field("userAgent", &A::UserAgent, P::OmitEmpty),
      field("requestId", &A::RequestID, P::OmitEmpty), field("userId", &A::UserID, P::OmitEmpty),
      field("customerId", &A::CustomerID, P::OmitEmpty),
      field("agentId", &A::AgentID, P::OmitEmpty),
      field("resourceType", &A::ResourceType, P::OmitEmpty),
      field("resourceId", &A::ResourceID, P::OmitEmpty), field("action", &A::Action),
      field("success", &A::Success), field("errorMessage", &A::ErrorMessage, P::OmitEmpty),
      field("metadata", &A::Metadata, P::OmitAbsentOrEmpty),
      field("previousHash", &A::PreviousHash, P::OmitEmpty), field("hash", &A::Hash, P::OmitEmpty),
      field("sequenceNumber", &A::SequenceNumber), field("createdAt", &A::CreatedAt));
}

struct VerificationBreak {
  std::int64_t SequenceNumber = 0;
  std::string ID;
  std::string ExpectedHash;
  std::string ActualHash;
  std::string Reason;
};
// Every field is Always, so sequenceNumber 0 and empty hashes are still written.
constexpr auto recordFields(const VerificationBreak*) {
  using B = VerificationBreak;
  return std::make_tuple(field("sequenceNumber", &B::SequenceNumber), field("id", &B::ID),
                         field("expectedHash", &B::ExpectedHash),
                         field("actualHash", &B::ActualHash), field("reason", &B::Reason));
}

struct ChainVerificationResult {
  bool Valid = false;
  std::int64_t TotalEntries = 0;
  std::int64_t VerifiedEntries = 0;
  // Left out when no break was reported; when present, it is written as a nested object.
  std::optional<VerificationBreak> FirstBreak;
};
constexpr auto recordFields(const ChainVerificationResult*) {
  using C = ChainVerificationResult;
  return std::make_tuple(field("valid", &C::Valid), field("totalEntries", &C::TotalEntries),
                         field("verifiedEntries", &C::VerifiedEntries),
                         field("firstBreak", &C::FirstBreak, P::OmitEmpty));
}

struct ChainStatusResult {
  std::int64_t TotalEntries = 0;
  std::optional<std::int64_t> LastSequenceNumber;
  std::optional<std::string> LastHash;
  std::optional<bool> IsVerified;
};
// All three optionals are Nullable: a missing isVerified reads as no value and is written back as
// null, not dropped.
constexpr auto recordFields(const ChainStatusResult*) {
  using C = ChainStatusResult;
  return std::make_tuple(field("totalEntries", &C::TotalEntries),
                         field("lastSequenceNumber", &C::LastSequenceNumber, P::Nullable),
                         field("lastHash", &C::LastHash, P::Nullable),
                         field("isVerified", &C::IsVerified, P::Nullable));
}

struct AuditLogQueryResult {
  // No value when the answer had no list: written back as null.
  std::optional<std::vector<AuditLog>> Logs;
  // Total, Limit and Offset read as 0 when missing and are always written.
  std::int64_t Total = 0;
  std::int64_t Limit = 0;
  std::int64_t Offset = 0;
};
constexpr auto recordFields(const AuditLogQueryResult*) {
  using Q = AuditLogQueryResult;
  // "logs": [] gives a list that holds a value and is written as []; only an absent or null list
  // writes null.
  return std::make_tuple(field("logs", &Q::Logs, P::Nullable), field("total", &Q::Total),
                         field("limit", &Q::Limit), field("offset", &Q::Offset));
}

// ---- envelopes ------------------------------------------------------------------------------

struct AgentListResponse {
  // A plain vector: null or a missing "agents" leaves it empty. A ListWalk over
  // &AgentListResponse::Agents hands each element to its sink instead of storing it here.
  std::vector<models::Agent> Agents;
};
constexpr auto recordFields(const AgentListResponse*) {
  return std::make_tuple(field("agents", &AgentListResponse::Agents));
}

struct AgentResponse {
  // AsSent keeps the bytes the agent member arrived as, so encoding reprints them; an Agent built
  // here has no bytes and is encoded from its fields.
  AsSent<models::Agent> Agent;
};
constexpr auto recordFields(const AgentResponse*) {
  return std::make_tuple(field("agent", &AgentResponse::Agent));
}

struct AgentLabelListResponse {
  // Each label keeps its own bytes when the envelope is decoded as a whole.
  std::vector<AsSent<AgentLabel>> Labels;
};
constexpr auto recordFields(const AgentLabelListResponse*) {
  return std::make_tuple(field("labels", &AgentLabelListResponse::Labels));
}

struct AgentLabelResponse {
  // A plain record: encoding rebuilds it from the table, not from the bytes received.
  AgentLabel Label;
};
constexpr auto recordFields(const AgentLabelResponse*) {
  return std::make_tuple(field("label", &AgentLabelResponse::Label));
}

struct JobListResponse {
  std::vector<models::Job> Jobs;
};
constexpr auto recordFields(const JobListResponse*) {
  return std::make_tuple(field("jobs", &JobListResponse::Jobs));
}

struct JobResponse {
  // Single-record answers wrap the record in AsSent, so printing shows every member that was sent,
  // in its order.
  AsSent<models::Job> Job;
};
constexpr auto recordFields(const JobResponse*) {
  return std::make_tuple(field("job", &JobResponse::Job));
}

struct TemplateListResponse {
  std::vector<models::Template> Templates;
};
constexpr auto recordFields(const TemplateListResponse*) {
  return std::make_tuple(field("templates", &TemplateListResponse::Templates));
}

struct TemplateResponse {
  AsSent<models::Template> Template;
};
constexpr auto recordFields(const TemplateResponse*) {
  return std::make_tuple(field("template", &TemplateResponse::Template));
}

struct TransferListResponse {
  // When a ListWalk streams transfers, page, limit and total still decode into its envelope(),
  // while Transfers stays empty.
  std::vector<models::Transfer> Transfers;
  std::int64_t Page = 0;
  std::int64_t Limit = 0;
  std::int64_t Total = 0;
};
constexpr auto recordFields(const TransferListResponse*) {
  using L = TransferListResponse;
  return std::make_tuple(field("transfers", &L::Transfers), field("page", &L::Page),
                         field("limit", &L::Limit), field("total", &L::Total));
}

struct TransferResponse {
  AsSent<models::Transfer> Transfer;
};
constexpr auto recordFields(const TransferResponse*) {
  return std::make_tuple(field("transfer", &TransferResponse::Transfer));
}

struct TriggerListResponse {
  std::vector<models::Trigger> Triggers;
};
constexpr auto recordFields(const TriggerListResponse*) {
  return std::make_tuple(field("triggers", &TriggerListResponse::Triggers));
}

struct TriggerResponse {
  AsSent<models::Trigger> Trigger;
};
constexpr auto recordFields(const TriggerResponse*) {
  return std::make_tuple(field("trigger", &TriggerResponse::Trigger));
}

struct TriggerFiringsResponse {
  // Total is decoded beside the firings list, so a streaming walk still reports it through its
  // envelope.
  std::vector<TriggerFiring> Firings;
  std::int64_t Total = 0;
};
constexpr auto recordFields(const TriggerFiringsResponse*) {
  return std::make_tuple(field("firings", &TriggerFiringsResponse::Firings),
                         field("total", &TriggerFiringsResponse::Total));
}

}  // namespace pvx::models
