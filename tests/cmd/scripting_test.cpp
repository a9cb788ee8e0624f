// What a script relies on, one table per rule: JSON output, empty lists, output formats, empty
// arguments, confirmations without an answer, masked secrets and failed writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "cmd/jq.hpp"
#include "cmd/root.hpp"
#include "plugin/fake_registry.hpp"
#include "plugin/store/store.hpp"
#include "support/dashboard_fixture.hpp"
#include "util/fd_stream.hpp"
#include "util/text.hpp"

namespace pvx::testing {
namespace {

namespace fs = std::filesystem;

class Scripting : public DashboardTest {
 protected:
  TempDir plugins;
  FakeRegistry registry;
  Scripting() {
    home.env["PVX_PLUGIN_DIR"] = plugins.path().string();
    home.env["PVX_REGISTRY_URL"] = registry.url();
  }
};

// A record as the server sent it: members in its order and letter case, some that pvxctl does
// not model, numbers in their own spelling (beyond what a double or int64 holds).
constexpr std::string_view kSentRecord =
    R"({"ID":"x", "labels":{"env":"prod","tier":"web"},"size":18446744073709551616,)"
    R"("ratio":1.50e0,"details":{"list":[1,[],{}]},"name":"n"})";
constexpr std::string_view kShownRecord =
    "{\n"
    "  \"ID\": \"x\",\n"
    "  \"labels\": {\n"
    "    \"env\": \"prod\",\n"
    "    \"tier\": \"web\"\n"
    "  },\n"
    "  \"size\": 18446744073709551616,\n"
    "  \"ratio\": 1.50e0,\n"
    "  \"details\": {\n"
    "    \"list\": [\n"
    "      1,\n"
    "      [],\n"
    "      {}\n"
    "    ]\n"
    "  },\n"
    "  \"name\": \"n\"\n"
    "}";

// The shown record as an element of a list: one level deeper.
std::string inList(std::string_view record) {
  std::string out = "[\n  ";
  for (char c : record) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out + "\n]\n";
}

// One row per command with --json: stdout holds the record (or the array of records) exactly as
// the server sent it, re-indented, and nothing else, progress notes included.
TEST_F(Scripting, EveryListAndShowCommandPrintsTheRecordsAsSent) {
  const std::string record(kSentRecord);
  const std::string list = "[" + record + "]";
  server.on("GET", "/api/agents", 200, R"({"agents":)" + list + "}");
  server.on("GET", "/api/agents/a1", 200, R"({"agent":)" + record + "}");
  server.on("GET", "/api/agents/a1/transfers", 200, R"({"transfers":)" + list + "}");
  server.on("GET", "/api/agents/a1/jobs", 200, R"({"jobs":)" + list + "}");
  server.on("GET", "/api/agents/a1/labels", 200, R"({"labels":)" + list + "}");
  server.on("GET", "/api/transfers", 200, R"({"transfers":)" + list + R"(,"total":9,"page":1})");
  server.on("GET", "/api/transfers/t1", 200, R"({"transfer":)" + record + "}");
  server.on("GET", "/api/jobs", 200, R"({"jobs":)" + list + "}");
  server.on("GET", "/api/jobs/j1", 200, R"({"job":)" + record + "}");
  server.on("GET", "/api/templates", 200, R"({"templates":)" + list + "}");
  server.on("GET", "/api/templates/tp1", 200, R"({"template":)" + record + "}");
  server.on("GET", "/api/triggers", 200, R"({"triggers":)" + list + "}");
  server.on("GET", "/api/triggers/tr1", 200, R"({"trigger":)" + record + "}");
  server.on("GET", "/api/audit-logs", 200, R"({"data":{"logs":)" + list + "}}");
  server.on("GET", "/api/audit-logs/e1", 200, R"({"data":)" + record + "}");
  server.on("GET", "/api/audit-logs/chain/status", 200, R"({"data":)" + record + "}");
  server.on("GET", "/api/v1/version/check", 200, record);
  registry.on("/api/v1/plugins/search", {200, R"({"plugins":)" + list + "}"});
  registry.on("/api/v1/plugins/p1", {200, record});

  const std::string shown = std::string(kShownRecord) + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"agents", "list", "--json"}, inList(kShownRecord)},
      {{"agents", "show", "a1", "--json"}, shown},
      {{"agents", "transfers", "a1", "--json"}, inList(kShownRecord)},
      {{"agents", "jobs", "a1", "--json"}, inList(kShownRecord)},
      {{"agents", "label", "list", "a1", "--json"}, inList(kShownRecord)},
      {{"transfers", "list", "--json"}, inList(kShownRecord)},
      {{"transfers", "show", "t1", "--json"}, shown},
      {{"jobs", "list", "--json"}, inList(kShownRecord)},
      {{"jobs", "show", "j1", "--json"}, shown},
      {{"templates", "list", "--json"}, inList(kShownRecord)},
      {{"templates", "show", "tp1", "--json"}, shown},
      {{"trigger", "list", "--json"}, inList(kShownRecord)},
      {{"trigger", "show", "tr1", "--json"}, shown},
      {{"audit", "log", "list", "--json"}, inList(kShownRecord)},
      {{"audit", "entry", "get", "e1", "--json"}, shown},
      {{"audit", "chain", "status", "--json"}, shown},
      {{"update", "check", "--json"}, shown},
      {{"plugin", "search", "p", "-o", "json"}, inList(kShownRecord)},
      {{"plugin", "info", "p1", "--json"}, shown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = home.run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    // A --jq program that fails fails the command, whichever way it printed.
    auto args = c.args;
    args.insert(args.end(), {"--jq", "error(\"no\")"});
    auto failed = home.run(args);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_TRUE(failed.err.starts_with("Error: --jq: no\n")) << failed.err;
  }
}

