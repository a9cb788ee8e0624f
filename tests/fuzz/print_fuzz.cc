// libFuzzer target for what the commands print of a server's answer.
//
// The first byte of an input picks a command; the rest is the body every dashboard endpoint
// answers with, over a real (loopback) HTTP exchange with the command run in-process. The seeds in
// corpus/print are real answers, one per command (see print_commands.hpp). Whatever
// the answer holds, nothing the command prints, on standard output or standard error, may drive
// a terminal: no byte below 0x20 but the line break, no DEL, no C1 control (U+0080-U+009F), no
// bidirectional override (U+202A-U+202E, U+2066-U+2069). JSON output (--json) is left out: it is
// escaped by the JSON writer, and tested in the JSON target.
// A broken rule aborts with a message, which libFuzzer reports as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/print_commands.hpp"
#include "support/command_runner.hpp"
#include "support/fake_dashboard.hpp"
#include "util/text.hpp"

namespace {

using namespace pvx;

struct Fixture {
  testing::FakeDashboard server;
  testing::TempHome home;
  Fixture() { home.login(server.url(), "fuzz-key"); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static auto* fixture = new Fixture();  // one server for the whole run
  const auto& commands = fuzz::printCommands();
  const std::vector<std::string>& command = commands[data[0] % commands.size()];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (const char* path : fuzz::kPrintPaths) fixture->server.on("GET", path, 200, body);

  const testing::CommandResult r = fixture->home.run(command);
  for (const std::string* stream : {&r.out, &r.err}) {
    if (const size_t at = testing::terminalUnsafeAt(*stream); at != std::string_view::npos) {
      std::fprintf(stderr, "pvxctl %s printed an unsafe byte at %zu of its %s:\n%s\n",
                   command[0].c_str(), at, stream == &r.out ? "stdout" : "stderr",
                   util::quote(*stream).c_str());
      std::abort();
    }
  }
  return 0;
}
