// The dashboard client: JSON over HTTP with the administrator API key.
//
// One Client serves one command: one libcurl handle, one request at a time, nothing cached
// between runs. libcurl is initialised on the first request, so commands that never reach the
// network never pay for it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/json.hpp"

namespace pvx::api {

// A whole answer: status and body (read completely).
struct Response {
  long status = 0;
  std::string body;
  // Set when the status line arrived but the body could not be read whole.
  util::Error readError;
};

// Percent-encodes user text for a path segment or a query value: RFC 3986 unreserved characters
// stay, everything else becomes %XX with upper-case hex ("a b" -> "a%20b", "x?y" -> "x%3Fy").
std::string escape(std::string_view text);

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

  // Sends method to serverURL + path (plain concatenation) with Content-Type application/json
  // and the key in x-admin-key (or the bearer token). body, when given, is the JSON text to
  // send. A transport failure reads `<Method> "<url>": <cause>`; any status is returned.
  util::Result<Response> doRequest(std::string_view method, std::string_view path,
                                   const std::optional<std::string>& body = std::nullopt);

 private:
  struct Transport;
  std::string serverURL_;
  std::string apiKey_;
  std::string jwtToken_;
  long timeoutMillis_ = 30000;
  std::unique_ptr<Transport> transport_;
};

Client NewClient(std::string serverURL, std::string apiKey);

// A body that could not be read ("failed to read response body: ..."), then the status rule:
// 400 and above is "API error (status %d): <body as sent>".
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
  return util::Wrap("failed to decode response", err);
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
  return util::Wrap("failed to decode data", err);
}

}  // namespace pvx::api
