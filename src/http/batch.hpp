// Many requests at once through one libcurl multi handle.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "http/transport.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace pvx::http {

// Many requests at once through one libcurl multi handle, for commands that work on a whole
// fleet: connections are shared and kept open between requests, and HTTP/2 streams share one
// connection when the server offers HTTP/2 (over TLS, by ALPN). Its requests are for single
// records, so they ask for no compression. Each request follows the rules of
// Transport::perform (redirects, proxies, the time limit per try, retries of reads), and waits
// for a retry do not hold the others up.
//
// Single-threaded: add() and step() are called from one thread, and each request's done
// callback runs inside step(). The caller decides how many requests it keeps pending.
class Batch {
 public:
  using Done = std::function<void(util::Result<Response>)>;

  explicit Batch(Transport& transport);
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Starts request; done gets its outcome, from a later step().
  void add(Request request, Done done);
  // Requests added and not yet done (those waiting to be tried again included).
  size_t pending() const;
  // Ends the waits for retries at once, each request with the outcome it had (for a run that is
  // stopping: what is in flight finishes, nothing is tried again).
  void stopRetrying();
  // Moves the requests on, waiting up to maxWait for something to happen; the number that ended.
  // With wakeFd (a descriptor the caller reads more requests from), the wait also ends when it
  // can be read, with no request pending too.
  size_t step(std::chrono::milliseconds maxWait, int wakeFd = -1);

 private:
  struct Job;
  void start(std::unique_ptr<Job> job);
  void startHop(std::unique_ptr<Job> job);
  void finish(std::unique_ptr<Job> job, util::Result<Response> result);
  // Ends a job waiting for a retry with the outcome it had.
  void finishWithLast(std::unique_ptr<Job> job);
  // Takes the exchanges libcurl has finished; true when there were any.
  bool collect();

  Transport& transport_;
  void* multi_ = nullptr;
  std::unordered_map<void*, std::unique_ptr<Job>> running_;
  std::vector<std::unique_ptr<Job>> waiting_;
  size_t finished_ = 0;
  bool retrying_ = true;
  // What libcurl asked to be watched: sockets (and for what), and when to call it back.
  std::map<int, int> watched_;
  struct Timer {
    std::optional<util::Clock::TimePoint> at;
    const util::Clock* clock = nullptr;  // the transport's
  } timer_;
};

}  // namespace pvx::http
