// Serves GET /api/agents with a large agent list on 127.0.0.1, for measuring `agents list`.
//   pvx_bench_agents_server <count> <port-file>
// Writes the port it listens on into <port-file>, then serves until killed.
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <count> <port-file>\n", argv[0]);
    return 2;
  }
  // std::stol throws on text that does not start with a number, so a bad count ends the program
  // before anything is served.
  const long count = std::stol(argv[1]);
  std::string body = "{\"agents\":[";
  // 260 bytes per agent is reserved up front so the appends in the loop seldom reallocate.
  body.reserve(static_cast<size_t>(count) * 260);
  char item[512];
  for (long i = 0; i < count; ++i) {
    // Every field is derived from i by modulo or shifts, so the body is the same for a given
    // count; for example i = 7 gives status online (7 % 5 != 0), os linux (7 % 3 != 0), a null
    // lastHeartbeat (7 % 7 == 0) and address 10.0.0.7. Only the first item has no leading comma.
    int n = std::snprintf(item, sizeof item,
                          "%s{\"id\":\"6f1c2a9e-%04lx-4b7d-9c3e-%012lx\",\"name\":\"agent-%ld\","
                          "\"hostname\":\"host-%ld.eu-west.example.internal\",\"os\":\"%s\","
                          "\"version\":\"2.%ld.%ld\","
                          "\"status\":\"%s\",\"lastHeartbeat\":%s,\"ipAddress\":\"10.%ld.%ld.%ld\","
                          "\"createdAt\":\"2025-01-%02ldT08:%02ld:%02ld.123456Z\"}",
                          i ? "," : "", i % 65536, i, i, i, i % 3 ? "linux" : "windows", i % 9,
                          i % 17, i % 5 ? "online" : "offline",
                          i % 7 ? "\"2025-03-01T10:15:00.5+02:00\"" : "null", (i >> 16) % 256,
                          (i >> 8) % 256, i % 256, i % 28 + 1, i % 60, i % 60);
    // Appends exactly the n bytes snprintf reports having written.
    body.append(item, static_cast<size_t>(n));
  }
  body += "]}";

  httplib::Server server;
  // The handler holds body by reference; body lives in main, which stays inside listen_after_bind
  // while serving.
  server.Get("/api/agents", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  // Binding first yields the chosen port, so it can be written to the port file before requests
  // are accepted.
  int port = server.bind_to_any_port("127.0.0.1");
  std::ofstream(argv[2]) << port << "\n";
  std::fprintf(stderr, "serving %ld agents (%zu bytes) on 127.0.0.1:%d\n", count, body.size(),
               port);
  server.listen_after_bind();
}
