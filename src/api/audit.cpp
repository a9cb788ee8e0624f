/*
 * Client methods for the audit log: verifying the chain, the chain's status, one entry, a filtered
 * query and an export. The first four decode through decodeAuditInto. The query also has a
 * streaming form, which feeds body chunks to a decoder that passes each log record to a sink while
 * the transfer runs. The export returns the raw response undecoded.
 */
#include "api/endpoint.hpp"

namespace pvx::api {

util::Result<models::AsSent<models::ChainVerificationResult>> Client::VerifyAuditChain() {
  return decodeAuditInto<models::AsSent<models::ChainVerificationResult>>(
      doRequest("GET", "/api/audit-logs/chain/verify"));
}

util::Result<models::AsSent<models::ChainStatusResult>> Client::GetAuditChainStatus() {
  return decodeAuditInto<models::AsSent<models::ChainStatusResult>>(
      doRequest("GET", "/api/audit-logs/chain/status"));
}

util::Result<models::AsSent<models::AuditLog>> Client::GetAuditLogEntry(std::string_view id) {
  return decodeAuditInto<models::AsSent<models::AuditLog>>(
      doRequest("GET", "/api/audit-logs/" + escape(id)));
}

namespace {

// The filters come from a std::map, so parameters appear in name order, and empty values are
// dropped: {action: "login", actor: ""} gives "/api/audit-logs?action=login".
std::string auditLogsPath(const std::map<std::string, std::string>& filters) {
  std::string path = "/api/audit-logs";
  char separator = '?';
  for (const auto& [name, value] : filters) {
    if (value.empty()) continue;
    path += separator;
    path += escape(name) + "=" + escape(value);
    separator = '&';
  }
  return path;
}

}  // namespace

util::Result<models::AuditLogQueryResult> Client::QueryAuditLogs(
    const std::map<std::string, std::string>& filters) {
  return decodeAuditInto<models::AuditLogQueryResult>(doRequest("GET", auditLogsPath(filters)));
}

util::Result<models::AuditLogQueryResult> Client::QueryAuditLogs(
    const std::map<std::string, std::string>& filters, models::RecordSink<models::AuditLog>& sink) {
  models::DataListWalk walk(&models::AuditLogQueryResult::Logs, sink);
  util::json::ChunkedDecoder decoder(walk);
  // The chunk callback never stops the transfer; decoding problems surface only later, through
  // finish and dataError.
  auto response = streamRequest(auditLogsPath(filters), [&](std::string_view chunk) {
    decoder.feed(chunk);
    return util::Error();
  });
  if (!response) return response.error();
  // The status is checked before the decoder is finished, so a refusal reports the server's error
  // rather than a decode failure.
  if (auto err = statusError(*response)) return err;
  if (auto err = decoder.finish()) return util::wrap("failed to decode response", err);
  if (auto err = walk.dataError()) return util::wrap("failed to decode data", err);
  // The envelope holds the response's other members; the records themselves have already gone to
  // the sink.
  return walk.envelope();
}

util::Result<Response> Client::ExportAuditLogs(std::string_view format) {
  // ContentType::None sends no Content-Type header, and the status is not checked here, so a
  // refusal comes back as an ordinary Response.
  return doRequest("GET", "/api/audit/export?format=" + escape(format), std::nullopt,
                   ContentType::None);
}

}  // namespace pvx::api
