// A plugin registry on 127.0.0.1 (random port) for the tests: it publishes records and package
// files, answers searches, can be told to answer a path otherwise, and records every request.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/registry/types.hpp"

namespace httplib {
class Server;
}

namespace pvx::testing {

struct RegistryRequest {
  std::string target;  // path and query as sent
  std::string path;    // decoded path
  std::multimap<std::string, std::string> headers;

  // The first value of a header (any letter case), or "" when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

struct RegistryAnswer {
  int status = 200;
  std::string body;
  int delayMillis = 0;       // before the answer starts
  int stallAfterBytes = -1;  // send this many body bytes, then stall for delayMillis
};

class FakeRegistry {
 public:
  FakeRegistry();
  ~FakeRegistry();
  FakeRegistry(const FakeRegistry&) = delete;
  FakeRegistry& operator=(const FakeRegistry&) = delete;

  // Serves the record at /api/v1/plugins/<name> and the package at
  // /plugins/<name>-<version>.tar.gz; the record joins the search results.
  void publish(const plugin::registry::Plugin& record, std::string package);
  // Answers the decoded path (without query) with answer, whatever is published.
  void on(const std::string& path, RegistryAnswer answer);

  // "http://127.0.0.1:<port>"
  std::string url() const;
  std::vector<RegistryRequest> requests() const;
  // How many requests asked for a package file.
  size_t downloads() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<plugin::registry::Plugin> records_;
  std::map<std::string, RegistryAnswer> answers_;
  std::vector<RegistryRequest> requests_;
};

}  // namespace pvx::testing
