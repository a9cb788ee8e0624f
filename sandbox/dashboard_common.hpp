// What the dashboard's route families share: decoding request bodies, answering records and
// errors, finding records, query numbers, and the transfer pages that both the agent and the
// transfer routes serve. Each family of routes lives in its own dashboard_<family>.cpp.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "dashboard.hpp"

namespace pvx::sandbox::dashboard {

using audit::text;
using util::Error;
using util::Result;
using util::json::Value;

// The families, in the order addDashboardRoutes adds them.
void addAgentRoutes(Router& router, State& state);
void addTemplateRoutes(Router& router, State& state);
void addJobRoutes(Router& router, State& state);
void addTransferRoutes(Router& router, State& state);
void addTriggerRoutes(Router& router, State& state);
void addAuditRoutes(Router& router, State& state);
void addUpdateRoutes(Router& router, State& state);

// ---- answers ------------------------------------------------------------------------------------

template <class R>
Result<R> body(const Request& request) {
  return decodeBody<R>(
      request, [](util::json::Reader& r, R& out) { return models::decodeRecord(r, "", out); });
}

template <class R>
Response answer(const R& record, int status = 200) {
  return jsonResponse(models::toJSON(record), status);
}

template <class R>
Response answer(const Result<R>& result, int status = 200) {
  if (!result) return errorResponse(result.error());
  return answer(*result, status);
}

Response noContent();
Error notFound(std::string_view what, std::string_view id);
Error badRequest(std::string text);

// ---- lookups and checks -------------------------------------------------------------------------

// A query number: absent gives the default; text that is not an integer answers 400.
Result<std::int64_t> queryInt(const Request& request, std::string_view name, std::int64_t fallback);

template <class Record>
Record withAgent(const Data& d, Record record) {
  if (const models::Agent* a = d.agent(record.AgentID)) record.Agent = *a;
  return record;
}

template <class Record>
const Record* findByID(const std::vector<Record>& records, std::string_view id) {
  for (const auto& r : records) {
    if (r.ID == id) return &r;
  }
  return nullptr;
}

template <class Record>
Record* findByID(std::vector<Record>& records, std::string_view id) {
  for (auto& r : records) {
    if (r.ID == id) return &r;
  }
  return nullptr;
}

// The protocol a destination address names ("local" for paths and unknown schemes).
std::string protocolOf(std::string_view destination);
bool isOneOf(std::string_view value, std::initializer_list<std::string_view> words);

// One page of transfers, newest first, filtered by the query's status and by agentFilter (else
// the query's agentId).
Result<models::TransferListResponse> transferPage(const Data& d, const Request& request,
                                                  std::string_view agentFilter);

}  // namespace pvx::sandbox::dashboard
