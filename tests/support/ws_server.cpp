/*
 * A blocking WebSocket test server. One accept thread starts a worker thread per connection. Each
 * worker reads one HTTP request, records it as a handshake, then either refuses it with the
 * scripted status or upgrades and plays the script's text frames. The script and all recorded
 * state sit in Impl behind one mutex, and the script is copied per connection, so setScript only
 * affects later connections. stop() wakes every blocked thread with shutdown(2), and the
 * destructor then joins them all.
 */
#include "support/ws_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <list>

namespace pvx::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct WsTestServer::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  int listenFd = -1;
  mutable std::mutex mutex;
  WsScript script;
  std::vector<WsHandshake> handshakes;
  std::optional<WsClose> lastClose;
  int pings = 0;
  bool stopping = false;
  // Sockets stay open until the server is destroyed, so their descriptors are never reused
  // while stop() may still shut them down from another thread.
  std::list<std::shared_ptr<tcp::socket>> sockets;
  // Raw descriptors, copied at accept time, let stop() shut connections down without touching the
  // socket objects their threads use.
  std::vector<int> descriptors;
  std::list<std::thread> workers;
  std::thread acceptThread;

  void serve(std::shared_ptr<tcp::socket> socket) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::read(*socket, buffer, req, ec);
    if (ec) {
      // What an HTTP server answers to bytes that are no request (a TLS hello, say).
      if (ec != http::error::end_of_stream) {
        asio::write(*socket,
                    asio::buffer(std::string_view("HTTP/1.1 400 Bad Request\r\n"
                                                  "Content-Length: 0\r\n"
                                                  "Connection: close\r\n\r\n")),
                    ec);
        socket->shutdown(tcp::socket::shutdown_both, ec);
      }
      return;
    }
    WsScript s;
    {
      std::lock_guard lock(mutex);
      WsHandshake h{std::string(req.target()), {}};
      for (const auto& field : req) {
        std::string name(field.name_string());
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        h.headers[name] = std::string(field.value());
      }
      handshakes.push_back(std::move(h));
      s = script;
    }
    if (s.refuseStatus) {
      // 11 is HTTP/1.1 in Beast's version numbering.
      http::response<http::string_body> res{static_cast<http::status>(s.refuseStatus), 11};
      res.body() = "refused";
      res.prepare_payload();
      http::write(*socket, res, ec);
      socket->shutdown(tcp::socket::shutdown_both, ec);
      return;
    }
    websocket::stream<tcp::socket&> ws(*socket);
    // Pings are counted as they arrive during read(); Beast answers them itself.
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) {
        std::lock_guard lock(mutex);
        ++pings;
      }
    });
    ws.accept(req, ec);
    if (ec) return;
    for (const auto& m : s.messages) {
      ws.text(true);
      ws.write(asio::buffer(m), ec);
      if (ec) return;
    }
    if (s.dropAfterMessages) {
      ::shutdown(socket->native_handle(), SHUT_RDWR);
      return;
    }
    beast::flat_buffer frames;
    for (;;) {
      // Reading keeps Beast handling control frames until the client closes; data frames are
      // thrown away.
      ws.read(frames, ec);
      // A close frame from the client ends the read with closed, and its code and reason become
      // the latest close.
      if (ec == websocket::error::closed) {
        std::lock_guard lock(mutex);
        lastClose =
            WsClose{static_cast<int>(ws.reason().code), std::string(ws.reason().reason.c_str())};
        return;
      }
      if (ec) return;
      frames.consume(frames.size());
    }
  }

  void acceptLoop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(ioc);
      beast::error_code ec;
      acceptor.accept(*socket, ec);
      // This is checked under the lock that stop() holds, so once stopping is set no new worker
      // starts, and every socket registered before that is in descriptors when stop() shuts them
      // down.
      std::lock_guard lock(mutex);
      if (ec || stopping) return;
      sockets.push_back(socket);
      descriptors.push_back(socket->native_handle());
      workers.emplace_back([this, socket] { serve(socket); });
    }
  }
};

WsTestServer::WsTestServer() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Port 0 lets the system pick a free port, and the chosen one is read back here.
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->listenFd = impl_->acceptor.native_handle();
  impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

WsTestServer::~WsTestServer() {
  // The threads are joined only after stop() has woken them; the accept thread is joined first, so
  // the workers list no longer grows.
  stop();
  if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
  for (auto& t : impl_->workers) {
    if (t.joinable()) t.join();
  }
}

void WsTestServer::stop() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopping) return;
  impl_->stopping = true;
  // Plain shutdown(2) wakes the threads blocked in accept() or read(); the sockets themselves
  // are only touched by their own threads.
  ::shutdown(impl_->listenFd, SHUT_RDWR);
  for (int fd : impl_->descriptors) ::shutdown(fd, SHUT_RDWR);
}

void WsTestServer::setScript(WsScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->script = std::move(script);
}

std::vector<WsHandshake> WsTestServer::handshakes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->handshakes;
}

std::optional<WsClose> WsTestServer::lastClose() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lastClose;
}

int WsTestServer::pings() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pings;
}

bool WsTestServer::waitFor(const std::function<bool()>& pred,
                           std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    // With the default 5 s, pred is tried about every 5 ms, and false comes only after a failed
    // check past the deadline.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace pvx::testing
