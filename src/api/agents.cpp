/*
 * Client methods for agents: the agent list, one agent, an agent's transfers and jobs, and adding,
 * changing and deleting its labels. Every path starts from agentPath, so each caller's identifier
 * is escaped the same way. The list methods come in pairs: collectList gathers the whole list,
 * while streamList hands each record to a sink as it is decoded. Label methods also exist as Calls
 * (a request plus its reader), which run executes at once or runCalls sends many at a time.
 * Deletes share deleteCall, which turns a refusal into an error carrying the status and the
 * server's reason.
 */
#include "api/endpoint.hpp"
#include "util/text.hpp"

namespace pvx::api {

namespace {

// The identifier becomes one escaped path segment, so a slash inside it cannot reach another
// resource; "." and ".." pass through escape unchanged and are caught by newRequest's dot-segment
// check.
std::string agentPath(std::string_view id) {
  return "/api/agents/" + escape(id);
}

// The reason a refusal's body gives ({"error": "job not found: j1"}), or "" when it gives none.
std::string refusalReason(const Response& response) {
  static constexpr std::string_view keys[] = {"error"};
  std::string reason;
  auto err = util::json::parse(response.body, [&](util::json::Reader& r) {
    return util::json::decodeObject(r, "", keys, 1, [&](size_t, util::json::Reader& member) {
      return util::json::decodeString(member, "error", reason);
    });
  });
  // Any parse failure, such as an HTML error page or a non-string "error", gives "" whatever was
  // read before it, so the caller shows only the status rather than a partial reason.
  return err ? std::string() : reason;
}

}  // namespace

// The label `what` is copied into the reader because the reader runs later, after the caller's
// view may be gone.
Call<Nothing> deleteCall(const Client& client, const std::string& path, std::string_view what) {
  return {
      client.newRequest("DELETE", path, ContentType::Json),
      [what = std::string(what)](const util::Result<Response>& response) -> util::Result<Nothing> {
        // A transport failure passes through unchanged, without a status or reason.
        if (!response) return response.error();
        // Only statuses of 400 or more fail; anything lower counts as deleted, and the body is
        // ignored.
        if (response->status >= 400) {
          // The reason tells a missing label from a missing agent; shown on one line.
          const std::string reason = refusalReason(*response);
          // For example, a 404 with {"error": "label not found: env"} reads "failed to delete
          // label (status 404): label not found: env", followed by any withheld-credentials note.
          return util::Error::New(what + " (status " + std::to_string(response->status) + ")" +
                                  (reason.empty() ? "" : ": " + util::forTerminal(reason)) +
                                  http::withheldCredentialsNote(*response));
        }
        return Nothing{};
      }};
}

util::Result<models::AgentListResponse> Client::ListAgents() {
  // Gathers every agent into one response; the overload below streams them to a sink instead.
  return collectList(*this, "/api/agents", &models::AgentListResponse::Agents);
}

util::Result<models::AgentListResponse> Client::ListAgents(
    models::RecordSink<models::Agent>& sink) {
  return streamList(*this, "/api/agents", &models::AgentListResponse::Agents, sink);
}

util::Result<models::AgentResponse> Client::GetAgent(std::string_view id) {
  return decodeInto<models::AgentResponse>(doRequest("GET", agentPath(id)));
}

namespace {

std::string agentTransfersPath(std::string_view id, std::int64_t page, std::int64_t limit) {
  std::string path = agentPath(id) + "/transfers";
  // The query is added only when page or limit is positive, and then both are sent together: page
  // 2 with limit 0 gives "?page=2&limit=0".
  if (page > 0 || limit > 0) {
    path += "?page=" + std::to_string(page) + "&limit=" + std::to_string(limit);
  }
  return path;
}

}  // namespace

util::Result<models::TransferListResponse> Client::GetAgentTransfers(std::string_view id,
                                                                     std::int64_t page,
                                                                     std::int64_t limit) {
  return collectList(*this, agentTransfersPath(id, page, limit),
                     &models::TransferListResponse::Transfers);
}

util::Result<models::TransferListResponse> Client::GetAgentTransfers(
    std::string_view id, std::int64_t page, std::int64_t limit,
    models::RecordSink<models::Transfer>& sink) {
  return streamList(*this, agentTransfersPath(id, page, limit),
                    &models::TransferListResponse::Transfers, sink);
}

util::Result<models::JobListResponse> Client::GetAgentJobs(std::string_view id) {
  return collectList(*this, agentPath(id) + "/jobs", &models::JobListResponse::Jobs);
}

util::Result<models::JobListResponse> Client::GetAgentJobs(std::string_view id,
                                                           models::RecordSink<models::Job>& sink) {
  return streamList(*this, agentPath(id) + "/jobs", &models::JobListResponse::Jobs, sink);
}

util::Result<models::AgentLabelListResponse> Client::GetAgentLabels(std::string_view id) {
  // The same Call that fleet commands batch through runCalls, run here on its own.
  return run(AgentLabelsCall(id));
}

Call<models::AgentLabelListResponse> Client::AgentLabelsCall(std::string_view id) const {
  return callFor<models::AgentLabelListResponse>(*this, "GET", agentPath(id) + "/labels");
}

namespace {

// {"key": ..., "value": ...} with members in key order.
std::string labelBody(std::string_view key, std::string_view value, bool withKey) {
  std::string body;
  util::json::Writer w(body);
  w.beginObject();
  if (withKey) {
    w.key("key");
    w.string(key);
  }
  w.key("value");
  w.string(value);
  w.endObject();
  return body;
}

}  // namespace

util::Result<models::AgentLabelResponse> Client::AddAgentLabel(std::string_view id,
                                                               std::string_view key,
                                                               std::string_view value) {
  return run(AddAgentLabelCall(id, key, value));
}

Call<models::AgentLabelResponse> Client::AddAgentLabelCall(std::string_view id,
                                                           std::string_view key,
                                                           std::string_view value) const {
  return callFor<models::AgentLabelResponse>(*this, "POST", agentPath(id) + "/labels",
                                             labelBody(key, value, true));
}

util::Result<models::AgentLabelResponse> Client::UpdateAgentLabel(std::string_view id,
                                                                  std::string_view key,
                                                                  std::string_view value) {
  return run(UpdateAgentLabelCall(id, key, value));
}

Call<models::AgentLabelResponse> Client::UpdateAgentLabelCall(std::string_view id,
                                                              std::string_view key,
                                                              std::string_view value) const {
  // The key is escaped as its own segment, so a key holding "/" stays one segment.
  return callFor<models::AgentLabelResponse>(
      *this, "PATCH", agentPath(id) + "/labels/" + escape(key), labelBody(key, value, false));
}

util::Error Client::DeleteAgentLabel(std::string_view id, std::string_view key) {
  // Only the error is kept; an empty Error means the label was deleted.
  return run(DeleteAgentLabelCall(id, key)).error();
}

Call<Nothing> Client::DeleteAgentLabelCall(std::string_view id, std::string_view key) const {
  return deleteCall(*this, agentPath(id) + "/labels/" + escape(key), "failed to delete label");
}

}  // namespace pvx::api
