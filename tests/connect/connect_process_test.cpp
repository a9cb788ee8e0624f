// `pvxctl connect` as a process: banner, credentials, and SIGINT/SIGTERM in every state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/command_runner.hpp"
#include "support/ws_server.hpp"

extern char** environ;

namespace pvx::testing {
namespace {

using namespace std::chrono_literals;

// The binary running with HOME at home, its streams in files.
class ConnectProcess {
 public:
  ConnectProcess(const std::vector<std::string>& args, const std::filesystem::path& home) {
    std::vector<std::string> argv = {PVXCTL_BINARY, "connect"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (io.path() / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (io.path() / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ConnectProcess() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Sends the signal and waits for the exit; returns the exit status (or -1) and the time taken.
  std::pair<int, std::chrono::milliseconds> stopWith(int signal) {
    const auto start = std::chrono::steady_clock::now();
    kill(pid_, signal);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() - start > 5s) return {-1, 5000ms};
      std::this_thread::sleep_for(2ms);
    }
    done_ = true;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, took};
  }
  std::string out() const { return readFileText(io.path() / "out"); }
  std::string err() const { return readFileText(io.path() / "err"); }
  bool started() const { return pid_ > 0; }

 private:
  TempDir io;
  pid_t pid_ = -1;
  bool done_ = false;
};

class ConnectCommand : public ::testing::Test {
 protected:
  TempDir home;
  WsTestServer server;
};

TEST_F(ConnectCommand, InterruptWhileConnectedSendsTheCloseFrame) {
  server.setScript({.messages = {R"({"type":"connection:ack","agentId":"a9"})",
                                 R"({"type":"notice","status":"ok"})"}});
  ConnectProcess p({"--server", server.url(), "--token", "0123456789"}, home.path());
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(server.waitFor([&] { return !server.handshakes().empty(); }));
  std::this_thread::sleep_for(100ms);  // the messages reach the tool
  auto [status, took] = p.stopWith(SIGINT);
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, 1000ms);
  ASSERT_TRUE(server.waitFor([&] { return server.lastClose().has_value(); }));
  EXPECT_EQ(server.lastClose()->code, 1000);
  EXPECT_EQ(server.lastClose()->reason, "CLI shutting down");
  EXPECT_EQ(server.handshakes()[0].headers["x-api-key"], "0123456789");

  const std::string ws = "ws://127.0.0.1:" + std::to_string(server.port()) + "/api/ws/agent";
  EXPECT_EQ(p.err(),
            "Tarvona Connect\n"
            "  Server:  " +
                server.url() +
                "\n"
                "  Mode:    cloud agent (/api/ws/agent)\n"
                "  Token:   *******6789\n"
                "\nPress Ctrl+C to disconnect\n\n"
                "✓ Connected to " +
                ws +
                "\n"
                "✓ Authenticated as agent a9\n");
  EXPECT_EQ(p.out(), "{\n  \"type\": \"notice\",\n  \"status\": \"ok\"\n}\n");
}

TEST_F(ConnectCommand, TerminateWhileDialsFailEndsPromptly) {
  const std::string url = server.url();
  server.stop();
  ConnectProcess p({"--server", url, "--hub"}, home.path());
  std::this_thread::sleep_for(300ms);
  auto [status, took] = p.stopWith(SIGTERM);
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, 1000ms);
  EXPECT_TRUE(p.err().starts_with("Tarvona Connect\n  Server:  " + url +
                                  "\n  Mode:    hub relay (/hub/ws)\n"
                                  "  Token:   (none — connecting without auth)\n\n"
                                  "Press Ctrl+C to disconnect\n\n"
                                  "⚠  Connection failed: "))
      << p.err();
}

TEST_F(ConnectCommand, CredentialsComeFromTheFileWhenNoFlagIsGiven) {
  std::filesystem::create_directories(home.path() / ".pvxctl");
  std::ofstream(home.path() / ".pvxctl" / "config.json")
      << R"({"serverURL":")" << server.url() << R"(","apiKey":"","jwtToken":"jwt"})";
  ConnectProcess p({}, home.path());
  ASSERT_TRUE(server.waitFor([&] { return !server.handshakes().empty(); }));
  auto [status, took] = p.stopWith(SIGINT);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(server.handshakes()[0].headers["x-api-key"], "jwt");
  EXPECT_NE(p.err().find("  Token:   *******\n"), std::string::npos) << p.err();
}

TEST_F(ConnectCommand, ACorruptCredentialsFileOnlyWarns) {
  std::filesystem::create_directories(home.path() / ".pvxctl");
  std::ofstream(home.path() / ".pvxctl" / "config.json") << "{";
  ConnectProcess p({"-s", server.url()}, home.path());
  ASSERT_TRUE(server.waitFor([&] { return !server.handshakes().empty(); }));
  EXPECT_EQ(p.stopWith(SIGINT).first, 0);
  EXPECT_TRUE(
      p.err().starts_with("Warning: could not load config: unexpected end of JSON input (" +
                          (home.path() / ".pvxctl" / "config.json").string() +
                          ": 'pvxctl logout' removes it, 'pvxctl config init' then creates a "
                          "new one)\n"
                          "Tarvona Connect\n"))
      << p.err();
  EXPECT_EQ(server.handshakes()[0].headers.count("x-api-key"), 0u);
}

}  // namespace
}  // namespace pvx::testing