// What pvxctl models of a record is still checked: a mistyped member fails the command, with
// --json as without it, and nothing reaches stdout.
TEST_F(Scripting, JSONOutputStillChecksTheModelledMembers) {
  server.on("GET", "/api/agents", 200, R"({"agents":[{"id":"a1"},{"id":"a2","name":7}]})");
  server.on("GET", "/api/jobs/j1", 200, R"({"job":{"id":"j1","enabled":"yes"}})");
  registry.on("/api/v1/plugins/p1", {200, R"({"name":"p1","permissions":"all"})"});
  const std::vector<std::vector<std::string>> commands = {
      {"agents", "list", "--json"},
      {"jobs", "show", "j1", "--json"},
      {"plugin", "info", "p1", "--json"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = home.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot decode"), std::string::npos) << r.err;
  }
}

// Local records have no server's text to keep: they are written from their fields.
TEST_F(Scripting, LocalListsAreWrittenFromTheirFields) {
  plugin::store::PluginMetadata installed;
  installed.Name = "p1";
  ASSERT_FALSE(plugin::store::newFileStore(plugins.path())->Save(installed));
  auto r = home.run({"plugin", "list", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("[\n  {\n    \"name\": \"p1\",\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n  }\n]\n")) << r.out;
}

TEST_F(Scripting, EmptyListsAreEmptyArrays) {
  server.on("GET", "/api/agents", 200, R"({"agents":[]})");
  server.on("GET", "/api/agents/a1/transfers", 200, R"({})");
  server.on("GET", "/api/agents/a1/jobs", 200, R"({"jobs":null})");
  server.on("GET", "/api/agents/a1/labels", 200, R"({"labels":[]})");
  server.on("GET", "/api/transfers", 200, R"({"transfers":[],"total":0})");
  server.on("GET", "/api/jobs", 200, R"({"jobs":[]})");
  server.on("GET", "/api/templates", 200, R"({})");
  server.on("GET", "/api/triggers", 200, R"({"triggers":[]})");
  registry.on("/api/v1/plugins/search", {200, R"({"plugins":[],"total":0})"});
  const std::vector<std::vector<std::string>> commands = {
      {"agents", "list", "--json"},
      {"agents", "transfers", "a1", "--json"},
      {"agents", "jobs", "a1", "--json"},
      {"agents", "label", "list", "a1", "--json"},
      {"transfers", "list", "--json"},
      {"jobs", "list", "--json"},
      {"templates", "list", "--json"},
      {"trigger", "list", "--json"},
      {"plugin", "search", "none", "-o", "json"},
      {"plugin", "list", "--json"},
      {"connections", "list", "--format", "json"},
      {"bridge", "list", "--format=json"},
  };
  for (const auto& args : commands) {
    auto r = home.run(args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.out, "[]\n") << args[0] << " " << args[1];
  }
}

TEST_F(Scripting, UnknownOutputFormatsFailBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"connections", "list", "--format", "yaml"},
       "unknown output format \"yaml\" (use table or json)"},
      {{"bridge", "list", "--format", "JSON"},
       "unknown output format \"JSON\" (use table or json)"},
      {{"plugin", "search", "x", "-o", "yaml"},
       "unknown output format \"yaml\" (use pretty or json)"},
  };
  for (const auto& c : cases) {
    auto r = home.run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\n")) << r.err;
  }
  EXPECT_TRUE(registry.requests().empty());
  EXPECT_FALSE(fs::exists(home.path() / ".pvxctl" / "connections.json"));
}

