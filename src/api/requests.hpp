// Request bodies sent to the dashboard, and the agent-update answers (snake_case keys).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "models/codec.hpp"
#include "models/models.hpp"

namespace pvx::api {

using models::field;
using P = models::Presence;

// Body of Client::CreateJob, posted to /api/jobs.
struct CreateJobRequest {
  std::string AgentID;
  std::string Name;
  std::string SourcePath;
  std::string DestPath;
  std::string Schedule;
  std::string Protocol;
  std::string Direction;
  bool Enabled = false;
};
// The typed null pointer only selects this overload. The tuple pairs each JSON key with a member,
// in the order listed. DestPath goes out under "destinationPath", and no field here is marked
// OmitEmpty, unlike most of the bodies below.
constexpr auto recordFields(const CreateJobRequest*) {
  using R = CreateJobRequest;
  return std::make_tuple(field("agentId", &R::AgentID), field("name", &R::Name),
                         field("sourcePath", &R::SourcePath),
                         field("destinationPath", &R::DestPath), field("schedule", &R::Schedule),
                         field("protocol", &R::Protocol), field("direction", &R::Direction),
                         field("enabled", &R::Enabled));
}

// Body of Client::CreateJobFromTemplate. Variables is a std::map, so its entries stay sorted by
// key.
struct CreateJobFromTemplateRequest {
  std::string TemplateID;
  std::string AgentID;
  std::string Name;
  std::string Schedule;
  std::map<std::string, std::string> Variables;
};
// Only Variables is marked OmitEmpty here; the four strings carry no marking.
constexpr auto recordFields(const CreateJobFromTemplateRequest*) {
  using R = CreateJobFromTemplateRequest;
  return std::make_tuple(field("templateId", &R::TemplateID), field("agentId", &R::AgentID),
                         field("name", &R::Name), field("schedule", &R::Schedule),
                         field("variables", &R::Variables, P::OmitEmpty));
}

// Body of Client::CreateTemplate; each variable is a models::TemplateVariable record.
struct CreateTemplateRequest {
  std::string Name;
  std::string Source;
  std::string Destination;
  std::string Protocol;
  std::string Direction;
  std::vector<models::TemplateVariable> Variables;
};
constexpr auto recordFields(const CreateTemplateRequest*) {
  using R = CreateTemplateRequest;
  return std::make_tuple(field("name", &R::Name), field("source", &R::Source),
                         field("destination", &R::Destination), field("protocol", &R::Protocol),
                         field("direction", &R::Direction),
                         field("variables", &R::Variables, P::OmitEmpty));
}

// Body of Client::CreateTransfer. The std::optional members tell "not given" apart from an empty
// string or a zero.
struct CreateTransferRequest {
  std::string AgentID;
  std::string Source;
  std::string Destination;
  std::string Protocol;
  std::optional<std::int64_t> RetentionPeriodDays;  // no value: keep forever
  std::string Compress;
  std::int64_t CompressLevel = 0;
  std::optional<std::string> PreHook;
  std::optional<std::string> PostHook;
  std::optional<std::string> OnFailureHook;
  std::string Encryption;
};
// Source and Destination go out as "sourceUrl" and "destinationPath". Every field after the first
// four is marked OmitEmpty, so CompressLevel's 0 default and the three hooks share the marking
// that the optional retention has.
constexpr auto recordFields(const CreateTransferRequest*) {
  using R = CreateTransferRequest;
  return std::make_tuple(field("agentId", &R::AgentID), field("sourceUrl", &R::Source),
                         field("destinationPath", &R::Destination), field("protocol", &R::Protocol),
                         field("retentionPeriodDays", &R::RetentionPeriodDays, P::OmitEmpty),
                         field("compress", &R::Compress, P::OmitEmpty),
                         field("compressLevel", &R::CompressLevel, P::OmitEmpty),
                         field("preHook", &R::PreHook, P::OmitEmpty),
                         field("postHook", &R::PostHook, P::OmitEmpty),
                         field("onFailureHook", &R::OnFailureHook, P::OmitEmpty),
                         field("encryption", &R::Encryption, P::OmitEmpty));
}

// PATCH body of Client::UpdateTransfer; it holds only the two optional email fields.
struct UpdateTransferRequest {
  std::optional<std::string> OnSuccessEmail;
  std::optional<std::string> OnFailureEmail;
};
constexpr auto recordFields(const UpdateTransferRequest*) {
  using R = UpdateTransferRequest;
  return std::make_tuple(field("onSuccessEmail", &R::OnSuccessEmail, P::OmitEmpty),
                         field("onFailureEmail", &R::OnFailureEmail, P::OmitEmpty));
}

// Body of Client::CreateTrigger. Recursive defaults to false and, like every field in this body,
// carries no OmitEmpty marking.
struct CreateTriggerRequest {
  std::string AgentID;
  std::string Name;
  std::string WatchPath;
  std::string GlobPattern;
  std::string Destination;
  std::string Protocol;
  bool Recursive = false;
};
constexpr auto recordFields(const CreateTriggerRequest*) {
  using R = CreateTriggerRequest;
  return std::make_tuple(field("agentId", &R::AgentID), field("name", &R::Name),
                         field("watchPath", &R::WatchPath), field("globPattern", &R::GlobPattern),
                         field("destination", &R::Destination), field("protocol", &R::Protocol),
                         field("recursive", &R::Recursive));
}

// Decoded from the version-check answer, which update.cpp reads as models::AsSent<VersionInfo>.
// Unlike the request bodies, its keys are snake_case.
struct VersionInfo {
  std::string CurrentVersion;
  std::string LatestVersion;
  bool IsUpdateAvailable = false;
  std::string ReleaseNotes;
  std::string DownloadURL;
  std::string Checksum;
};
// The three fields after is_update_available are marked OmitEmpty, and DownloadURL is read from
// "download_url".
constexpr auto recordFields(const VersionInfo*) {
  using R = VersionInfo;
  return std::make_tuple(field("current_version", &R::CurrentVersion),
                         field("latest_version", &R::LatestVersion),
                         field("is_update_available", &R::IsUpdateAvailable),
                         field("release_notes", &R::ReleaseNotes, P::OmitEmpty),
                         field("download_url", &R::DownloadURL, P::OmitEmpty),
                         field("checksum", &R::Checksum, P::OmitEmpty));
}

// Answer of Client::ApplyUpdate; Success defaults to false.
struct UpdateResponse {
  bool Success = false;
  std::string Message;
  std::string NewVersion;
  std::string PreviousVersion;
};
// Only the two version fields are marked OmitEmpty.
constexpr auto recordFields(const UpdateResponse*) {
  using R = UpdateResponse;
  return std::make_tuple(field("success", &R::Success), field("message", &R::Message),
                         field("new_version", &R::NewVersion, P::OmitEmpty),
                         field("previous_version", &R::PreviousVersion, P::OmitEmpty));
}

// Answer of Client::RollbackUpdate. Where UpdateResponse has NewVersion, this type has
// RestoredVersion under "restored_version".
struct RollbackResponse {
  bool Success = false;
  std::string Message;
  std::string RestoredVersion;
  std::string PreviousVersion;
};
// Same field list as UpdateResponse, except that restored_version takes the place of new_version.
constexpr auto recordFields(const RollbackResponse*) {
  using R = RollbackResponse;
  return std::make_tuple(field("success", &R::Success), field("message", &R::Message),
                         field("restored_version", &R::RestoredVersion, P::OmitEmpty),
                         field("previous_version", &R::PreviousVersion, P::OmitEmpty));
}

}  // namespace pvx::api
