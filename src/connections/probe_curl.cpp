#include "connections/probe_curl.hpp"

#include <algorithm>
#include <mutex>

#include "http/transport.hpp"
#include "util/text.hpp"

namespace pvx::connections {

namespace {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trimmedLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

void StepLog::add(std::string step, bool ok, std::int64_t ms, std::string detail) {
  ProbeStep s{.step = std::move(step),
              .ok = ok,
              .ms = std::max<std::int64_t>(ms, 0),
              .detail = std::move(detail)};
  if (o_.onStep) o_.onStep(s);
  outcome_.steps.push_back(std::move(s));
}

void reportStages(StepLog& log, const std::vector<Stage>& stages, size_t failedAt,
                  const std::string& failure, std::int64_t totalUs) {
  std::int64_t before = 0;
  for (size_t i = 0; i < stages.size() && i <= failedAt; ++i) {
    const bool failed = i == failedAt;
    std::int64_t end = failed ? totalUs : std::max(stages[i].endUs, before);
    log.add(stages[i].name, !failed, (end - before) / 1000, failed ? failure : stages[i].detail);
    before = std::max(before, end);
  }
}

CurlProbe::CurlProbe(const ProbeOptions& o) : o_(o) {
  initCurlOnce();
  curl_ = curl_easy_init();
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl_, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(curl_, CURLOPT_DEBUGFUNCTION, onDebug);
  curl_easy_setopt(curl_, CURLOPT_DEBUGDATA, this);
  // Nothing from the environment: the proxy is decided by useProxy, or none.
  curl_easy_setopt(curl_, CURLOPT_PROXY, "");
}

CurlProbe::~CurlProbe() {
  curl_easy_cleanup(curl_);
}

util::Error CurlProbe::useProxy(std::string_view scheme, const std::string& host, bool tunnel) {
  http::ProxySettings rules = o_.proxy;
  if (scheme != "http" && scheme != "https") {
    // http_proxy and https_proxy name proxies for web requests; other protocols take all_proxy.
    rules.http.clear();
    rules.https.clear();
    scheme = "http";
  }
  auto proxy = http::proxyFor(rules, scheme, host);
  if (!proxy) return proxy.error();
  proxy_ = *proxy;
  curl_easy_setopt(curl_, CURLOPT_PROXY, proxy_.c_str());
  if (!proxy_.empty() && tunnel) curl_easy_setopt(curl_, CURLOPT_HTTPPROXYTUNNEL, 1L);
  return {};
}

util::Error CurlProbe::useTrust() {
  auto cas = http::trustedCAs(o_.trust);
  if (!cas) return cas.error();
  caFile_ = cas->file;
  caDir_ = cas->dir;
  curl_easy_setopt(curl_, CURLOPT_CAINFO, caFile_.empty() ? nullptr : caFile_.c_str());
  curl_easy_setopt(curl_, CURLOPT_CAPATH, caDir_.empty() ? nullptr : caDir_.c_str());
  return {};
}

CURLcode CurlProbe::perform() {
  started_ = o_.now();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(o_.deadline - started_);
  if (left.count() <= 0) {
    snprintf(errorBuffer_, sizeof errorBuffer_, "the time limit was reached");
    return CURLE_OPERATION_TIMEDOUT;
  }
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  return curl_easy_perform(curl_);
}

std::string CurlProbe::errorText(CURLcode rc) const {
  return util::maskURLPassword(errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(rc));
}

std::string CurlProbe::commonFailure(CURLcode rc) const {
  if (interrupted(rc)) return "interrupted";
  if (rc == CURLE_OPERATION_TIMEDOUT) return "timed out: " + errorText(rc);
  if (!proxy_.empty() && (rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_COULDNT_CONNECT)) {
    return "cannot reach the proxy " + util::maskURLPassword(proxy_) + ": " + errorText(rc);
  }
  if (!proxy_.empty()) {
    long connectCode = 0;
    curl_easy_getinfo(curl_, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (connectCode == 407 || connectCode == 401) {
      return http::proxyAuthenticationText(proxy_, connectCode);
    }
  }
  return "";
}

std::int64_t CurlProbe::elapsedUs() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(o_.now() - started_).count();
}

std::int64_t CurlProbe::timer(CURLINFO info) const {
  curl_off_t us = 0;
  curl_easy_getinfo(curl_, info, &us);
  return static_cast<std::int64_t>(us);
}

std::string CurlProbe::primaryIP() const {
  char* ip = nullptr;
  curl_easy_getinfo(curl_, CURLINFO_PRIMARY_IP, &ip);
  return ip ? ip : "";
}

long CurlProbe::primaryPort() const {
  long port = 0;
  curl_easy_getinfo(curl_, CURLINFO_PRIMARY_PORT, &port);
  return port;
}

long CurlProbe::responseCode() const {
  long code = 0;
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

int CurlProbe::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<CurlProbe*>(self);
  if (t->o_.stop.stop_requested()) {
    t->stopped_ = true;
    return 1;
  }
  return 0;
}

size_t CurlProbe::onBody(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<CurlProbe*>(self);
  // A listing of one object, or of a directory: a few kilobytes; more is not needed to judge it.
  constexpr size_t kLimit = 4 * 1024 * 1024;
  if (t->body.size() + size * count > kLimit) return 0;
  t->body.append(data, size * count);
  return size * count;
}

int CurlProbe::onDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
  auto* t = static_cast<CurlProbe*>(self);
  if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
  const std::int64_t at = t->elapsedUs();
  std::string_view text(data, size);
  auto& lines = type == CURLINFO_HEADER_IN ? t->received : t->sent;
  // An HTTP request's headers arrive as one block; FTP commands and replies one by one.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string line = trimmedLine(text.substr(0, end));
    // Of what was sent only the command word is kept: a line may carry a password.
    if (type == CURLINFO_HEADER_OUT) line = line.substr(0, line.find(' '));
    if (!line.empty()) lines.push_back({std::move(line), at});
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return 0;
}

std::vector<Stage> reachStages(const CurlProbe& t, const std::string& host) {
  const std::string ip = t.primaryIP();
  std::string resolved = ip == host ? host + " is an address" : host + " is " + ip;
  std::string connected = "connected to " +
                          (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip) + " port " +
                          std::to_string(t.primaryPort());
  return {{"resolve", t.resolvedUs(), resolved}, {"connect", t.connectedUs(), connected}};
}

bool CurlProbe::proxyFailed(CURLcode rc) const {
  if (proxy_.empty() || rc == CURLE_OK) return false;
  if (rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_COULDNT_CONNECT) return true;
  long connectCode = 0;
  curl_easy_getinfo(curl_, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  return connectCode >= 300;
}

size_t reachFailure(CURLcode rc, const CurlProbe& t) {
  if (rc == CURLE_COULDNT_RESOLVE_HOST) return 0;
  // The proxy is the way to the host: a proxy that refuses is a connection that failed.
  if (t.proxyFailed(rc)) return 1;
  if (rc == CURLE_COULDNT_CONNECT) return 1;
  // libcurl reads no connect time when the TLS handshake that follows fails: the peer's
  // address, known once connected, says how far it got.
  if (rc != CURLE_OK && t.connectedUs() == 0 && t.primaryIP().empty()) {
    return t.resolvedUs() == 0 ? 0 : 1;
  }
  return std::string::npos;
}

Stage listStage(const CurlProbe& t, const std::string& path, const std::string& place) {
  size_t entries = 0;
  for (size_t start = 0; start < t.body.size();) {
    size_t end = t.body.find('\n', start);
    if (end == std::string::npos) end = t.body.size();
    std::string_view name(t.body.data() + start, end - start);
    if (name.ends_with('\r')) name.remove_suffix(1);
    if (!name.empty() && name != "." && name != "..") ++entries;
    start = end + 1;
  }
  return {"list", t.totalUs(),
          (path.empty() ? place : path) + " holds " + std::to_string(entries) +
              (entries == 1 ? " entry" : " entries")};
}

std::string escapePath(std::string_view path) {
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    out += http::escapePathSegment(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

std::string urlHost(const std::string& host) {
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
  return host;
}

}  // namespace pvx::connections
