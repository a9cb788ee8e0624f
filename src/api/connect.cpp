#include "api/connect.hpp"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cmath>
#include <csignal>
#include <cstdio>

#include "util/base64.hpp"
#include "util/duration.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace pvx::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using beast::error_code;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr const char* kDefaultServer = "http://localhost:3001";

// ---- the link, whichever the transport ------------------------------------------------------

using Clock = util::Clock;

struct Link {
  virtual ~Link() = default;
  // Reads what has arrived of the current message (at most limit bytes) into buffer.
  virtual awaitable<std::tuple<error_code, std::size_t>> readSome(beast::flat_buffer& buffer,
                                                                  std::size_t limit) = 0;
  // Whether the last read ended a message.
  virtual bool messageDone() const = 0;
  // The close frame the peer sent (code 0 when it sent none).
  virtual websocket::close_reason peerClose() const = 0;
  virtual awaitable<error_code> ping() = 0;
  // Sends a close frame and waits for the peer's.
  virtual awaitable<error_code> close(websocket::close_reason reason) = 0;
  virtual awaitable<error_code> sendText(const std::string& text) = 0;
  // Closes the network connection: every pending operation on the link ends with an error.
  virtual void abort() = 0;
  // Settings for a link that is up: close handshake time, no automatic pings, no size limit of
  // Beast's own (the reader enforces it, to say how large a refused message was).
  virtual void configure(const ConnectTimings& timings, const Clock& clock) = 0;

  // When something last arrived: a frame, a part of one, or a pong.
  Clock::TimePoint lastArrival{};
  // Closed because nothing arrived for too long.
  bool silenced = false;
};

template <class NextLayer>
struct WebSocketLink : Link {
  websocket::stream<NextLayer> ws;

  template <class... Args>
  explicit WebSocketLink(Args&&... args) : ws(std::forward<Args>(args)...) {}

  awaitable<std::tuple<error_code, std::size_t>> readSome(beast::flat_buffer& buffer,
                                                          std::size_t limit) override {
    co_return co_await ws.async_read_some(buffer, limit, kNoThrow);
  }
  bool messageDone() const override { return ws.is_message_done(); }
  websocket::close_reason peerClose() const override { return ws.reason(); }
  awaitable<error_code> ping() override {
    auto [ec] = co_await ws.async_ping({}, kNoThrow);
    co_return ec;
  }
  awaitable<error_code> close(websocket::close_reason reason) override {
    auto [ec] = co_await ws.async_close(reason, kNoThrow);
    co_return ec;
  }
  awaitable<error_code> sendText(const std::string& text) override {
    ws.text(true);
    auto [ec, n] = co_await ws.async_write(asio::buffer(text), kNoThrow);
    co_return ec;
  }
  void abort() override {
    error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  }
  void configure(const ConnectTimings& timings, const Clock& clock) override {
    ws.read_message_max(0);
    ws.control_callback(
        [this, &clock](websocket::frame_type, beast::string_view) { lastArrival = clock.now(); });
    websocket::stream_base::timeout opt{};
    opt.handshake_timeout = timings.writeTimeout;
    opt.idle_timeout = websocket::stream_base::none();
    opt.keep_alive_pings = false;
    ws.set_option(opt);
    beast::get_lowest_layer(ws).expires_never();
  }
};

using PlainLink = WebSocketLink<beast::tcp_stream>;
using TlsLink = WebSocketLink<beast::ssl_stream<beast::tcp_stream>>;

// Where a ws:// or wss:// address points.
struct Target {
  bool tls = false;
  std::string host;  // for name resolution and SNI, without brackets
  std::string port;
  std::string hostHeader;  // host[:port] as the Host header wants it
  std::string path;        // path and query, at least "/"
};

util::Result<Target> parseTarget(const std::string& url) {
  const auto malformed = [] { return util::Error::New("malformed ws or wss URL"); };
  const size_t sep = url.find("://");
  if (sep == std::string::npos) return malformed();
  // buildWebSocketURL leaves "HTTP://" as it is: the scheme is read here in any case.
  const std::string scheme = util::toLowerASCII(url.substr(0, sep));
  Target t;
  if (scheme == "ws" || scheme == "http") {
    t.port = "80";
  } else if (scheme == "wss" || scheme == "https") {
    t.tls = true;
    t.port = "443";
  } else {
    return util::Error::New("unsupported protocol scheme " + util::quote(scheme) +
                            " (the agent link takes http, https, ws or wss)");
  }
  std::string rest = url.substr(sep + 3);
  const size_t pathAt = rest.find_first_of("/?");
  std::string authority = rest.substr(0, pathAt);
  t.path = pathAt == std::string::npos ? "/" : rest.substr(pathAt);
  if (!t.path.empty() && t.path[0] == '?') t.path = "/" + t.path;
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  t.hostHeader = authority;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return malformed();
    t.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') {
      t.port = authority.substr(close + 2);
    }
  } else if (const size_t colon = authority.rfind(':'); colon != std::string::npos) {
    t.host = authority.substr(0, colon);
    t.port = authority.substr(colon + 1);
  } else {
    t.host = authority;
  }
  if (t.host.empty() || t.port.empty()) return malformed();
  return t;
}

