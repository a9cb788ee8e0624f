// The built binary as a shell runs it: exit status, streams, and the completion scripts loaded
// into real shells.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/command_runner.hpp"
#include "support/fake_dashboard.hpp"

namespace pvx::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kBinary = PVXCTL_BINARY;

struct ProcessResult {
  int status = -1;
  std::string out, err;
};

// Runs a shell script with HOME at home and the binary's directory first on PATH; no stdin.
ProcessResult runShell(const std::string& shell, const std::string& script, const fs::path& home) {
  TempDir io;
  const fs::path scriptFile = io.path() / "script";
  {
    std::FILE* f = std::fopen(scriptFile.c_str(), "w");
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  const std::string command =
      "HOME='" + home.string() + "' PATH='" + kBinary.parent_path().string() + ":" +
      std::getenv("PATH") + "' " + shell + " '" + scriptFile.string() + "' </dev/null >'" +
      (io.path() / "out").string() + "' 2>'" + (io.path() / "err").string() + "'";
  int raw = std::system(command.c_str());
  ProcessResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = readFileText(io.path() / "out");
  r.err = readFileText(io.path() / "err");
  return r;
}

bool haveShell(const std::string& shell) {
  return std::system(("command -v " + shell + " >/dev/null 2>&1").c_str()) == 0;
}

// A bash script that runs `pvxctl <command>` against server, sends it SIGINT after 0.6 s and
// echoes its exit status. Job control, so that the background job is not started with SIGINT
// ignored.
std::string interruptedAfter(const std::string& command, const FakeDashboard& server) {
  return "set -m\n"
         "PVX_SERVER='" +
         server.url() + "' PVX_API_KEY=k pvxctl " + command +
         " &\n"
         "pid=$!\n"
         "sleep 0.6\n"
         "kill -INT $pid\n"
         "wait $pid\n"
         "echo \"status $?\"\n";
}

// `pvxctl <args>` logged in to server by its environment, with standard input a pipe the test
// writes to as a slow writer would, and its output streams in files.
class PipedBinary {
 public:
  PipedBinary(const std::vector<std::string>& args, const fs::path& home,
              const std::string& server) {
    std::vector<std::string> argv = {kBinary.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin",
                                    "PVX_SERVER=" + server, "PVX_API_KEY=k"};
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    input_ = ends[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, (io_.path() / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (io_.path() / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Ctrl+C reaches it as it reaches a command typed at a shell.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, interrupt;
    sigemptyset(&none);
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &interrupt);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid_, cargv[0], &actions, &attributes, cargv.data(), cenv.data()) != 0) {
      pid_ = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[0]);
  }
  ~PipedBinary() {
    closeInput();
    if (pid_ > 0 && status_ == kRunning) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  // Written while the program runs (a write after its end would raise SIGPIPE here).
  void write(const std::string& text) {
    ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  void interrupt() { kill(pid_, SIGINT); }
  // The exit status once the program has ended, waiting up to limit; -1 while it runs.
  int exitStatus(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (status_ == kRunning) {
      int raw = 0;
      if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      } else if (std::chrono::steady_clock::now() > until) {
        return -1;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return status_;
  }
  std::string out() const { return readFileText(io_.path() / "out"); }
  std::string err() const { return readFileText(io_.path() / "err"); }

 private:
  static constexpr int kRunning = -1;
  TempDir io_;
  pid_t pid_ = -1;
  int input_ = -1;
  int status_ = kRunning;
};

// Whether server has recorded count requests within limit.
bool requestsArrive(const FakeDashboard& server, size_t count, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (server.requests().size() < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class Binary : public ::testing::Test {
 protected:
  TempDir home;
};

TEST_F(Binary, VersionAndHelpSucceedOnStdout) {
  auto r = runShell("sh", "pvxctl --version", home.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "pvxctl version 0.7.4-test4\n");
  EXPECT_EQ(r.err, "");
  auto help = runShell("sh", "pvxctl help config", home.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("View and modify pvxctl configuration settings.\n")) << help.out;
}

// libjq (and libonig under it) are loaded by --jq alone: a plain run maps neither, and --jq
// still works.
TEST_F(Binary, OnlyJqLoadsLibjq) {
  auto loaded = runShell("sh", "LD_TRACE_LOADED_OBJECTS=1 pvxctl", home.path());
  EXPECT_NE(loaded.out.find("libcurl"), std::string::npos) << loaded.out;
  EXPECT_EQ(loaded.out.find("libjq"), std::string::npos) << loaded.out;
  EXPECT_EQ(loaded.out.find("libonig"), std::string::npos) << loaded.out;
  auto jq = runShell("sh", "pvxctl config get-contexts --jq '.[0].name'", home.path());
  EXPECT_EQ(jq.status, 0) << jq.err;
  EXPECT_EQ(jq.out, "default\n");
}

TEST_F(Binary, FailuresExitOneWithNothingOnStdout) {
  auto r = runShell("sh", "pvxctl agents show", home.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: accepts 1 arg(s), received 0\nUsage:\n")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n\naccepts 1 arg(s), received 0\n")) << r.err;

  auto unknown = runShell("sh", "pvxctl agnets", home.path());
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
}

TEST_F(Binary, OutputThatCannotBeWrittenFails) {
  auto full = runShell("sh",
                       "pvxctl --version >/dev/full; echo \"status $?\" >&2\n"
                       "pvxctl completion bash >/dev/full; echo \"status $?\" >&2\n",
                       home.path());
  const std::string failed = "Error: failed to write output: No space left on device\n";
  EXPECT_EQ(full.err, failed + "status 1\n" + failed + "status 1\n");

  // A reader that stops early is no failure worth a word.
  auto pipe = runShell("bash", "{ sleep 0.2; pvxctl completion bash; } | true", home.path());
  EXPECT_EQ(pipe.status, 0);
  EXPECT_EQ(pipe.err, "");
}

// Ctrl+C during a watch: the last status seen on stdout and the shell's status for an interrupt.
TEST_F(Binary, CtrlCEndsAWatchWithTheLastStatusSeen) {
  FakeDashboard server;
  server.on("GET", "/api/transfers/t1", 200, R"({"transfer":{"id":"t1","status":"running"}})");
  auto r = runShell("bash", interruptedAfter("transfers watch t1 --interval 100ms", server),
                    home.path());
  EXPECT_EQ(r.out, "Transfer t1 running\nstatus 130\n");
  EXPECT_EQ(r.err, "running  0.0%\n");
}

// Ctrl+C in a bulk change: what is in flight finishes, nothing new starts, and the summary says
// how many were left.
TEST_F(Binary, CtrlCStopsABulkChangeWithASummary) {
  FakeDashboard server;
  for (int i = 1; i <= 6; ++i) {
    server.on("DELETE", "/api/jobs/j" + std::to_string(i),
              ScriptedAnswer{.status = 204, .delayMillis = 400});
  }
  auto r = runShell("bash", interruptedAfter("jobs delete j1 j2 j3 j4 j5 j6 --parallel 2", server),
                    home.path());
  // Two at a time, each answered after 0.4 s: at the interrupt (0.6 s) the first two are done
  // and the next ones in flight (on a slow machine, still the first two); those finish, and the
  // rest never start.
  ASSERT_TRUE(r.out.ends_with("status 130\n")) << r.out;
  const size_t sent = server.requests().size();
  std::string lines;
  for (size_t i = 1; i <= sent; ++i) lines += "\u2713 j" + std::to_string(i) + "  deleted\n";
  EXPECT_EQ(r.out, lines + "status 130\n");
  EXPECT_GE(sent, 2u);
  EXPECT_LE(sent, 5u);
  EXPECT_EQ(r.err, "interrupted: " + std::to_string(sent) + " done, 0 failed, " +
                       std::to_string(6 - sent) + " not started\n");
}

// Ids piped in by a slow writer: each request starts as soon as its id has been read, not once
// --parallel of them have come; Ctrl+C while the next line is awaited ends the run at once, and
// the half-typed id is never sent.
TEST_F(Binary, IdsFromAPipeGoOutAsTheyArriveAndCtrlCEndsTheWait) {
  using namespace std::chrono_literals;
  FakeDashboard server;
  for (const char* id : {"a1", "a2"}) {
    server.on("POST", std::string("/api/agents/") + id + "/labels", 200,
              R"({"label":{"key":"owner","value":"ops"}})");
  }
  server.on("DELETE", "/api/jobs/j1", 204, "");
  server.on("DELETE", "/api/jobs/j2", 204, "");
  struct Case {
    std::vector<std::string> args;
    std::string first, second;  // the lines written, the second after the first was sent
    bool interrupt;             // Ctrl+C after the second, with the input still open
    int status;
    std::string out, err;
  } cases[] = {
      {{"agents", "label", "add", "-", "owner", "ops"},
       "a1\n",
       "a2\n",
       false,
       0,
       "\u2713 a1  owner=ops\n\u2713 a2  owner=ops\n",
       "2 done, 0 failed\n"},
      {{"jobs", "delete", "-"},
       "j1\n",
       "j2",
       true,
       130,
       "\u2713 j1  deleted\n",
       "interrupted: 1 done, 0 failed; the rest of the input was not read\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    server.clearRequests();
    PipedBinary p(c.args, home.path(), server.url());
    ASSERT_TRUE(p.started());
    p.write(c.first);
    EXPECT_TRUE(requestsArrive(server, 1, 3s)) << "the first id was not sent as it was read";
    p.write(c.second);
    if (c.interrupt) {
      std::this_thread::sleep_for(300ms);  // the half line is read and waits for its end
      p.interrupt();
      EXPECT_EQ(p.exitStatus(2s), c.status) << "the wait for input did not end";
      p.closeInput();
    } else {
      EXPECT_TRUE(requestsArrive(server, 2, 3s));
      p.closeInput();
      EXPECT_EQ(p.exitStatus(5s), c.status);
    }
    EXPECT_EQ(p.out(), c.out);
    EXPECT_EQ(p.err(), c.err);
    EXPECT_EQ(server.requests().size(), c.interrupt ? 1u : 2u);
  }
}

TEST_F(Binary, CredentialsFileAndDirectoryArePrivate) {
  auto r = runShell("sh", "umask 022; pvxctl config set api-key abcdefgh1234 && pvxctl config list",
                    home.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  API Key:     ***1234\n"), std::string::npos);
  EXPECT_EQ(modeOf(home.path() / ".pvxctl"), 0700u);
  EXPECT_EQ(modeOf(home.path() / ".pvxctl" / "config.json"), 0600u);
  // No temporary file left behind; the lock that changes are made under is private too.
  for (const auto& entry : fs::directory_iterator(home.path() / ".pvxctl")) {
    EXPECT_TRUE(entry.path().filename() == "config.json" ||
                entry.path().filename() == "contexts.json.lock")
        << entry.path();
    EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
  }
}

TEST_F(Binary, ConcurrentCreatesLoseNoProfile) {
  auto r = runShell("bash",
                    "for i in $(seq 1 20); do\n"
                    "  pvxctl connections create --name \"p$i\" --type local >/dev/null &\n"
                    "done\n"
                    "wait\n"
                    "pvxctl connections list --format json | grep -c '\"name\": '\n",
                    home.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "20\n");
}

TEST_F(Binary, BashCompletionCompletesCommandsAndFlags) {
  auto r = runShell("bash",
                    "source <(pvxctl completion bash)\n"
                    "COMP_WORDS=(pvxctl ag); COMP_CWORD=1; __pvxctl_complete\n"
                    "echo \"${COMPREPLY[*]}\"\n"
                    "COMP_WORDS=(pvxctl transfers list --li); COMP_CWORD=3; __pvxctl_complete\n"
                    "echo \"${COMPREPLY[*]}\"\n"
                    "complete -p pvxctl\n",
                    home.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "agents\n--limit\ncomplete -o bashdefault -F __pvxctl_complete pvxctl\n");
}

TEST_F(Binary, ZshCompletionLoads) {
  if (!haveShell("zsh")) GTEST_SKIP() << "zsh is not installed";
  auto r = runShell("zsh",
                    "autoload -U compinit && compinit -u\n"
                    "source <(pvxctl completion zsh)\n"
                    "print -r -- ${_comps[pvxctl]}\n",
                    home.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "_pvxctl\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Binary, FishCompletionCompletesCommands) {
  if (!haveShell("fish")) GTEST_SKIP() << "fish is not installed";
  auto r = runShell("fish",
                    "pvxctl completion fish | source\n"
                    "complete -C 'pvxctl ag'\n"
                    "complete -C 'pvxctl completion f'\n",
                    home.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "agents\tManage agents\nfish\n");
}

// A home logged in to a fake dashboard that knows two agents; or, in down, to a dead address.
class LiveShellCompletion : public Binary {
 protected:
  LiveShellCompletion() {
    dashboard.on("GET", "/api/agents", 200,
                 R"({"agents":[{"id":"a1","name":"build box"},{"id":"b2","name":"db"}]})");
    login(home.path(), dashboard.url());
    login(down.path(), "http://127.0.0.1:1");
  }
  static void login(const fs::path& home, const std::string& server) {
    fs::create_directories(home / ".pvxctl");
    std::ofstream(home / ".pvxctl" / "config.json")
        << R"({"serverURL": ")" << server << R"(", "apiKey": "k", "jwtToken": ""})";
  }
  FakeDashboard dashboard;
  TempDir down;
};

TEST_F(LiveShellCompletion, Bash) {
  const std::string script =
      "source <(pvxctl completion bash)\n"
      "COMP_WORDS=(pvxctl agents show ''); COMP_CWORD=3; __pvxctl_complete\n"
      "echo \"${COMPREPLY[*]}\"\n"
      "COMP_WORDS=(pvxctl agents show b); COMP_CWORD=3; __pvxctl_complete\n"
      "echo \"${COMPREPLY[*]}\"\n";
  auto r = runShell("bash", script, home.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a1 b2\nb2\n");
  EXPECT_EQ(r.err, "");

  auto failed = runShell("bash", script, down.path());
  EXPECT_EQ(failed.out, "\n\n");
  EXPECT_EQ(failed.err, "");
}

TEST_F(LiveShellCompletion, ZshListsNamesBesideIds) {
  if (!haveShell("zsh")) GTEST_SKIP() << "zsh is not installed";
  // An interactive zsh on a pseudo-terminal, given a Tab as a user types it; its screen is read
  // until the list shows (or for three seconds).
  const std::string script =
      "cd ~ && zmodload zsh/zpty\n"
      "zpty z 'zsh -f -i'\n"
      "zpty -w z 'PS1=\"> \"; autoload -U compinit; compinit -u; "
      "source <(pvxctl completion zsh)'\n"
      "zpty -w -n z $'pvxctl agents show \\t'\n"
      "out=\n"
      "for i in {1..60}; do\n"
      "  zpty -r -t z chunk && out+=$chunk\n"
      "  [[ $out == *'-- db'* ]] && break\n"
      "  sleep 0.05\n"
      "done\n"
      "zpty -d z\n"
      "print -r -- ${out//$'\\r'/}\n";
  auto r = runShell("zsh", script, home.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("a1  -- build box"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("b2  -- db"), std::string::npos) << r.out;

  // Nothing to list, and no file names in its place.
  std::ofstream(down.path() / "some-file") << "x";
  auto failed = runShell("zsh", script, down.path());
  EXPECT_EQ(failed.status, 0) << failed.err;
  EXPECT_EQ(failed.out.find(" -- "), std::string::npos) << failed.out;
  EXPECT_EQ(failed.out.find("some-file"), std::string::npos) << failed.out;
}

TEST_F(LiveShellCompletion, FishListsNamesBesideIds) {
  if (!haveShell("fish")) GTEST_SKIP() << "fish is not installed";
  const std::string script =
      "pvxctl completion fish | source\n"
      "complete -C 'pvxctl agents show '\n"
      "complete -C 'pvxctl agents show b'\n";
  auto r = runShell("fish", script, home.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a1\tbuild box\nb2\tdb\nb2\tdb\n");
  EXPECT_EQ(r.err, "");

  auto failed = runShell("fish", script, down.path());
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "");
}

}  // namespace
}  // namespace pvx::testing
