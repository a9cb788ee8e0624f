#include "support/fake_dashboard.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>

namespace pvx::testing {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (lower(k) == lower(name)) return v;
  }
  return "";
}

bool RecordedRequest::hasHeader(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (lower(k) == lower(name)) return true;
  }
  return false;
}

namespace {

// Room for the connections of many requests opened at once. Debian's httplib is a compiled
// library that listens with a backlog of 5: the connections beyond it are dropped and their SYN
// is sent again only a second later. Linux lets listen() on the listening socket change that.
void widenBacklog(int port) {
  for (int fd = 3; fd < 4096; ++fd) {
    int listening = 0;
    socklen_t size = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
      ::listen(fd, 256);
      return;
    }
  }
}

}  // namespace

FakeDashboard::FakeDashboard() : server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    ScriptedAnswer answer{404, "no scripted answer"};
    {
      std::lock_guard lock(mutex_);
      RecordedRequest r{req.method, req.target, req.path, {}, req.body};
      for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
      requests_.push_back(std::move(r));
      if (auto it = answers_.find(req.method + " " + req.path);
          it != answers_.end() && !it->second.empty()) {
        answer = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
      }
    }
    if (answer.delayMillis > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMillis));
    }
    res.status = answer.status;
    if (!answer.location.empty()) res.set_header("Location", answer.location);
    if (!answer.retryAfter.empty()) res.set_header("Retry-After", answer.retryAfter);
    res.set_content(answer.body, "application/json");
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Delete(".*", handle);
  server_->Patch(".*", handle);
  // Connections stay open as a real server keeps them (httplib closes one after 5 requests by
  // default, and a client that opens new ones soon runs out of the server's threads).
  server_->set_keep_alive_max_count(1000);
  // A thread per open connection: room for the connections of many requests at once.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake dashboard: cannot bind");
  widenBacklog(port_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeDashboard::~FakeDashboard() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void FakeDashboard::on(const std::string& method, const std::string& path, ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_[method + " " + path] = {std::move(answer)};
}

void FakeDashboard::onEach(const std::string& method, const std::string& path,
                           std::vector<ScriptedAnswer> answers) {
  std::lock_guard lock(mutex_);
  answers_[method + " " + path] = {answers.begin(), answers.end()};
}

std::string FakeDashboard::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeDashboard::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::vector<RecordedRequest> FakeDashboard::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace pvx::testing
