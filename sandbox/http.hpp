// Requests and answers as the sandbox's handlers see them, apart from the network code.
//
// The server turns each HTTP request into a Request (path split into percent-decoded segments,
// query decoded, header names lower-cased) and writes back the Response a handler returns. Errors
// that carry an HTTP status travel as util::Error with an HttpStatus detail, so a handler can
// return any layer's failure and the router turns it into a JSON error answer.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"

namespace pvx::sandbox {

struct Request {
  std::string method;                 // as sent ("GET")
  std::string target;                 // path and query as sent
  std::string path;                   // the target without its query, still encoded
  std::vector<std::string> segments;  // path segments, percent-decoded ("a%2Fb" stays one)
  std::multimap<std::string, std::string> query;  // decoded ("+" is a space)
  std::map<std::string, std::string> headers;     // names lower-cased
  std::string body;
  std::string remote;     // "address:port" of the client
  std::string requestID;  // given by the sandbox, echoed in X-Request-ID

  // The first value of a query member, or nullopt.
  std::optional<std::string> queryValue(std::string_view name) const;
  // A header by lower-case name, or "".
  std::string header(std::string_view lowerName) const;
};

struct Response {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // The answer to a HEAD request: the headers (Content-Length included) of body, without it.
  bool headOnly = false;
};

// Builds a Request's derived members (path, segments, query) from method and target.
Request makeRequest(std::string method, std::string target);

// Percent-decoding; plusAsSpace for query values. Malformed escapes stay as they are.
std::string percentDecode(std::string_view text, bool plusAsSpace);

// ---- errors with a status -------------------------------------------------------------------

struct HttpStatus : util::ErrorDetail {
  int status = 500;
};

// An error that answers with status and {"error": text}.
util::Error httpError(int status, std::string text);
// The status an error answers with: its HttpStatus, else 500.
int statusOf(const util::Error& err);

// {"error": message} with the status.
Response errorResponse(int status, std::string_view message);
// The answer for any error: its status and its text.
Response errorResponse(const util::Error& err);
// A JSON answer with an already encoded body.
Response jsonResponse(std::string body, int status = 200);

// ---- content coding -------------------------------------------------------------------------

// Bodies shorter than this go out as they are: gzip's header and trailer and the work of
// compressing outweigh what it saves.
inline constexpr size_t kMinGzipBody = 256;

// Whether an Accept-Encoding value (all of a request's Accept-Encoding fields, joined by commas)
// accepts gzip. Codings are comma-separated, letter case ignored, each with an optional weight
// ";q=" of 0 to 1 with up to three decimals. gzip (or its old name x-gzip) is accepted with a
// weight above 0; when it is not named, "*" with a weight above 0 accepts it. An entry whose
// weight or parameters are malformed counts as not sent; an empty or absent header accepts
// nothing but the body as it is.
bool acceptsGzip(std::string_view acceptEncoding);

// The data as one gzip member (no file name, no time, so the same data always gives the same
// bytes); nullopt when zlib fails (out of memory).
std::optional<std::string> gzipCompress(std::string_view data);

// Compresses answer's body with gzip for a client whose Accept-Encoding (as for acceptsGzip) takes
// it, setting Content-Encoding. A body is a candidate when it has at least kMinGzipBody bytes, a
// type that is not compressed already (gzip, zip and the like) and no content coding of its own;
// candidates carry "Vary: Accept-Encoding" whether or not this client takes gzip, and are sent
// compressed when the client takes it and that makes them smaller. A HEAD answer is compressed
// as its GET would be, so that its Content-Length is the GET's.
void encodeForClient(Response& answer, std::string_view acceptEncoding);

// ---- request bodies -------------------------------------------------------------------------

// The body decoded into a record: an empty body or one that is not a JSON object answers 400,
// and so does a member of the wrong type (the decoder's text names it).
template <class R, class Decode>
util::Result<R> decodeBody(const Request& request, Decode&& decode);

// ---- inline implementations -----------------------------------------------------------------

template <class R, class Decode>
util::Result<R> decodeBody(const Request& request, Decode&& decode) {
  if (request.body.find_first_not_of(" \t\r\n") == std::string::npos) {
    return httpError(400, "request body must be a JSON object");
  }
  {
    util::json::Reader check(request.body);
    if (!check.skipValue() || !check.finish()) {
      return httpError(400, "invalid JSON: " + check.error().text());
    }
  }
  util::json::Reader probe(request.body);
  util::json::Kind kind = util::json::Kind::Null;
  if (!probe.peek(kind) || kind != util::json::Kind::Object) {
    return httpError(400, "request body must be a JSON object");
  }
  R out;
  auto err = util::json::parse(request.body, [&](util::json::Reader& r) { return decode(r, out); });
  if (err) return httpError(400, "invalid request body: " + err.text());
  return out;
}

}  // namespace pvx::sandbox
