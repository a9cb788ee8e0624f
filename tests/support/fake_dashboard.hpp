// A fake dashboard on 127.0.0.1 (random port): scripted answers, every request recorded.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace pvx::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // decoded path
  std::multimap<std::string, std::string> headers;
  std::string body;

  // The first value of a header (case-insensitive name), or "" when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string location;  // for redirects
  int delayMillis = 0;
  std::string retryAfter;  // the Retry-After header, when set
};

class FakeDashboard {
 public:
  FakeDashboard();
  ~FakeDashboard();
  FakeDashboard(const FakeDashboard&) = delete;
  FakeDashboard& operator=(const FakeDashboard&) = delete;

  // Answers method + path (decoded, without the query) with the given answer; unscripted requests
  // get 404 with body "no scripted answer".
  void on(const std::string& method, const std::string& path, ScriptedAnswer answer);
  void on(const std::string& method, const std::string& path, int status, std::string body) {
    on(method, path, ScriptedAnswer{status, std::move(body)});
  }
  // Successive requests get successive answers; the last one then repeats.
  void onEach(const std::string& method, const std::string& path,
              std::vector<ScriptedAnswer> answers);

  // "http://127.0.0.1:<port>"
  std::string url() const;
  int port() const { return port_; }
  std::vector<RecordedRequest> requests() const;
  // Forgets the requests recorded so far.
  void clearRequests();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<ScriptedAnswer>> answers_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace pvx::testing
