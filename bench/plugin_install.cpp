// A plugin registry for measuring `plugin install`: serves the files below <dir> from memory on
// 127.0.0.1, so the registry's own disk reads stay out of the measurement.
//   pvx_bench_plugin_registry <dir> <port-file>
// Writes the port it listens on into <port-file>, then serves until killed.
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <dir> <port-file>\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path root = argv[1];
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    files["/" + fs::relative(e.path(), root).generic_string()] = data.str();
  }

  httplib::Server server;
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    auto it = files.find(req.path);
    if (it == files.end()) {
      res.status = 404;
      return;
    }
    const std::string& body = it->second;
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&body](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(body.data() + offset,
                                                 std::min<size_t>(length, 1 << 20));
                             });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::ofstream(argv[2]) << port << "\n";
  std::fprintf(stderr, "serving %zu files from %s on 127.0.0.1:%d\n", files.size(), argv[1], port);
  server.listen_after_bind();
}
