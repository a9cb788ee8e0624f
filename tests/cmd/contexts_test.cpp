// Named contexts, keys kept by a credential helper, and `auth status`.
#include "auth/contexts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "auth/credential_helper.hpp"
#include "support/command_runner.hpp"
#include "support/fake_dashboard.hpp"

namespace pvx::testing {
namespace {

namespace fs = std::filesystem;

// The two agents here are what "✓ Found 2 agents" and "(2 agents)" count in later expectations;
// staging answers an empty list, which shows up as "0 agents", so the count tells which dashboard
// a command reached.
constexpr const char* kAgents = R"({"agents":[{"id":"a1"},{"id":"a2"}]})";
// A port where nothing listens.
constexpr const char* kDeadServer = "http://127.0.0.1:1";

// checkContextName returns something that tests true only for a rejected name, so EXPECT_FALSE
// means accepted. The test then checks that hand-edited contexts files are refused with exact
// messages, and that encoding and decoding round-trip.
TEST(ContextsFile, NamesAndHandEditsAreChecked) {
  // A name of exactly kMaxContextNameLength characters must pass, and the same name with one more
  // 'a' must fail, which pins the limit from both sides.
  const std::string longest(auth::kMaxContextNameLength, 'a');
  for (const std::string& good : {std::string("prod"), std::string("eu-west.2_b"), longest}) {
    EXPECT_FALSE(auth::checkContextName(good)) << good;
  }
  // Refused: empty, one over the limit, a leading '-' or '.', a space and a slash.
  for (const std::string& bad : {std::string(""), longest + "a", std::string("-x"),
                                 std::string(".hidden"), std::string("a b"), std::string("a/b")}) {
    EXPECT_TRUE(auth::checkContextName(bad)) << bad;
  }
  struct Case {
    std::string text;
    std::string error;
  };
  // Each text must fail to decode with exactly this message. The cases are a duplicate name, a
  // current context that is not listed, a "default" entry that carries an apiKey, a helper name
  // containing a path, and "contexts" given as an object instead of an array.
  for (const Case& c : std::vector<Case>{
           {R"({"contexts":[{"name":"a"},{"name":"a"}]})", "context \"a\" appears twice"},
           {R"({"currentContext":"b","contexts":[{"name":"a"}]})",
            "the current context \"b\" is not defined"},
           {R"({"contexts":[{"name":"default","apiKey":"k"}]})",
            "the context \"default\" keeps its credentials in config.json, not here"},
           {R"({"credentialHelper":"../pass"})",
            "invalid credential helper name \"../pass\": give the end of the program's name, "
            "as in 'pass' for docker-credential-pass"},
           {R"({"contexts":{}})", "cannot decode \"contexts\": expected array, got object"},
       }) {
    auto decoded = auth::decodeContexts(c.text);
    // ASSERT stops this test at the first text that decodes, so error() is never read from a
    // success.
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().text(), c.error);
  }
  // The value carries a current context, a helper for all contexts, a helper of default's own, and
  // credentials on "b". All of it must survive encode then decode, so encodeContexts must write
  // every field that decodeContexts reads and compares.
  auth::Contexts contexts{.Current = "b", .CredentialHelper = "pass"};
  contexts.Entries = {{.Name = "default", .CredentialHelper = "secretservice"},
                      {.Name = "b", .Credentials = {.ServerURL = "https://b", .APIKey = "k"}}};
  auto again = auth::decodeContexts(auth::encodeContexts(contexts));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, contexts);
}

// The fixture pairs a temporary home, in which the command line tool runs, with two fake
// dashboards. prod reports two agents and staging none, so the count and the key a server received
// show which context a command used.
class Contexts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only GET /api/agents is answered. Login checks a key by listing agents, as "Found 2 agents"
    // shows.
    prod.on("GET", "/api/agents", 200, kAgents);
    staging.on("GET", "/api/agents", 200, R"({"agents":[]})");
  }
  // Named contexts are kept in this file, while "default" is kept in the file at
  // home.configPath().
  fs::path contextsPath() const { return home.path() / ".pvxctl" / "contexts.json"; }
  // Logs in to prod as "default" and to staging as the context "staging".
  void twoContexts() {
    // A failing ASSERT here returns from this helper only, so the calling test goes on.
    ASSERT_EQ(home.run({"login", "prod-key-1234", "--server", prod.url()}).status, 0);
    // "-s" is the short form of --server. This login writes contexts.json, and config.json keeps
    // prod.
    ASSERT_EQ(
        home.run({"login", "stage-key-5678", "-s", staging.url(), "--context", "staging"}).status,
        0);
  }
  // The key the last request to server carried.
  static std::string lastKey(const FakeDashboard& server) {
    // "(none)" marks a server that got no request, so comparing it with a real key fails.
    auto requests = server.requests();
    return requests.empty() ? "(none)" : requests.back().header("x-admin-key");
  }

  // Each run uses the env map of home; tests set and erase variables in it between runs.
  TempHome home;
  FakeDashboard prod;
  FakeDashboard staging;
};

// A config.json in the flat serverURL/apiKey/jwtToken layout must act as the default context, read
// as is, without being migrated.
TEST_F(Contexts, AnOldCredentialsFileIsTheDefaultContextReadUnchanged) {
  const std::string old =
      R"({"serverURL":")" + prod.url() + R"(","apiKey":"old-key","jwtToken":""})";
  home.writeConfig(old);
  EXPECT_EQ(home.run({"agents", "list", "--json"}).status, 0);
  EXPECT_EQ(lastKey(prod), "old-key");
  auto list = home.run({"config", "list"});
  // Masking keeps the last four characters behind "***": "old-key" shows as "***-key". The empty
  // jwtToken shows as "(not set)".
  EXPECT_EQ(list.out, "pvxctl configuration:\n\n  Server URL:  " + prod.url() +
                          "\n  API Key:     ***-key\n  JWT Token:   (not set)\n\nConfig file: " +
                          home.configPath().string() + "\n");
  // The header pads "SERVER" (6 characters) with url.size()-3 spaces, giving url.size()+3 columns,
  // the same as the URL plus the three-space gap in the row. A 22-character URL therefore gets 19
  // spaces.
  EXPECT_EQ(home.run({"config", "get-contexts"}).out,
            "CURRENT   NAME      SERVER" + std::string(prod.url().size() - 3, ' ') +
                "API KEY\n*         default   " + prod.url() + "   ***-key\n");
  // auth status exits 0 only when the server accepts the key; the failing cases near the end exit
  // 1.
  EXPECT_EQ(home.run({"auth", "status"}).status, 0);
  // Nothing was rewritten and no contexts file appeared.
  EXPECT_EQ(home.readConfig(), old);
  EXPECT_FALSE(fs::exists(contextsPath()));
}