// An unset shell variable gives an empty argument: refused before any request, never a blank
// record with status 0 or a request to the collection's own endpoint.
TEST_F(Scripting, EmptyRequiredArgumentsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string what;
  };
  const std::vector<Case> cases = {
      {{"agents", "show", ""}, "agent id"},
      {{"agents", "transfers", ""}, "agent id"},
      {{"agents", "jobs", ""}, "agent id"},
      {{"agents", "label", "list", ""}, "agent id"},
      {{"agents", "label", "add", "", "k", "v"}, "agent id"},
      {{"agents", "label", "update", "a1", "", "v"}, "label key"},
      {{"agents", "label", "remove", "a1", ""}, "label key"},
      {{"transfers", "show", ""}, "transfer id"},
      {{"transfers", "status", ""}, "transfer id"},
      {{"transfers", "logs", ""}, "transfer id"},
      {{"transfers", "update", "", "--on-success", "a@b"}, "transfer id"},
      {{"jobs", "show", ""}, "job id"},
      {{"jobs", "delete", ""}, "job id"},
      {{"templates", "show", ""}, "template id"},
      {{"templates", "delete", ""}, "template id"},
      {{"trigger", "show", ""}, "trigger id"},
      {{"trigger", "delete", ""}, "trigger id"},
      {{"audit", "entry", "get", ""}, "audit entry id"},
      {{"connections", "show", ""}, "connection name"},
      {{"connections", "delete", ""}, "connection name"},
      {{"bridge", "show", ""}, "bridge name"},
      {{"plugin", "info", ""}, "plugin name"},
      {{"plugin", "install", ""}, "plugin name"},
      {{"plugin", "remove", ""}, "plugin name"},
      {{"login", ""}, "api key"},
  };
  for (const auto& c : cases) {
    auto r = home.run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[0] << " " << c.args[1];
    EXPECT_TRUE(r.err.starts_with("Error: " + c.what + " must not be empty\n")) << r.err;
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(registry.requests().empty());
}

TEST_F(Scripting, ConfirmationWithoutAnAnswerFails) {
  plugin::store::PluginMetadata installed;
  installed.Name = "demo";
  installed.InstallPath = (plugins.path() / "installed" / "demo").string();
  ASSERT_FALSE(plugin::store::newFileStore(plugins.path())->Save(installed));
  struct Case {
    std::vector<std::string> args;
    std::string question, skipFlag;
  };
  const std::vector<Case> cases = {
      {{"update", "apply", "--version", "1.2.0"}, "\nContinue? [y/N]: ", "--yes"},
      {{"update", "rollback"}, "\nContinue? [y/N]: ", "--yes"},
      {{"plugin", "remove", "demo"}, "Remove plugin 'demo'? [y/N]: ", "--force"},
  };
  for (const auto& c : cases) {
    auto r = home.run(c.args, "");
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_TRUE(r.err.starts_with(c.question +
                                  "\nError: no confirmation received (standard input is closed); "
                                  "use " +
                                  c.skipFlag + " to skip the question\n"))
        << r.err;
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(fs::exists(plugins.path() / "metadata" / "demo.json"));
}

TEST_F(Scripting, ConfigSetNeverEchoesASecret) {
  struct Case {
    std::string key, value, shown;
  };
  const std::vector<Case> cases = {
      {"api-key", "secret-key-wxyz", "***wxyz"},  {"apikey", "abcd", "***"},
      {"jwt", "eyJ.token.9876", "***9876"},       {"token", "t-1234", "***1234"},
      {"server-url", "http://a:1", "http://a:1"},
  };
  for (const auto& c : cases) {
    auto r = home.run({"config", "set", c.key, c.value});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "✓ Set " + c.key + " to " + c.shown + "\n");
  }
  EXPECT_NE(home.readConfig().find("\"t-1234\""), std::string::npos);  // stored in full
}

