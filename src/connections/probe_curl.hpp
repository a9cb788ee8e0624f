// What the probes over libcurl share: one transfer with the test's deadline, Ctrl+C, CAs and
// proxy rules, and the report of its steps from how far the transfer got.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "connections/probe.hpp"

namespace pvx::connections {

// Collects the steps of one test and tells ProbeOptions::onStep of each.
class StepLog {
 public:
  explicit StepLog(const ProbeOptions& o) : o_(o) {}
  void add(std::string step, bool ok, std::int64_t ms, std::string detail);
  ProbeOutcome& outcome() { return outcome_; }
  ProbeOutcome take() { return std::move(outcome_); }

 private:
  const ProbeOptions& o_;
  ProbeOutcome outcome_;
};

// A step of a transfer: its name, when it ended (microseconds from the start; 0: unknown, then
// taken as the end of the step before) and what to say when it went well.
struct Stage {
  std::string name;
  std::int64_t endUs = 0;
  std::string detail;
};

// Reports stages[0..failedAt) as passed and stages[failedAt] as failed with failure; all of them
// passed when failedAt is stages.size(). totalUs ends the failed step.
void reportStages(StepLog& log, const std::vector<Stage>& stages, size_t failedAt,
                  const std::string& failure, std::int64_t totalUs);

// One libcurl transfer of a probe.
class CurlProbe {
 public:
  explicit CurlProbe(const ProbeOptions& o);
  ~CurlProbe();
  CurlProbe(const CurlProbe&) = delete;
  CurlProbe& operator=(const CurlProbe&) = delete;

  CURL* handle() const { return curl_; }
  // The proxy the environment's rules name for scheme and host, or a direct connection. For the
  // protocols that are not HTTP only all_proxy counts, and tunnel goes through an HTTP proxy with
  // CONNECT.
  util::Error useProxy(std::string_view scheme, const std::string& host, bool tunnel);
  // The CAs of every request (SSL_CERT_FILE, SSL_CERT_DIR, the system's).
  util::Error useTrust();
  // Runs the transfer within what is left of the deadline.
  CURLcode perform();

  // libcurl's words for how it ended.
  std::string errorText(CURLcode rc) const;
  // The failure text for a code that needs no protocol knowledge (time limit, Ctrl+C); "" for
  // others.
  std::string commonFailure(CURLcode rc) const;
  // Whether the proxy could not be reached or refused the tunnel.
  bool proxyFailed(CURLcode rc) const;
  bool interrupted(CURLcode rc) const { return rc == CURLE_ABORTED_BY_CALLBACK && stopped_; }

  // Timers of the transfer, in microseconds from its start.
  std::int64_t resolvedUs() const { return timer(CURLINFO_NAMELOOKUP_TIME_T); }
  std::int64_t connectedUs() const { return timer(CURLINFO_CONNECT_TIME_T); }
  std::int64_t appConnectedUs() const { return timer(CURLINFO_APPCONNECT_TIME_T); }
  std::int64_t totalUs() const { return timer(CURLINFO_TOTAL_TIME_T); }
  // Microseconds from the start of perform() to now, by the test's clock.
  std::int64_t elapsedUs() const;
  std::string primaryIP() const;
  long primaryPort() const;
  long responseCode() const;

  // The body received.
  std::string body;
  // Lines the server sent (FTP replies, HTTP headers) and the first word of each line sent (the
  // FTP command), with when.
  struct Line {
    std::string text;
    std::int64_t atUs = 0;
  };
  std::vector<Line> received;
  std::vector<Line> sent;

 private:
  std::int64_t timer(CURLINFO info) const;
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  static int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* self);

  const ProbeOptions& o_;
  CURL* curl_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  std::string proxy_;
  std::string caFile_, caDir_;
  std::chrono::steady_clock::time_point started_{};
  bool stopped_ = false;
};

// The "resolve" and "connect" stages of a transfer to host.
std::vector<Stage> reachStages(const CurlProbe& t, const std::string& host);

// Where a transfer that ended with rc stopped among the first two stages: 0 resolving, 1
// connecting, else npos.
size_t reachFailure(CURLcode rc, const CurlProbe& t);

// The "list" stage of a transfer that listed a directory: how many names other than "." and ".."
// its answer holds, one per line, in path (named place when the profile names none).
Stage listStage(const CurlProbe& t, const std::string& path, const std::string& place);

// Percent-encodes each segment of a path, keeping the slashes.
std::string escapePath(std::string_view path);

// "host" or "[v6]" for a URL.
std::string urlHost(const std::string& host);

}  // namespace pvx::connections