// Checks the order of precedence: --context over PVX_CONTEXT, PVX_CONTEXT over the current
// context, and PVX_SERVER plus PVX_API_KEY over any context.
TEST_F(Contexts, FlagBeatsVariableBeatsCurrentAndTheEnvironmentBeatsThemAll) {
  twoContexts();
  // Logging in to an address under a new name adds a third context, "prod", beside default and
  // staging, and prints how to use it.
  EXPECT_EQ(home.run({"login", "prod-key-1234", "--server", prod.url(), "--context", "prod"}).out,
            "✓ Successfully logged in to " + prod.url() + "\n✓ Found 2 agents\n" +
                "✓ Saved as context \"prod\"\n  Use it with --context prod, or make it the "
                "current context with 'pvxctl config use-context prod'\n");
  // keyUsed runs the command and reports whether staging's last request carried staging's key. It
  // ignores the exit status, so callers clear staging's requests first; otherwise an earlier
  // request would count.
  auto keyUsed = [&](const std::vector<std::string>& args) {
    home.run(args);
    return lastKey(staging) == "stage-key-5678" && staging.requests().size() > 0;
  };
  // Clearing staging's requests first lets its empty list prove that the plain run went to prod
  // only.
  staging.clearRequests();
  // The current context is still "default" (prod).
  EXPECT_EQ(home.run({"agents", "list"}).status, 0);
  EXPECT_EQ(lastKey(prod), "prod-key-1234");
  EXPECT_TRUE(staging.requests().empty());
  EXPECT_TRUE(keyUsed({"agents", "list", "--context", "staging"}));

  // PVX_CONTEXT alone selects staging. In the next pair of runs, --context default overrides the
  // variable, so staging must receive nothing.
  home.env["PVX_CONTEXT"] = "staging";
  staging.clearRequests();
  EXPECT_TRUE(keyUsed({"agents", "list"}));
  staging.clearRequests();
  EXPECT_FALSE(keyUsed({"agents", "list", "--context", "default"}));
  // The variable is erased so the use-context step below is judged on its own.
  home.env.erase("PVX_CONTEXT");

  // use-context persists the choice: after it, both a plain command and config get read staging.
  EXPECT_EQ(home.run({"config", "use-context", "staging"}).out,
            "✓ Switched to context \"staging\"\n");
  staging.clearRequests();
  EXPECT_TRUE(keyUsed({"agents", "list"}));
  EXPECT_EQ(home.run({"config", "get", "server-url"}).out, "server-url: " + staging.url() + "\n");

  // With both the address and the key in the environment, --context staging is overridden: the
  // request goes to prod, carrying env-key.
  home.env["PVX_SERVER"] = prod.url();
  home.env["PVX_API_KEY"] = "env-key";
  prod.clearRequests();
  EXPECT_EQ(home.run({"agents", "list", "--context", "staging"}).status, 0);
  EXPECT_EQ(lastKey(prod), "env-key");

  // Keys live in owner-only files in an owner-only directory.
  EXPECT_EQ(modeOf(home.path() / ".pvxctl"), 0700u);
  // Both files hold keys: default's in config.json and the named contexts' in contexts.json, so
  // both must be owner-only.
  EXPECT_EQ(modeOf(home.configPath()), 0600u);
  EXPECT_EQ(modeOf(contextsPath()), 0600u);
}

// After use-context staging, the star moves to staging's row, and each key shows as "***" plus its
// last four characters (1234 and 5678).
TEST_F(Contexts, GetContextsMarksTheCurrentOneAndMasksKeys) {
  twoContexts();
  ASSERT_EQ(home.run({"config", "use-context", "staging"}).status, 0);
  auto table = home.run({"config", "get-contexts"});
  EXPECT_EQ(table.out,
            "CURRENT   NAME      SERVER                   API KEY\n"
            "          default   " +
                prod.url() + "   ***1234\n*         staging   " + staging.url() + "   ***5678\n");
  // The JSON form lists objects with name, current, serverURL and apiKey in that order. The apiKey
  // is masked too, so the full key text must appear nowhere.
  auto json = home.run({"config", "get-contexts", "--json"});
  EXPECT_NE(json.out.find("\"name\": \"staging\",\n    \"current\": true,\n    \"serverURL\": \"" +
                          staging.url() + "\",\n    \"apiKey\": \"***5678\""),
            std::string::npos)
      << json.out;
  EXPECT_EQ(json.out.find("stage-key"), std::string::npos);
  // --jq applies the filter to the JSON array; ".[].name" prints one name per line in stored
  // order, default first.
  EXPECT_EQ(home.run({"config", "get-contexts", "--jq", ".[].name"}).out, "default\nstaging\n");
}