// "16 MiB", "512 KiB" or "1000 bytes".
std::string sizeText(std::size_t bytes) {
  if (bytes > 0 && bytes % (1024 * 1024) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes > 0 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// "1008 policy violation", "1000", or "" when the peer sent no code.
std::string closeText(const websocket::close_reason& reason) {
  if (reason.code == websocket::close_code::none) return "";
  std::string text = std::to_string(static_cast<unsigned>(reason.code));
  // The reason is the peer's text: shown escaped.
  if (!reason.reason.empty()) {
    text += " " + util::forTerminal(std::string_view(reason.reason.data(), reason.reason.size()));
  }
  return text;
}

// Whether a TLS handshake failed on bytes that are no TLS record at all: a plain server's answer.
bool answeredWithoutTLS(const error_code& ec) {
  if (ec.category() != asio::error::get_ssl_category()) return false;
  const int reason = ERR_GET_REASON(static_cast<unsigned long>(ec.value()));
  return reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG;
}

std::string secondsText(std::chrono::nanoseconds delay) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", std::chrono::duration<double>(delay).count());
  return buf;
}

}  // namespace

// ---- small pieces ---------------------------------------------------------------------------

std::string stateName(ConnectionState state) {
  switch (state) {
    case ConnectionState::Disconnected: return "disconnected";
    case ConnectionState::Connecting: return "connecting";
    case ConnectionState::Connected: return "connected";
    case ConnectionState::Reconnecting: return "reconnecting";
    case ConnectionState::Stopped: return "stopped";
  }
  return "unknown";
}

std::string buildWebSocketURL(const ConnectConfig& config) {
  std::string url = config.ServerURL.empty() ? kDefaultServer : config.ServerURL;
  if (url.rfind("https", 0) == 0) {
    url = "wss" + url.substr(5);
  } else if (url.rfind("http", 0) == 0) {
    url = "ws" + url.substr(4);
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + (config.UseHubRelay ? "/hub/ws" : "/api/ws/agent");
}

std::vector<std::pair<std::string, std::string>> buildAuthHeader(const ConnectConfig& config) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!config.Token.empty() && !config.UseHubRelay) headers.emplace_back("X-API-Key", config.Token);
  return headers;
}

std::chrono::nanoseconds backoffDelay(int attempt, const ConnectTimings& timings) {
  if (attempt <= 1) return std::chrono::nanoseconds(0);
  const double base = std::chrono::duration<double, std::nano>(timings.backoffBase).count();
  const double cap = std::chrono::duration<double, std::nano>(timings.backoffCap).count();
  const double delay = std::min(base * std::pow(2.0, attempt - 2), cap);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(delay));
}

ConnectMessage decodeConnectMessage(std::string_view bytes) {
  ConnectMessage message;
  if (auto err = models::fromJSON(bytes, message); !err) return message;
  ConnectMessage raw;
  raw.Type = "raw";
  util::json::Reader check(bytes);
  // Wrapped, JSON already as deep as a reader takes would be one level too deep to read back.
  if (check.skipValue() && check.finish() &&
      util::json::nestingDepth(bytes) < util::json::kMaxDepth) {
    raw.Payload.text.assign(bytes);
  } else {
    // Not JSON at all (or too deep to wrap): carried as a JSON string, so the printed envelope
    // stays valid JSON that a reader takes.
    util::json::appendQuoted(raw.Payload.text, bytes);
  }
  return raw;
}

bool EventQueue::offer(ConnectEvent event) {
  std::lock_guard lock(mutex_);
  if (events_.size() >= capacity_) return false;
  events_.push_back(std::move(event));
  return true;
}

std::optional<ConnectEvent> EventQueue::poll() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  ConnectEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

std::size_t EventQueue::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

// ---- the manager ----------------------------------------------------------------------------

struct ConnectionManager::Impl {
  // Declared first so that it outlives every I/O object below.
  asio::io_context ioc;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  asio::signal_set signals{ioc, SIGINT, SIGTERM};
  asio::steady_timer backoffTimer{ioc};
  asio::steady_timer graceTimer{ioc};

  ConnectConfig config;
  ConnectTimings timings;
  std::ostream& out;
  std::ostream& err;

