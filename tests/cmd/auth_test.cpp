// login and logout.
#include <gtest/gtest.h>

#include "support/command_runner.hpp"
#include "support/fake_dashboard.hpp"

namespace pvx::testing {
namespace {

// Each test gets its own temporary home and fake dashboard, so config files and request logs never
// leak between tests.
class AuthCommands : public ::testing::Test {
 protected:
  TempHome home;
  FakeDashboard server;
};

TEST_F(AuthCommands, LoginChecksTheKeyThenStoresIt) {
  // Login validates the key by listing agents, and the count in its output comes from this array.
  server.on("GET", "/api/agents", 200, R"({"agents":[{"id":"a1"},{"id":"a2"}]})");
  // After login the server and key are replaced and the stored token is emptied.
  home.writeConfig(R"({"serverURL":"x","apiKey":"old","jwtToken":"stale-token"})");
  auto r = home.run({"login", "new-key", "--server", server.url()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ Successfully logged in to " + server.url() + "\n✓ Found 2 agents\n");
  EXPECT_EQ(home.readConfig(), "{\n  \"serverURL\": \"" + server.url() +
                                   "\",\n  \"apiKey\": \"new-key\",\n  \"jwtToken\": \"\"\n}");
  auto req = server.requests().at(0);
  EXPECT_EQ(req.target, "/api/agents");
  // The key travels in the x-admin-key header.
  EXPECT_EQ(req.header("x-admin-key"), "new-key");
}

TEST_F(AuthCommands, LoginKeepsTheServerAsTyped) {
  server.on("GET", "/api/agents", 200, R"({"agents":[]})");
  // The short -s flag also works after the key, and the trailing slash is stored and printed as
  // typed.
  auto r = home.run({"login", "-s", server.url() + "/", "k"});
  EXPECT_EQ(r.out, "✓ Successfully logged in to " + server.url() + "/\n✓ Found 0 agents\n");
  EXPECT_NE(home.readConfig().find(server.url() + "/\""), std::string::npos);
}

TEST_F(AuthCommands, RefusedLoginLeavesTheFileAlone) {
  server.on("GET", "/api/agents", 401, R"({"error":"invalid key"})");
  const std::string before = R"({"serverURL":"http://old","apiKey":"old"})";
  home.writeConfig(before);
  auto r = home.run({"login", "bad", "--server", server.url()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(
      r.err.starts_with("Error: failed to connect to dashboard: API error (status 401): "
                        "{\"error\":\"invalid key\"}\n"))
      << r.err;
  // A refused key leaves the config byte for byte as it was.
  EXPECT_EQ(home.readConfig(), before);

  auto noKey = home.run({"login"});
  EXPECT_TRUE(noKey.err.starts_with("Error: please provide an API key as an argument\n"));
  // Without a key no request is made; the one counted is the refused login.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(AuthCommands, LoginWithoutServerUsesTheLocalDefault) {
  // Nothing listens on the default port in the test environment, or something else does;
  // either way the request goes to http://localhost:3001.
  auto r = home.run({"login", "k"});
  // A real dashboard on the default port would make this test meaningless, so it is skipped.
  if (r.status == 0) GTEST_SKIP() << "a dashboard answers on port 3001";
  EXPECT_TRUE(r.err.starts_with(
      "Error: failed to connect to dashboard: Get \"http://localhost:3001/api/agents\": "))
      << r.err;
}

TEST_F(AuthCommands, LogoutEmptiesTheFileEveryTime) {
  home.writeConfig(R"({"serverURL":"http://a","apiKey":"k","jwtToken":"t"})");
  const std::string empty =
      "{\n  \"serverURL\": \"\",\n  \"apiKey\": \"\",\n  \"jwtToken\": \"\"\n}";
  // Run twice: logging out of an already empty config still succeeds and rewrites the same empty
  // file.
  for (int i = 0; i < 2; ++i) {
    auto r = home.run({"logout"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "✓ Successfully logged out\n");
    EXPECT_EQ(home.readConfig(), empty);
  }
  // Empty credentials count as not logged in.
  auto after = home.run({"agents", "list"});
  EXPECT_TRUE(after.err.starts_with("Error: not logged in. Please run 'pvxctl login' first\n"));

  // A file that cannot be loaded is removed, so that config init can start again.
  home.writeConfig("{");
  auto damaged = home.run({"logout"});
  EXPECT_EQ(damaged.status, 0) << damaged.err;
  EXPECT_FALSE(std::filesystem::exists(home.configPath()));
}

}  // namespace
}  // namespace pvx::testing