// Each case must fail with exit 1, empty stdout and stderr starting "Error: " plus the message.
// After the loop, snapshots prove that no request was sent and no file changed.
TEST_F(Contexts, UnknownNamesAreRefusedWithNothingSentOrWritten) {
  twoContexts();
  // The snapshots are taken after twoContexts, so the loop's runs are compared with them byte for
  // byte.
  const std::string config = home.readConfig();
  const std::string contexts = readFileText(contextsPath());
  prod.clearRequests();
  struct Case {
    std::vector<std::string> args;
    std::string variable;
    std::string error;
  };
  // The shared suffix of unknown-name errors, pointing to get-contexts.
  const std::string listThem = "; 'pvxctl config get-contexts' lists the contexts\n";
  // The error says where the name came from: "(from --context)" or "(from PVX_CONTEXT)". Login and
  // config set check the variable too. use-context and delete-context take the name as an
  // argument, so no source is given.
  for (const Case& c : std::vector<Case>{
           {{"agents", "list", "--context", "nope"},
            "",
            "unknown context \"nope\" (from --context)" + listThem},
           {{"agents", "list"}, "nope", "unknown context \"nope\" (from PVX_CONTEXT)" + listThem},
           {{"login", "k"}, "nope", "unknown context \"nope\" (from PVX_CONTEXT)" + listThem},
           {{"config", "set", "jwt", "t"},
            "nope",
            "unknown context \"nope\" (from PVX_CONTEXT)" + listThem},
           {{"config", "use-context", "nope"}, "", "unknown context \"nope\"" + listThem},
           {{"config", "delete-context", "nope"}, "", "unknown context \"nope\"" + listThem},
           {{"config", "delete-context", "default"},
            "",
            "the context \"default\" cannot be deleted; 'pvxctl logout' clears it\n"},
           {{"config", "init", "--context", "prod"},
            "",
            "config init creates the file of the context \"default\"; 'pvxctl login --context "
            "prod' makes another context\n"},
           {{"config", "use-context", "staging", "--context", "default"},
            "",
            "--context does not apply to config use-context\n"},
           {{"login", "k", "--context", "bad name"},
            "",
            "invalid context name \"bad name\": use letters, digits, '.', '_' and '-', "
            "starting with a letter or digit, at most 64 characters\n"},
       }) {
    // An empty variable field means the case runs with PVX_CONTEXT unset, not set to an empty
    // string.
    if (c.variable.empty()) {
      home.env.erase("PVX_CONTEXT");
    } else {
      home.env["PVX_CONTEXT"] = c.variable;
    }
    auto r = home.run(c.args);
    // c.args[0] names the command in a failure message.
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // prod's login from twoContexts was cleared before the loop, so any request here came from a
  // refused case.
  EXPECT_TRUE(prod.requests().empty());
  // The single request on staging is the login of twoContexts; staging was never cleared.
  EXPECT_TRUE(staging.requests().size() == 1u);  // the login of twoContexts
  EXPECT_EQ(home.readConfig(), config);
  EXPECT_EQ(readFileText(contextsPath()), contexts);
}

// Deleting the current context switches back to "default", which is reported on a second line, and
// leaves only default listed.
TEST_F(Contexts, DeletingTheCurrentContextFallsBackToDefault) {
  twoContexts();
  ASSERT_EQ(home.run({"config", "use-context", "staging"}).status, 0);
  auto r = home.run({"config", "delete-context", "staging"});
  EXPECT_EQ(r.out, "✓ Deleted context \"staging\"\n✓ Switched to context \"default\"\n");
  EXPECT_EQ(home.run({"config", "get-contexts", "--jq", ".[].name"}).out, "default\n");
  EXPECT_EQ(home.run({"agents", "list"}).status, 0);
  EXPECT_EQ(lastKey(prod), "prod-key-1234");
  // A named context keeps its address through logout, so the key alone logs in again.
  ASSERT_EQ(home.run({"login", "k2", "--server", staging.url(), "--context", "s2"}).status, 0);
  EXPECT_EQ(home.run({"logout", "--context", "s2"}).out,
            "✓ Successfully logged out of context \"s2\"\n");
  EXPECT_EQ(home.run({"login", "k3", "--context", "s2"}).status, 0);
  EXPECT_EQ(lastKey(staging), "k3");
}

// The __complete command with an empty last word lists candidates one per line. Both context names
// must be offered as the value of --context and as the argument of use-context.
TEST_F(Contexts, CompletionOffersContextNames) {
  twoContexts();
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"__complete", "agents", "list", "--context", ""},
           {"__complete", "config", "use-context", ""},
       }) {
    auto r = home.run(words);
    EXPECT_NE(r.out.find("default\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("staging\n"), std::string::npos) << r.out;
  }
}

// ---- damaged files and concurrent writers

TEST_F(Contexts, LoginRepairsADamagedCredentialsFile) {
  // The config.json texts are empty, truncated, with a field of the wrong type, or not an object
  // at all. Each time, login must succeed with nothing on stderr and rewrite the whole file in the
  // three-field form: two-space indent, no trailing newline.
  for (const std::string& damaged :
       {std::string(""), std::string("{"), std::string(R"({"serverURL": 5})"),
        std::string(R"(["not", "a", "record"])")}) {
    home.writeConfig(damaged);
    auto r = home.run({"login", "new-key-1234", "--server", prod.url()});
    EXPECT_EQ(r.status, 0) << damaged << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(home.readConfig(),
              "{\n  \"serverURL\": \"" + prod.url() +
                  "\",\n  \"apiKey\": \"new-key-1234\",\n  \"jwtToken\": \"\"\n}");
  }
}

// A broken contexts.json stops every command that needs named contexts with a message naming the
// file and the way out. A login to default still works, with only a warning.
TEST_F(Contexts, ADamagedContextsFileIsNamedAndDefaultStillLogsIn) {
  twoContexts();
  // The temporary stream is flushed and closed at the end of the statement, leaving an
  // unterminated JSON array in the file.
  std::ofstream(contextsPath()) << "{\"contexts\": [";
  const std::string remedy = " (" + contextsPath().string() +
                             ": mend it or remove it to keep only the context \"default\")";
  // agents list resolves the current context, which needs contexts.json, so it fails before any
  // request.
  auto list = home.run({"agents", "list"});
  EXPECT_TRUE(list.err.starts_with("Error: failed to load contexts: unexpected end of JSON input" +
                                   remedy + "\n"))
      << list.err;
  // Each of these reads or writes named contexts, so each must exit 1 and include the remedy text.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"config", "get-contexts"},
           {"config", "use-context", "staging"},
           {"login", "k", "--server", staging.url(), "--context", "staging"}}) {
    auto r = home.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(remedy), std::string::npos) << r.err;
  }
  // A login to default writes only config.json. The warning goes to stderr, the exit status stays
  // 0, and the new key lands in config.json.
  auto login = home.run({"login", "prod-key-9999", "--server", prod.url()});
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.err, "⚠ failed to load contexts: unexpected end of JSON input" + remedy +
                           "; logged in to the context \"default\", whose key is kept in "
                           "config.json\n");
  EXPECT_NE(home.readConfig().find("prod-key-9999"), std::string::npos);
  // The damaged file is left for the operator to mend.
  EXPECT_EQ(readFileText(contextsPath()), "{\"contexts\": [");
}

