#include "http/transport.hpp"

#include <curl/curl.h>
#include <poll.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>

#include "http/flight.hpp"
#include "util/duration.hpp"
#include "util/text.hpp"

namespace pvx::http {

namespace {

constexpr long kBufferSize = 512 * 1024;
constexpr long kBatchBufferSize = 16 * 1024;

// The scheme of an address in lower case ("" when it has none).
std::string schemeOf(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  const std::string_view scheme = url.substr(0, colon);
  for (size_t i = 0; i < scheme.size(); ++i) {
    const char c = scheme[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && (i == 0 || !other)) return "";
  }
  return util::toLower(scheme);
}

bool isToken(std::string_view method) {
  if (method.empty()) return false;
  for (char c : method) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

Exchange::Target bodyTarget(const Exchange& x) {
  long status = 0;
  curl_easy_getinfo(x.curl, CURLINFO_RESPONSE_CODE, &status);
  if (isRedirect(status) && !x.location.empty()) return Exchange::Target::Nowhere;
  if (!x.request->sink) return Exchange::Target::Memory;
  if (x.request->sinkFor == SinkFor::Success && status >= 400) return Exchange::Target::Memory;
  return Exchange::Target::Sink;
}

size_t onBody(char* data, size_t size, size_t count, void* target) {
  auto* x = static_cast<Exchange*>(target);
  const size_t n = size * count;
  x->bodyBytes += n;
  if (x->target == Exchange::Target::Undecided) x->target = bodyTarget(*x);
  if (x->target == Exchange::Target::Nowhere) return n;  // the redirect is followed instead
  if (x->target == Exchange::Target::Sink) {
    if (auto err = x->request->sink(std::string_view(data, n))) {
      x->sinkError = err;
      return 0;  // stops the transfer
    }
    return n;
  }
  std::string& body = x->response->body;
  if (body.empty()) {
    // Reserve the announced length once so a large answer is not copied while it grows (a
    // compressed answer announces less than it holds: then this is only a start).
    curl_off_t length = -1;
    if (curl_easy_getinfo(x->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0 && length < (curl_off_t{1} << 32)) {
      body.reserve(static_cast<size_t>(length));
    }
  }
  body.append(data, n);
  return n;
}

// Keeps the Location header of the current answer and notes when its headers are complete.
size_t onHeader(char* data, size_t size, size_t count, void* target) {
  auto* x = static_cast<Exchange*>(target);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    x->location.clear();
    x->retryAfter.clear();
    x->headersDone = false;
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    x->headersDone = true;
    return line.size();
  }
  // name is lower case; header names come in any case.
  auto named = [&](std::string_view name) {
    if (line.size() <= name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      const char c = line[i];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != name[i]) return false;
    }
    return true;
  };
  auto valueOf = [&](std::string_view name, std::string& into) {
    if (!named(name)) return;
    std::string_view value = line.substr(name.size());
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t\r\n");
    into = first == std::string_view::npos ? std::string()
                                           : std::string(value.substr(first, last - first + 1));
  };
  valueOf("location:", x->location);
  valueOf("retry-after:", x->retryAfter);
  return line.size();
}

// The header lines as they go out and come back, for the trace; bodies are not traced.
int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* target) {
  auto* trace = static_cast<Trace*>(target);
  if (type == CURLINFO_HEADER_OUT) trace->headersOut(std::string_view(data, size));
  if (type == CURLINFO_HEADER_IN) trace->headersIn(std::string_view(data, size));
  return 0;
}

int onProgress(void* target, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(target);
  if (x->request->progress && x->headersDone && received > 0) {
    x->request->progress(static_cast<std::uint64_t>(received),
                         static_cast<std::uint64_t>(total > 0 ? total : 0));
  }
  return x->request->stop.stop_requested() ? 1 : 0;
}

// What a proxy refused, in words that say what to do: a 407 (from the proxy itself, or to the
// tunnel's CONNECT) asks for the password in the proxy URL, and a proxy that cannot be reached is
// named as the proxy. Nothing for other outcomes.
util::Error proxyFailure(CURL* curl, CURLcode rc, long status, const std::string& proxy,
                         const char* curlMessage) {
  long connectStatus = 0;
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
  const std::string shown = util::maskURLPassword(proxy);
  // A CONNECT is answered by the proxy itself, so a 401 to it is the proxy's too (tinyproxy
  // answers a wrong password so); a 401 to a proxied request may be the server's own.
  if (connectStatus == 407 || connectStatus == 401 || (rc == CURLE_OK && status == 407)) {
    return util::Error::New(proxyAuthenticationText(proxy, connectStatus ? connectStatus : status));
  }
  if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_PROXY) {
    return util::Error::New(
        util::maskURLPassword("cannot reach the proxy " + shown + ": " +
                              (curlMessage[0] ? curlMessage : curl_easy_strerror(rc))));
  }
  return {};
}

