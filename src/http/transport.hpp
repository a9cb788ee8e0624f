// The one HTTP transport of the program, over libcurl: the dashboard client and the plugin
// registry client both send their requests through it, so the rules below hold for both.
//
// - Certificates are checked against the CAs of http/trust.hpp (SSL_CERT_FILE, SSL_CERT_DIR and
//   the system's store); an https request fails before it is sent when none can be trusted.
// - Proxies come from the environment by the rules of http/proxy.hpp, decided per hop. A proxy
//   that wants a password, or cannot be reached, is named in the error (password masked).
// - Every request advertises the encodings libcurl can decode and gets the body decoded.
// - Redirects are followed by our own loop by the rules of http/redirect.hpp.
// - One time limit covers each try of the request, redirects included; a stop token cancels it,
//   waits between tries included. A deadline bounds the whole request, tries and waits together.
// - GET and HEAD are tried again on passing failures (http/retry.hpp), unless the answer's body
//   has already reached the request's sink (its reader would see it twice); other methods never.
// - No User-Agent and no "Expect: 100-continue" unless the caller sets them.
// - With a trace in the settings, every exchange is traced (http/trace.hpp).
//
// libcurl is initialised on the first request, so commands that never reach the network never
// pay for it. A Transport may serve several threads at once: each request takes its own handle
// from a pool, and idle handles keep their connections open for the next request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/proxy.hpp"
#include "http/redirect.hpp"
#include "http/retry.hpp"
#include "http/trace.hpp"
#include "http/trust.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace pvx::http {

// Settings of every request, taken from the environment.
struct Settings {
  // The trusted CAs: SSL_CERT_FILE, SSL_CERT_DIR and the system's store.
  TrustSettings trust;
  // http_proxy, https_proxy, all_proxy and no_proxy.
  ProxySettings proxy;
  // Which reads are tried again, and after how long (http/retry.hpp).
  RetryPolicy retry;
  // The --debug trace (see http/trace.hpp); none: nothing traced.
  std::shared_ptr<Trace> trace;
  // What the dashboard client and the agent link send as User-Agent ("pvxctl/<version>"); ""
  // sends none. The transport itself adds none: the registry client sends its own.
  std::string userAgent;
  // The clock of time limits, deadlines and retry waits.
  std::shared_ptr<const util::Clock> clock = util::systemClock();
};

// The settings for an environment (getenv gives "" for an unset variable).
Settings settingsFromEnvironment(const std::function<std::string(std::string_view)>& getenv);

// Receives the body as it arrives; an error stops the transfer and becomes the read error.
using BodySink = std::function<util::Error(std::string_view chunk)>;

// Which answers a body sink takes (see Request::sinkFor).
enum class SinkFor { AnyStatus, Success };

struct Request {
  std::string method = "GET";
  std::string url;
  // Header lines ("Name: value"; "Name:" removes one libcurl would send).
  std::vector<std::string> headers;
  // Header lines that carry credentials: sent only where credentials may go (see above).
  std::vector<std::string> credentials;
  // Sent as the body when set (also an empty one).
  std::optional<std::string> body;
  // The whole request, redirects included; zero: no total limit (see lowSpeed below).
  std::chrono::milliseconds timeout{30'000};
  // A moment the request never outlasts, whatever timeout says (a watch's own time limit): a try
  // in flight is cut there (its error then says so, see reachedDeadline), and a retry whose wait
  // would pass it is not made.
  std::optional<util::Clock::TimePoint> deadline;
  // For transfers of any length: fail when fewer than lowSpeedBytes per second arrive for
  // lowSpeedTime (zero: no such rule), and when connecting takes longer than connectTimeout.
  std::size_t lowSpeedBytes = 0;
  std::chrono::seconds lowSpeedTime{0};
  std::chrono::milliseconds connectTimeout{0};
  std::stop_token stop;
  // Called as the body arrives with the bytes so far and the announced total (0: unknown).
  std::function<void(std::uint64_t received, std::uint64_t total)> progress;
  // Refuse a redirect from https to http (for answers whose integrity matters).
  bool refuseDowngrade = false;
  // Where the body goes; Response::body when empty. The body of a redirect that is followed
  // never reaches it.
  BodySink sink;
  // Which answers the sink takes: any, or only those below status 400 (a refusal's body then
  // stays in Response::body for its error text).
  SinkFor sinkFor = SinkFor::AnyStatus;
  // Set by a maker that found the request unfit to send: it fails with this error, unsent.
  util::Error refusal;
};

struct Response {
  long status = 0;
  // The body, unless a sink took it.
  std::string body;
  // Set when the answer's headers arrived but its body broke off (time limit included); body then
  // holds what was read.
  util::Error readError;
  // The address that gave this answer.
  std::string url;
  // "https://other.example" when a redirect led where the credentials were not sent, else "".
  std::string credentialsWithheldFrom;
  // "the server asks to come back in 120 s, at ..." when a Retry-After was too long to wait for.
  std::string retryNote;
};

// " (credentials were not forwarded to <origin> after a redirect)" for a 401 or 403 answer whose
// credentials stayed behind at a redirect; "" otherwise.
std::string withheldCredentialsNote(const Response& response);

// " (the server asks to come back in 120 s, at ...)" for an answer whose Retry-After was too long
// to wait for; "" otherwise.
std::string retryNote(const Response& response);

// Percent-encoding of user text for a path segment or a query value: RFC 3986 unreserved
// characters stay, everything else becomes %XX with upper-case hex ("a/b c" -> "a%2Fb%20c"). As
// a form value a space becomes "+" ("a b&c" -> "a+b%26c").
std::string escapePathSegment(std::string_view text);
std::string escapeFormValue(std::string_view text);

// Checks that url can be requested: "parse \"<url>\": <reason>".
util::Error checkURL(const std::string& url);

class Transport {
 public:
  explicit Transport(Settings settings = {});
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  const Settings& settings() const { return settings_; }

  // Sends the request and follows its redirects. Any status is an answer. A request that gets no
  // answer fails as `<Method> "<url>": <cause>` ("Get", "Post", ...; cancellation reads
  // "context canceled"); a refused redirect as "the server redirected POST <url> to <location>
  // (status 302); use that address".
  util::Result<Response> perform(const Request& request);

 private:
  friend class Batch;
  struct Flight;

  Trace* activeTrace() const;
  // The steps of one try, shared by perform and Batch: begin checks the request and sets out for
  // its address; setUpHop prepares the handle for one exchange; finishHop reads how it ended
  // (libcurl's code) and gives the outcome, or nothing when a redirect is to be followed (with
  // the next hop then set up the same way).
  util::Error begin(Flight& flight);
  util::Error setUpHop(Flight& flight);
  std::optional<util::Result<Response>> finishHop(Flight& flight, int code);
  // After a try ended with result: whether to try again (traced), and the result's details.
  RetryDecision afterTry(const Flight& flight, util::Result<Response>& result, int retries);
  util::Result<Response> performOnce(Flight& flight);
  // A number in [0, 1) for the random part of a wait.
  double jitter();
  void* acquire();
  void release(void* handle);
  // The CAs to check https peers against, worked out on the first https request.
  util::Result<TrustPaths> trustedCAs();

  Settings settings_;
  std::mutex mutex_;
  std::vector<void*> idle_;
  std::optional<util::Result<TrustPaths>> trusted_;
  std::uint64_t jitterState_ = 0;
};

}  // namespace pvx::http