// Eight real processes log in to eight contexts at once: none loses another's.
TEST_F(Contexts, ConcurrentLoginsKeepEveryContext) {
  constexpr int kLogins = 8;
  // HOME is exported so every child uses the test's home. Each login runs in the background with
  // '&', and 'wait' collects them all.
  std::string script = "export HOME='" + home.path().string() + "'; ";
  for (int i = 0; i < kLogins; ++i) {
    script += std::string("'") + PVXCTL_BINARY + "' login key-" + std::to_string(i) + " --server " +
              prod.url() + " --context c" + std::to_string(i) + " >/dev/null & ";
  }
  script += "wait";
  // A plain 'wait' returns zero once the children end. Each login's success is judged below, by
  // the names and keys the logins left.
  ASSERT_EQ(system(("sh -c \"" + script + "\"").c_str()), 0);
  // All eight names must be present. A writer that read the file, added its context and wrote it
  // back while another did the same would drop the other's entry.
  auto names = home.run({"config", "get-contexts", "--jq", ".[].name"});
  EXPECT_EQ(names.status, 0) << names.err;
  for (int i = 0; i < kLogins; ++i) {
    EXPECT_NE(names.out.find("c" + std::to_string(i) + "\n"), std::string::npos) << names.out;
  }
  // Each context must send its own key, so no login wrote its key under another's name.
  for (int i = 0; i < kLogins; ++i) {
    prod.clearRequests();
    EXPECT_EQ(home.run({"agents", "list", "--context", "c" + std::to_string(i)}).status, 0);
    EXPECT_EQ(lastKey(prod), "key-" + std::to_string(i));
  }
}

// ---- credential helpers

// A helper in a scratch PATH directory, written as a shell script: it keeps one credential per
// entry name in a file of its own, records each action with its input, and misbehaves as
// FAKE_HELPER_MODE says.
class FakeHelper {
 public:
  // The script is named docker-credential-fake so that a helper set as "fake" is found through
  // PATH. The kept directory holds one file per entry.
  FakeHelper() {
    fs::create_directories(dir_.path() / "bin");
    fs::create_directories(dir_.path() / "kept");
    const fs::path script = dir_.path() / "bin" / "docker-credential-fake";
    // The script reads all of stdin and logs the action with its input before the mode is applied,
    // so failing calls are logged too. For store, sed takes the ServerURL out of the JSON; get and
    // erase receive the name itself. Files are named by the first 32 characters of md5sum's output
    // for that name.
    std::ofstream(script) << R"SH(#!/bin/sh
state="$FAKE_HELPER_DIR"
input=$(cat)
printf '%s %s\n' "$1" "$input" >> "$state/log"
case "$FAKE_HELPER_MODE" in
  fail) echo "keyring is locked"; exit 1 ;;
  garbage) echo "<html>"; exit 0 ;;
  slow) sleep 5 ;;
esac
entry() { printf '%s' "$1" | md5sum | cut -c1-32; }
case "$1" in
  store) name=$(printf '%s' "$input" | sed 's/^{"ServerURL":"\(.*\)","Username".*$/\1/')
         printf '%s' "$input" > "$state/kept/$(entry "$name")" ;;
  get) if [ -f "$state/kept/$(entry "$input")" ]; then cat "$state/kept/$(entry "$input")"
       else echo "credentials not found in native keychain"; exit 1; fi ;;
  erase) rm -f "$state/kept/$(entry "$input")" ;;
  *) echo "unknown action $1"; exit 1 ;;
esac
)SH";
    // owner_all gives read, write and execute to the owner only, which is enough for the tool to
    // run the script.
    fs::permissions(script, fs::perms::owner_all);
  }
  // PATH is replaced, not extended: only the fake's bin, /usr/bin and /bin are searched.
  // FAKE_HELPER_DIR tells the script where its state lives.
  void useIn(TempHome& home) const {
    home.env["PATH"] = (dir_.path() / "bin").string() + ":/usr/bin:/bin";
    home.env["FAKE_HELPER_DIR"] = dir_.path().string();
  }
  // Each log line is the action, a space and the input, as in "get <entry>".
  std::string log() const { return readFileText(dir_.path() / "log"); }
  // What the helper keeps, as stored: {"ServerURL","Username","Secret"} per entry, by name.
  std::map<std::string, std::string> kept() const {
    // The map key is the ServerURL inside each stored JSON, taken between the fixed prefix and
    // ","Username"; the value is the exact text the tool sent to store.
    std::map<std::string, std::string> entries;
    for (const auto& file : fs::directory_iterator(dir_.path() / "kept")) {
      const std::string text = readFileText(file.path());
      const std::string start = R"({"ServerURL":")";
      const auto end = text.find(R"(","Username")");
      entries[text.substr(start.size(), end - start.size())] = text;
    }
    return entries;
  }
  // The secret kept under name, or "(none)".
  std::string secret(const std::string& name) const {
    auto entries = kept();
    auto it = entries.find(name);
    if (it == entries.end()) return "(none)";
    const std::string& text = it->second;
    // Adding 10 skips the 10 characters of "Secret":" itself. The trailing 2 characters left out
    // are the closing quote and brace.
    const auto at = text.find(R"("Secret":")") + 10;
    return text.substr(at, text.size() - at - 2);
  }
  // Puts a credential in as an earlier release stored it: under the address alone.
  void keepOld(const std::string& serverURL, const std::string& secret) const {
    const std::string name = serverURL;
    // The file name comes from the same printf, md5sum and cut pipeline the script uses, so the
    // tool's get finds this entry.
    FILE* md5 = popen(("printf '%s' '" + name + "' | md5sum | cut -c1-32").c_str(), "r");
    // 33 zeroed bytes leave a terminator after the 32 characters, so digest can be used as a path.
    char digest[33] = {};
    ASSERT_EQ(fread(digest, 1, 32, md5), 32u);
    pclose(md5);
    // Username "pvxctl" matches what the tool itself stores, as the login test expects.
    std::ofstream(dir_.path() / "kept" / digest)
        << R"({"ServerURL":")" << name << R"(","Username":"pvxctl","Secret":")" << secret
        << R"("})";
  }

 private:
  // The helper's bin, kept files and log all live in dir_ and end with it.
  TempDir dir_;
};