std::string percentEncode(std::string_view text, bool spaceAsPlus) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string escapePathSegment(std::string_view text) {
  return percentEncode(text, false);
}

std::string escapeFormValue(std::string_view text) {
  return percentEncode(text, true);
}

Settings settingsFromEnvironment(const std::function<std::string(std::string_view)>& getenv) {
  return {.trust = {.caFile = getenv("SSL_CERT_FILE"), .caDir = getenv("SSL_CERT_DIR")},
          .proxy = proxyFromEnvironment(getenv)};
}

std::string withheldCredentialsNote(const Response& response) {
  if (response.credentialsWithheldFrom.empty()) return "";
  if (response.status != 401 && response.status != 403) return "";
  return " (credentials were not forwarded to " + response.credentialsWithheldFrom +
         " after a redirect)";
}

std::string retryNote(const Response& response) {
  return response.retryNote.empty() ? "" : " (" + response.retryNote + ")";
}

util::Error checkURL(const std::string& url) {
  initCurlOnce();
  Url parsed;
  if (CURLUcode rc = parsed.set(url); rc != CURLUE_OK) {
    return util::Error::New("parse " + util::quote(util::maskURLPassword(url)) + ": " +
                            curl_url_strerror(rc));
  }
  return {};
}

Transport::Transport(Settings settings) : settings_(std::move(settings)) {}

Transport::~Transport() {
  for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* Transport::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      void* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  return curl_easy_init();
}

void Transport::release(void* handle) {
  std::lock_guard lock(mutex_);
  idle_.push_back(handle);
}

util::Result<TrustPaths> Transport::trustedCAs() {
  std::lock_guard lock(mutex_);
  if (!trusted_) trusted_ = http::trustedCAs(settings_.trust);
  return *trusted_;
}

double Transport::jitter() {
  // splitmix64: plenty for spreading waits, and no locking of a shared engine's state beyond this.
  std::lock_guard lock(mutex_);
  if (jitterState_ == 0) {
    jitterState_ = (std::uint64_t{std::random_device()()} << 32 | std::random_device()()) | 1;
  }
  std::uint64_t z = (jitterState_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) / static_cast<double>(1ULL << 53);
}

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Trace* Transport::activeTrace() const {
  return settings_.trace && settings_.trace->active() ? settings_.trace.get() : nullptr;
}

util::Error Transport::begin(Flight& f) {
  const Request& request = *f.request;
  f.currentUrl = request.url;
  if (request.refusal) return request.refusal;
  if (!isToken(request.method)) {
    return util::wrap("failed to create request",
                      util::Error::New("invalid method " + util::quote(request.method)));
  }
  if (std::string scheme = schemeOf(f.currentUrl); scheme != "http" && scheme != "https") {
    return f.failure("unsupported protocol scheme " + util::quote(scheme));
  }
  initCurlOnce();
  if (CURLUcode rc = f.target.set(f.currentUrl); rc != CURLUE_OK) {
    return util::wrap("failed to create request",
                      util::Error::New("parse " + util::quote(util::maskURLPassword(f.currentUrl)) +
                                       ": " + curl_url_strerror(rc)));
  }
  f.origin = f.target.origin();
  f.currentUrl = f.target.url();
  f.deadline = settings_.clock->now() + request.timeout;
  f.limited = request.timeout.count() > 0;
  if (request.deadline && (!f.limited || *request.deadline < f.deadline)) {
    f.deadline = *request.deadline;
    f.limited = f.byDeadline = true;
  }
  f.redirects = 0;
  return {};
}

