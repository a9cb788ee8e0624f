// The dashboard client: JSON over HTTP with the administrator API key, sent through the one
// HTTP transport (http/transport.hpp: certificates, proxies, compression, redirects).
//
// One Client serves one command, one request at a time; nothing is cached between runs.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "api/requests.hpp"
#include "http/transport.hpp"
#include "models/list_stream.hpp"
#include "models/models.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace pvx::api {

// A whole answer: status and body (read completely; readError set when it broke off).
using Response = http::Response;

// Percent-encodes user text for a path segment or a query value: RFC 3986 unreserved characters
// stay, everything else becomes %XX with upper-case hex ("a b" -> "a%20b", "x?y" -> "x%3Fy").
std::string escape(std::string_view text);

// Whether text, made a segment of a request path, would be read as a step ("." here, ".." the
// parent) rather than as a name: escape leaves dots as they are, so such an id would send the
// request to another path (`DELETE /api/jobs/..` is `DELETE /api/`).
bool isDotSegment(std::string_view text);
// The refusal of such text as what ("job id"): invalid job id "..": a URL path reads ...
util::Error dotSegmentError(std::string_view what, std::string_view text);

// Whether a request announces a JSON body (every dashboard request does; the audit export not).
enum class ContentType { Json, None };

// An endpoint call in two halves, so that many can be sent at once through an http::Batch: the
// request as the Client sends it, and how its answer reads.
template <class T>
struct Call {
  http::Request request;
  std::function<util::Result<T>(const util::Result<Response>&)> read;
};

// What a call that answers with nothing but its status gives on success.
struct Nothing {};

struct CallRun;