// The helper's entry of a context.
std::string entryOf(const std::string& server, const std::string& context) {
  // An entry name is the address followed by the context, as in "$A (pvxctl context ro)" when the
  // address is $A.
  return server + " (pvxctl context " + context + ")";
}

// Helpers adds the fake helper to the Contexts fixture. The base SetUp runs first, and then PATH
// is swapped.
class Helpers : public Contexts {
 protected:
  void SetUp() override {
    Contexts::SetUp();
    helper.useIn(home);
  }
  FakeHelper helper;
};

// With a helper set for all contexts, login stores the key through it under default's entry and
// writes an empty apiKey to config.json. Later commands fetch the key with get, and logout erases
// it.
TEST_F(Helpers, LoginStoresTheKeyThroughTheHelperAndCommandsGetIt) {
  ASSERT_EQ(home.run({"config", "set", "credential-helper", "fake"}).out,
            "✓ Set credential-helper to fake\n");
  auto login = home.run({"login", "secret-key-9876", "--server", prod.url()});
  EXPECT_EQ(login.out, "✓ Successfully logged in to " + prod.url() +
                           "\n✓ Found 2 agents\n✓ API key kept by docker-credential-fake\n");
  EXPECT_EQ(helper.kept()[entryOf(prod.url(), "default")],
            R"({"ServerURL":")" + entryOf(prod.url(), "default") +
                R"(","Username":"pvxctl","Secret":"secret-key-9876"})");
  EXPECT_EQ(home.readConfig().find("secret-key"), std::string::npos);
  // The apiKey field stays in config.json, empty, so the file keeps its three fields.
  EXPECT_NE(home.readConfig().find("\"apiKey\": \"\""), std::string::npos);

  EXPECT_EQ(home.run({"agents", "list"}).status, 0);
  EXPECT_EQ(lastKey(prod), "secret-key-9876");
  // The log shows a get for default's entry, proving the key came from the helper and not from a
  // file.
  EXPECT_NE(helper.log().find("get " + entryOf(prod.url(), "default") + "\n"), std::string::npos);
  auto status = home.run({"auth", "status"});
  EXPECT_EQ(status.out, "Server:   " + prod.url() +
                            "\nContext:  default\nAPI key:  ***9876 (from docker-credential-fake)\n"
                            "Status:   ✓ accepted (2 agents)\n");

  // After logout the entry is erased, so the script's get fails and the tool reports "not logged
  // in".
  EXPECT_EQ(home.run({"logout"}).status, 0);
  EXPECT_NE(helper.log().find("erase " + entryOf(prod.url(), "default") + "\n"), std::string::npos);
  EXPECT_TRUE(helper.kept().empty());
  auto after = home.run({"agents", "list"});
  EXPECT_TRUE(after.err.starts_with("Error: not logged in.")) << after.err;
}

// --context staging sets the helper for staging only, and the key already in the file is moved
// into the helper, as the second output line reports.
TEST_F(Helpers, SettingAHelperMovesKeysOutOfTheFiles) {
  twoContexts();
  auto r = home.run({"config", "set", "credential-helper", "fake", "--context", "staging"});
  EXPECT_EQ(r.out,
            "✓ Set credential-helper to fake\n"
            "✓ Moved the API key of context \"staging\" to docker-credential-fake\n");
  // The key is gone from contexts.json but is still sent, now fetched from the helper.
  EXPECT_EQ(readFileText(contextsPath()).find("stage-key"), std::string::npos);
  // The default context has no helper of its own and none for all: its key stays.
  EXPECT_NE(home.readConfig().find("prod-key-1234"), std::string::npos);
  EXPECT_EQ(home.run({"agents", "list", "--context", "staging"}).status, 0);
  EXPECT_EQ(lastKey(staging), "stage-key-5678");
  EXPECT_EQ(home.run({"config", "get", "credential-helper", "--context", "staging"}).out,
            "credential-helper: fake\n");
  // Without --context, config get reads default's own setting, which is unset.
  EXPECT_EQ(home.run({"config", "get", "credential-helper"}).out, "credential-helper: (not set)\n");
}

// For each helper failure, the command must exit 1 with the helper's name, the action and what it
// printed, and config.json must be unchanged. The first case covers store; the others cover get.
TEST_F(Helpers, AFailingHelperIsAnErrorNamingItAndTheFileNeverGetsTheKey) {
  ASSERT_EQ(home.run({"config", "set", "credential-helper", "fake"}).status, 0);
  // An empty apiKey while a helper is set makes commands ask the helper for the key.
  const std::string before = R"({"serverURL":")" + prod.url() + R"(","apiKey":"","jwtToken":""})";
  home.writeConfig(before);
  struct Case {
    std::string mode;
    std::vector<std::string> args;
    std::string error;
  };
  // The "garbage" mode exits 0 but prints non-JSON. Only the text up to the colon is compared,
  // because the helper's answer follows it.
  for (const Case& c : std::vector<Case>{
           {"fail",
            {"login", "new-key"},
            "failed to save credentials: credential helper docker-credential-fake: store failed "
            "(exit status 1): keyring is locked\n"},
           {"fail",
            {"agents", "list"},
            "credential helper docker-credential-fake: get failed (exit status 1): keyring is "
            "locked\n"},
           {"garbage",
            {"agents", "list"},
            "credential helper docker-credential-fake: get answered something other than a "
            "credential: "},
       }) {
    home.env["FAKE_HELPER_MODE"] = c.mode;
    auto r = home.run(c.args);
    EXPECT_EQ(r.status, 1) << c.mode;
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error)) << r.err;
    EXPECT_EQ(home.readConfig(), before);
  }
  home.env.erase("FAKE_HELPER_MODE");
  // Without the fake's directory in PATH the helper cannot be run. The last check shows that
  // config set refuses a helper name it cannot find.
  home.env["PATH"] = "/usr/bin:/bin";
  auto missing = home.run({"agents", "list"});
  EXPECT_TRUE(missing.err.starts_with(
      "Error: credential helper docker-credential-fake not found in PATH\n"))
      << missing.err;
  EXPECT_TRUE(home.run({"config", "set", "credential-helper", "other"})
                  .err.starts_with("Error: credential helper docker-credential-other not found "
                                   "in PATH\n"));
}

