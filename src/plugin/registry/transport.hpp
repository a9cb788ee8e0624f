// GET requests over libcurl for the registry client: a total time limit, cancellation, reused
// connections, bodies read whole.
#pragma once

#include <chrono>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace pvx::plugin::registry {

struct HttpAnswer {
  long status = 0;
  std::string body;
  // Set when the answer's headers arrived but its body broke off (time limit included); body then
  // holds what was read.
  util::Error readError;
};

class Transport {
 public:
  explicit Transport(std::chrono::milliseconds limit) : limit_(limit) {}
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  std::chrono::milliseconds limit() const { return limit_; }

  // Checks that url can be requested: "parse \"<url>\": <reason>".
  static util::Error checkURL(const std::string& url);

  // GETs url with the given header lines ("Name: value"; "Name:" removes a default header).
  // Redirects are followed (at most 10, never from https to http). A request that gets no
  // answer fails as `Get "<url>": <cause>`.
  util::Result<HttpAnswer> get(std::stop_token stop, const std::string& url,
                               const std::vector<std::string>& headers);

 private:
  void* acquire();
  void release(void* handle);

  std::chrono::milliseconds limit_;
  std::mutex mutex_;
  // Idle easy handles; each keeps its connections open for the next request.
  std::vector<void*> idle_;
};

}  // namespace pvx::plugin::registry
