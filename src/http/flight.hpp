// The state of one request on its way, shared by Transport::perform and Batch (both drive the
// same steps: begin, setUpHop, finishHop, afterTry). Private to src/http.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "http/redirect.hpp"
#include "http/retry.hpp"
#include "http/transport.hpp"
#include "util/text.hpp"

namespace pvx::http {

// Once per process, before the first handle.
void initCurlOnce();

// "GET" -> "Get", as transport errors spell the operation.
inline std::string operationName(std::string_view method) {
  if (method.empty()) return "";
  return method[0] + util::toLower(method.substr(1));
}

struct Url {
  CURLU* h = curl_url();
  Url() = default;
  Url(const Url&) = delete;
  Url& operator=(const Url&) = delete;
  ~Url() { curl_url_cleanup(h); }

  // Parses text, relative to what is held when it is relative. Paths go out as written: an
  // escaped name such as ".." must not be folded away.
  CURLUcode set(const std::string& text) {
    return curl_url_set(h, CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS);
  }
  std::string part(CURLUPart which, unsigned flags = 0) const {
    char* p = nullptr;
    if (curl_url_get(h, which, &p, flags) != CURLUE_OK || !p) return {};
    std::string s(p);
    curl_free(p);
    return s;
  }
  std::string url() const { return part(CURLUPART_URL); }
  Origin origin() const {
    return {util::toLowerASCII(part(CURLUPART_SCHEME)), util::toLowerASCII(part(CURLUPART_HOST)),
            part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  }
};

// The state of one request while libcurl runs it.
struct Exchange {
  CURL* curl = nullptr;
  const Request* request = nullptr;
  Response* response = nullptr;
  std::string location;
  std::string retryAfter;
  bool headersDone = false;
  // Where this answer's body goes, decided at its first byte.
  enum class Target { Undecided, Sink, Memory, Nowhere } target = Target::Undecided;
  util::Error sinkError;
  std::uint64_t bodyBytes = 0;
};

// One request on its way: its handle, the address it has reached, and the state of the hop
// (one exchange; a redirect starts the next) that libcurl is making. Pointers into it are handed
// to libcurl, so it never moves while a hop runs.
struct Transport::Flight {
  Flight(const Request& r, CURL* h) : request(&r), curl(h), op(operationName(r.method)) {}
  Flight(const Flight&) = delete;
  Flight& operator=(const Flight&) = delete;
  ~Flight() { curl_slist_free_all(headers); }

  const Request* request;
  CURL* curl;
  std::string op;
  // One of many in a Batch: small answers, so the receive buffer stays small (hundreds of
  // requests at once must not each hold half a megabyte) and nothing is compressed.
  bool batched = false;
  std::string currentUrl;
  Url target;
  Origin origin;  // where the request was first sent
  // When this try ends at the latest (limited), and whether that is the request's own deadline
  // rather than its timeout.
  util::Clock::TimePoint deadline;
  bool limited = false;
  bool byDeadline = false;
  int redirects = 0;
  // The hop in progress.
  Origin here;
  std::string proxy;
  bool withCredentials = false;
  curl_slist* headers = nullptr;
  Response response;
  Exchange x;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  util::Clock::TimePoint started;
  // How the last hop ended, for the retry rule.
  Attempt attempt;
  bool delivered = false;
  bool cutAtDeadline = false;

  // The whole text is masked: a cause from libcurl may quote the proxy's or the server's URL
  // in its own way.
  util::Error failure(const std::string& cause) const {
    return util::Error::New(
        util::maskURLPassword(op + " " + util::quote(currentUrl) + ": " + cause));
  }
};

}  // namespace pvx::http
