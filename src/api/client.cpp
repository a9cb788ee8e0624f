#include "api/client.hpp"

#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "util/text.hpp"

namespace pvx::api {

namespace {

constexpr int kMaxRedirects = 10;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "GET" -> "Get", as transport errors spell the operation.
std::string operationName(std::string_view method) {
  std::string out(method);
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return out;
}

// The scheme of an address in lower case ("" when it has none).
std::string schemeOf(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  std::string scheme(url.substr(0, colon));
  for (size_t i = 0; i < scheme.size(); ++i) {
    char& c = scheme[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && (i == 0 || !other)) return "";
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme;
}

bool isToken(std::string_view method) {
  if (method.empty()) return false;
  for (char c : method) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// The parts that decide where credentials may go.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
  std::string part(CURLUPart which, unsigned flags = 0) const {
    char* p = nullptr;
    if (curl_url_get(h, which, &p, flags) != CURLUE_OK || !p) return {};
    std::string s(p);
    curl_free(p);
    return s;
  }
  Origin origin() const {
    std::string host = part(CURLUPART_HOST);
    for (char& c : host) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return {part(CURLUPART_SCHEME), host, part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  }
};

struct BodySink {
  CURL* curl;
  std::string* body;
};

size_t appendBody(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<BodySink*>(target);
  if (sink->body->empty()) {
    // Reserve the announced length once, so a large answer is not copied while it grows.
    curl_off_t length = -1;
    if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0 && length < (curl_off_t{1} << 32)) {
      sink->body->reserve(static_cast<size_t>(length));
    }
  }
  sink->body->append(data, size * count);
  return size * count;
}

// Keeps the Location header of the current answer.
size_t readHeader(char* data, size_t size, size_t count, void* target) {
  std::string_view line(data, size * count);
  auto* location = static_cast<std::string*>(target);
  if (line.rfind("HTTP/", 0) == 0) location->clear();  // a new answer begins
  constexpr std::string_view name = "location:";
  if (line.size() > name.size()) {
    bool match = true;
    for (size_t i = 0; i < name.size() && match; ++i) {
      char c = line[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      match = c == name[i];
    }
    if (match) {
      std::string_view value = line.substr(name.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
      }
      location->assign(value);
    }
  }
  return size * count;
}

}  // namespace

std::string escape(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

struct Client::Transport {
  CURL* curl = nullptr;
  ~Transport() {
    if (curl) curl_easy_cleanup(curl);
  }
};

Client::Client(std::string serverURL, std::string apiKey)
    : serverURL_(std::move(serverURL)), apiKey_(std::move(apiKey)) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Client NewClient(std::string serverURL, std::string apiKey) {
  return Client(std::move(serverURL), std::move(apiKey));
}

util::Result<Response> Client::doRequest(std::string_view method, std::string_view path,
                                         const std::optional<std::string>& body,
                                         ContentType contentType) {
  std::string url = serverURL_ + std::string(path);
  const std::string op = operationName(method);
  auto transportError = [&](const std::string& cause) {
    return util::Error::New(op + " " + util::quote(url) + ": " + cause);
  };

  if (!isToken(method)) {
    return util::Wrap("failed to create request",
                      util::Error::New("invalid method " + util::quote(method)));
  }
  if (std::string scheme = schemeOf(url); scheme != "http" && scheme != "https") {
    return transportError("unsupported protocol scheme " + util::quote(scheme));
  }
  initCurlOnce();
  UrlHandle parsed;
  if (CURLUcode rc = curl_url_set(parsed.h, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return util::Wrap("failed to create request",
                      util::Error::New("parse " + util::quote(url) + ": " + curl_url_strerror(rc)));
  }
  const Origin origin = parsed.origin();

  if (!transport_) transport_ = std::make_unique<Transport>();
  if (!transport_->curl && !(transport_->curl = curl_easy_init())) {
    return transportError("cannot create an HTTP handle");
  }
  CURL* curl = transport_->curl;

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis_);
  std::string currentMethod(method);
  std::optional<std::string> currentBody = body;
  std::string currentUrl = parsed.part(CURLUPART_URL);

  for (int redirects = 0;; ++redirects) {
    curl_easy_reset(curl);
    Response response;
    std::string location;
    char errorBuffer[CURL_ERROR_SIZE] = {0};

    UrlHandle target;
    curl_url_set(target.h, CURLUPART_URL, currentUrl.c_str(), 0);
    const bool sameOrigin = target.origin() == origin;

    curl_slist* headers = nullptr;
    if (contentType == ContentType::Json) {
      headers = curl_slist_append(headers, "Content-Type: application/json");
    }
    headers = curl_slist_append(headers, "Expect:");
    // Credentials go only to the scheme, host and port the command was pointed at.
    std::string auth;
    if (sameOrigin) {
      if (!jwtToken_.empty()) {
        auth = "Authorization: Bearer " + jwtToken_;
      } else if (!apiKey_.empty()) {
        auth = "X-Admin-Key: " + apiKey_;
      }
      if (!auth.empty()) headers = curl_slist_append(headers, auth.c_str());
    }

    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
                               deadline - std::chrono::steady_clock::now())
                               .count();
    curl_easy_setopt(curl, CURLOPT_URL, currentUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining > 1 ? remaining : 1));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    BodySink sink{curl, &response.body};
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &location);
    const bool sendsBody = currentBody || currentMethod == "POST" || currentMethod == "PUT" ||
                           currentMethod == "PATCH";
    if (currentMethod == "HEAD") {
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (sendsBody) {
      const std::string& data = currentBody ? *currentBody : std::string();
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
      curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, data.c_str());
    } else {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    if (currentMethod != "GET" && currentMethod != "HEAD" && currentMethod != "POST") {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, currentMethod.c_str());
    }

    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    if (rc != CURLE_OK) {
      std::string cause = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
      if (response.status != 0 && rc != CURLE_OPERATION_TIMEDOUT) {
        // The answer began but its body broke off.
        response.readError = util::Error::New(cause);
        return response;
      }
      url = currentUrl;
      return transportError(cause);
    }

    const long s = response.status;
    const bool redirect = (s == 301 || s == 302 || s == 303 || s == 307 || s == 308);
    if (!redirect || location.empty()) return response;
    if (redirects + 1 > kMaxRedirects) {
      url = currentUrl;
      return transportError("stopped after 10 redirects");
    }
    // Resolve the Location against the current address.
    if (curl_url_set(target.h, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
      url = currentUrl;
      return transportError("failed to parse Location header " + util::quote(location));
    }
    currentUrl = target.part(CURLUPART_URL);
    if (s == 303 || ((s == 301 || s == 302) && currentMethod == "POST")) {
      if (currentMethod != "HEAD") currentMethod = "GET";
      currentBody.reset();
    }
  }
}

util::Error statusError(const Response& response) {
  if (response.readError) return util::Wrap("failed to read response body", response.readError);
  if (response.status >= 400) {
    return util::Error::New("API error (status " + std::to_string(response.status) +
                            "): " + response.body);
  }
  return {};
}

util::Error decodeResponse(const util::Result<Response>& response) {
  if (!response) return response.error();
  return statusError(*response);
}

util::Result<std::optional<std::string>> auditData(const Response& response) {
  static constexpr std::string_view keys[] = {"data"};
  std::optional<std::string> data;
  auto err = util::json::parse(response.body, [&](util::json::Reader& r) {
    return util::json::decodeObject(r, "", keys, 1, [&](size_t, util::json::Reader& rr) {
      std::string_view raw;
      if (!rr.rawValue(raw)) return false;
      data = std::string(raw);
      return true;
    });
  });
  if (err) return util::Wrap("failed to decode response", err);
  return data;
}

}  // namespace pvx::api