// A fresh home with the fake helper and a dashboard, for one case of a table.
struct HelperWorld {
  // A standalone world for one table case. Each case builds a fresh one, so no file or helper
  // entry carries over.
  HelperWorld() {
    helper.useIn(home);
    dashboard.on("GET", "/api/agents", 200, kAgents);
    // The doubled-slash path is answered too, for cases whose address ends in '/'.
    dashboard.on("GET", "//api/agents", 200, kAgents);
  }
  // The key `agents list --context context` sends, or "-" when it sends none.
  std::string keySentBy(const std::string& context) {
    // Requests are cleared first, so "-" means this very command sent nothing.
    dashboard.clearRequests();
    home.run({"agents", "list", "--context", context});
    auto requests = dashboard.requests();
    return requests.empty() ? "-" : requests.back().header("x-admin-key");
  }
  // The names of the helper's entries, with "$A" for the dashboard's address.
  std::vector<std::string> entries() const {
    // The first occurrence of the dashboard's address is replaced by "$A" so the names compare
    // with the table. The order follows the map's sorting of the full names.
    std::vector<std::string> names;
    for (const auto& [kept, stored] : helper.kept()) {
      std::string name = kept;
      if (auto at = name.find(dashboard.url()); at != std::string::npos) {
        name.replace(at, dashboard.url().size(), "$A");
      }
      names.push_back(name);
    }
    return names;
  }
  TempHome home;
  FakeHelper helper;
  FakeDashboard dashboard;
};

// Each case starts afresh, runs its steps (every one must succeed), then asks every context for
// the agents: the key each one sends, and the helper's entries afterwards, are the point. "$A" is
// the dashboard's address.
TEST(HelperKeys, EveryContextKeepsItsOwnKey) {
  // Each case gives steps that must all succeed, the key each context must then send, and the
  // helper entries left.
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> steps;
    // The key each context sends ("-" when it is not logged in).
    std::map<std::string, std::string> sends;
    std::vector<std::string> entries;
  };
  // "$A" in a step stands for the dashboard's address and is filled in per world.
  const std::vector<std::string> useHelper{"config", "set", "credential-helper", "fake"};
  const std::vector<std::string> admin{"login", "k-admin", "--server", "$A", "--context", "admin"};
  const std::vector<std::string> ro{"login", "k-ro", "--server", "$A", "--context", "ro"};
  // In the fifth and last cases, changing a context's address re-files its key under the new
  // address, "$A/", and removes the entry under the old one. In the third case, the helper is set
  // after two logins and must take over both file-kept keys.
  const std::vector<Case> cases{
      {"admin, then ro",
       {useHelper, admin, ro},
       {{"admin", "k-admin"}, {"ro", "k-ro"}},
       {"$A (pvxctl context admin)", "$A (pvxctl context ro)"}},
      {"ro, then admin",
       {useHelper, ro, admin},
       {{"admin", "k-admin"}, {"ro", "k-ro"}},
       {"$A (pvxctl context admin)", "$A (pvxctl context ro)"}},
      {"two file-kept contexts move into the helper",
       {admin, ro, useHelper},
       {{"admin", "k-admin"}, {"ro", "k-ro"}},
       {"$A (pvxctl context admin)", "$A (pvxctl context ro)"}},
      {"the default context beside a named one",
       {useHelper, {"login", "k-def", "--server", "$A"}, ro},
       {{"default", "k-def"}, {"ro", "k-ro"}},
       {"$A (pvxctl context default)", "$A (pvxctl context ro)"}},
      {"a new address moves the key",
       {useHelper, admin, {"config", "set", "server-url", "$A/", "--context", "admin"}},
       {{"admin", "k-admin"}},
       {"$A/ (pvxctl context admin)"}},
      {"logout erases that context's entry alone",
       {useHelper, admin, ro, {"logout", "--context", "ro"}},
       {{"admin", "k-admin"}, {"ro", "-"}},
       {"$A (pvxctl context admin)"}},
      {"delete-context erases that context's entry alone",
       {useHelper, admin, ro, {"config", "delete-context", "admin"}},
       {{"ro", "k-ro"}},
       {"$A (pvxctl context ro)"}},
      {"a login to another address takes the old entry away",
       {useHelper, admin, {"login", "k-admin2", "--server", "$A/", "--context", "admin"}},
       {{"admin", "k-admin2"}},
       {"$A/ (pvxctl context admin)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HelperWorld w;
    // The step is copied by value, so filling in "$A" leaves the table unchanged for later cases.
    for (std::vector<std::string> step : c.steps) {
      for (std::string& word : step) {
        // Only the first "$A" in a word is replaced, and each word in the table has at most one.
        if (auto at = word.find("$A"); at != std::string::npos) {
          word.replace(at, 2, w.dashboard.url());
        }
      }
      auto r = w.home.run(step);
      // ASSERT ends the test at the first failing step, naming its first two words.
      ASSERT_EQ(r.status, 0) << step[0] << " " << step[1] << ": " << r.err;
    }
    for (const auto& [context, key] : c.sends) EXPECT_EQ(w.keySentBy(context), key) << context;
    EXPECT_EQ(w.entries(), c.entries);
    // No key is left in the files.
    for (const char* key : {"k-admin", "k-ro", "k-def"}) {
      EXPECT_EQ(w.home.readConfig().find(key), std::string::npos);
      EXPECT_EQ(readFileText(w.home.path() / ".pvxctl" / "contexts.json").find(key),
                std::string::npos);
    }
  }
}

// An entry filed under the bare address, shared by default and ro, must be moved into per-context
// entries on first use and then removed, without either context losing a key it has not given up.
TEST(HelperKeys, AKeyKeptByAnEarlierReleaseIsMovedAndNeverLost) {
  struct Case {
    std::string name;
    // Run first, on the context named.
    std::vector<std::string> first;
    std::map<std::string, std::string> sends;
    std::vector<std::string> entries;
  };
  for (const Case& c : std::vector<Case>{
           {"first use copies it to every context at the address",
            {"agents", "list"},
            {{"default", "old-key"}, {"ro", "old-key"}},
            {"$A (pvxctl context default)", "$A (pvxctl context ro)"}},
           {"a logout before the other context was used leaves it the key",
            {"logout", "--context", "ro"},
            {{"default", "old-key"}, {"ro", "-"}},
            {"$A (pvxctl context default)"}},
       }) {
    SCOPED_TRACE(c.name);
    HelperWorld w;
    const std::string a = w.dashboard.url();
    // Earlier releases kept one entry per address: default and ro share this one.
    w.home.writeConfig(R"({"serverURL":")" + a + R"(","apiKey":"","jwtToken":""})");
    std::ofstream(w.home.path() / ".pvxctl" / "contexts.json")
        << R"({"credentialHelper":"fake","contexts":[{"name":"ro","serverURL":")" << a << R"("}]})";
    w.helper.keepOld(a, "old-key");

    ASSERT_EQ(w.home.run(c.first).status, 0);
    // After the first command, in both cases, nothing is left under the bare address.
    EXPECT_EQ(w.helper.secret(a), "(none)");
    for (const auto& [context, key] : c.sends) EXPECT_EQ(w.keySentBy(context), key) << context;
    EXPECT_EQ(w.entries(), c.entries);
  }
}

// The entry name shows the password in the address as "****", and the helper's input never
// contains it, yet the key still works.
TEST_F(Helpers, APasswordInTheAddressNeverNamesAnEntry) {
  ASSERT_EQ(home.run({"config", "set", "credential-helper", "fake"}).status, 0);
  const std::string withPassword = "http://ops:URLpw123@" + prod.url().substr(7);
  ASSERT_EQ(home.run({"login", "k-admin", "--server", withPassword, "--context", "admin"}).status,
            0);
  auto kept = helper.kept();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.begin()->first,
            "http://ops:****@" + prod.url().substr(7) + " (pvxctl context admin)");
  EXPECT_EQ(helper.log().find("URLpw123"), std::string::npos);
  EXPECT_EQ(home.run({"agents", "list", "--context", "admin"}).status, 0);
  EXPECT_EQ(lastKey(prod), "k-admin");
}

