/*
 * Turns the command line into Options, checking every number against its range and naming the
 * option in each error. parseOptions keeps two tables: flags that set a bool, and valued options
 * whose setter parses the value and writes it into the Options being built. Each argument is
 * looked up in one of the two tables, and the first error stops parsing. number does the checked
 * integer conversion shared by the setters and by parseListen, which splits HOST:PORT.
 */
#include "options.hpp"

#include <charconv>
#include <functional>
#include <map>

namespace pvx::sandbox {

namespace {

using util::Error;

// from_chars must consume the whole text, so "12x", " 12" and "" are refused, and a value too
// large for int64 sets ec. A negative value such as "-5" parses and then fails the range check.
util::Result<std::int64_t> number(const std::string& option, const std::string& text,
                                  std::int64_t min, std::int64_t max) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return Error::New(option + ": expected a number, got \"" + text + "\"");
  }
  if (n < min || n > max) {
    return Error::New(option + ": " + text + " is out of range " + std::to_string(min) + " to " +
                      std::to_string(max));
  }
  return n;
}

// "HOST:PORT", "[V6]:PORT", or ":PORT" to keep the default host.
Error parseListen(const std::string& text, Options& o) {
  // The split is at the last colon, so an IPv6 address keeps its own colons. "[::1]:8080" gives
  // host "::1" once the brackets are removed, and port 8080. "8080" without a colon is refused.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos)
    return Error::New("--listen: expected HOST:PORT, got \"" + text + "\"");
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // Port 0 passes the range check; the usage text describes it as picking a free port.
  auto port = number("--listen", text.substr(colon + 1), 0, 65535);
  if (!port) return port.error();
  // Nothing is written until the port has parsed, so a failed --listen leaves both host and port
  // as they were.
  if (!host.empty()) o.host = host;
  o.port = static_cast<std::uint16_t>(*port);
  return {};
}

}  // namespace

util::Result<Options> parseOptions(const std::vector<std::string>& args) {
  Options o;
  using Setter = std::function<Error(const std::string&)>;
  // Each setter keeps a reference to a member of o, which lives until parseOptions returns and so
  // outlives both maps. The cast narrows to the member's own type, and each range keeps the value
  // inside it, as 1 to 256 does for the int threads.
  auto integer = [](auto& field, const char* name, std::int64_t min, std::int64_t max) {
    return Setter([&field, name, min, max](const std::string& v) -> Error {
      auto n = number(name, v, min, max);
      if (!n) return n.error();
      field = static_cast<std::remove_reference_t<decltype(field)>>(*n);
      return {};
    });
  };
  // A valued option takes its value either as "--name=value" or as the next argument.
  const std::map<std::string, Setter> valued = {
      {"--listen", [&o](const std::string& v) { return parseListen(v, o); }},
      {"--api-key",
       [&o](const std::string& v) -> Error {
         if (v.empty()) return Error::New("--api-key: the key must not be empty");
         o.apiKey = v;
         return {};
       }},
      {"--state",
       [&o](const std::string& v) {
         o.stateFile = v;
         return Error();
       }},
      {"--plugins",
       [&o](const std::string& v) {
         o.pluginDir = v;
         return Error();
       }},
      {"--port-file",
       [&o](const std::string& v) {
         o.portFile = v;
         return Error();
       }},
      {"--agents", integer(o.agents, "--agents", 0, 10'000'000)},
      {"--audit-entries", integer(o.auditEntries, "--audit-entries", 0, 10'000'000)},
      {"--tamper",
       [&o](const std::string& v) -> Error {
         // The smallest accepted entry number is 1. The field is optional, so leaving the option
         // out stays distinct from any number.
         auto n = number("--tamper", v, 1, INT64_MAX);
         if (!n) return n.error();
         o.tamper = *n;
         return {};
       }},
      {"--rewrite",
       [&o](const std::string& v) -> Error {
         auto n = number("--rewrite", v, 1, INT64_MAX);
         if (!n) return n.error();
         o.rewrite = *n;
         return {};
       }},
      {"--message-interval", integer(o.messageIntervalSeconds, "--message-interval", 1, 3600)},
      {"--max-body", integer(o.maxBodyBytes, "--max-body", 1024, 1LL << 30)},
      {"--request-timeout", integer(o.requestTimeoutSeconds, "--request-timeout", 1, 3600)},
      {"--threads", integer(o.threads, "--threads", 1, 256)},
  };
  // Flags take no value; -v and -h set the same bools as --verbose and --help.
  const std::map<std::string, bool*> flags = {{"--empty", &o.empty},
                                              {"--verbose", &o.verbose},
                                              {"--agent-details", &o.agentDetails},
                                              {"--no-compression", &o.noCompression},
                                              {"-v", &o.verbose},
                                              {"--help", &o.help},
                                              {"-h", &o.help},
                                              {"--version", &o.version}};
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    // Only arguments starting with "--" are split at '='. "-v=1" stays whole and is reported as an
    // unknown option.
    if (const size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (auto f = flags.find(name); f != flags.end()) {
      // An argument such as "--verbose=yes" is refused rather than having its value ignored.
      if (value) return Error::New(name + " takes no value");
      *f->second = true;
      continue;
    }
    auto v = valued.find(name);
    // The error quotes the argument as given, including any "=value".
    if (v == valued.end()) return Error::New("unknown option \"" + args[i] + "\"");
    if (!value) {
      if (i + 1 >= args.size()) return Error::New(name + " needs a value");
      // The next argument is taken as the value even when it looks like an option: "--state
      // --verbose" sets the state file to "--verbose".
      value = args[++i];
    }
    // A repeated option is applied again, so its last value wins.
    if (auto err = v->second(*value)) return err;
  }
  return o;
}

std::string usageText() {
  return R"(Usage: pvx-sandbox [options]

Runs the Parvex dashboard interface, the agent link and a plugin registry on one port, with
sample data, so that pvxctl can be used end to end on one machine.

Options:
  --listen HOST:PORT       where to listen (default 127.0.0.1:3001; port 0 picks a free port)
  --api-key KEY            the admin key clients must send (default sandbox-key)
  --state FILE             keep the state in FILE across restarts (default: memory only)
  --plugins DIR            registry directory; sample packages are written into it
                           (default: a temporary directory, removed at exit)
  --agents N               grow the fleet to N generated agents, labelled env, region and
                           tier from a small fixed vocabulary (load checks)
  --agent-details          agents in the agent list carry labels and metadata members too
                           (a heavier answer; pvxctl selects by those labels without asking
                           for them)
  --empty                  start without sample data
  --audit-entries N        grow the audit log to N generated entries (load checks)
  --tamper N               edit audit entry N at start and give it the hash of its new
                           content, so that the link from entry N+1 breaks and 'pvxctl
                           audit verify' (and 'audit verify --local') shows a broken chain
                           (this run only: the state file keeps the entry as written)
  --rewrite N              edit audit entry N at start and re-hash it and every later entry:
                           the links are consistent again and the dashboard's own check
                           passes; only a checkpoint kept by 'pvxctl audit verify --local'
                           before shows it (this run only, as --tamper)
  --no-compression         answer without gzip even when the client accepts it (benchmarks)
  --port-file FILE         write the port number to FILE once listening
  --message-interval SEC   seconds between the agent link's sample messages (default 5)
  --max-body BYTES         largest request body accepted (default 1048576)
  --request-timeout SEC    time for a whole request to arrive (default 15)
  --threads N              server threads (default: one per core, at least 2)
  -v, --verbose            log every request on standard error
  -h, --help               show this help
  --version                show the version
)";
}

}  // namespace pvx::sandbox
