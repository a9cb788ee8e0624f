/*
 * Builds the audit actor for a request and registers the dashboard's route families in a fixed
 * order.
 */
#include "dashboard.hpp"

#include "dashboard_common.hpp"
#include "seed.hpp"
#include "util/text.hpp"

namespace pvx::sandbox {

audit::Actor actorOf(const Request& request) {
  audit::Actor a;
  const size_t colon = request.remote.rfind(':');
  a.ipAddress = colon == std::string::npos ? request.remote : request.remote.substr(0, colon);
  if (a.ipAddress.size() > 2 && a.ipAddress.front() == '[') {
    a.ipAddress = a.ipAddress.substr(1, a.ipAddress.size() - 2);
  }
  // An empty address is logged as the loopback address.
  if (a.ipAddress.empty()) a.ipAddress = "127.0.0.1";
  if (auto agent = request.header("user-agent"); !agent.empty()) {
    a.userAgent = util::truncateString(agent, kMaxLoggedText);
  }
  if (!request.requestID.empty()) a.requestId = request.requestID;
  // Every dashboard request is attributed to the fixed admin user and customer.
  a.userId = std::string(kAdminUser);
  a.customerId = std::string(kCustomerID);
  return a;
}

void addDashboardRoutes(Router& router, State& state) {
  // Each family's routes in one file; the order here is the order routes are tried in.
  dashboard::addAgentRoutes(router, state);
  dashboard::addTemplateRoutes(router, state);
  dashboard::addJobRoutes(router, state);
  dashboard::addTransferRoutes(router, state);
  dashboard::addTriggerRoutes(router, state);
  dashboard::addAuditRoutes(router, state);
  dashboard::addUpdateRoutes(router, state);
}

}  // namespace pvx::sandbox
