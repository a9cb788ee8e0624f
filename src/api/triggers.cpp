/*
 * Maps the trigger operations of Client onto /api/triggers. It covers listing (with and without a
 * RecordSink of Trigger records), fetching one trigger, fetching its firings, creating one from a
 * CreateTriggerRequest body, and deleting through a Call.
 */
#include "api/endpoint.hpp"

namespace pvx::api {

util::Result<models::TriggerListResponse> Client::ListTriggers() {
  return collectList(*this, "/api/triggers", &models::TriggerListResponse::Triggers);
}

util::Result<models::TriggerListResponse> Client::ListTriggers(
    models::RecordSink<models::Trigger>& sink) {
  return streamList(*this, "/api/triggers", &models::TriggerListResponse::Triggers, sink);
}

util::Result<models::TriggerResponse> Client::GetTrigger(std::string_view id) {
  return decodeInto<models::TriggerResponse>(doRequest("GET", "/api/triggers/" + escape(id)));
}

// Uses the same escaped id as GetTrigger, with "/firings" appended; the answer decodes as
// TriggerFiringsResponse, not TriggerResponse.
util::Result<models::TriggerFiringsResponse> Client::GetTriggerFirings(std::string_view id) {
  return decodeInto<models::TriggerFiringsResponse>(
      doRequest("GET", "/api/triggers/" + escape(id) + "/firings"));
}

util::Result<models::TriggerResponse> Client::CreateTrigger(const CreateTriggerRequest& request) {
  return decodeInto<models::TriggerResponse>(doRequest("POST", "/api/triggers", jsonBody(request)));
}

util::Error Client::DeleteTrigger(std::string_view id) {
  return run(DeleteTriggerCall(id)).error();
}

// Builds the Call only; DeleteTrigger runs it.
Call<Nothing> Client::DeleteTriggerCall(std::string_view id) const {
  return deleteCall(*this, "/api/triggers/" + escape(id), "failed to delete trigger");
}

}  // namespace pvx::api