// When the helper fails, auth status prints the problem on stdout, leaves stderr empty and exits
// 1. The JSON form names the helper as the key's source.
TEST_F(Helpers, AuthStatusReportsAFailingHelper) {
  ASSERT_EQ(home.run({"config", "set", "credential-helper", "fake"}).status, 0);
  ASSERT_EQ(home.run({"login", "k-def", "--server", prod.url()}).status, 0);
  home.env["FAKE_HELPER_MODE"] = "fail";
  auto r = home.run({"auth", "status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Server:   " + prod.url() +
                       "\nContext:  default\nAPI key:  (kept by docker-credential-fake)\n"
                       "Status:   ✗ key unavailable: credential helper docker-credential-fake: "
                       "get failed (exit status 1): keyring is locked\n");
  auto json = home.run({"auth", "status", "--json"});
  EXPECT_NE(json.out.find("\"keySource\": \"helper\",\n  \"keyFrom\": "
                          "\"docker-credential-fake\",\n  \"accepted\": false,\n  \"problem\": "
                          "\"key unavailable\""),
            std::string::npos)
      << json.out;
}

// The CredentialHelper is built directly with a 300 ms timeout and a 16-byte output cap. The
// script sleeps 5 seconds in slow mode.
TEST_F(Helpers, AHelperThatHangsIsStoppedAtTheTimeLimit) {
  // The limit itself is a minute; the runner's limit is what is checked, with a short one.
  util::ProgramLimits limits{.timeout = std::chrono::milliseconds(300), .outputLimit = 16};
  home.env["FAKE_HELPER_MODE"] = "slow";
  auth::CredentialHelper slow("fake", home.factory().environment(), limits);
  const auto start = std::chrono::steady_clock::now();
  auto kept = slow.get("http://x");
  // 3 seconds is well under the script's 5-second sleep, so passing shows the process was stopped,
  // not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().text(),
            "credential helper docker-credential-fake: get did not finish within 300 ms");

  home.env["FAKE_HELPER_MODE"] = "";
  auth::CredentialHelper chatty("fake", home.factory().environment(), limits);
  // 16 bytes may be answered, not 17: the stored answer is longer than both.
  ASSERT_FALSE(chatty.store("http://x", "k"));
  auto tooLong = chatty.get("http://x");
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().text(),
            "credential helper docker-credential-fake: get wrote more than 16 bytes to standard "
            "output");
}

// The password-store helper of Debian, over pass and a GPG key made here without a passphrase.
class PassHelper : public Contexts {
 protected:
  void SetUp() override {
    // The test is skipped unless both programs are on the test process's PATH. The skip happens
    // before the base SetUp, so stopAgent stays empty.
    if (system("command -v docker-credential-pass >/dev/null && command -v pass >/dev/null") != 0) {
      GTEST_SKIP() << "docker-credential-pass and pass are not installed";
    }
    Contexts::SetUp();
    const fs::path gnupg = keys.path() / "gnupg";
    fs::create_directories(gnupg);
    // gpg expects its home directory to be private to the owner.
    fs::permissions(gnupg, fs::perms::owner_all);
    home.env["GNUPGHOME"] = gnupg.string();
    home.env["PASSWORD_STORE_DIR"] = (keys.path() / "store").string();
    // PATH is narrowed to the system directories, where the real helper must be found.
    home.env["PATH"] = "/usr/bin:/bin";
    const std::string env = "env GNUPGHOME=" + gnupg.string() +
                            " PASSWORD_STORE_DIR=" + (keys.path() / "store").string() + " ";
    // The key has an empty passphrase and never expires, so pass can encrypt and decrypt without a
    // prompt.
    ASSERT_EQ(system((env + "gpg --batch --quiet --passphrase '' --quick-gen-key "
                            "'pvxctl test <test@invalid>' default default never 2>/dev/null")
                         .c_str()),
              0);
    // awk prints field 10 of the first "fpr" line of gpg's colon listing, which is the fingerprint
    // that pass init receives.
    ASSERT_EQ(system((env + "sh -c 'pass init $(gpg --list-keys --with-colons | "
                            "awk -F: \"/^fpr/{print \\$10; exit}\")' >/dev/null")
                         .c_str()),
              0);
    // stopAgent stops the gpg-agent started for this GNUPGHOME. listHelper runs the helper's list
    // with the same environment.
    stopAgent = "GNUPGHOME=" + gnupg.string() + " gpgconf --kill gpg-agent";
    listHelper = env + "docker-credential-pass list";
  }
  void TearDown() override {
    // The agent is stopped only when SetUp got far enough to set the command.
    if (!stopAgent.empty()) (void)system(stopAgent.c_str());
  }
  TempDir keys;
  std::string stopAgent;
  std::string listHelper;
};