class Client {
 public:
  Client(std::string serverURL, std::string apiKey);
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  const std::string& serverURL() const { return serverURL_; }
  const std::string& apiKey() const { return apiKey_; }
  // A bearer token sent instead of the API key when not empty.
  void setJWTToken(std::string token) { jwtToken_ = std::move(token); }
  // Total time limit per request, redirects included (30 s by default).
  void setTimeoutMillis(long ms) { timeoutMillis_ = ms; }
  // Requests end early (failing with "context canceled") once stop is requested.
  void setStop(std::stop_token stop) { stop_ = std::move(stop); }
  // No request outlasts this moment, retries and their waits included (http::Request::deadline).
  void setDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    deadline_ = deadline;
  }
  // Trusted CAs and the like, from the environment; set before the first request.
  void setHTTPSettings(http::Settings settings) { settings_ = std::move(settings); }

  // Sends method to serverURL + path (one "/" between them when the address ends with "/")
  // with Content-Type application/json, the settings' User-Agent when they name one,
  // and the key in x-admin-key (or the bearer token). body, when given, is the JSON text to
  // send. A transport failure reads `<Method> "<url>": <cause>`; any status is returned (see
  // http::Transport for redirects).
  util::Result<Response> doRequest(std::string_view method, std::string_view path,
                                   const std::optional<std::string>& body = std::nullopt,
                                   ContentType contentType = ContentType::Json);
  // A GET whose answer, when its status is below 400, goes to onBody piece by piece as it
  // arrives; the body of a refusal stays in the response for its error text.
  util::Result<Response> streamRequest(std::string_view path, http::BodySink onBody);

  // The request doRequest sends (address, headers, credentials, time limit, stop), without a
  // body. A path with a dot segment (an id of "." or "..") gives a request that fails unsent.
  http::Request newRequest(std::string_view method, std::string_view path,
                           ContentType contentType = ContentType::Json) const;

  // Sends a call and reads its answer.
  template <class T>
  util::Result<T> run(const Call<T>& call) {
    return call.read(send(call.request));
  }
  // ---- the dashboard's endpoints. User text in paths and queries is percent-encoded.
  // A list endpoint either returns the whole list, or streams its records to a sink as they are
  // decoded and returns the rest of the answer (its list member then empty).

  // agents
  util::Result<models::AgentListResponse> ListAgents();
  util::Result<models::AgentListResponse> ListAgents(models::RecordSink<models::Agent>& sink);
  util::Result<models::AgentResponse> GetAgent(std::string_view id);
  // "?page=%d&limit=%d" only when one of them is above 0.
  util::Result<models::TransferListResponse> GetAgentTransfers(std::string_view id,
                                                               std::int64_t page,
                                                               std::int64_t limit);
  util::Result<models::TransferListResponse> GetAgentTransfers(
      std::string_view id, std::int64_t page, std::int64_t limit,
      models::RecordSink<models::Transfer>& sink);
  util::Result<models::JobListResponse> GetAgentJobs(std::string_view id);
  util::Result<models::JobListResponse> GetAgentJobs(std::string_view id,
                                                     models::RecordSink<models::Job>& sink);
  util::Result<models::AgentLabelListResponse> GetAgentLabels(std::string_view id);
  util::Result<models::AgentLabelResponse> AddAgentLabel(std::string_view id, std::string_view key,
                                                         std::string_view value);
  util::Result<models::AgentLabelResponse> UpdateAgentLabel(std::string_view id,
                                                            std::string_view key,
                                                            std::string_view value);
  // Status 400 and above: "failed to delete label (status %d)", and ": <reason>" when the body
  // gives one ({"error": "label not found: env on agent a1"}).
  util::Error DeleteAgentLabel(std::string_view id, std::string_view key);
  // The same as calls, for sending many at once.
  Call<models::AgentLabelListResponse> AgentLabelsCall(std::string_view id) const;
  Call<models::AgentLabelResponse> AddAgentLabelCall(std::string_view id, std::string_view key,
                                                     std::string_view value) const;
  Call<models::AgentLabelResponse> UpdateAgentLabelCall(std::string_view id, std::string_view key,
                                                        std::string_view value) const;
  Call<Nothing> DeleteAgentLabelCall(std::string_view id, std::string_view key) const;

  // audit (answers wrapped in "data")
  util::Result<models::AsSent<models::ChainVerificationResult>> VerifyAuditChain();
  util::Result<models::AsSent<models::ChainStatusResult>> GetAuditChainStatus();
  util::Result<models::AsSent<models::AuditLog>> GetAuditLogEntry(std::string_view id);
  // Every filter with a non-empty value becomes a query member.
  util::Result<models::AuditLogQueryResult> QueryAuditLogs(
      const std::map<std::string, std::string>& filters);
  util::Result<models::AuditLogQueryResult> QueryAuditLogs(
      const std::map<std::string, std::string>& filters,
      models::RecordSink<models::AuditLog>& sink);
  // The raw answer, whatever its status: the caller checks it and keeps the body.
  util::Result<Response> ExportAuditLogs(std::string_view format);

  // jobs
  util::Result<models::JobListResponse> ListJobs();
  util::Result<models::JobListResponse> ListJobs(models::RecordSink<models::Job>& sink);
  util::Result<models::JobResponse> GetJob(std::string_view id);
  util::Result<models::JobResponse> CreateJob(const CreateJobRequest& request);
  util::Result<models::JobResponse> CreateJobFromTemplate(
      const CreateJobFromTemplateRequest& request);
  // Status 400 and above: "failed to delete job (status %d)", with the reason as for labels.
  util::Error DeleteJob(std::string_view id);
  Call<Nothing> DeleteJobCall(std::string_view id) const;

  // templates
  util::Result<models::TemplateListResponse> ListTemplates();
  util::Result<models::TemplateListResponse> ListTemplates(
      models::RecordSink<models::Template>& sink);
  util::Result<models::TemplateResponse> GetTemplate(std::string_view id);
  util::Result<models::TemplateResponse> CreateTemplate(const CreateTemplateRequest& request);
  util::Error DeleteTemplate(std::string_view id);
  Call<Nothing> DeleteTemplateCall(std::string_view id) const;

  // transfers
  // The query appears when page or limit is above 0 or a filter is given; then page and limit
  // default to 1 and 20.
  util::Result<models::TransferListResponse> ListTransfers(std::int64_t page, std::int64_t limit,
                                                           std::string_view status,
                                                           std::string_view agentID);
  util::Result<models::TransferListResponse> ListTransfers(
      std::int64_t page, std::int64_t limit, std::string_view status, std::string_view agentID,
      models::RecordSink<models::Transfer>& sink);
  util::Result<models::TransferResponse> GetTransfer(std::string_view id);
  util::Result<models::TransferResponse> CreateTransfer(const CreateTransferRequest& request);
  util::Result<models::TransferResponse> UpdateTransfer(std::string_view id,
                                                        const UpdateTransferRequest& request);

  // triggers
  util::Result<models::TriggerListResponse> ListTriggers();
  util::Result<models::TriggerListResponse> ListTriggers(models::RecordSink<models::Trigger>& sink);
  util::Result<models::TriggerResponse> GetTrigger(std::string_view id);
  util::Result<models::TriggerFiringsResponse> GetTriggerFirings(std::string_view id);
  util::Result<models::TriggerResponse> CreateTrigger(const CreateTriggerRequest& request);
  util::Error DeleteTrigger(std::string_view id);
  Call<Nothing> DeleteTriggerCall(std::string_view id) const;

  // agent updates; a failure to send is wrapped ("failed to check version: ..."), answers not
  util::Result<models::AsSent<VersionInfo>> GetVersionCheck(std::string_view currentVersion);
  util::Result<UpdateResponse> ApplyUpdate(std::string_view targetVersion);
  util::Result<RollbackResponse> RollbackUpdate();

 private:
  // Many calls at once go through the same transport (api/calls.hpp).
  friend void runRequests(Client& client, const CallRun& run,
                          const std::function<std::optional<http::Request>()>& next,
                          const std::function<void(util::Result<Response>)>& answered);
  // The transport the requests go through; made on first use.
  http::Transport& transport();
  util::Result<Response> send(const http::Request& request);

  std::string serverURL_;
  std::string apiKey_;
  std::string jwtToken_;
  long timeoutMillis_ = 30000;
  std::stop_token stop_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  http::Settings settings_;
  std::unique_ptr<http::Transport> transport_;
};

