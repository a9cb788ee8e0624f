#include "api/endpoint.hpp"

namespace pvx::api {

util::Result<models::ChainVerificationResult> Client::VerifyAuditChain() {
  return decodeAuditInto<models::ChainVerificationResult>(
      doRequest("GET", "/api/audit-logs/chain/verify"));
}

util::Result<models::ChainStatusResult> Client::GetAuditChainStatus() {
  return decodeAuditInto<models::ChainStatusResult>(
      doRequest("GET", "/api/audit-logs/chain/status"));
}

util::Result<models::AuditLog> Client::GetAuditLogEntry(std::string_view id) {
  return decodeAuditInto<models::AuditLog>(doRequest("GET", "/api/audit-logs/" + escape(id)));
}

util::Result<models::AuditLogQueryResult> Client::QueryAuditLogs(
    const std::map<std::string, std::string>& filters) {
  std::string path = "/api/audit-logs";
  char separator = '?';
  for (const auto& [name, value] : filters) {
    if (value.empty()) continue;
    path += separator;
    path += escape(name) + "=" + escape(value);
    separator = '&';
  }
  return decodeAuditInto<models::AuditLogQueryResult>(doRequest("GET", path));
}

util::Result<Response> Client::ExportAuditLogs(std::string_view format) {
  return doRequest("GET", "/api/audit/export?format=" + escape(format), std::nullopt,
                   ContentType::None);
}

}  // namespace pvx::api
