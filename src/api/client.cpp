/*
 * The Client's request core: it joins the server address with a path, adds headers and
 * credentials, and carries timeout, deadline and stop into each request. newRequest builds the
 * request; doRequest and streamRequest fill in a body or a sink and pass it to send, which uses a
 * transport created on first use. statusError and decodeResponse turn a failed read or an error
 * status into one error message. auditData pulls the raw "data" member out of an audit response.
 */
#include "api/client.hpp"

#include <chrono>

#include "util/text.hpp"

namespace pvx::api {

std::string escape(std::string_view text) {
  return http::escapePathSegment(text);
}

bool isDotSegment(std::string_view text) {
  return text == "." || text == "..";
}

util::Error dotSegmentError(std::string_view what, std::string_view text) {
  return util::Error::New("invalid " + std::string(what) + " " + util::quote(text) +
                          ": a URL path reads \".\" and \"..\" as steps, not names");
}

Client::Client(std::string serverURL, std::string apiKey)
    : serverURL_(std::move(serverURL)), apiKey_(std::move(apiKey)) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Client newClient(std::string serverURL, std::string apiKey) {
  return Client(std::move(serverURL), std::move(apiKey));
}

namespace {

// base + path with one "/" between them: "http://host/" and "/api/agents" do not make "//api".
std::string joinURL(std::string_view base, std::string_view path) {
  if (path.starts_with('/')) {
    while (base.ends_with('/') && !base.ends_with("://")) base.remove_suffix(1);
  }
  return std::string(base) + std::string(path);
}

// The first dot segment of a request path (its query left out), or nothing. Every segment made
// from user text passes escape, which keeps dots, so this is where all of them are seen.
std::optional<std::string_view> dotSegmentIn(std::string_view path) {
  // The query is cut off first, so a filter value such as "?q=.." is not read as a path step.
  path = path.substr(0, path.find('?'));
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    // For "/api/agents/../labels" the segments are "", "api", "agents" and "..", so ".." is
    // returned.
    if (isDotSegment(segment)) return segment;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return std::nullopt;
}

}  // namespace

http::Request Client::newRequest(std::string_view method, std::string_view path,
                                 ContentType contentType) const {
  http::Request request;
  request.method = std::string(method);
  request.url = joinURL(serverURL_, path);
  if (contentType == ContentType::Json) request.headers.push_back("Content-Type: application/json");
  if (!settings_.userAgent.empty()) request.headers.push_back("User-Agent: " + settings_.userAgent);
  // Credentials go only to the address the command was pointed at (or its https upgrade).
  if (!jwtToken_.empty()) {
    request.credentials.push_back("Authorization: Bearer " + jwtToken_);
  } else if (!apiKey_.empty()) {
    request.credentials.push_back("X-Admin-Key: " + apiKey_);
  }
  request.timeout = std::chrono::milliseconds(timeoutMillis_);
  request.deadline = deadline_;
  request.stop = stop_;
  // The dot-segment error is stored on the request rather than returned, so newRequest always
  // yields a Request; the message always names "id", whichever segment held the dots.
  if (auto dots = dotSegmentIn(path)) request.refusal = dotSegmentError("id", *dots);
  return request;
}

http::Transport& Client::transport() {
  // Created from settings_ on first use, so settings set before the first request apply to it.
  if (!transport_) transport_ = std::make_unique<http::Transport>(settings_);
  return *transport_;
}

util::Result<Response> Client::send(const http::Request& request) {
  return transport().perform(request);
}

util::Result<Response> Client::doRequest(std::string_view method, std::string_view path,
                                         const std::optional<std::string>& body,
                                         ContentType contentType) {
  http::Request request = newRequest(method, path, contentType);
  request.body = body;
  return send(request);
}

util::Result<Response> Client::streamRequest(std::string_view path, http::BodySink onBody) {
  http::Request request = newRequest("GET", path, ContentType::Json);
  request.sink = std::move(onBody);
  request.sinkFor = http::SinkFor::Success;
  return send(request);
}

util::Error statusError(const Response& response) {
  // A body that failed to read is reported even when the status was a success.
  if (response.readError) return util::wrap("failed to read response body", response.readError);
  if (response.status >= 400) {
    // The body is the server's text, shown on one line: its controls and breaks escaped.
    std::string_view body = response.body;
    while (body.ends_with('\n') || body.ends_with('\r')) body.remove_suffix(1);
    auto detail = std::make_shared<http::StatusDetail>();
    // The status is also attached as a StatusDetail, so callers can test it without parsing the
    // message.
    detail->status = response.status;
    return util::Error::WithDetail(
        "API error (status " + std::to_string(response.status) + "): " + util::forTerminal(body) +
            http::withheldCredentialsNote(response) + http::retryNote(response),
        std::move(detail));
  }
  return {};
}

util::Error decodeResponse(const util::Result<Response>& response) {
  if (!response) return response.error();
  return statusError(*response);
}

util::Result<std::optional<std::string>> auditData(const Response& response) {
  static constexpr std::string_view keys[] = {"data"};
  std::optional<std::string> data;
  auto err = util::json::parse(response.body, [&](util::json::Reader& r) {
    return util::json::decodeObject(r, "", keys, 1, [&](size_t, util::json::Reader& rr) {
      std::string_view raw;
      // The member's raw JSON text is kept unparsed, whatever its type; when "data" is absent, the
      // result is an empty optional rather than an error.
      if (!rr.rawValue(raw)) return false;
      data = std::string(raw);
      return true;
    });
  });
  if (err) return util::wrap("failed to decode response", err);
  return data;
}

}  // namespace pvx::api
