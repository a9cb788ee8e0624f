/*
 * Serves a plugin registry over HTTP on a loopback port chosen at bind time, with the server loop
 * on its own thread. Every GET is first appended to requests_ under mutex_. It is then answered
 * from answers_ (filled by publish and on); failing that, the search path is answered from
 * records_ matched by substring, and any other path gets 404. Answers with stallAfterBytes set
 * announce their full length, send that many bytes, then wait and stop. The constructor returns
 * only once the server runs, and the destructor stops it before joining the thread.
 */
#include "plugin/fake_registry.hpp"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

#include "models/codec.hpp"

namespace pvx::testing {

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char keeps tolower defined for bytes above 127, which a plain char may
  // hold as negative values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void sleepMillis(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

std::string RegistryRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (lower(k) == lower(name)) return v;
  }
  return "";
}

bool RegistryRequest::hasHeader(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (lower(k) == lower(name)) return true;
  }
  return false;
}

FakeRegistry::FakeRegistry() : server_(std::make_unique<httplib::Server>()) {
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    RegistryAnswer answer{404, "not found"};
    {
      // The lock covers only recording the request and choosing the answer, and it is released
      // before any delay or sending, so a stalled answer never blocks other requests or the test's
      // reads.
      std::lock_guard lock(mutex_);
      RegistryRequest r{req.target, req.path, {}};
      for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
      requests_.push_back(std::move(r));
      if (auto it = answers_.find(req.path); it != answers_.end()) {
        answer = it->second;
      } else if (req.path == "/api/v1/plugins/search") {
        plugin::registry::SearchResult result;
        const std::string q = req.get_param_value("q");
        for (const auto& p : records_) {
          // This is a plain, case-sensitive substring match on Name; a request without q gives an
          // empty string, which matches every record.
          if (p.Name.find(q) != std::string::npos) result.Plugins.push_back({p});
        }
        result.Total = static_cast<std::int64_t>(result.Plugins.size());
        result.Query = q;
        answer = {200, models::toJSON(result)};
      }
    }
    if (answer.delayMillis > 0 && answer.stallAfterBytes < 0) sleepMillis(answer.delayMillis);
    res.status = answer.status;
    if (answer.stallAfterBytes < 0) {
      res.set_content(answer.body, "application/json");
      return;
    }
    // Announces the whole body, sends a part, then stalls.
    const size_t total = answer.body.size();
    res.set_content_provider(total, "application/octet-stream",
                             [answer](size_t offset, size_t, httplib::DataSink& sink) {
                               // httplib calls the provider with the offset already sent. Below
                               // part it writes the bytes up to part; once part is reached it
                               // waits and returns false, which ends the response short of the
                               // announced length. Example: a 100-byte body with stallAfterBytes
                               // 40 announces 100, sends 40, sleeps delayMillis and stops.
                               const size_t part = static_cast<size_t>(answer.stallAfterBytes);
                               if (offset < part)
                                 return sink.write(answer.body.data() + offset, part - offset);
                               sleepMillis(answer.delayMillis);
                               return false;
                             });
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake registry: cannot bind");
  // The loop runs on thread_, and the constructor polls is_running so that a client using url()
  // right away finds the server listening.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) sleepMillis(1);
}

FakeRegistry::~FakeRegistry() {
  // stop() must come first: listen_after_bind returns only after it, so joining first would hang.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void FakeRegistry::publish(const plugin::registry::Plugin& record, std::string package) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
  answers_["/api/v1/plugins/" + record.Name] = {200, models::toJSON(record)};
  answers_["/plugins/" + record.Name + "-" + record.Version + ".tar.gz"] = {200,
                                                                            std::move(package)};
}

void FakeRegistry::on(const std::string& path, RegistryAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(answer);
}

std::string FakeRegistry::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<RegistryRequest> FakeRegistry::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t FakeRegistry::downloads() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  // Counts every request below /plugins/, whether it got the package, a 404 or a stalled body.
  for (const auto& r : requests_) n += r.path.starts_with("/plugins/") ? 1 : 0;
  return n;
}

}  // namespace pvx::testing
