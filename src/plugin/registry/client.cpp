/*
 * Implements the HTTP registry client. Each operation builds a URL from the configured base with
 * user text escaped, checks it with http::checkURL, and sends it through one http::Transport with
 * the registry's headers and limits. It then turns the status and body into a value or an Error.
 * get and perform are the shared path, and perform adds the registry address to failures that got
 * no answer. newRegistryClient trims the base before the constructor runs, so later URLs join base
 * and path with a single "/".
 */
#include "plugin/registry/client.hpp"

#include <cstdlib>

#include "http/transport.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace pvx::plugin::registry {

namespace {

using util::Error;
using util::Result;

constexpr std::int64_t kDefaultTimeoutSeconds = 30;

// The query string of url with "q" set to value (earlier "q" members dropped, others kept in
// their order); the fragment, if any, stays last.
std::string withQuery(const std::string& url, std::string_view value) {
  size_t hash = url.find('#');
  std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  std::string rest = url.substr(0, hash);
  size_t mark = rest.find('?');
  std::string base = rest.substr(0, mark);
  std::string query;
  if (mark != std::string::npos) {
    std::string_view old = std::string_view(rest).substr(mark + 1);
    while (!old.empty()) {
      size_t amp = old.find('&');
      std::string_view member = old.substr(0, amp);
      old = amp == std::string_view::npos ? std::string_view() : old.substr(amp + 1);
      std::string_view key = member.substr(0, member.find('='));
      // Empty members (from "&&" or a trailing "&") are dropped, and so is every "q" member, with
      // or without "=".
      if (member.empty() || key == "q") continue;
      query.append(member).append("&");
    }
  }
  query.append("q=").append(queryEscape(value));
  return base + "?" + query + fragment;
}

// Decodes the first JSON value of body into out; what follows it is not looked at.
template <class R>
Error decodeFirstValue(const std::string& body, R& out) {
  util::json::Reader reader(body);
  std::string_view first;
  // rawValue isolates the first value, so trailing bytes after it do not make decoding fail.
  if (!reader.rawValue(first)) return reader.error();
  return models::fromJSON(first, out);
}

std::string statusText(long status) {
  return std::to_string(status);
}

// "<base>/plugins/<name>-<version>.tar.gz", or the reason it cannot be requested.
Result<std::string> packageURL(const std::string& base, std::string_view name,
                               std::string_view version) {
  if (name.empty()) return Error::New("plugin name cannot be empty");
  if (version.empty()) return Error::New("plugin version cannot be empty");
  // Name and version are each escaped as a single segment, so "a/b" becomes "a%2Fb" and neither
  // can add path levels.
  std::string url = base + "/plugins/" + pathEscape(name) + "-" + pathEscape(version) + ".tar.gz";
  if (auto err = http::checkURL(url)) return util::wrap("failed to create download request", err);
  return url;
}

// What a package answer other than a whole 200 means.
Error downloadAnswerError(const http::Response& answer, std::string_view name,
                          std::string_view version) {
  // 404 is checked first, so a missing version reads as not found. A read error is reported only
  // on a 200, as a body cut short.
  if (answer.status == 404) {
    return Error::New("plugin '" + std::string(name) + "' version '" + std::string(version) +
                      "' not found");
  }
  if (answer.status != 200) {
    return Error::New("download request failed with status " + statusText(answer.status) +
                      http::retryNote(answer));
  }
  if (answer.readError) return util::wrap("failed to read download response", answer.readError);
  return {};
}

}  // namespace

Error pluginNotFoundError(std::string name) {
  // The detail carries the name, so callers can tell this failure apart from others by its type
  // rather than its text.
  auto detail = std::make_shared<PluginNotFoundError>();
  detail->Name = name;
  return Error::WithDetail("plugin '" + name + "' not found", std::move(detail));
}

std::string pathEscape(std::string_view text) {
  return http::escapePathSegment(text);
}

std::string queryEscape(std::string_view text) {
  return http::escapeFormValue(text);
}

RegistryConfig defaultRegistryConfig(const std::function<std::string(std::string_view)>& getenv) {
  RegistryConfig config{std::string(kDefaultRegistryURL), kDefaultTimeoutSeconds, "pvxctl/1.0"};
  // Operators point the commands at a private or local registry without a rebuild.
  if (std::string url = getenv(kRegistryURLVariable); !url.empty()) config.BaseURL = url;
  config.HTTP = http::settingsFromEnvironment(getenv);
  return config;
}

std::shared_ptr<HTTPClient> newRegistryClient(std::shared_ptr<RegistryConfig> config) {
  if (config->BaseURL.ends_with('/')) config->BaseURL.pop_back();
  return std::make_shared<HTTPClient>(std::move(config));
}

HTTPClient::HTTPClient(std::shared_ptr<RegistryConfig> config) : config_(std::move(config)) {
  // The timeout is fixed here, so later changes to config_->Timeout do not affect requests.
  const std::int64_t seconds = config_->Timeout == 0 ? kDefaultTimeoutSeconds : config_->Timeout;
  timeout_ = std::chrono::seconds(seconds);
  httpClient_ = std::make_unique<http::Transport>(config_->HTTP);
}

HTTPClient::~HTTPClient() = default;

std::chrono::seconds HTTPClient::timeout() const {
  return timeout_;
}

