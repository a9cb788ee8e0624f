// libFuzzer target for what the commands print of a server's answer.
//
// The first byte of an input picks a command; the rest is the body every dashboard endpoint
// answers with, over a real (loopback) HTTP exchange with the command run in-process. Whatever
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

#include "support/command_runner.hpp"
#include "support/fake_dashboard.hpp"
#include "util/text.hpp"

namespace {

using namespace pvx;

// The commands that show a dashboard answer to a person, and the paths they ask for.
struct Command {
  std::vector<std::string> args;
};
const std::vector<Command>& commands() {
  static const std::vector<Command> all = {
      {{"agents", "list"}},
      {{"agents", "show", "a1"}},
      {{"agents", "transfers", "a1"}},
      {{"agents", "jobs", "a1"}},
      {{"agents", "label", "list", "a1"}},
      {{"transfers", "list"}},
      {{"transfers", "show", "t1"}},
      {{"transfers", "status", "t1"}},
      {{"jobs", "list"}},
      {{"jobs", "show", "j1"}},
      {{"templates", "list"}},
      {{"templates", "show", "tp1"}},
      {{"trigger", "list"}},
      {{"trigger", "show", "tr1"}},
      {{"audit", "log", "list"}},
      {{"audit", "entry", "get", "e1"}},
      {{"audit", "verify"}},
      {{"audit", "chain", "status"}},
      {{"update", "check"}},
  };
  return all;
}

const char* const kPaths[] = {
    "/api/agents",
    "/api/agents/a1",
    "/api/agents/a1/transfers",
    "/api/agents/a1/jobs",
    "/api/agents/a1/labels",
    "/api/transfers",
    "/api/transfers/t1",
    "/api/jobs",
    "/api/jobs/j1",
    "/api/templates",
    "/api/templates/tp1",
    "/api/triggers",
    "/api/triggers/tr1",
    "/api/audit-logs",
    "/api/audit-logs/e1",
    "/api/audit-logs/chain/verify",
    "/api/audit-logs/chain/status",
    "/api/v1/version/check",
};

struct Fixture {
  testing::FakeDashboard server;
  testing::TempHome home;
  Fixture() { home.login(server.url(), "fuzz-key"); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static auto* fixture = new Fixture();  // one server for the whole run
  const Command& command = commands()[data[0] % commands().size()];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (const char* path : kPaths) fixture->server.on("GET", path, 200, body);

  const testing::CommandResult r = fixture->home.run(command.args);
  for (const std::string* stream : {&r.out, &r.err}) {
    if (const size_t at = testing::terminalUnsafeAt(*stream); at != std::string_view::npos) {
      std::fprintf(stderr, "pvxctl %s printed an unsafe byte at %zu of its %s:\n%s\n",
                   command.args[0].c_str(), at, stream == &r.out ? "stdout" : "stderr",
                   util::quote(*stream).c_str());
      std::abort();
    }
  }
  return 0;
}