  std::atomic<int> state{static_cast<int>(ConnectionState::Disconnected)};
  std::atomic<bool> stopping{false};
  std::once_flag once;
  EventQueue events{16};
  std::function<void(const ConnectEvent&)> onEvent;
  std::function<void(const ConnectMessage&)> onMessage;

  // Touched only on the event loop's thread.
  std::shared_ptr<Link> conn;
  std::shared_ptr<Link> dialing;
  std::shared_ptr<asio::steady_timer> heartbeatTicker;
  std::shared_ptr<asio::steady_timer> silenceTimer;
  int reconnectAttempt = 0;
  bool everUp = false;          // the link has come up at least once in this run
  util::Error unhealable;       // what ended the run before the link ever came up
  bool closeAnnounced = false;  // the current link's server sent "connection:closed"
  bool loopEnded = false;
  int closing = 0;
  std::deque<std::string> outbox;
  bool sending = false;

  Impl(ConnectConfig c, std::ostream& o, std::ostream& e, ConnectTimings t)
      : config(std::move(c)), timings(t), out(o), err(e) {
    tls.set_verify_mode(asio::ssl::verify_peer);
  }

  // Loads the trusted CAs into the TLS context; a wss link that could trust no server fails here,
  // before any dial, since no retry would heal it.
  util::Error loadTrustedCAs(const std::string& url) {
    auto trusted = http::trustedCAs(config.trust);
    if (!trusted)
      return util::Error::New(util::maskURLPassword(url) + ": " + trusted.error().text());
    auto cannotLoad = [&](const std::string& from, const error_code& ec) {
      return util::Error::New(util::maskURLPassword(url) + ": cannot load trusted CAs from " +
                              from + ": " + ec.message());
    };
    error_code ec;
    if (!trusted->file.empty()) {
      tls.load_verify_file(trusted->file, ec);
      if (ec) return cannotLoad(trusted->file, ec);
    }
    if (!trusted->dir.empty()) {
      tls.add_verify_path(trusted->dir, ec);
      if (ec) return cannotLoad(trusted->dir, ec);
    }
    return {};
  }

  void setState(ConnectionState s) { state.store(static_cast<int>(s)); }
  ConnectionState currentState() const { return static_cast<ConnectionState>(state.load()); }

  void emitEvent(ConnectionState s, std::string message, util::Error cause = {}) {
    events.offer(ConnectEvent{s, std::move(message), config.clock->localNow(), std::move(cause)});
  }

  // Waits for the delay unless the stop comes first; true when stopped.
  awaitable<bool> waitOrStop(std::chrono::nanoseconds delay) {
    if (stopping) co_return true;
    backoffTimer.expires_after(delay);
    co_await backoffTimer.async_wait(kNoThrow);
    co_return stopping.load();
  }

  bool tracing() const { return config.trace && config.trace->active(); }

  // The start line and header fields of the upgrade request (sent) or its answer, for the trace.
  template <class Message>
  void traceHeaders(const Message& message, bool sent) {
    if (!tracing()) return;
    std::string block;
    if constexpr (Message::is_request::value) {
      block += std::string(message.method_string()) + " " + std::string(message.target()) +
               " HTTP/1.1\n";
    } else {
      block += "HTTP/1.1 " + std::to_string(message.result_int()) + " " +
               std::string(message.reason()) + "\n";
    }
    for (const auto& field : message) {
      block += std::string(field.name_string()) + ": " + std::string(field.value()) + "\n";
    }
    sent ? config.trace->headersOut(block) : config.trace->headersIn(block);
  }

  // One dial: resolve, connect, TLS, upgrade, all under one time limit.
  struct DialOutcome {
    std::shared_ptr<Link> link;
    std::string failure;  // empty on success
    util::Error error;
    bool healable = true;  // false: no retry can help (see Connect)

    // A failed dial. The text is masked whole: Beast, OpenSSL and the proxy quote addresses in
    // their own ways.
    static DialOutcome failed(const std::string& text, bool healable = true) {
      std::string shown = util::maskURLPassword(text);
      util::Error error = util::Error::New(shown);
      return DialOutcome{nullptr, std::move(shown), std::move(error), healable};
    }
  };

