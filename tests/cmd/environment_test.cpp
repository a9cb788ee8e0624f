// Settings from the environment and secrets kept off the command line.
#include <gtest/gtest.h>

#include <fstream>

#include "support/dashboard_fixture.hpp"

namespace pvx::testing {
namespace {

namespace fs = std::filesystem;

class Environment : public ::testing::Test {
 protected:
  FakeDashboard server;
  TempHome home;
};

// flag > environment > file, and an empty variable counts as unset.
TEST_F(Environment, ServerAndKeyComeFromFlagsThenEnvironmentThenFile) {
  server.on("GET", "/api/agents", 200, R"({"agents":[]})");
  server.on("GET", "/api/triggers", 200, R"({"triggers":[]})");
  home.login("http://127.0.0.1:1", "file-key");  // a file that points nowhere

  home.env["PVX_SERVER"] = server.url();
  home.env["PVX_API_KEY"] = "env-key";
  EXPECT_EQ(home.run({"agents", "list"}).status, 0);
  EXPECT_EQ(server.requests().back().header("x-admin-key"), "env-key");

  EXPECT_EQ(home.run({"trigger", "list", "--api-key", "flag-key"}).status, 0);
  EXPECT_EQ(server.requests().back().header("x-admin-key"), "flag-key");

  home.env["PVX_API_KEY"] = "";  // unset: the file's key
  EXPECT_EQ(home.run({"agents", "list"}).status, 0);
  EXPECT_EQ(server.requests().back().header("x-admin-key"), "file-key");

  // Without a file at all the environment is enough.
  fs::remove(home.configPath());
  home.env["PVX_API_KEY"] = "env-key";
  EXPECT_EQ(home.run({"agents", "list"}).status, 0) << home.run({"agents", "list"}).err;
}

TEST_F(Environment, ConfigListShowsWhatTheEnvironmentOverrides) {
  home.login("http://file:1", "file-key-1234");
  home.env["PVX_API_KEY"] = "env-key-9876";
  auto r = home.run({"config", "list"});
  EXPECT_NE(r.out.find("  Server URL:  http://file:1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  API Key:     ***9876 (from PVX_API_KEY)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("env-key-9876"), std::string::npos);  // never in the clear

  home.env["PVX_SERVER"] = "http://env:2";
  EXPECT_NE(
      home.run({"config", "list"}).out.find("  Server URL:  http://env:2 (from PVX_SERVER)\n"),
      std::string::npos);
}

TEST_F(Environment, ConfigDirectoryMovesCredentialsAndStores) {
  TempDir elsewhere;
  home.env["PVX_CONFIG_DIR"] = (elsewhere.path() / "cfg").string();
  ASSERT_EQ(home.run({"config", "set", "server-url", "http://x:1"}).status, 0);
  ASSERT_EQ(home.run({"connections", "create", "--name", "p", "--type", "local"}).status, 0);
  EXPECT_TRUE(fs::exists(elsewhere.path() / "cfg/config.json"));
  EXPECT_TRUE(fs::exists(elsewhere.path() / "cfg/connections.json"));
  EXPECT_EQ(modeOf(elsewhere.path() / "cfg"), 0700u);
  EXPECT_FALSE(fs::exists(home.path() / ".pvxctl"));
}

TEST_F(Environment, LoginReadsTheKeyFromStandardInput) {
  server.on("GET", "/api/agents", 200, R"({"agents":[]})");
  auto r = home.run({"login", "--with-token", "--server", server.url()}, "  piped-key \nrest\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server.requests().back().header("x-admin-key"), "piped-key");
  EXPECT_NE(home.readConfig().find("\"apiKey\": \"piped-key\""), std::string::npos);

  for (const std::string input : {"", "   \n"}) {
    auto empty = home.run({"login", "--with-token", "--server", server.url()}, input);
    EXPECT_EQ(empty.status, 1);
    EXPECT_TRUE(empty.err.starts_with("Error: no API key received on standard input\n"))
        << empty.err;
  }
  auto both = home.run({"login", "k", "--with-token"}, "k2\n");
  EXPECT_TRUE(both.err.starts_with(
      "Error: give the API key either as an argument or with --with-token, not both\n"));
}

TEST_F(Environment, ConnectionSecretsFromStandardInputAndFiles) {
  TempDir keys;
  const fs::path keyFile = keys.path() / "id_ed25519";
  std::ofstream(keyFile) << "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n";
  auto created = home.run({"connections", "create", "--name", "prod", "--type", "sftp",
                           "--password-stdin", "--ssh-key-file", keyFile.string()},
                          "s3cret pass\n");
  ASSERT_EQ(created.status, 0) << created.err;
  const std::string stored = readFileText(home.path() / ".pvxctl/connections.json");
  EXPECT_NE(stored.find("\"password\": \"s3cret pass\""), std::string::npos) << stored;
  EXPECT_NE(stored.find("OPENSSH PRIVATE KEY-----\\nabc\\n"), std::string::npos) << stored;

  ASSERT_EQ(home.run({"connections", "update", "prod", "--password-stdin"}, "n3w\r\n").status, 0);
  EXPECT_NE(readFileText(home.path() / ".pvxctl/connections.json").find("\"password\": \"n3w\""),
            std::string::npos);

  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"connections", "create", "--name", "x", "--type", "sftp", "--ssh-key-file",
        (keys.path() / "missing").string()},
       "failed to read SSH key file: open " + (keys.path() / "missing").string() +
           ": No such file or directory"},
      {{"connections", "update", "prod", "--password", "a", "--password-stdin"},
       "use either --password or --password-stdin, not both"},
      {{"connections", "update", "prod", "--ssh-key", "k", "--ssh-key-file", keyFile.string()},
       "use either --ssh-key or --ssh-key-file, not both"},
  };
  for (const auto& c : cases) {
    auto r = home.run(c.args, "x\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\n")) << r.err;
  }
}

}  // namespace
}  // namespace pvx::testing
