/*
 * Runs a real nginx on loopback ports for the transport tests. The constructor writes
 * certificates, an agents answer and a generated configuration into a temporary directory, starts
 * nginx in the foreground as a child process, and waits until both the TLS and the plain port
 * accept connections; the destructor stops it. The ports are picked before the configuration is
 * written, because the listen lines and the redirect URLs embed them. log() reads the access log
 * back into LogLine records; it relies on the custom "wire" log format, which puts the port,
 * method, URI, status and body size on each line, followed by three headers in double quotes.
 */
#include "http/nginx.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "sandbox/sandbox_support.hpp"
#include "support/certificates.hpp"
#include "support/loopback.hpp"

namespace pvx::testing {

namespace fs = std::filesystem;

namespace {

// The command runs in a subshell with its output discarded, so a compound command joined by &&
// counts as one; any nonzero exit throws with the command text.
void run(const std::string& command) {
  if (std::system(("(" + command + ") >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

// Opened in binary mode so the text is written byte for byte.
void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The agents answer: large enough for gzip to matter.
std::string agentsJSON() {
  std::string out = R"({"agents":[)";
  // 200 entries of roughly 90 bytes each put the answer far above the configured gzip_min_length
  // of 256.
  for (int i = 0; i < 200; ++i) {
    // A comma goes before every entry except the first, which keeps the array valid JSON.
    if (i > 0) out += ",";
    out += R"({"id":"agt-)" + std::to_string(i) + R"(","name":"edge-)" + std::to_string(i) +
           R"(","hostname":"mft.corp.example","os":"linux","status":"online"})";
  }
  return out + "]}";
}

}  // namespace

bool Nginx::available() {
  return std::system("test -x /usr/sbin/nginx && command -v openssl >/dev/null 2>&1") == 0;
}

Nginx::Nginx(int webSocketUpstream) {
  const fs::path d = dir_.path();
  // A private CA and a certificate for 127.0.0.1 and localhost signed by it; the CA also in a
  // hashed directory.
  makeTestCertificates(d);
  // openssl rehash creates the hash-named links that a CA directory lookup needs; caDir() points
  // at this directory.
  run("cd '" + d.string() + "' && mkdir cadir && cp ca.pem cadir/ && openssl rehash cadir");
  const std::string agents = agentsJSON();
  // The size before compression is kept so tests can compare it with the body_bytes_sent that
  // nginx logs.
  agentsSize_ = agents.size();
  write(d / "agents.json", agents);
  // Every temp path named in the configuration points here, so nginx writes nothing outside the
  // test directory.
  fs::create_directories(d / "tmp");

  tlsPort_ = freeLoopbackPort();
  plainPort_ = freeLoopbackPort();
  const std::string tls = std::to_string(tlsPort_);
  const std::string dir = d.string();
  std::string redirects;
  // Five status codes with three locations each, giving fifteen redirect locations on the plain
  // server.
  for (const char* code : {"301", "302", "303", "307", "308"}) {
    const std::string c = code;
    // To the same host name on the TLS port, to another host name, and to a plain echo.
    redirects += "    location = /same/" + c + " { return " + c + " https://127.0.0.1:" + tls +
                 "/api/agents; }\n";
    redirects += "    location = /other/" + c + " { return " + c + " https://localhost:" + tls +
                 "/api/agents; }\n";
    // A relative target, so /post/<code> leads to /landing on the same plain server.
    redirects += "    location = /post/" + c + " { return " + c + " /landing; }\n";
  }
  // With no upstream port the relay location is left out; otherwise it forwards over HTTP/1.1 and
  // passes on the Upgrade and Connection headers that a WebSocket handshake needs through a proxy.
  const std::string relay = webSocketUpstream == 0
                                ? ""
                                : "    location = /api/ws/agent {\n"
                                  "      proxy_pass http://127.0.0.1:" +
                                      std::to_string(webSocketUpstream) +
                                      ";\n"
                                      "      proxy_http_version 1.1;\n"
                                      "      proxy_set_header Upgrade $http_upgrade;\n"
                                      "      proxy_set_header Connection upgrade;\n"
                                      "    }\n";
  // The wire format fixes the field order that log() parses. The 401 answer for a missing or wrong
  // X-Admin-Key is a JSON body, and /down sends a TLS client on to the plain port.
  write(d / "nginx.conf",
        "user root;\n"
        "worker_processes 1;\n"
        "pid " +
            dir +
            "/nginx.pid;\n"
            "error_log " +
            dir +
            "/error.log;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "  log_format wire '$server_port $request_method $request_uri $status $body_bytes_sent "
            "\"$http_accept_encoding\" \"$http_x_admin_key\" \"$content_length\"';\n"
            "  access_log " +
            dir +
            "/access.log wire;\n"
            "  client_body_temp_path " +
            dir + "/tmp; proxy_temp_path " + dir +
            "/tmp;\n"
            "  fastcgi_temp_path " +
            dir + "/tmp; uwsgi_temp_path " + dir +
            "/tmp;\n"
            "  scgi_temp_path " +
            dir +
            "/tmp;\n"
            "  default_type application/json;\n"
            "  gzip on; gzip_types application/json; gzip_min_length 256;\n"
            "  server {\n"
            "    listen 127.0.0.1:" +
            tls +
            " ssl http2;\n"
            "    ssl_certificate " +
            dir +
            "/server.pem;\n"
            "    ssl_certificate_key " +
            dir +
            "/server.key;\n"
            // Plain http on the TLS port is sent to https on the same port (the same-host upgrade).
            "    error_page 497 =301 https://$host:$server_port$request_uri;\n"
            "    location = /api/agents {\n"
            "      if ($http_x_admin_key != \"" +
            kKey +
            "\") { return 401 '{\"error\":\"unauthorized\"}'; }\n"
            "      alias " +
            dir +
            "/agents.json;\n"
            "    }\n"
            "    location = /down { return 302 http://127.0.0.1:" +
            std::to_string(plainPort_) +
            "/landing; }\n"
            // Which connection and protocol carried a request (for the batch's HTTP/2 streams).
            "    location = /connection { return 200 '$connection $server_protocol'; }\n"
            "    location = /api/v1/plugins/search { return 200 "
            "'{\"plugins\":[{\"name\":\"tls-plugin\"}],\"total\":1}'; }\n" +
            relay +
            "  }\n"
            "  server {\n"
            "    listen 127.0.0.1:" +
            std::to_string(plainPort_) + ";\n" + redirects +
            "    location = /landing { return 200 '{}'; }\n"
            "    location = /api/agents/a1/labels { return 302 /landing; }\n"
            "  }\n"
            "}\n");
  // "daemon off" keeps nginx in the foreground, so Process holds the master; -p and -e point the
  // prefix and the early error log at the test directory.
  process_ = std::make_unique<Process>(
      std::vector<std::string>{"/usr/sbin/nginx", "-p", dir, "-c", dir + "/nginx.conf", "-e",
                               dir + "/error.log", "-g", "daemon off;"},
      std::map<std::string, std::string>{{"PATH", "/usr/sbin:/usr/bin:/bin"}});
  // Polls every 20 ms for up to 10 s; on timeout, the exception carries the error log and nginx's
  // standard error.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(acceptsOnLoopback(tlsPort_) && acceptsOnLoopback(plainPort_))) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("nginx did not start: " + readFileText(d / "error.log") +
                               process_->err());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Nginx::~Nginx() {
  // SIGTERM makes the master stop its workers too; SIGKILL would leave them holding the ports.
  process_->signal(SIGTERM);
  // Members are destroyed after this body, so the directory holding the pid file and the logs
  // still exists while nginx exits.
  process_->wait(std::chrono::seconds(10));
}

// With atLeast 0 the log is read once; otherwise it is reread every 10 ms until it has that many
// newline-terminated lines or 5 s pass, and then whatever it holds is parsed, which may be fewer
// lines.
std::vector<Nginx::LogLine> Nginx::log(size_t atLeast) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string all = readFileText(dir_.path() / "access.log");
  while (static_cast<size_t>(std::count(all.begin(), all.end(), '\n')) < atLeast &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    all = readFileText(dir_.path() / "access.log");
  }
  std::vector<LogLine> lines;
  std::istringstream in(all);
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream fields(text);
    LogLine l;
    fields >> l.port >> l.method >> l.uri >> l.status >> l.bodyBytes;
    // Reads one double-quoted field: skips spaces, drops the opening quote and reads up to the
    // closing one. nginx logs an absent value as "-", which becomes an empty string here.
    auto quoted = [&fields] {
      std::string value;
      fields >> std::ws;
      if (fields.peek() == '"') fields.get();
      std::getline(fields, value, '"');
      return value == "-" ? std::string() : value;
    };
    l.acceptEncoding = quoted();
    l.adminKey = quoted();
    l.contentLength = quoted();
    lines.push_back(l);
  }
  return lines;
}

}  // namespace pvx::testing