  // What an upgrade answered with status code means, when no retry can change it ("" else).
  std::string unhealableAnswer(const websocket::response_type& response, const std::string& url) {
    const unsigned code = response.result_int();
    const std::string status = "HTTP " + std::to_string(code);
    std::string_view body = response.body();
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    const std::string said = body.empty() ? "" : ": " + util::forTerminal(body);
    if (code == 401 || code == 403) {
      return status + said +
             (config.Token.empty() && !config.UseHubRelay
                  ? " (no token was sent: give one with --token, or log in)"
                  : " (the server refused the token)");
    }
    if (code >= 300 && code < 400) {
      const auto location = response.find(beast::http::field::location);
      const std::string where = location == response.end()
                                    ? "another address"
                                    : util::forTerminal(util::maskURLPassword(std::string_view(
                                          location->value().data(), location->value().size())));
      return status + ": the server sends the link to " + where +
             "; give the address it should use with --server";
    }
    if (code == 404) {
      return status + ": there is no agent link at " + util::maskURLPassword(url) +
             "; check --server" + (config.UseHubRelay ? " and --hub" : "");
    }
    // A page, not a link: the address serves something else there, and will go on doing so.
    if (code >= 200 && code < 300) {
      return status + ": " + util::maskURLPassword(url) +
             " answered without switching to a WebSocket; check --server" +
             (config.UseHubRelay ? " and --hub" : "");
    }
    return "";
  }

  // Asks the proxy at the other end of stream for a tunnel to the target: "" once it is open, else
  // why not, and whether a retry could help (a proxy that wants a password will not change).
  awaitable<std::pair<std::string, bool>> openTunnel(beast::tcp_stream& stream,
                                                     const http::ProxyAddress& proxy,
                                                     const std::string& proxyURL, const Target& t) {
    namespace bhttp = beast::http;
    const std::string shown = util::maskURLPassword(proxyURL);
    const std::string authority =
        (t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host) + ":" + t.port;
    bhttp::request<bhttp::empty_body> request{bhttp::verb::connect, authority, 11};
    request.set(bhttp::field::host, authority);
    if (!proxy.user.empty()) {
      request.set(bhttp::field::proxy_authorization,
                  "Basic " + util::encodeBase64(proxy.user + ":" + proxy.password));
    }
    auto [wec, written] = co_await bhttp::async_write(stream, request, kNoThrow);
    if (wec) co_return std::pair{"proxy " + shown + ": " + wec.message(), true};
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::empty_body> parser;
    parser.skip(true);  // the answer to a CONNECT has no body to wait for
    auto [rec, read] = co_await bhttp::async_read_header(stream, buffer, parser, kNoThrow);
    if (rec) co_return std::pair{"proxy " + shown + ": " + rec.message(), true};
    const unsigned code = parser.get().result_int();
    if (code == 407 || code == 401)
      co_return std::pair{http::proxyAuthenticationText(proxyURL, code), false};
    if (code / 100 != 2) {
      co_return std::pair{"the proxy " + shown + " refused the tunnel to " + authority + " (" +
                              std::to_string(code) + " " +
                              util::forTerminal(std::string_view(parser.get().reason().data(),
                                                                 parser.get().reason().size())) +
                              ")",
                          true};
    }
    co_return std::pair{std::string(), true};
  }

  // Whether the target (through the proxy's tunnel, when there is one) completes a TLS handshake.
  // Nothing is checked and nothing is sent after the hello: it only tells a TLS port. The dial's
  // time limit covers it, as the link being dialled.
  awaitable<bool> answersTLS(const tcp::resolver::results_type& endpoints,
                             const std::optional<http::ProxyAddress>& proxy,
                             const std::string& proxyURL, const Target& t) {
    asio::ssl::context anyPeer{asio::ssl::context::tls_client};
    auto probe = std::make_shared<TlsLink>(ioc, anyPeer);
    auto previous = std::exchange(dialing, probe);
    bool answered = false;
    auto [cec, ep] = co_await beast::get_lowest_layer(probe->ws).async_connect(endpoints, kNoThrow);
    bool open = !cec;
    if (open && proxy) {
      auto [why, healable] =
          co_await openTunnel(beast::get_lowest_layer(probe->ws), *proxy, proxyURL, t);
      open = why.empty();
    }
    if (open) {
      error_code addressError;
      asio::ip::make_address(t.host, addressError);
      if (addressError)
        SSL_set_tlsext_host_name(probe->ws.next_layer().native_handle(), t.host.c_str());
      auto [hec] =
          co_await probe->ws.next_layer().async_handshake(asio::ssl::stream_base::client, kNoThrow);
      answered = !hec;
    }
    probe->abort();
    // The dial may have been given up meanwhile (its time limit, a stop): then it stays so.
    if (dialing == probe) dialing = previous;
    co_return answered;
  }