// Output that cannot be written is a failure with the reason; a reader that went away is not.
TEST_F(Scripting, FailedWritesToStandardOutputFail) {
  server.on("GET", "/api/agents", 200, R"({"agents":[{"id":"a1"}]})");
  auto runInto = [&](int fd, const std::vector<std::string>& args) {
    util::FdStreamBuf buffer(fd);
    std::ostream out(&buffer);
    std::istringstream in;
    std::ostringstream err;
    CommandResult r;
    r.status = cmd::Run(args, home.factory(), in, out, err);
    r.err = err.str();
    return r;
  };
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"agents", "list"}, {"--version"}, {"completion", "bash"}, {"agents", "--help"}}) {
    auto r = runInto(full, args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "Error: failed to write output: No space left on device\n");
  }
  ::close(full);

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ::close(pipeFds[0]);
  // Without SIGPIPE ignored the write would end the test process.
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  auto closed = runInto(pipeFds[1], {"completion", "bash"});
  std::signal(SIGPIPE, previous);
  ::close(pipeFds[1]);
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(closed.err, "");
}

// Every input is honoured or refused: each of these fails with status 1 before any request, and
// changes no stored file.
TEST_F(Scripting, RefusedInputsSendAndChangeNothing) {
  ASSERT_EQ(home.run({"connections", "create", "--name", "vault", "--type", "sftp", "--password",
                      "s3cret"})
                .status,
            0);
  const std::string config = home.readConfig();
  const fs::path profiles = home.path() / ".pvxctl" / "connections.json";
  const std::string stored = readFileText(profiles);
  const std::vector<std::string> job = {"jobs",   "create", "--agent",    "a1",
                                        "--name", "n",      "--schedule", "* * * * *"};
  auto jobWith = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = job;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string error;
  };
  const std::vector<Case> cases = {
      // Words after a command that takes none.
      {{"agents", "list", "agt-1"}, "", "unknown command \"agt-1\" for \"pvxctl agents list\""},
      {{"update", "apply", "2.4.0"}, "", "unknown command \"2.4.0\" for \"pvxctl update apply\""},
      {{"update", "check", "x"}, "", "unknown command \"x\" for \"pvxctl update check\""},
      {{"update", "rollback", "x"}, "", "unknown command \"x\" for \"pvxctl update rollback\""},
      {{"logout", "now"}, "", "unknown command \"now\" for \"pvxctl logout\""},
      {{"audit", "verify", "x"}, "", "unknown command \"x\" for \"pvxctl audit verify\""},
      {{"config", "list", "x"}, "", "unknown command \"x\" for \"pvxctl config list\""},
      {{"plugin", "list", "x"}, "", "unknown command \"x\" for \"pvxctl plugin list\""},
      // Flags a form of the command cannot honour.
      {jobWith({"--template", "tp1", "--enabled=false"}), "",
       "--enabled cannot be used with --template"},
      {jobWith({"--template", "tp1", "--source", "/etc/shadow"}), "",
       "--source cannot be used with --template"},
      {jobWith({"--dest", "/x", "--template", "tp1"}), "", "--dest cannot be used with --template"},
      {jobWith({"--template", "tp1", "--protocol", "sftp"}), "",
       "--protocol cannot be used with --template"},
      {jobWith({"--template", "tp1", "--direction", "pull"}), "",
       "--direction cannot be used with --template"},
      {jobWith({"--source", "/a", "--dest", "/b", "--var", "k=v"}), "",
       "--var can only be used with --template"},
      // Secrets from an empty standard input.
      {{"connections", "update", "vault", "--password-stdin"},
       "",
       "no password received on standard input"},
      {{"connections", "update", "vault", "--password-stdin"},
       "\r\n",
       "no password received on standard input"},
      {{"connections", "create", "--name", "v2", "--type", "sftp", "--password-stdin"},
       "\n",
       "no password received on standard input"},
      {{"login", "--with-token"}, "", "no API key received on standard input"},
      {{"login", "--with-token"}, "  \n", "no API key received on standard input"},
      // A type update checked as create checks it.
      {{"connections", "update", "vault", "--type", "nfs"},
       "",
       "invalid connection type: nfs (valid: sftp, ftp, ftps, local, s3, azure, gcs, glacier)"},
      // An unknown flag is one, and eats no word.
      {{"--debgu", "agents", "list"}, "", "unknown flag: --debgu (did you mean --debug?)"},
      {{"agents", "--jsn", "list"}, "", "unknown flag: --jsn (did you mean --json?)"},
      {{"--bogus", "agents", "list"}, "", "unknown flag: --bogus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
    auto r = home.run(c.args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\n")) << r.err;
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(registry.requests().empty());
  EXPECT_EQ(home.readConfig(), config);
  EXPECT_EQ(readFileText(profiles), stored);
}

// A secret typed at a terminal is asked for on standard error and not echoed.
TEST_F(Scripting, SecretsTypedAtATerminalAreNotEchoed) {
  home.stdinIsTerminal = true;
  auto created =
      home.run({"connections", "create", "--name", "vault", "--type", "sftp", "--password-stdin"},
               "typed\n");
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.err, "Password: \n");
  EXPECT_EQ(home.echoChanges, (std::vector<bool>{false, true}));
  EXPECT_NE(readFileText(home.path() / ".pvxctl" / "connections.json").find("\"typed\""),
            std::string::npos);

  home.echoChanges.clear();
  server.on("GET", "/api/agents", 200, R"({"agents":[]})");
  auto login = home.run({"login", "--with-token", "--server", server.url()}, "key-typed\n");
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.err, "API key: \n");
  EXPECT_EQ(home.echoChanges, (std::vector<bool>{false, true}));
  EXPECT_EQ(onlyRequest().header("X-Admin-Key"), "key-typed");
}

