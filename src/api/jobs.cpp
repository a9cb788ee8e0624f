/*
 * Maps the job operations of Client onto paths under /api/jobs. Each method builds a path, passing
 * any id through escape, adds a JSON body from jsonBody where one is sent, and decodes the answer
 * into a models response type. Listing has two overloads over the same path; the second also takes
 * a RecordSink of Job records.
 */
#include "api/endpoint.hpp"

namespace pvx::api {

util::Result<models::JobListResponse> Client::ListJobs() {
  return collectList(*this, "/api/jobs", &models::JobListResponse::Jobs);
}

util::Result<models::JobListResponse> Client::ListJobs(models::RecordSink<models::Job>& sink) {
  return streamList(*this, "/api/jobs", &models::JobListResponse::Jobs, sink);
}

util::Result<models::JobResponse> Client::GetJob(std::string_view id) {
  return decodeInto<models::JobResponse>(doRequest("GET", "/api/jobs/" + escape(id)));
}

util::Result<models::JobResponse> Client::CreateJob(const CreateJobRequest& request) {
  return decodeInto<models::JobResponse>(doRequest("POST", "/api/jobs", jsonBody(request)));
}

util::Result<models::JobResponse> Client::CreateJobFromTemplate(
    const CreateJobFromTemplateRequest& request) {
  return decodeInto<models::JobResponse>(
      doRequest("POST", "/api/jobs/from-template", jsonBody(request)));
}

util::Error Client::DeleteJob(std::string_view id) {
  return run(DeleteJobCall(id)).error();
}

// Only builds the Call. DeleteJob is the form that runs it, keeping the error and dropping the
// Nothing value.
Call<Nothing> Client::DeleteJobCall(std::string_view id) const {
  return deleteCall(*this, "/api/jobs/" + escape(id), "failed to delete job");
}

}  // namespace pvx::api
