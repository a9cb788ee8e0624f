#include "api/endpoint.hpp"

namespace pvx::api {

util::Result<models::TriggerListResponse> Client::ListTriggers() {
  return decodeInto<models::TriggerListResponse>(doRequest("GET", "/api/triggers"));
}

util::Result<models::TriggerResponse> Client::GetTrigger(std::string_view id) {
  return decodeInto<models::TriggerResponse>(doRequest("GET", "/api/triggers/" + escape(id)));
}

util::Result<models::TriggerFiringsResponse> Client::GetTriggerFirings(std::string_view id) {
  return decodeInto<models::TriggerFiringsResponse>(
      doRequest("GET", "/api/triggers/" + escape(id) + "/firings"));
}

util::Result<models::TriggerResponse> Client::CreateTrigger(const CreateTriggerRequest& request) {
  return decodeInto<models::TriggerResponse>(doRequest("POST", "/api/triggers", jsonBody(request)));
}

util::Error Client::DeleteTrigger(std::string_view id) {
  return deleteAt(*this, "/api/triggers/" + escape(id), "failed to delete trigger");
}

}  // namespace pvx::api
