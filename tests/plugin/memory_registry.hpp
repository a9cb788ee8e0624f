// An in-memory registry for installer tests: packages by name and version, downloads counted.
#pragma once

#include <map>
#include <string>

#include "plugin/registry/client.hpp"

namespace pvx::testing {

// Packages are stored under the key "name@version"; only Download is functional, while GetInfo and
// Search always return an error.
class MemoryRegistry : public plugin::registry::RegistryClient {
 public:
  void add(const std::string& name, const std::string& version, std::string package) {
    // Adding the same name and version again replaces the earlier package bytes.
    packages_[name + "@" + version] = std::move(package);
  }
  util::Result<std::string> Download(std::stop_token, std::string_view name,
                                     std::string_view version) override {
    // The counter rises before the lookup, so failed downloads are counted too.
    ++downloads;
    auto it = packages_.find(std::string(name) + "@" + std::string(version));
    // A missing package yields the same kind of error text a failing server response would.
    if (it == packages_.end()) return util::Error::New("download request failed with status 500");
    return it->second;
  }
  util::Result<models::AsSent<plugin::registry::Plugin>> GetInfo(std::stop_token,
                                                                 std::string_view) override {
    return util::Error::New("not used");
  }
  util::Result<plugin::registry::SearchResult> Search(std::stop_token, std::string_view) override {
    return util::Error::New("not used");
  }

  // Public so tests can read it after an install to see how many downloads were made.
  int downloads = 0;

 private:
  std::map<std::string, std::string> packages_;
};

}  // namespace pvx::testing
