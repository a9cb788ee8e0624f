/*
 * Performs registry GET requests with libcurl. Easy handles are kept in a mutex-guarded pool and
 * reused across requests. Each request resets its handle, points the callbacks at a per-call
 * Exchange, runs the transfer, and resets the handle again before returning it to the pool. The
 * callbacks collect the body, track whether the latest response's headers are complete, and abort
 * on a stop request. That header state decides whether a failure comes back as an error or as an
 * answer with readError set.
 */
#include "plugin/registry/transport.hpp"

#include <curl/curl.h>

#include "util/text.hpp"

namespace pvx::plugin::registry {

namespace {

constexpr long kMaxRedirects = 10;
// Passed as CURLOPT_BUFFERSIZE, which caps how many bytes one write callback receives.
constexpr long kBufferSize = 512 * 1024;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state that one transfer's callbacks share, reached through the user-data pointer each
// callback is given.
struct Exchange {
  CURL* curl = nullptr;
  HttpAnswer* answer = nullptr;
  std::stop_token stop;
  // Whether the headers of the request under way have all arrived.
  bool headersDone = false;
};

size_t onBody(char* data, size_t size, size_t count, void* target) {
  auto* x = static_cast<Exchange*>(target);
  std::string& body = x->answer->body;
  if (body.empty()) {
    // Reserve the announced length once so a large package is not copied while it grows.
    curl_off_t length = -1;
    if (curl_easy_getinfo(x->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0) {
      body.reserve(static_cast<size_t>(length));
    }
  }
  body.append(data, size * count);
  // Returning the full count tells libcurl that every byte was taken; any other value would abort
  // the transfer.
  return size * count;
}

size_t onHeader(char* data, size_t size, size_t count, void* target) {
  auto* x = static_cast<Exchange*>(target);
  std::string_view line(data, size * count);
  // Each response in a redirect chain starts with a status line, which clears the flag, and ends
  // with an empty line, which sets it. The flag therefore describes the latest response.
  if (line.starts_with("HTTP/")) {
    x->headersDone = false;
  } else if (line == "\r\n" || line == "\n") {
    x->headersDone = true;
  }
  return size * count;
}

// Called before every request, redirected ones included.
int onRequestStart(void* target, char*, char*, int, int) {
  static_cast<Exchange*>(target)->headersDone = false;
  return CURL_PREREQFUNC_OK;
}

int onProgress(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which get reports as
  // "context canceled".
  return static_cast<Exchange*>(target)->stop.stop_requested() ? 1 : 0;
}

bool isHTTPS(const std::string& url) {
  return url.size() >= 6 && util::toLower(url.substr(0, 6)) == "https:";
}

}  // namespace

Transport::~Transport() {
  for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

util::Error Transport::checkURL(const std::string& url) {
  initCurlOnce();
  CURLU* parsed = curl_url();
  // This only parses the URL; no request is sent.
  CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(parsed);
  if (rc != CURLUE_OK) {
    return util::Error::New("parse " + util::quote(url) + ": " + curl_url_strerror(rc));
  }
  return {};
}

void* Transport::acquire() {
  {
    std::lock_guard lock(mutex_);
    // The most recently released handle is reused first. Only the pool access is locked; creating
    // a new handle is not.
    if (!idle_.empty()) {
      void* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  return curl_easy_init();
}

void Transport::release(void* handle) {
  std::lock_guard lock(mutex_);
  idle_.push_back(handle);
}

util::Result<HttpAnswer> Transport::get(std::stop_token stop, const std::string& url,
                                        const std::vector<std::string>& headers) {
  auto failure = [&](const std::string& cause) {
    return util::Error::New("Get " + util::quote(url) + ": " + cause);
  };
  initCurlOnce();
  CURL* curl = static_cast<CURL*>(acquire());
  if (!curl) return failure("cannot create an HTTP handle");
  // Clears options left by the previous user of a pooled handle while keeping its connections for
  // reuse.
  curl_easy_reset(curl);

  HttpAnswer answer;
  Exchange x{curl, &answer, stop};
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // The address goes out as formatted: an escaped name such as ".." must not be folded away.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  // A record fetched over https must not be handed over to plain http by a redirect: its
  // checksum is what vouches for the package.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, isHTTPS(url) ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_.count()));
  // Stops libcurl from using signals for timeouts, so handles can run on several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, onRequestStart);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &x);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &x);

  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(list);
  // Reads the code of the last response after any redirects; it stays 0 if no response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  // Drop the pointers into this frame before the handle goes back to the pool.
  curl_easy_reset(curl);
  release(curl);

  if (rc == CURLE_OK) return answer;
  std::string cause = rc == CURLE_ABORTED_BY_CALLBACK ? "context canceled"
                      : errorBuffer[0]                ? errorBuffer
                                                      : curl_easy_strerror(rc);
  // If the final response's headers arrived before the failure, the caller gets its status with
  // readError set, e.g. a 200 whose body stopped midway. Otherwise the whole request fails.
  if (x.headersDone && answer.status != 0) {
    answer.readError = util::Error::New(cause);
    return answer;
  }
  return failure(cause);
}

}  // namespace pvx::plugin::registry
