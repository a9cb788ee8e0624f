/*
 * Runs the sandbox's HTTP server on Boost.Asio coroutines. An accept loop on the shared strand
 * gives each connection its own strand and session, which reads requests within size and time
 * limits and answers them through App::handle. A WebSocket upgrade that App admits turns the
 * connection into an agent link, which pushes App's samples at a fixed interval. A tick loop calls
 * App::tick on the shared strand. Sessions and links register as weak pointers under registryMu so
 * shutdown can reach them, while open counts live sessions; the grace timer stops the io_context
 * when that count reaches zero or the grace time runs out.
 */
#include "server.hpp"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "util/text.hpp"

namespace pvx::sandbox {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using beast::error_code;

namespace {

// Awaited operations yield their error code in a tuple instead of throwing, so each loop tests ec
// itself.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr const char* kServerName = "pvx-sandbox";

using Clock = std::chrono::steady_clock;

std::string endpointText(const tcp::endpoint& e) {
  const std::string address = e.address().to_string();
  const std::string host = e.address().is_v6() ? "[" + address + "]" : address;
  return host + ":" + std::to_string(e.port());
}

// Uses 1024-based units with one decimal: 1023 gives "1023B", 1536 gives "1.5KB".
std::string sizeText(std::size_t bytes) {
  char buf[32];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%zuB", bytes);
  } else if (bytes < 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.1fKB", static_cast<double>(bytes) / 1024);
  } else {
    std::snprintf(buf, sizeof buf, "%.1fMB", static_cast<double>(bytes) / (1024 * 1024));
  }
  return buf;
}

// Local wall-clock time as "HH:MM:SS", read with POSIX localtime_r; the 8 characters fit the
// 16-byte buffer.
std::string clockText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  return buf;
}

// The target as logged: no more than 200 bytes of it, control bytes shown as '?'.
std::string loggedTarget(std::string_view target) {
  std::string out(target.substr(0, 200));
  for (char& c : out) {
    // Bytes below 0x20 and DEL become '?', so a target cannot split a log line; a 250-byte target
    // logs its first 200 bytes and "...".
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  if (target.size() > 200) out += "...";
  return out;
}

// An HTTP connection: its stream, and what shutdown needs to know about it.
struct Conn {
  // Members initialize in declaration order, so exec takes the socket's executor before the socket
  // is moved into stream; the acceptor gave each socket its own strand.
  explicit Conn(tcp::socket socket) : exec(socket.get_executor()), stream(std::move(socket)) {}
  asio::any_io_executor exec;  // the connection's strand
  beast::tcp_stream stream;
  // The members below are touched on the strand only.
  bool idle = false;        // waiting for (the rest of) a request
  bool handedOver = false;  // the stream now belongs to an agent link
};

// An agent link.
struct Link {
  // Takes over the connection's stream after the upgrade; the timer paces messages and is
  // cancelled to wake the writer early.
  Link(beast::tcp_stream stream, asio::any_io_executor e)
      : exec(std::move(e)), ws(std::move(stream)), timer(exec) {}
  asio::any_io_executor exec;
  websocket::stream<beast::tcp_stream> ws;
  asio::steady_timer timer;
  bool stopping = false;    // strand only
  bool readerDone = false;  // strand only
};

}  // namespace

// The acceptor, signal set, ticker and grace timer run on the one strand; each connection has its
// own.
struct Server::Impl {
  Impl(App& a, ServerOptions o)
      : app(a),
        opt(std::move(o)),
        strand(asio::make_strand(ioc)),
        acceptor(strand),
        signals(strand),
        ticker(strand),
        grace(strand) {}

  App& app;
  ServerOptions opt;
  asio::io_context ioc;
  asio::strand<asio::io_context::executor_type> strand;  // for the members below
  tcp::acceptor acceptor;
  asio::signal_set signals;
  asio::steady_timer ticker;
  asio::steady_timer grace;
  std::vector<std::thread> threads;
  // Shared across threads; exchange(true) in start's signal handler and in shutdown lets only the
  // first caller begin shutdown.
  std::atomic<bool> stopping{false};
  // Counts accepted sockets, refused ones included, until sessionEnded runs for them.
  std::atomic<std::size_t> open{0};

  std::mutex registryMu;
  // One counter for both maps, so ids are unique across connections and links; weak pointers keep
  // the registry from holding them alive.
  std::uint64_t nextID = 0;
  std::map<std::uint64_t, std::weak_ptr<Conn>> conns;
  std::map<std::uint64_t, std::weak_ptr<Link>> links;

