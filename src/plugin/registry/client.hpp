// The plugin registry client: search, plugin records and package downloads over HTTP.
//
// Requests carry no credentials. libcurl is set up on the first request, so building the command
// tree costs nothing. One client may serve several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "http/transport.hpp"
#include "plugin/registry/types.hpp"
#include "util/error.hpp"

namespace pvx::plugin::registry {

// The public registry, used unless PVX_REGISTRY_URL names another one.
inline constexpr std::string_view kDefaultRegistryURL = "https://plugins.parvex.io";
inline constexpr std::string_view kRegistryURLVariable = "PVX_REGISTRY_URL";

struct RegistryConfig {
  // Scheme, host and optional path prefix; NewRegistryClient drops one trailing "/".
  std::string BaseURL;
  // Total limit of one request in seconds, connecting to the end of the body; 0 means 30.
  std::int64_t Timeout = 0;
  // Sent as "User-Agent" when not empty.
  std::string UserAgent;
  // Trusted CAs (SSL_CERT_FILE, SSL_CERT_DIR) for an https registry.
  http::Settings HTTP;
};

// The defaults: the public registry (or PVX_REGISTRY_URL when set and not empty), 30 seconds,
// "pvxctl/1.0", the HTTP settings of the environment; the variables are read through getenv (""
// when unset), never from the process directly.
RegistryConfig defaultRegistryConfig(const std::function<std::string(std::string_view)>& getenv);

// The registry's three operations. The stop token cancels a request that is under way.
class RegistryClient {
 public:
  virtual ~RegistryClient() = default;
  // The package file "<base>/plugins/<name>-<version>.tar.gz", read whole into memory.
  virtual util::Result<std::string> Download(std::stop_token stop, std::string_view name,
                                             std::string_view version) = 0;
  // "<base>/api/v1/plugins/<name>"; 404 gives PluginNotFoundError.
  virtual util::Result<models::AsSent<Plugin>> GetInfo(std::stop_token stop,
                                                       std::string_view name) = 0;
  // "<base>/api/v1/plugins/search?q=<query>"; an empty query ("q=") asks for every plugin.
  virtual util::Result<SearchResult> Search(std::stop_token stop, std::string_view query) = 0;

  // The package file streamed to sink as it arrives, progress told of each piece (may be empty).
  // The default reads it whole with Download and hands it over in one piece.
  using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;
  virtual util::Error DownloadTo(std::stop_token stop, std::string_view name,
                                 std::string_view version, const http::BodySink& sink,
                                 const Progress& progress);
};

// Package downloads are limited by inactivity rather than total time: a large package on a slow
// but steady link must get through. Fewer than this many bytes per second ...
inline constexpr std::size_t kDownloadMinBytesPerSecond = 1024;
// ... for this long fails the download, as does a connection that takes longer than this.
inline constexpr std::chrono::seconds kDownloadStallLimit{30};
inline constexpr std::chrono::seconds kDownloadConnectLimit{30};

class HTTPClient final : public RegistryClient {
 public:
  explicit HTTPClient(std::shared_ptr<RegistryConfig> config);
  ~HTTPClient() override;
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  util::Result<std::string> Download(std::stop_token stop, std::string_view name,
                                     std::string_view version) override;
  util::Result<models::AsSent<Plugin>> GetInfo(std::stop_token stop,
                                               std::string_view name) override;
  util::Result<SearchResult> Search(std::stop_token stop, std::string_view query) override;
  // Streams with the inactivity limits above instead of the total time limit.
  util::Error DownloadTo(std::stop_token stop, std::string_view name, std::string_view version,
                         const http::BodySink& sink, const Progress& progress) override;

  const RegistryConfig& config() const { return *config_; }
  std::chrono::seconds timeout() const;

 private:
  // GETs url through the transport with the registry's headers, time limit and redirect rule.
  util::Result<http::Response> get(std::stop_token stop, const std::string& url,
                                   std::vector<std::string> headers);
  // Sends request; a request that gets no answer fails with the registry named and how to choose
  // another: "... (plugin registry <url>; set PVX_REGISTRY_URL to use another)".
  util::Result<http::Response> perform(const http::Request& request);

  std::shared_ptr<RegistryConfig> config_;
  std::chrono::seconds timeout_;
  std::unique_ptr<http::Transport> httpClient_;
};

// A client over config (shared, not copied; one trailing "/" of its BaseURL is removed in place).
std::shared_ptr<HTTPClient> newRegistryClient(std::shared_ptr<RegistryConfig> config);

// Percent-encoding of user text: as one path segment ("a/b c" -> "a%2Fb%20c") and as a form
// value ("a b&c" -> "a+b%26c"). Unreserved characters stay.
std::string pathEscape(std::string_view text);
std::string queryEscape(std::string_view text);

}  // namespace pvx::plugin::registry