util::Result<http::Response> HTTPClient::get(std::stop_token stop, const std::string& url,
                                             std::vector<std::string> headers) {
  // An empty agent leaves the header out rather than sending an empty one.
  headers.push_back(config_->UserAgent.empty() ? "User-Agent:"
                                               : "User-Agent: " + config_->UserAgent);
  http::Request request;
  request.url = url;
  request.headers = std::move(headers);
  request.timeout = timeout_;
  request.stop = std::move(stop);
  // A record fetched over https must not be handed over to plain http by a redirect: its
  // checksum is what vouches for the package.
  request.refuseDowngrade = true;
  return perform(request);
}

util::Result<http::Response> HTTPClient::perform(const http::Request& request) {
  auto answer = httpClient_->perform(request);
  // A failure after a stop request is returned as is, without the registry hint. A received answer
  // of any status is passed on for the caller to judge.
  if (answer || request.stop.stop_requested()) return answer;
  return Error::New(answer.error().text() + " (plugin registry " +
                    util::maskURLPassword(config_->BaseURL) + "; set " +
                    std::string(kRegistryURLVariable) + " to use another)");
}

Result<SearchResult> HTTPClient::Search(std::stop_token stop, std::string_view query) {
  // An empty query asks for every plugin ("q=").
  std::string url = config_->BaseURL + "/api/v1/plugins/search";
  // The base is checked alone first, so a malformed PVX_REGISTRY_URL is reported as a parse error
  // before the query is added.
  if (auto err = http::checkURL(url)) return util::wrap("failed to parse search URL", err);
  url = withQuery(url, query);
  if (auto err = http::checkURL(url)) {
    return util::wrap("failed to create search request", err);
  }
  auto answer = get(stop, url, {"Accept: application/json"});
  if (!answer) return util::wrap("search request failed", answer.error());
  // The body is appended to the error so that the registry's own explanation reaches the user.
  if (answer->status != 200) {
    return Error::New("search request failed with status " + statusText(answer->status) + ": " +
                      answer->body + http::retryNote(*answer));
  }
  SearchResult result;
  // A read error, meaning the body was cut short, takes precedence over decoding the partial body.
  Error err = answer->readError ? answer->readError : decodeFirstValue(answer->body, result);
  if (err) return util::wrap("failed to decode search response", err);
  return result;
}

Result<models::AsSent<Plugin>> HTTPClient::GetInfo(std::stop_token stop, std::string_view name) {
  if (name.empty()) return Error::New("plugin name cannot be empty");
  const std::string url = config_->BaseURL + "/api/v1/plugins/" + pathEscape(name);
  if (auto err = http::checkURL(url)) {
    return util::wrap("failed to create plugin info request", err);
  }
  auto answer = get(stop, url, {"Accept: application/json"});
  if (!answer) return util::wrap("plugin info request failed", answer.error());
  // This is checked before the generic status test, so callers receive the PluginNotFoundError
  // detail.
  if (answer->status == 404) return pluginNotFoundError(std::string(name));
  if (answer->status != 200) {
    return Error::New("plugin info request failed with status " + statusText(answer->status) +
                      ": " + answer->body + http::retryNote(*answer));
  }
  models::AsSent<Plugin> plugin;
  Error err = answer->readError ? answer->readError : decodeFirstValue(answer->body, plugin);
  if (err) return util::wrap("failed to decode plugin info response", err);
  return plugin;
}

Error RegistryClient::DownloadTo(std::stop_token stop, std::string_view name,
                                 std::string_view version, const http::BodySink& sink,
                                 const Progress& progress) {
  auto package = Download(std::move(stop), name, version);
  if (!package) return package.error();
  // progress is told once, with received equal to total, after the whole package is in memory.
  if (progress) progress(package->size(), package->size());
  // Whatever error the sink returns is what DownloadTo returns.
  return sink(*package);
}

Error HTTPClient::DownloadTo(std::stop_token stop, std::string_view name, std::string_view version,
                             const http::BodySink& sink, const Progress& progress) {
  auto url = packageURL(config_->BaseURL, name, version);
  if (!url) return url.error();
  http::Request request;
  request.url = *url;
  // No Accept header: libcurl's default "*/*" is switched off.
  request.headers = {
      "Accept:", config_->UserAgent.empty() ? "User-Agent:" : "User-Agent: " + config_->UserAgent};
  // Zero is used here instead of timeout_, so the inactivity and connect limits below are what
  // bound the download.
  request.timeout = std::chrono::milliseconds(0);
  request.lowSpeedBytes = kDownloadMinBytesPerSecond;
  request.lowSpeedTime = kDownloadStallLimit;
  request.connectTimeout = kDownloadConnectLimit;
  request.stop = std::move(stop);
  request.refuseDowngrade = true;
  request.progress = progress;
  // The body of a refusal reaches the sink too; the caller drops what it wrote on an error.
  request.sink = sink;
  auto answer = perform(request);
  if (!answer) return util::wrap("download request failed", answer.error());
  // Transport failures are wrapped first. After that, a 404, any other status, or a 200 cut short
  // becomes an error through downloadAnswerError.
  if (auto err = downloadAnswerError(*answer, name, version)) return err;
  return {};
}

Result<std::string> HTTPClient::Download(std::stop_token stop, std::string_view name,
                                         std::string_view version) {
  auto url = packageURL(config_->BaseURL, name, version);
  if (!url) return url.error();
  // No Accept header: libcurl's default "*/*" is switched off.
  auto answer = get(stop, *url, {"Accept:"});
  if (!answer) return util::wrap("download request failed", answer.error());
  if (auto err = downloadAnswerError(*answer, name, version)) return err;
  // The body is moved out rather than copied, since a package can be large.
  return std::move(answer->body);
}

}  // namespace pvx::plugin::registry
