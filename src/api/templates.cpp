/*
 * Maps the template operations of Client onto /api/templates, in the same shape as the job calls.
 * Ids are escaped into paths, bodies come from jsonBody, and answers are decoded into models
 * response types. Listing has overloads with and without a RecordSink of Template records.
 */
#include "api/endpoint.hpp"

namespace pvx::api {

util::Result<models::TemplateListResponse> Client::ListTemplates() {
  return collectList(*this, "/api/templates", &models::TemplateListResponse::Templates);
}

util::Result<models::TemplateListResponse> Client::ListTemplates(
    models::RecordSink<models::Template>& sink) {
  return streamList(*this, "/api/templates", &models::TemplateListResponse::Templates, sink);
}

util::Result<models::TemplateResponse> Client::GetTemplate(std::string_view id) {
  return decodeInto<models::TemplateResponse>(doRequest("GET", "/api/templates/" + escape(id)));
}

util::Result<models::TemplateResponse> Client::CreateTemplate(
    const CreateTemplateRequest& request) {
  return decodeInto<models::TemplateResponse>(
      doRequest("POST", "/api/templates", jsonBody(request)));
}

util::Error Client::DeleteTemplate(std::string_view id) {
  return run(DeleteTemplateCall(id)).error();
}

// Builds the Call only; DeleteTemplate runs it and returns just its error.
Call<Nothing> Client::DeleteTemplateCall(std::string_view id) const {
  return deleteCall(*this, "/api/templates/" + escape(id), "failed to delete template");
}

}  // namespace pvx::api