util::Error Transport::setUpHop(Flight& f) {
  const Request& request = *f.request;
  CURL* curl = f.curl;
  curl_easy_reset(curl);
  curl_slist_free_all(f.headers);
  f.headers = nullptr;
  f.response = Response{};
  f.x = Exchange{curl, &request, &f.response};
  f.errorBuffer[0] = 0;
  f.delivered = false;
  f.attempt = Attempt{};

  // The first hop goes where the request was sent (begin read that address already).
  f.here = f.redirects == 0 ? f.origin : f.target.origin();
  f.withCredentials = mayCarryCredentials(f.origin, f.here);
  std::optional<TrustPaths> trusted;
  if (f.here.scheme == "https") {
    auto cas = trustedCAs();
    if (!cas) return f.failure(cas.error().text());
    trusted = *cas;
  }

  // Decided here rather than by libcurl, so that the rules are the agent link's too and the
  // proxy can be named; "" makes libcurl connect directly whatever the environment says.
  auto proxy = proxyFor(settings_.proxy, f.here.scheme, f.here.host);
  if (!proxy) return f.failure(proxy.error().text());
  f.proxy = *proxy;

  for (const auto& h : request.headers) f.headers = curl_slist_append(f.headers, h.c_str());
  f.headers = curl_slist_append(f.headers, "Expect:");
  if (f.withCredentials) {
    for (const auto& h : request.credentials) f.headers = curl_slist_append(f.headers, h.c_str());
  }

  // Rounded up: libcurl must not give up before the deadline has come.
  const auto remaining =
      std::chrono::ceil<std::chrono::milliseconds>(f.deadline - settings_.clock->now()).count();
  curl_easy_setopt(curl, CURLOPT_URL, f.currentUrl.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_PROXY, f.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, f.headers);
  // "": every encoding this libcurl can decode is offered, and what comes back is decoded. A
  // batch's requests are for single records of a few hundred bytes, where compressing costs
  // both sides more than it saves: they ask for none.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, f.batched ? nullptr : "");
  // Over TLS, where HTTP/2 may be agreed, several requests of a batch wait to share one
  // connection rather than each opening its own. Plain http is HTTP/1.1: waiting there would
  // hold the second request until the first one's answer.
  if (f.here.scheme == "https") curl_easy_setopt(curl, CURLOPT_PIPEWAIT, 1L);
  if (trusted) {
    // Only what was resolved: libcurl's own default bundle, when missing, would fail the
    // handshake even where SSL_CERT_DIR holds the CA.
    curl_easy_setopt(curl, CURLOPT_CAINFO, trusted->file.empty() ? nullptr : trusted->file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, trusted->dir.empty() ? nullptr : trusted->dir.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                   f.limited ? static_cast<long>(remaining > 1 ? remaining : 1) : 0L);
  if (request.lowSpeedBytes > 0 && request.lowSpeedTime.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.lowSpeedBytes));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.lowSpeedTime.count()));
  }
  if (request.connectTimeout.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connectTimeout.count()));
  }
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, f.batched ? kBatchBufferSize : kBufferSize);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, f.errorBuffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f.x);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &f.x);
  // The progress callback reports progress and notices a stop; without either there is none to
  // call (a batch's many small requests).
  if (request.progress || request.stop.stop_possible()) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &f.x);
  }
  curl_easy_setopt(curl, CURLOPT_PRIVATE, &f);
  const std::string& method = request.method;
  const bool sendsBody = request.body || method == "POST" || method == "PUT" || method == "PATCH";
  static const std::string noBody;
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (sendsBody) {
    const std::string& data = request.body ? *request.body : noBody;
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  if (method != "GET" && method != "HEAD" && method != "POST") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  if (Trace* trace = activeTrace()) {
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, trace);
    trace->note(method + " " + redactURL(f.currentUrl) +
                (sendsBody ? " (" + std::to_string(request.body ? request.body->size() : 0) +
                                 " bytes of body)"
                           : ""));
  }
  f.started = settings_.clock->now();
  return {};
}