TEST_F(PassHelper, KeysRoundTripThroughThePasswordStore) {
  ASSERT_EQ(home.run({"config", "set", "credential-helper", "pass"}).status, 0);
  // Nothing kept yet: pass answers an empty secret, which is "not logged in".
  home.writeConfig(R"({"serverURL":")" + prod.url() + R"(","apiKey":"","jwtToken":""})");
  EXPECT_TRUE(home.run({"agents", "list"}).err.starts_with("Error: not logged in."));

  auto login = home.run({"login", "pass-key-4321", "--server", prod.url()});
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(home.readConfig().find("pass-key"), std::string::npos);
  EXPECT_EQ(home.run({"agents", "list"}).status, 0);
  EXPECT_EQ(lastKey(prod), "pass-key-4321");
  // config get api-key prints the full key, fetched from the helper and unmasked.
  EXPECT_EQ(home.run({"config", "get", "api-key"}).out, "api-key: pass-key-4321\n");

  // A second context on the same address keeps a key of its own, in an entry a person reading
  // the helper's list recognises.
  ASSERT_EQ(home.run({"login", "ro-key-8765", "--server", prod.url(), "--context", "ro"}).status,
            0);
  EXPECT_EQ(home.run({"agents", "list"}).status, 0);
  EXPECT_EQ(lastKey(prod), "pass-key-4321");
  EXPECT_EQ(home.run({"agents", "list", "--context", "ro"}).status, 0);
  EXPECT_EQ(lastKey(prod), "ro-key-8765");
  std::string listed;
  FILE* list = popen((listHelper + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(list, nullptr);
  // The helper's list is read in 512-byte chunks until fread returns 0.
  for (char buffer[512]; size_t n = fread(buffer, 1, sizeof buffer, list);)
    listed.append(buffer, n);
  pclose(list);
  EXPECT_NE(listed.find(entryOf(prod.url(), "default")), std::string::npos) << listed;
  EXPECT_NE(listed.find(entryOf(prod.url(), "ro")), std::string::npos) << listed;
  EXPECT_EQ(home.run({"logout", "--context", "ro"}).status, 0);

  EXPECT_EQ(home.run({"logout"}).status, 0);
  EXPECT_TRUE(home.run({"agents", "list"}).err.starts_with("Error: not logged in."));
}

// ---- auth status

TEST_F(Contexts, AuthStatusSaysWhereTheKeyComesFrom) {
  twoContexts();
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string context;
    std::string key;
  };
  // Each case gives extra arguments and variables, then the expected Context and API key lines.
  // With PVX_SERVER and PVX_API_KEY both set, the context is "none".
  for (const Case& c : std::vector<Case>{
           {{}, {}, "default", "***1234 (from " + home.configPath().string() + ")"},
           {{"--context", "staging"},
            {},
            "staging",
            "***5678 (from " + contextsPath().string() + ")"},
           {{"--api-key", "flag-key-1111"}, {}, "default", "***1111 (from --api-key)"},
           {{}, {{"PVX_API_KEY", "env-key-2222"}}, "default", "***2222 (from PVX_API_KEY)"},
           {{},
            {{"PVX_API_KEY", "env-key-2222"}, {"PVX_SERVER", prod.url()}},
            "none (PVX_SERVER and PVX_API_KEY are set)",
            "***2222 (from PVX_API_KEY)"},
       }) {
    // Both variables are cleared before each case, so one case's variables never reach the next.
    home.env.erase("PVX_API_KEY");
    home.env.erase("PVX_SERVER");
    for (const auto& [name, value] : c.env) home.env[name] = value;
    std::vector<std::string> args{"auth", "status"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = home.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The address and agent count follow the context: staging reports 0 agents, prod 2.
    const std::string& server = c.context == "staging" ? staging.url() : prod.url();
    const std::string agents = c.context == "staging" ? "0" : "2";
    EXPECT_EQ(r.out, "Server:   " + server + "\nContext:  " + c.context + "\nAPI key:  " + c.key +
                         "\nStatus:   ✓ accepted (" + agents + " agents)\n");
  }
}

// Three failures are checked: a 401 answer, a connection to a port where nothing listens, and no
// server configured at all. Each exits 1, prints only on stdout, and the JSON form names the
// problem.
TEST_F(Contexts, AuthStatusFailsWhenRefusedUnreachableOrNotConfigured) {
  FakeDashboard refusing;
  refusing.on("GET", "/api/agents", 401, R"({"error":"invalid key"})");
  struct Case {
    std::vector<std::string> args;
    std::string status;
    std::string problem;
  };
  for (const Case& c : std::vector<Case>{
           {{"--server", refusing.url(), "-k", "bad-key"},
            "✗ refused: API error (status 401): {\"error\":\"invalid key\"}",
            "refused"},
           {{"--server", kDeadServer, "-k", "some-key"}, "✗ unreachable: ", "unreachable"},
           {{}, "✗ not logged in: no server is configured", "not logged in"},
       }) {
    std::vector<std::string> args{"auth", "status"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = home.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Status:   " + c.status), std::string::npos) << r.out;
    // The same arguments are run again with --json, so each case runs twice.
    args.push_back("--json");
    auto json = home.run(args);
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.out.find("\"accepted\": false,\n  \"problem\": \"" + c.problem + "\""),
              std::string::npos)
        << json.out;
  }
  // One request, never tried again.
  EXPECT_EQ(refusing.requests().size(), 2u);
  // The refusing dashboard was asked once per run, text and JSON, which gives two requests. On
  // success the JSON lists server, context, apiKey, keySource, keyFrom, accepted and agents in
  // that order, with a trailing newline.
  auto json = home.run({"auth", "status", "--server", prod.url(), "-k", "good-key", "--json"});
  EXPECT_EQ(json.out, "{\n  \"server\": \"" + prod.url() +
                          "\",\n  \"context\": \"default\",\n  \"apiKey\": \"***-key\",\n"
                          "  \"keySource\": \"flag\",\n  \"keyFrom\": \"--api-key\",\n"
                          "  \"accepted\": true,\n  \"agents\": 2\n}\n");
}

}  // namespace
}  // namespace pvx::testing