  awaitable<DialOutcome> dial(const std::string& url) {
    // An address the link cannot take stays so.
    auto target = parseTarget(url);
    if (!target) co_return DialOutcome::failed(url + ": " + target.error().text(), false);
    const Target& t = *target;

    std::shared_ptr<Link> link;
    websocket::response_type response;
    auto timedOut = std::make_shared<bool>(false);
    auto resolver = std::make_shared<tcp::resolver>(ioc);
    auto deadline = std::make_shared<asio::steady_timer>(ioc, timings.dialTimeout);
    auto abortDial = [this, resolver, timedOut](bool timeout) {
      *timedOut = *timedOut || timeout;
      resolver->cancel();
      if (dialing) dialing->abort();
    };
    deadline->async_wait([abortDial](error_code ec) {
      if (!ec) abortDial(true);
    });
    auto fail = [&](const std::string& what, error_code ec) {
      deadline->cancel();
      dialing.reset();
      std::string text = *timedOut ? what + ": i/o timeout" : what + ": " + ec.message();
      if (ec == websocket::error::upgrade_declined && response.result_int() != 0) {
        text = "HTTP " + std::to_string(response.result_int()) + ": " + ec.message();
      }
      return DialOutcome::failed(text);
    };

    // Through a proxy, the connection goes to the proxy and a tunnel leads on to the target.
    auto chosen = http::proxyFor(config.proxy, t.tls ? "wss" : "ws", t.host);
    if (!chosen) {
      deadline->cancel();
      co_return DialOutcome::failed(chosen.error().text(), false);
    }
    const std::string proxyURL = *chosen;
    std::optional<http::ProxyAddress> proxy;
    if (!proxyURL.empty()) {
      auto parsed = http::parseProxyURL(proxyURL);
      std::string refused = parsed ? "" : parsed.error().text();
      if (parsed && parsed->scheme != "http") {
        refused = "proxy " + proxyURL + ": the agent link goes only " +
                  "through http:// proxies (an HTTP CONNECT tunnel)";
      }
      if (!refused.empty()) {
        deadline->cancel();
        co_return DialOutcome::failed(refused, false);
      }
      proxy = *parsed;
    }
    const std::string& dialHost = proxy ? proxy->host : t.host;
    const std::string& dialPort = proxy ? proxy->port : t.port;
    // What could not be reached is named: the proxy, as for every request, or the server.
    const std::string reaching =
        proxy ? "cannot reach the proxy " + proxyURL : "dial tcp " + dialHost + ":" + dialPort;
    auto tunnel = [&](beast::tcp_stream& stream) -> awaitable<std::optional<DialOutcome>> {
      if (!proxy) co_return std::nullopt;
      auto [why, healable] = co_await openTunnel(stream, *proxy, proxyURL, t);
      if (why.empty()) co_return std::nullopt;
      fail(why, {});
      co_return DialOutcome::failed(*timedOut ? why + ": i/o timeout" : why, healable);
    };

    auto [rec, endpoints] = co_await resolver->async_resolve(dialHost, dialPort, kNoThrow);
    if (rec) {
      co_return fail(proxy ? reaching + ": lookup " + dialHost : "dial tcp: lookup " + dialHost,
                     rec);
    }

    auto decorate = [this](websocket::request_type& req) {
      if (config.userAgent.empty()) {
        req.erase(beast::http::field::user_agent);
      } else {
        req.set(beast::http::field::user_agent, config.userAgent);
      }
      for (const auto& [name, value] : buildAuthHeader(config)) req.set(name, value);
      traceHeaders(req, true);
    };
    const auto started = config.clock->now();
    if (tracing()) config.trace->note("GET " + http::redactURL(url) + " (WebSocket upgrade)");
    error_code ec;
    if (t.tls) {
      auto tlsLink = std::make_shared<TlsLink>(ioc, tls);
      dialing = link = tlsLink;
      auto [cec, ep] =
          co_await beast::get_lowest_layer(tlsLink->ws).async_connect(endpoints, kNoThrow);
      if (cec) co_return fail(reaching, cec);
      if (auto refused = co_await tunnel(beast::get_lowest_layer(tlsLink->ws))) {
        co_return *refused;
      }
      auto* ssl = tlsLink->ws.next_layer().native_handle();
      // OpenSSL checks the name (or address) itself, so that a failure's verify result says
      // which check failed.
      error_code addressError;
      asio::ip::make_address(t.host, addressError);
      if (addressError) {
        SSL_set_tlsext_host_name(ssl, t.host.c_str());
        SSL_set1_host(ssl, t.host.c_str());
      } else {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), t.host.c_str());
      }
      auto [hec] = co_await tlsLink->ws.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                                     kNoThrow);
      if (hec) {
        DialOutcome out = fail("tls handshake", hec);
        if (*timedOut) co_return out;
        if (const long verify = SSL_get_verify_result(ssl); verify != X509_V_OK) {
          co_return DialOutcome::failed(
              "the certificate of " + t.host + ":" + t.port +
                  " failed verification: " + X509_verify_cert_error_string(verify),
              false);
        }
        // A plain server answered the hello: it will not learn TLS by being asked again.
        if (answeredWithoutTLS(hec)) {
          co_return DialOutcome::failed(out.failure + "; " + t.host + ":" + t.port +
                                            " does not speak TLS: use an http:// or ws:// address",
                                        false);
        }
        co_return out;
      }
      tlsLink->ws.set_option(websocket::stream_base::decorator(decorate));
      std::tie(ec) = co_await tlsLink->ws.async_handshake(response, t.hostHeader, t.path, kNoThrow);
    } else {
      auto plainLink = std::make_shared<PlainLink>(ioc);
      dialing = link = plainLink;
      auto [cec, ep] =
          co_await beast::get_lowest_layer(plainLink->ws).async_connect(endpoints, kNoThrow);
      if (cec) co_return fail(reaching, cec);
      if (auto refused = co_await tunnel(beast::get_lowest_layer(plainLink->ws))) {
        co_return *refused;
      }
      plainLink->ws.set_option(websocket::stream_base::decorator(decorate));
      std::tie(ec) =
          co_await plainLink->ws.async_handshake(response, t.hostHeader, t.path, kNoThrow);
    }
    if (tracing() && response.result_int() != 0) {
      traceHeaders(response, false);
      config.trace->note("GET " + http::redactURL(url) + ": " +
                         std::to_string(response.result_int()) + " in " +
                         util::measuredText(config.clock->now() - started));
    }
    if (ec) {
      // A plain upgrade that got no answer, or a 400, may have been spoken to a TLS port, which
      // no retry changes: a TLS hello there tells. (Any status that was read is declined.)
      const bool answered = ec == websocket::error::upgrade_declined;
      const unsigned status = answered ? response.result_int() : 0;
      bool speaksTLS = false;
      if (!t.tls && !everUp && !*timedOut && (!answered || status == 400)) {
        speaksTLS = co_await answersTLS(endpoints, proxy, proxyURL, t);
      }
      DialOutcome out = fail("websocket: bad handshake", ec);
      if (speaksTLS) {
        co_return DialOutcome::failed(out.failure + "; " + t.host + ":" + t.port +
                                          " speaks TLS: use an https:// or wss:// address",
                                      false);
      }
      if (ec == websocket::error::upgrade_declined && status != 0) {
        if (std::string why = unhealableAnswer(response, url); !why.empty()) {
          co_return DialOutcome::failed(why, false);
        }
      }
      co_return out;
    }
    deadline->cancel();
    dialing.reset();
    co_return DialOutcome{link, "", {}};
  }

  void handleMessage(std::string_view bytes) {
    ConnectMessage message = decodeConnectMessage(bytes);
    if (message.Type == "connection:ack") {
      err << "✓ Authenticated as agent " << util::forTerminal(message.AgentID) << "\n";
    }
    if (message.Type == "connection:closed") {
      err << "✕ Connection closed by server: " << util::forTerminal(message.Reason) << "\n";
      closeAnnounced = true;
    }
    if (message.Type != "connection:ack" && !message.Type.empty()) {
      out << models::toJSON(message, 2) << "\n";
      out.flush();
    }
    if (onMessage) onMessage(message);
  }

  // Whether the peer closed the link with a close frame: also when the connection broke after the
  // frame arrived (nginx resets a TLS connection once the close handshake is done). A close that
  // answered one of ours for a protocol error is not the peer's doing.
  static bool closedByPeer(const error_code& ec, const Link& link) {
    if (ec == websocket::error::closed) return true;
    if (ec == websocket::error::bad_frame_payload ||
        ec == websocket::condition::protocol_violation) {
      return false;
    }
    return link.peerClose().code != websocket::close_code::none;
  }

  // Why a read ended the link, in words.
  static std::string lossReason(const error_code& ec, const Link& link) {
    if (link.silenced) return "nothing received";
    if (closedByPeer(ec, link)) {
      const std::string code = closeText(link.peerClose());
      return "closed by the server" + (code.empty() ? "" : " with " + code);
    }
    if (ec == websocket::error::bad_frame_payload) {
      return "closed with 1007 (invalid UTF-8 in a text message)";
    }
    if (ec == websocket::condition::protocol_violation) {
      return "closed with 1002 (protocol error: " + ec.message() + ")";
    }
    if (ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
        ec == asio::ssl::error::stream_truncated) {
      return "closed by the peer without a close frame";
    }
    if (ec == asio::error::connection_reset) return "connection reset by the peer";
    return ec.message();
  }

  // Reads messages until the link ends, saying why when the peer closed it or sent too much; the
  // reason the link ended is returned.
  awaitable<std::string> readLoop(std::shared_ptr<Link> link) {
    constexpr std::size_t kChunk = 64 * 1024;
    // Past the limit the rest of a message is read and dropped so that its size can be told, but
    // not for ever.
    const std::size_t giveUpAt = timings.maxMessageBytes * 64;
    beast::flat_buffer buffer;
    std::size_t messageBytes = 0;
    for (;;) {
      auto [ec, n] = co_await link->readSome(buffer, kChunk);
      if (ec) {
        // A close the server announced in a message is not reported twice.
        if (closedByPeer(ec, *link) && !stopping && !closeAnnounced) {
          const std::string code = closeText(link->peerClose());
          err << "✕ Connection closed by server" << (code.empty() ? "" : ": " + code) << "\n";
        }
        co_return lossReason(ec, *link);
      }
      link->lastArrival = config.clock->now();
      messageBytes += n;
      const bool tooBig = messageBytes > timings.maxMessageBytes;
      if (tooBig) buffer.consume(buffer.size());
      if (!link->messageDone() && messageBytes <= giveUpAt) continue;
      if (tooBig) {
        err << "⚠  message of " << (link->messageDone() ? "" : "more than ") << messageBytes
            << " bytes exceeds the " << sizeText(timings.maxMessageBytes)
            << " limit; link closed\n";
        co_await closeLink(link, websocket::close_reason(websocket::close_code::too_big));
        co_return "closed with 1009 (message too big)";
      }
      handleMessage(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
      messageBytes = 0;
    }
  }

  // Ends a link on which nothing has arrived for the silence limit: a frozen peer answers no
  // ping, and TCP alone would not notice for a long time.
  awaitable<void> silenceWatch(std::shared_ptr<Link> link,
                               std::shared_ptr<asio::steady_timer> timer) {
    for (;;) {
      timer->expires_at(link->lastArrival + timings.silenceLimit);
      auto [ec] = co_await timer->async_wait(kNoThrow);
      if (ec || stopping || conn != link) co_return;
      if (config.clock->now() - link->lastArrival >= timings.silenceLimit) {
        err << "⚠  Nothing received for " << secondsText(timings.silenceLimit)
            << "s — closing the link\n";
        link->silenced = true;
        link->abort();
        co_return;
      }
    }
  }

  awaitable<void> heartbeatLoop(std::shared_ptr<Link> link,
                                std::shared_ptr<asio::steady_timer> ticker) {
    for (;;) {
      ticker->expires_after(timings.pingInterval);
      auto [ec] = co_await ticker->async_wait(kNoThrow);
      if (ec || stopping || conn != link) co_return;
      asio::steady_timer limit(ioc, timings.writeTimeout);
      limit.async_wait([link](error_code lec) {
        if (!lec) link->abort();
      });
      error_code pec = co_await link->ping();
      limit.cancel();
      if (pec) co_return;
    }
  }

  awaitable<void> connectionLoop() {
    for (;;) {
      if (stopping) co_return;
      setState(ConnectionState::Connecting);
      ++reconnectAttempt;
      const std::string url = buildWebSocketURL(config);
      emitEvent(ConnectionState::Connecting, "Connecting to " + util::maskURLPassword(url) +
                                                 " (attempt " + std::to_string(reconnectAttempt) +
                                                 ")");

      DialOutcome dialed = co_await dial(url);
      if (!dialed.link) {
        if (stopping) co_return;
        // Before the link has ever come up, what no retry can heal ends the run; later, a server
        // may come back with a new certificate or configuration, so every loss is retried.
        if (!dialed.healable && !everUp) {
          emitEvent(ConnectionState::Stopped, dialed.failure, dialed.error);
          unhealable = dialed.error;
          shutdown();
          co_return;
        }
        emitEvent(ConnectionState::Reconnecting, dialed.failure, dialed.error);
        const auto delay = backoffDelay(reconnectAttempt, timings);
        err << "⚠  Connection failed: " << util::forTerminal(dialed.failure) << " — retrying in "
            << secondsText(delay) << "s\n";
        if (co_await waitOrStop(delay)) co_return;
        continue;
      }
      if (stopping) {
        dialed.link->abort();
        co_return;
      }

      auto link = dialed.link;
      link->configure(timings, *config.clock);
      link->lastArrival = config.clock->now();
      const auto connectedAt = config.clock->now();
      closeAnnounced = false;
      everUp = true;
      conn = link;
      setState(ConnectionState::Connected);
      // An address's password is never shown.
      emitEvent(ConnectionState::Connected, "Connected to " + util::maskURLPassword(url));
      err << "✓ Connected to " << util::maskURLPassword(url) << "\n";

      auto ticker = std::make_shared<asio::steady_timer>(ioc);
      auto watch = std::make_shared<asio::steady_timer>(ioc);
      heartbeatTicker = ticker;
      silenceTimer = watch;
      asio::co_spawn(ioc, heartbeatLoop(link, ticker), asio::detached);
      asio::co_spawn(ioc, silenceWatch(link, watch), asio::detached);
      const std::string lost = co_await readLoop(link);
      ticker->cancel();  // the link's done signal
      watch->cancel();
      if (conn == link) conn.reset();
      if (currentState() == ConnectionState::Stopped) co_return;

      // Only a link that stayed up starts the count again; one lost at once is a failed attempt.
      if (config.clock->now() - connectedAt >= timings.stableAfter) reconnectAttempt = 0;

      setState(ConnectionState::Reconnecting);
      const auto delay = backoffDelay(reconnectAttempt, timings);
      err << "⚠  Connection lost (" << lost << ") — reconnecting in " << secondsText(delay)
          << "s\n";
      if (co_await waitOrStop(delay)) co_return;
    }
  }

  // Sends a close frame and closes the connection, within the shutdown grace.
  awaitable<void> closeLink(std::shared_ptr<Link> link,
                            websocket::close_reason reason = {websocket::close_code::normal,
                                                              "CLI shutting down"}) {
    ++closing;
    asio::steady_timer limit(ioc, std::min(timings.writeTimeout, timings.shutdownGrace));
    limit.async_wait([link](error_code ec) {
      if (!ec) link->abort();
    });
    co_await link->close(reason);
    limit.cancel();
    link->abort();
    --closing;
    finishIfIdle();
  }

  void disconnect() {
    if (!conn) return;
    auto link = std::move(conn);
    conn.reset();
    asio::co_spawn(ioc, closeLink(std::move(link)), asio::detached);
  }

  // Runs on the event loop: the stop path of Shutdown().
  void stopOnLoop() {
    setState(ConnectionState::Stopped);
    backoffTimer.cancel();
    if (heartbeatTicker) heartbeatTicker->cancel();
    if (silenceTimer) silenceTimer->cancel();
    if (dialing) dialing->abort();
    disconnect();
    signals.cancel();
    // Whatever is still under way gets the grace period, then the loop ends.
    graceTimer.expires_after(timings.shutdownGrace);
    graceTimer.async_wait([this](error_code ec) {
      if (!ec) ioc.stop();
    });
    finishIfIdle();
  }

  void finishIfIdle() {
    if (loopEnded && closing == 0 && stopping) graceTimer.cancel();
  }

  void shutdown() {
    std::call_once(once, [this] {
      stopping = true;
      asio::post(ioc, [this] { stopOnLoop(); });
    });
  }

  awaitable<void> drainOutbox() {
    sending = true;
    while (!outbox.empty() && conn) {
      std::string text = std::move(outbox.front());
      outbox.pop_front();
      auto link = conn;
      if (co_await link->sendText(text)) break;
    }
    outbox.clear();
    sending = false;
  }
};