std::optional<util::Result<Response>> Transport::finishHop(Flight& f, int code) {
  const auto rc = static_cast<CURLcode>(code);
  const Request& request = *f.request;
  const std::string& method = request.method;
  CURL* curl = f.curl;
  Exchange& x = f.x;
  Response& response = f.response;
  const auto elapsed = settings_.clock->now() - f.started;
  curl_slist_free_all(f.headers);
  f.headers = nullptr;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  response.url = f.currentUrl;
  if (!f.withCredentials && !request.credentials.empty()) {
    response.credentialsWithheldFrom = f.here.text();
  }
  f.delivered = x.target == Exchange::Target::Sink && x.bodyBytes > 0;
  f.attempt.status = response.status;
  f.attempt.retryAfter = x.retryAfter;
  if (rc == CURLE_OK) {
    f.attempt.outcome = Attempt::Outcome::Answered;
  } else if (rc == CURLE_COULDNT_CONNECT) {
    f.attempt.outcome = Attempt::Outcome::NoConnection;
  } else if ((rc == CURLE_GOT_NOTHING || rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR) &&
             !x.headersDone && response.status == 0) {
    f.attempt.outcome = Attempt::Outcome::NoAnswer;
  }
  f.cutAtDeadline = rc == CURLE_OPERATION_TIMEDOUT && f.byDeadline;
  if (!f.proxy.empty()) {
    if (auto err = proxyFailure(curl, rc, response.status, f.proxy, f.errorBuffer)) {
      return f.failure(err.text());
    }
  }
  Trace* trace = activeTrace();
  if (rc != CURLE_OK) {
    // libcurl's own message may quote a URL with its password.
    util::Error cause = x.sinkError ? x.sinkError
                        : rc == CURLE_ABORTED_BY_CALLBACK
                            ? util::Error::New("context canceled")
                            : util::Error::New(util::maskURLPassword(
                                  f.errorBuffer[0] ? f.errorBuffer : curl_easy_strerror(rc)));
    if (trace) {
      trace->note(method + " " + redactURL(f.currentUrl) + ": failed after " +
                  util::measuredText(elapsed) + ": " + cause.text());
    }
    if (x.headersDone && response.status != 0) {
      // The answer began but its body broke off.
      response.readError = cause;
      return std::move(response);
    }
    return f.failure(cause.text());
  }

  const long status = response.status;
  if (trace) {
    trace->note(method + " " + redactURL(f.currentUrl) + ": " + std::to_string(status) + " in " +
                util::measuredText(elapsed) + ", " + std::to_string(x.bodyBytes) + " bytes");
  }
  if (!isRedirect(status) || x.location.empty()) return std::move(response);
  // Resolve the Location against the current address.
  if (f.target.set(x.location) != CURLUE_OK) {
    return f.failure("failed to parse Location header " +
                     util::quote(util::maskURLPassword(x.location)));
  }
  const std::string next = f.target.url();
  const RedirectDecision decision = decideRedirect({.method = method,
                                                    .status = status,
                                                    .hasLocation = true,
                                                    .followedSoFar = f.redirects,
                                                    .here = f.here,
                                                    .current = f.currentUrl,
                                                    .next = f.target.origin(),
                                                    .nextURL = next,
                                                    .refuseDowngrade = request.refuseDowngrade});
  if (decision.kind == RedirectDecision::Kind::Answer) return std::move(response);
  if (decision.kind == RedirectDecision::Kind::Fail) {
    return decision.whole ? util::Error::New(decision.error) : f.failure(decision.error);
  }
  if (trace) {
    const bool carries = mayCarryCredentials(f.origin, f.target.origin());
    trace->note("following the redirect (" + std::to_string(status) + ") to " + redactURL(next) +
                (carries || request.credentials.empty() ? "" : "; credentials are not sent there"));
  }
  f.currentUrl = next;
  ++f.redirects;
  return std::nullopt;
}

RetryDecision Transport::afterTry(const Flight& f, util::Result<Response>& result, int retries) {
  if (!result) {
    // The same text, now telling callers that poll how the try ended.
    auto detail = std::make_shared<FailedAttempt>();
    detail->outcome = f.attempt.outcome;
    detail->atDeadline = f.cutAtDeadline;
    result = util::Error::WithDetail(result.error().text(), std::move(detail));
  }
  if (f.delivered) return {};
  const RetryDecision decision = decideRetry(f.request->method, f.attempt, retries, settings_.retry,
                                             settings_.clock->wallNow(), jitter());
  if (decision.kind == RetryDecision::Kind::TooLate && result) result->retryNote = decision.note;
  if (decision.kind == RetryDecision::Kind::Retry) {
    if (Trace* trace = activeTrace()) {
      const std::string after =
          result ? "status " + std::to_string(result->status) : result.error().text();
      trace->note("retrying " + f.request->method + " " + redactURL(f.request->url) + " in " +
                  util::measuredText(decision.wait) + " (retry " + std::to_string(retries + 1) +
                  " of " + std::to_string(settings_.retry.maxRetries) + ") after " + after);
    }
  }
  return decision;
}

util::Result<Response> Transport::perform(const Request& request) {
  for (int retries = 0;; ++retries) {
    CURL* curl = static_cast<CURL*>(acquire());
    if (!curl) return util::Error::New("cannot create an HTTP handle");
    auto flight = std::make_unique<Flight>(request, curl);
    auto result = performOnce(*flight);
    const RetryDecision decision = afterTry(*flight, result, retries);
    flight.reset();
    curl_easy_reset(curl);
    release(curl);
    if (decision.kind != RetryDecision::Kind::Retry) return result;
    // A wait that would pass the deadline is not begun; one that is ends early when the request
    // is stopped. The last outcome then stands.
    const auto wake = settings_.clock->now() + decision.wait;
    if (request.deadline && wake >= *request.deadline) return result;
    if (settings_.clock->sleepUntil(wake, request.stop)) return result;
  }
}

util::Result<Response> Transport::performOnce(Flight& f) {
  if (auto err = begin(f)) return err;
  for (;;) {
    if (auto err = setUpHop(f)) return err;
    const CURLcode rc = curl_easy_perform(f.curl);
    if (auto done = finishHop(f, rc)) return std::move(*done);
  }
}

}  // namespace pvx::http