  void log(const std::string& line) {
    if (opt.log) opt.log(clockText() + " " + line);
  }

  template <class T>
  std::uint64_t enroll(std::map<std::uint64_t, std::weak_ptr<T>>& table,
                       const std::shared_ptr<T>& item) {
    std::lock_guard lock(registryMu);
    // Pre-increment, so the first id is 1.
    table[++nextID] = item;
    return nextID;
  }
  template <class T>
  void withdraw(std::map<std::uint64_t, std::weak_ptr<T>>& table, std::uint64_t id) {
    std::lock_guard lock(registryMu);
    table.erase(id);
  }

  // A session ends: when the server is stopping and none are left, stop waiting.
  void sessionEnded() {
    // fetch_sub returns the old value, so 1 means this was the last session; grace belongs to the
    // strand, hence the post.
    if (open.fetch_sub(1) == 1 && stopping) {
      asio::post(strand, [this] { grace.cancel(); });
    }
  }

  // ---- accepting ----------------------------------------------------------------------------

  awaitable<void> acceptLoop() {
    for (;;) {
      // Each accepted socket gets a new strand of its own.
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(ioc), kNoThrow);
      // Closing the acceptor in beginShutdown ends the pending accept with operation_aborted.
      if (stopping || ec == asio::error::operation_aborted) co_return;
      if (ec) {
        // Out of descriptors and the like: wait a moment rather than spin.
        log("accept failed: " + ec.message());
        asio::steady_timer pause(strand, std::chrono::milliseconds(100));
        co_await pause.async_wait(kNoThrow);
        continue;
      }
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      const tcp::endpoint peer = socket.remote_endpoint(ignored);
      auto exec = socket.get_executor();
      // The count rises before the check. With maxConnections 100, the 101st socket makes open 101
      // and is refused; refuse then calls sessionEnded to take it back off.
      ++open;
      if (open > opt.maxConnections) {
        asio::co_spawn(exec, refuse(tcp::socket(std::move(socket))), asio::detached);
        continue;
      }
      asio::co_spawn(
          exec, session(std::make_shared<Conn>(tcp::socket(std::move(socket))), endpointText(peer)),
          asio::detached);
    }
  }

  // Too many connections: a short 503 and goodbye.
  awaitable<void> refuse(tcp::socket socket) {
    // Two seconds to write the 503 before the stream gives up.
    beast::tcp_stream stream(std::move(socket));
    http::response<http::string_body> res{http::status::service_unavailable, 11};
    res.set(http::field::server, kServerName);
    res.set(http::field::content_type, "application/json");
    res.set(http::field::retry_after, "1");
    res.body() = errorResponse(503, "too many connections; try again").body;
    res.keep_alive(false);
    res.prepare_payload();
    stream.expires_after(std::chrono::seconds(2));
    co_await http::async_write(stream, res, kNoThrow);
    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    sessionEnded();
  }

  // ---- HTTP ---------------------------------------------------------------------------------

  awaitable<bool> writeAnswer(Conn& conn, Response answer, unsigned version, bool keepAlive) {
    // Returns whether the write succeeded. For headOnly, prepare_payload sets the length of the
    // empty body, so Content-Length is set afterwards to the size the body would have had: a
    // 1,234-byte answer to HEAD sends "Content-Length: 1234" and no body.
    http::response<http::string_body> res{static_cast<http::status>(answer.status), version};
    res.set(http::field::server, kServerName);
    if (!answer.contentType.empty()) res.set(http::field::content_type, answer.contentType);
    for (auto& [name, value] : answer.headers) res.set(name, value);
    const std::size_t length = answer.body.size();
    if (!answer.headOnly) res.body() = std::move(answer.body);
    res.keep_alive(keepAlive);
    res.prepare_payload();
    if (answer.headOnly) res.content_length(length);
    // On expiry the tcp_stream closes the socket and the write fails.
    conn.stream.expires_after(opt.writeTimeout);
    auto [ec, n] = co_await http::async_write(conn.stream, res, kNoThrow);
    co_return !ec;
  }

  // After an answer that ends the connection early (the request was not read whole): stop
  // sending, then read and drop what the client still sends for a moment, so that closing does not
  // reset the connection before the client has read the answer.
  awaitable<void> lingeringClose(Conn& conn) {
    error_code ec;
    conn.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    char sink[4096];
    std::size_t drained = 0;
    // One 500 ms deadline for the whole drain, which also stops after 1 << 20 = 1,048,576 bytes.
    conn.stream.expires_after(std::chrono::milliseconds(500));
    while (drained < (1u << 20)) {
      auto [rec, n] = co_await conn.stream.async_read_some(asio::buffer(sink), kNoThrow);
      if (rec) break;
      drained += n;
    }
  }

  // Turns a parser error into an answer: body_limit gives 413, header_limit 431, and any other
  // error 400.
  static Response readFailure(const error_code& ec, std::size_t maxBody) {
    if (ec == http::error::body_limit) {
      return errorResponse(413, "request body larger than " + std::to_string(maxBody) + " bytes");
    }
    if (ec == http::error::header_limit)
      return errorResponse(431, "request header fields too large");
    return errorResponse(400, "malformed HTTP request: " + ec.message());
  }

  // The session stays registered while serve and any agent link it turns into run, so open counts
  // links too.
  awaitable<void> session(std::shared_ptr<Conn> conn, std::string remote) {
    const std::uint64_t id = enroll(conns, conn);
    try {
      co_await serve(conn, remote);
    } catch (const std::exception& e) {
      log(remote + " connection failed: " + e.what());
    }
    withdraw(conns, id);
    // After a handover the stream has been moved into the link, which closes it itself.
    if (!conn->handedOver) {
      error_code ignored;
      conn->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      conn->stream.socket().close(ignored);
    }
    sessionEnded();
  }

  awaitable<void> serve(std::shared_ptr<Conn> conn, const std::string& remote) {
    // The buffer outlives each request so bytes of a pipelined next request carry over; a parser
    // serves only one message, hence a new one per loop.
    beast::flat_buffer buffer;
    while (!stopping) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(opt.maxHeaderBytes));
      parser.body_limit(opt.maxBodyBytes);
      conn->stream.expires_after(opt.requestTimeout);
      // beginShutdown closes only connections marked idle, so an answer being written is not cut
      // off.
      conn->idle = true;
      auto [ec, n] = co_await http::async_read(conn->stream, buffer, parser, kNoThrow);
      conn->idle = false;
      if (ec) {
        // The client left, the time ran out (the stream is closed then) or the server stops:
        // nothing to answer. A request we cannot take gets a reason.
        if (ec.category() == error_code(http::error::end_of_stream).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message) {
          Response refusal = readFailure(ec, opt.maxBodyBytes);
          log(remote + " " + std::to_string(refusal.status) + " (" + ec.message() + ")");
          // Answered as HTTP/1.1 without keep-alive, since the request was not read whole.
          if (co_await writeAnswer(*conn, std::move(refusal), 11, false)) {
            co_await lingeringClose(*conn);
          }
        }
        co_return;
      }

      auto& req = parser.get();
      const unsigned version = req.version();
      const bool keepAlive = req.keep_alive();
      const auto started = Clock::now();
      Request request = makeRequest(std::string(req.method_string()), std::string(req.target()));
      // Accept-Encoding may come in several fields, which together make one list.
      std::string acceptEncoding;
      for (const auto& field : req) {
        // Names are lowercased and a repeated field keeps its last value; Accept-Encoding fields
        // "gzip" and "br" join into "gzip, br".
        request.headers[util::toLower(field.name_string())] = std::string(field.value());
        if (field.name() == http::field::accept_encoding) {
          acceptEncoding += (acceptEncoding.empty() ? "" : ", ") + std::string(field.value());
        }
      }
      request.remote = remote;

      if (websocket::is_upgrade(req)) {
        auto admission = app.linkAdmission(request);
        if (admission && !admission->refusal) {
          // Marked and withdrawn from conns before the stream moves, so beginShutdown never closes
          // a socket the link now owns.
          conn->handedOver = true;
          withdrawConn(conn);
          co_await runLink(std::move(conn->stream), parser.release(), admission->mode, remote,
                           conn->exec);
          co_return;
        }
        // With no admission at all the path has no endpoint (404); an admission with a refusal
        // answers with that refusal.
        Response refusal = admission
                               ? *admission->refusal
                               : errorResponse(404, "no WebSocket endpoint at " + request.path);
        log(remote + " " + request.method + " " + loggedTarget(request.target) + " (upgrade) " +
            std::to_string(refusal.status));
        if (co_await writeAnswer(*conn, std::move(refusal), version, false)) {
          co_await lingeringClose(*conn);
        }
        co_return;
      }

      request.body = std::move(req.body());
      const std::string method = request.method;
      const std::string target = request.target;
      Response answer = app.handle(std::move(request));
      if (opt.compress) encodeForClient(answer, acceptEncoding);
      const int status = answer.status;
      const std::size_t size = answer.body.size();
      // Keep-alive ends after this answer once shutdown has begun, even if the client asked for
      // it.
      const bool again = keepAlive && !stopping;
      const bool written = co_await writeAnswer(*conn, std::move(answer), version, again);
      if (opt.log) {
        char took[32];
        std::snprintf(took, sizeof took, "%.1fms",
                      std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        log(remote + " " + method + " " + loggedTarget(target) + " " + std::to_string(status) +
            " " + sizeText(size) + " " + took + (written ? "" : " (client gone)"));
      }
      if (!written || !again) co_return;
    }
  }

  // Searches by pointer because the session's id is not at hand here; the session's later withdraw
  // of that id erases nothing.
  void withdrawConn(const std::shared_ptr<Conn>& conn) {
    std::lock_guard lock(registryMu);
    for (auto it = conns.begin(); it != conns.end(); ++it) {
      if (it->second.lock() == conn) {
        conns.erase(it);
        break;
      }
    }
  }

  // ---- the agent link -----------------------------------------------------------------------

  awaitable<void> runLink(beast::tcp_stream stream, http::request<http::string_body> req,
                          LinkMode mode, std::string remote, asio::any_io_executor exec) {
    auto link = std::make_shared<Link>(std::move(stream), exec);
    // The plain stream deadline is cleared because the WebSocket timeouts set next take over.
    beast::get_lowest_layer(link->ws).expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.handshake_timeout = opt.handshakeTimeout;
    link->ws.set_option(timeouts);
    link->ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, kServerName); }));
    link->ws.read_message_max(opt.maxLinkMessageBytes);
    const std::string path = mode == LinkMode::Hub ? "/hub/ws" : "/api/ws/agent";

    auto [ec] = co_await link->ws.async_accept(req, kNoThrow);
    if (ec) {
      log(remote + " GET " + path + " handshake failed: " + ec.message());
      co_return;
    }
    const std::uint64_t id = enroll(links, link);
    // If shutdown began before enroll, beginShutdown may have collected the links without this
    // one, so the flag is set here.
    if (stopping) link->stopping = true;
    const std::string agentID = app.linkUp(mode, remote);
    log(remote + " GET " + path + " 101 agent link up as " + agentID);
    link->ws.text(true);

    // The reader takes pings, pongs and the client's close; the client sends no data messages.
    asio::co_spawn(
        exec,
        [link]() -> awaitable<void> {
          beast::flat_buffer buffer;
          for (;;) {
            auto [rec, n] = co_await link->ws.async_read(buffer, kNoThrow);
            if (rec) break;
            buffer.consume(n);
          }
          // Wakes the writer loop at once instead of at the next interval.
          link->readerDone = true;
          link->timer.cancel();
        },
        asio::detached);

    const std::string ack = app.linkAck(agentID, mode);
    auto [aec, an] = co_await link->ws.async_write(asio::buffer(ack), kNoThrow);
    bool up = !aec;
    // n counts samples from 0; the loop ends on a failed write, on shutdown or when the reader
    // stops.
    for (std::uint64_t n = 0; up && !link->stopping && !link->readerDone; ++n) {
      link->timer.expires_after(opt.messageInterval);
      co_await link->timer.async_wait(kNoThrow);
      // Checked again because a cancelled timer wakes the wait before the interval.
      if (link->stopping || link->readerDone) break;
      const std::string message = app.linkSample(agentID, n);
      auto [wec, wn] = co_await link->ws.async_write(asio::buffer(message), kNoThrow);
      up = !wec;
    }
    // Only a shutdown with the client still connected sends the closed message and a going_away
    // close frame.
    if (up && link->stopping && !link->readerDone) {
      const std::string closed = app.linkClosed(agentID, "sandbox shutting down");
      auto [wec, wn] = co_await link->ws.async_write(asio::buffer(closed), kNoThrow);
      if (!wec) {
        co_await link->ws.async_close(
            websocket::close_reason(websocket::close_code::going_away, "sandbox shutting down"),
            kNoThrow);
      }
    }
    // Cleanup runs however the link ended: it leaves the registry, the socket closes, and App
    // hears linkDown.
    withdraw(links, id);
    error_code ignored;
    beast::get_lowest_layer(link->ws).socket().close(ignored);
    app.linkDown(agentID);
    log(remote + " agent link " + agentID + " closed");
  }

  // ---- ticking and stopping -----------------------------------------------------------------

  awaitable<void> tickLoop() {
    while (!stopping) {
      ticker.expires_after(opt.tickInterval);
      co_await ticker.async_wait(kNoThrow);
      if (stopping) break;
      // A failing tick is logged and the loop goes on to the next interval.
      try {
        app.tick(nowUTC());
        if (opt.afterTick) opt.afterTick();
      } catch (const std::exception& e) {
        log(std::string("tick failed: ") + e.what());
      }
    }
  }

  // Runs on the strand once. Strong references are taken under the lock and posted to each
  // connection's own strand after it, since idle, handedOver and stopping are touched there only.
  void beginShutdown() {
    error_code ignored;
    acceptor.close(ignored);
    signals.cancel(ignored);
    ticker.cancel();
    std::vector<std::shared_ptr<Conn>> openConns;
    std::vector<std::shared_ptr<Link>> openLinks;
    {
      std::lock_guard lock(registryMu);
      for (auto& [id, weak] : conns) {
        if (auto c = weak.lock()) openConns.push_back(std::move(c));
      }
      for (auto& [id, weak] : links) {
        if (auto l = weak.lock()) openLinks.push_back(std::move(l));
      }
    }
    for (auto& c : openConns) {
      asio::post(c->exec, [c] {
        // Connections waiting for a request are closed; an answer being written finishes.
        if (c->idle && !c->handedOver) {
          error_code e;
          c->stream.socket().close(e);
        }
      });
    }
    for (auto& l : openLinks) {
      asio::post(l->exec, [l] {
        l->stopping = true;
        l->timer.cancel();
      });
    }
    grace.expires_after(opt.shutdownGrace);
    // The handler runs on expiry and on cancel alike, so sessionEnded's cancel stops the
    // io_context as soon as the last session ends.
    grace.async_wait([this](error_code) { ioc.stop(); });
    // With no sessions left there is nothing to wait for.
    if (open == 0) grace.cancel();
  }
};