ConnectionManager::ConnectionManager(ConnectConfig config, std::ostream& out, std::ostream& err,
                                     ConnectTimings timings)
    : impl_(std::make_unique<Impl>(std::move(config), out, err, timings)) {}

ConnectionManager::~ConnectionManager() = default;

void ConnectionManager::OnEvent(std::function<void(const ConnectEvent&)> callback) {
  impl_->onEvent = std::move(callback);
}

void ConnectionManager::OnMessage(std::function<void(const ConnectMessage&)> callback) {
  impl_->onMessage = std::move(callback);
}

EventQueue& ConnectionManager::events() {
  return impl_->events;
}

util::Error ConnectionManager::Connect() {
  Impl& m = *impl_;
  if (const std::string url = buildWebSocketURL(m.config); url.starts_with("wss://")) {
    if (auto err = m.loadTrustedCAs(url)) return err;
  }
  m.signals.async_wait([&m](error_code ec, int) {
    if (ec) return;
    m.emitEvent(ConnectionState::Stopped, "Received shutdown signal");
    m.shutdown();
  });
  asio::co_spawn(m.ioc, m.connectionLoop(), [&m](std::exception_ptr) {
    m.loopEnded = true;
    m.finishIfIdle();
  });
  m.ioc.run();
  return m.unhealable;
}

void ConnectionManager::Shutdown() {
  impl_->shutdown();
}

ConnectionState ConnectionManager::State() const {
  return impl_->currentState();
}

util::Error ConnectionManager::SendJSON(std::string json) {
  if (State() != ConnectionState::Connected) return util::Error::New("not connected");
  Impl& m = *impl_;
  asio::post(m.ioc, [&m, json = std::move(json)]() mutable {
    m.outbox.push_back(std::move(json));
    if (!m.sending) asio::co_spawn(m.ioc, m.drainOutbox(), asio::detached);
  });
  return {};
}

}  // namespace pvx::api