// login goes where the user said: the flag, PVX_SERVER, the stored address, then the default;
// an address ending in "/" gets one slash before the path, and is stored as typed.
TEST_F(Scripting, LoginGoesToTheAddressAlreadyChosen) {
  server.on("GET", "/api/agents", 200, R"({"agents":[]})");
  FakeDashboard other;
  other.on("GET", "/api/agents", 200, R"({"agents":[]})");
  home.writeConfig(R"({"serverURL":")" + server.url() + R"(/"})");  // config set server-url
  auto stored = home.run({"login", "k1"});
  EXPECT_EQ(stored.status, 0) << stored.err;
  EXPECT_EQ(stored.out, "✓ Successfully logged in to " + server.url() + "/\n✓ Found 0 agents\n");
  EXPECT_EQ(onlyRequest().target, "/api/agents");
  EXPECT_NE(home.readConfig().find(server.url() + "/\""), std::string::npos);

  home.env["PVX_SERVER"] = other.url();
  EXPECT_EQ(home.run({"login", "k2"}).status, 0);
  EXPECT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(server.requests().size(), 1u);
}

// With PVX_SERVER and PVX_API_KEY both set the credentials file is not read: a damaged one
// stops nothing.
TEST_F(Scripting, TheEnvironmentAloneNeedsNoCredentialsFile) {
  server.on("GET", "/api/agents", 200, R"({"agents":[]})");
  home.writeConfig("{not json");
  EXPECT_EQ(home.run({"agents", "list"}).status, 1);
  home.env["PVX_SERVER"] = server.url();
  home.env["PVX_API_KEY"] = "from-env";
  auto r = home.run({"agents", "list", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_EQ(server.requests().back().header("X-Admin-Key"), "from-env");
}

// Text from the server and the registry is shown escaped by every printer: tables, detail
// blocks, plugin records and the install prompt, and the server's body in an error.
TEST_F(Scripting, OutsideTextIsShownEscaped) {
  server.on("GET", "/api/agents", 200,
            R"({"agents":[{"id":"a1","name":"\u001b[2Jx","hostname":"h\nk","os":"l\u0007"}]})");
  server.on("GET", "/api/agents/a1", 200,
            R"({"agent":{"id":"a1","name":"\u202eexe.txt","hostname":"\u009b31m"}})");
  server.on("GET", "/api/jobs", 500, "\u001b]0;pwned\u0007 oops\n");
  server.on("POST", "/api/jobs", 201, R"({"job":{"id":"j\u001b[1m","name":"n\u0007"}})");
  server.on("GET", "/api/transfers/t1", 200,
            R"({"transfer":{"id":"t1","status":"failed","errorMessage":"disk\u001b[2J"}})");
  server.on("GET", "/api/v1/version/check", 200,
            R"({"current_version":"1","latest_version":"2\u009b","is_update_available":true,)"
            R"("release_notes":"a\nb\u0007"})");
  registry.on("/api/v1/plugins/p1",
              {200, R"({"name":"p1","version":"1\u001b[1A","description":"one\ntwo\u0007",)"
                    R"("permissions":["\u001b[8mwrite:everything\u001b[0m"]})"});
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> shown;  // each somewhere on stdout or stderr
  };
  const std::vector<Case> cases = {
      {{"agents", "list"}, {"a1   \\x1b[2Jx   h\\nk       l\\x07 "}},
      {{"agents", "show", "a1"}, {"\\u202eexe.txt\n", "\\u009b31m\n"}},
      {{"jobs", "list"},
       {"Error: failed to list jobs: API error (status 500): \\x1b]0;pwned\\x07 oops\n"}},
      {{"jobs", "create", "--agent", "a", "--name", "n", "--source", "/s", "--dest", "/d",
        "--schedule", "@daily"},
       {"ID:     j\\x1b[1m\n", "Name:   n\\x07\n"}},
      {{"transfers", "watch", "t1"}, {"Transfer t1 failed: disk\\x1b[2J\n"}},
      {{"update", "check"}, {"Latest version:  2\\u009b\n", "\nRelease notes:\na\nb\\x07\n"}},
      {{"plugin", "info", "p1"},
       {"Version:  1\\x1b[1A\n", "  - \\x1b[8mwrite:everything\\x1b[0m\n", "  one\n  two\\x07\n"}},
      {{"plugin", "install", "p1"},
       {"Plugin: p1 v1\\x1b[1A\n", "\none\ntwo\\x07\n", "  - \\x1b[8mwrite:everything\\x1b[0m\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto r = home.run(c.args);
    EXPECT_EQ(terminalUnsafeAt(r.out), std::string::npos) << util::quote(r.out);
    EXPECT_EQ(terminalUnsafeAt(r.err), std::string::npos) << util::quote(r.err);
    for (const std::string& piece : c.shown) {
      EXPECT_NE((r.out + r.err).find(piece), std::string::npos)
          << util::quote(piece) << " in " << r.out << r.err;
    }
  }
}

// A password in an address is shown as **** wherever pvxctl prints the address; config get
// gives back what was stored.
TEST_F(Scripting, PasswordsInAddressesAreMasked) {
  server.on("GET", "/api/agents", 200, R"({"agents":[]})");
  const std::string host = server.url().substr(std::string("http://").size());
  const std::string withPassword = "http://ops:Pa55@" + host;
  const std::string masked = "http://ops:****@" + host;

  auto login = home.run({"login", "k", "--server", withPassword});
  EXPECT_EQ(login.out, "✓ Successfully logged in to " + masked + "\n✓ Found 0 agents\n");
  EXPECT_NE(home.run({"config", "list"}).out.find("Server URL:  " + masked + "\n"),
            std::string::npos);
  EXPECT_NE(home.run({"config", "export"}).out.find("\"serverURL\": \"" + masked + "\""),
            std::string::npos);
  EXPECT_EQ(home.run({"config", "get", "server-url"}).out, "server-url: " + withPassword + "\n");

  home.env["PVX_SERVER"] = "http://ops:Pa55@127.0.0.1:1";
  auto failed = home.run({"agents", "list"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("Get \"http://ops:****@127.0.0.1:1/api/agents\": "), std::string::npos)
      << failed.err;
  for (const auto& r : {login, failed}) EXPECT_EQ((r.out + r.err).find("Pa55"), std::string::npos);
}

// Every command that prints JSON offers --jq, however it spells its JSON form (--json, --format
// json, -o json, a group's -j), and no other command does.
TEST_F(Scripting, EveryCommandPrintingJSONOffersJq) {
  auto root = cmd::newRootCommand(home.factory());
  std::set<std::string> offering;
  std::function<void(const cli::Command&)> walk = [&](const cli::Command& c) {
    if (c.runnable()) {
      const cli::Flag* json = c.lookupFlag("json");
      bool printsJSON = json && json->kind == cli::FlagKind::Bool;
      for (const char* name : {"format", "output"}) {
        const cli::Flag* format = c.lookupFlag(name);
        if (format && format->usage.find("json") != std::string::npos) printsJSON = true;
      }
      const cli::Flag* jq = c.lookupFlag("jq");
      EXPECT_EQ(jq != nullptr, printsJSON) << c.path();
      if (jq) offering.insert(c.path());
    }
    for (const auto& child : c.children()) walk(*child);
  };
  walk(*root);
  for (const char* path : {"pvxctl connections list", "pvxctl bridge list", "pvxctl send",
                           "pvxctl plugin search", "pvxctl audit verify", "pvxctl jobs delete",
                           "pvxctl agents label add", "pvxctl transfers watch"}) {
    EXPECT_TRUE(offering.contains(path)) << path;
  }
}

// --jq filters the JSON of the commands that spell it otherwise, and send prints the created
// transfer as sent (the final one with --wait).
TEST_F(Scripting, JqFiltersEverySpellingAndSendPrintsItsTransfer) {
  TempDir dir;
  const fs::path file = dir.path() / "a.txt";
  std::ofstream(file) << "hello\n";
  const std::string transfer = R"({"transfer":{"id":"t9","status":"queued","extra":[1]}})";
  server.on("POST", "/api/transfers", 201, transfer);
  server.on("GET", "/api/transfers/t9", 200, R"({"transfer":{"id":"t9","status":"completed"}})");
  server.on("GET", "/api/audit-logs/chain/status", 200, R"({"data":{"totalEntries":4}})");
  registry.on("/api/v1/plugins/search", {200, R"({"plugins":[{"name":"p1"}],"total":1})"});
  const std::vector<std::string> send = {"send", file.string(), "--to", "/in/", "--agent", "a1"};
  auto with = [&](std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"connections", "list", "--jq", "length"}, "0\n"},
      {{"bridge", "list", "--format", "table", "--jq", "length"}, "0\n"},
      {{"plugin", "search", "p", "--jq", ".[].name"}, "p1\n"},
      {{"audit", "chain", "status", "--jq", ".totalEntries"}, "4\n"},
      {{"audit", "-j", "chain", "status"}, "{\n  \"totalEntries\": 4\n}\n"},
      {with(send, {"--jq", ".id"}), "t9\n"},
      {with(send, {"--json"}),
       "{\n  \"id\": \"t9\",\n  \"status\": \"queued\",\n  \"extra\": [\n    1\n  ]\n}\n"},
      {with(send, {"--wait", "--json"}), "{\n  \"id\": \"t9\",\n  \"status\": \"completed\"\n}\n"},
      {with(send, {"--wait", "--jq", ".status"}), "completed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = home.run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
  auto bad = home.run({"bridge", "list", "--format", "yaml", "--jq", "."});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("Error: unknown output format \"yaml\" (use table or json)\n"))
      << bad.err;
}

// --jq reads the JSON as it is written, in pieces cut anywhere: the results are those of the
// whole text, and a value left unfinished fails at the end.
TEST(JqRun, TextCutAnywhereFiltersAsTheWholeDoes) {
  auto program = cmd::JqProgram::compile(".[] | .a");
  ASSERT_TRUE(program) << program.error().text();
  const std::string text = "[{\"a\":\"x\\u00e9\"},{\"a\":[1,2]}]\n[{\"a\":3}]";
  std::ostringstream whole;
  ASSERT_FALSE(program->apply(text, whole, cmd::JqProgram::Output::Other));
  EXPECT_EQ(whole.str(), "x\u00e9\n[\n  1,\n  2\n]\n3\n");
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    for (size_t second = cut; second <= text.size(); second += 7) {
      std::ostringstream out;
      cmd::JqProgram::Run run(*program, out, cmd::JqProgram::Output::Other);
      EXPECT_FALSE(run.feed(text.substr(0, cut)));
      EXPECT_FALSE(run.feed(text.substr(cut, second - cut)));
      EXPECT_FALSE(run.feed(text.substr(second)));
      EXPECT_FALSE(run.finish());
      EXPECT_EQ(out.str(), whole.str()) << cut << " " << second;
    }
  }
  std::ostringstream out;
  cmd::JqProgram::Run unfinished(*program, out, cmd::JqProgram::Output::Other);
  EXPECT_FALSE(unfinished.feed("[{\"a\":1}]\n[{\"a\":2},"));
  const util::Error err = unfinished.finish();
  EXPECT_TRUE(err.text().starts_with("--jq: cannot read the output as JSON: ")) << err.text();
  EXPECT_EQ(out.str(), "1\n");
  EXPECT_EQ(unfinished.feed("{\"a\":2}]").text(), err.text());
}

}  // namespace
}  // namespace pvx::testing