Client newClient(std::string serverURL, std::string apiKey);

// A body that could not be read ("failed to read response body: ..."), then the status rule:
// 400 and above is "API error (status %d): <body as sent>", with a note when a redirect left the
// credentials behind.
util::Error statusError(const Response& response);

// Decodes a successful answer into target with decode(reader, target); a status of 400 or above
// is the status error. An empty body gives "failed to decode response: unexpected end of JSON
// input".
template <class T, class Decode>
util::Error decodeResponse(const util::Result<Response>& response, T* target, Decode&& decode);
util::Error decodeResponse(const util::Result<Response>& response);

// The same for the audit answers, whose payload sits in a "data" member that is decoded in a
// second step ("failed to decode data: ...").
template <class T, class Decode>
util::Error decodeAuditResponse(const util::Result<Response>& response, T* target, Decode&& decode);

// ---- inline implementations -----------------------------------------------------------------

template <class T, class Decode>
util::Error decodeResponse(const util::Result<Response>& response, T* target, Decode&& decode) {
  if (!response) return response.error();
  if (auto err = statusError(*response)) return err;
  if (!target) return {};
  auto err =
      util::json::parse(response->body, [&](util::json::Reader& r) { return decode(r, *target); });
  return util::wrap("failed to decode response", err);
}

// The raw text of the "data" member of an audit answer, or an error.
util::Result<std::optional<std::string>> auditData(const Response& response);

template <class T, class Decode>
util::Error decodeAuditResponse(const util::Result<Response>& response, T* target,
                                Decode&& decode) {
  if (!response) return response.error();
  if (auto err = statusError(*response)) return err;
  auto data = auditData(*response);
  if (!data) return data.error();
  if (!target) return {};
  auto err = util::json::parse(data->value_or(""),
                               [&](util::json::Reader& r) { return decode(r, *target); });
  return util::wrap("failed to decode data", err);
}

}  // namespace pvx::api
