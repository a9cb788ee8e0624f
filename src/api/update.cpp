/*
 * Calls the dashboard's update endpoints under /api/v1. Each method hands the doRequest result to
 * decodeWithContext. A send failure therefore comes back wrapped with a message naming the
 * operation, such as "failed to apply update", while answer errors come back unwrapped.
 */
#include "api/endpoint.hpp"

namespace pvx::api {

namespace {

// A failure to send gets the operation's context; the answer's own errors do not.
template <class T>
util::Result<T> decodeWithContext(const util::Result<Response>& response,
                                  std::string_view context) {
  if (!response) return util::wrap(context, response.error());
  return decodeInto<T>(response);
}

}  // namespace

util::Result<models::AsSent<VersionInfo>> Client::GetVersionCheck(std::string_view currentVersion) {
  // currentVersion is escaped into the current_version query parameter.
  return decodeWithContext<models::AsSent<VersionInfo>>(
      doRequest("GET", "/api/v1/version/check?current_version=" + escape(currentVersion)),
      "failed to check version");
}

util::Result<UpdateResponse> Client::ApplyUpdate(std::string_view targetVersion) {
  // The one-key body {"target_version": ...} is written by hand. It uses a Writer built without
  // the indent argument that encodeConfig passes, instead of going through jsonBody and a request
  // struct.
  std::string body;
  util::json::Writer w(body);
  w.beginObject();
  w.key("target_version");
  w.string(targetVersion);
  w.endObject();
  return decodeWithContext<UpdateResponse>(doRequest("POST", "/api/v1/update/apply", body),
                                           "failed to apply update");
}

util::Result<RollbackResponse> Client::RollbackUpdate() {
  // Rollback sends no body.
  return decodeWithContext<RollbackResponse>(doRequest("POST", "/api/v1/update/rollback"),
                                             "failed to rollback update");
}

}  // namespace pvx::api