Server::Server(App& app, ServerOptions options)
    : impl_(std::make_unique<Impl>(app, std::move(options))) {}

// Idempotent: shutdown acts only on its first call, and wait clears the threads it joined.
Server::~Server() {
  shutdown();
  wait();
}

// Resolves host as a passive, numeric-port address and listens on the first result; the returned
// port is the one bound, so port 0 yields the port the system chose.
util::Result<std::uint16_t> Server::start() {
  Impl& s = *impl_;
  error_code ec;
  tcp::resolver resolver(s.ioc);
  auto results = resolver.resolve(s.opt.host, std::to_string(s.opt.port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    return util::Error::New("cannot resolve " + s.opt.host + ": " + ec.message());
  }
  const tcp::endpoint endpoint = results.begin()->endpoint();
  auto fail = [&](const char* what) {
    return util::Error::New(std::string("cannot ") + what + " " + endpointText(endpoint) + ": " +
                            ec.message());
  };
  // Each step that fails returns an error naming the step and the endpoint.
  if (s.acceptor.open(endpoint.protocol(), ec)) return fail("open a socket for");
  if (s.acceptor.set_option(asio::socket_base::reuse_address(true), ec)) return fail("configure");
  if (s.acceptor.bind(endpoint, ec)) return fail("listen on");
  if (s.acceptor.listen(asio::socket_base::max_listen_connections, ec)) return fail("listen on");
  const std::uint16_t port = s.acceptor.local_endpoint(ec).port();

  Impl* self = impl_.get();
  // Both loops run on the shared strand, the same one beginShutdown uses.
  asio::co_spawn(s.strand, self->acceptLoop(), asio::detached);
  asio::co_spawn(s.strand, self->tickLoop(), asio::detached);
  if (s.opt.handleSignals) {
    s.signals.add(SIGINT);
    s.signals.add(SIGTERM);
    s.signals.async_wait([self](const error_code& e, int) {
      if (!e && !self->stopping.exchange(true)) self->beginShutdown();
    });
  }
  int threads = s.opt.threads;
  // A count of 0 or less means the hardware count, at least 2; hardware_concurrency may report 0.
  if (threads <= 0) threads = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
  for (int i = 0; i < threads; ++i) {
    s.threads.emplace_back([self] { self->ioc.run(); });
  }
  return port;
}

void Server::shutdown() {
  Impl* self = impl_.get();
  // Shares the flag with the signal handler, so a signal followed by shutdown() starts only one
  // shutdown.
  if (self->stopping.exchange(true)) return;
  asio::post(self->strand, [self] { self->beginShutdown(); });
}

void Server::wait() {
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  // Cleared so a later wait, as in the destructor, has nothing to join.
  impl_->threads.clear();
}

}  // namespace pvx::sandbox
