// The config group against a temporary home directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/command_runner.hpp"

namespace pvx::testing {
namespace {

namespace fs = std::filesystem;

class ConfigCommands : public ::testing::Test {
 protected:
  TempHome home;
};

TEST_F(ConfigCommands, ListWithoutFileCreatesOnlyTheDirectory) {
  auto r = home.run({"config", "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "pvxctl configuration:\n\n  (no configuration set)\n\n"
            "Use 'pvxctl login' to authenticate, or 'pvxctl config set' to set values "
            "manually.\n");
  EXPECT_EQ(modeOf(home.path() / ".pvxctl"), 0700u);
  EXPECT_FALSE(fs::exists(home.configPath()));
}

TEST_F(ConfigCommands, GetResolvesAliasesAndReportsUnset) {
  home.writeConfig(R"({"serverURL":"http://dash:3001","apiKey":"abcdefghijkl"})");
  struct Case {
    std::string key, out;
  };
  for (const auto& c : std::vector<Case>{{"server", "server: http://dash:3001\n"},
                                         {"server-url", "server-url: http://dash:3001\n"},
                                         {"api-key", "api-key: abcdefghijkl\n"},
                                         {"apikey", "apikey: abcdefghijkl\n"},
                                         {"jwt", "jwt: (not set)\n"},
                                         {"token", "token: (not set)\n"}}) {
    auto r = home.run({"config", "get", c.key});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
  }
  auto upper = home.run({"config", "get", "Server-URL"});
  EXPECT_EQ(upper.status, 1);
  EXPECT_TRUE(
      upper.err.starts_with("Error: unknown config key: Server-URL (valid keys: server-url, "
                            "api-key, jwt, credential-helper)\n"));
}

TEST_F(ConfigCommands, SetListAndExportMaskSecrets) {
  ASSERT_EQ(home.run({"config", "set", "server-url", "http://dash:3001"}).out,
            "✓ Set server-url to http://dash:3001\n");
  ASSERT_EQ(home.run({"config", "set", "api-key", "abcdefgh1234"}).status, 0);
  auto list = home.run({"config", "list"});
  EXPECT_EQ(list.out,
            "pvxctl configuration:\n\n"
            "  Server URL:  http://dash:3001\n"
            "  API Key:     ***1234\n"
            "  JWT Token:   (not set)\n"
            "\nConfig file: " +
                home.configPath().string() + "\n");
  auto exported = home.run({"config", "export"});
  EXPECT_EQ(exported.out,
            "{\n  \"apiKey\": \"***1234\",\n  \"jwtToken\": \"\",\n"
            "  \"serverURL\": \"http://dash:3001\"\n}\n");
  EXPECT_EQ(home.readConfig(),
            "{\n  \"serverURL\": \"http://dash:3001\",\n  \"apiKey\": \"abcdefgh1234\",\n"
            "  \"jwtToken\": \"\"\n}");
  EXPECT_EQ(modeOf(home.configPath()), 0600u);
}

TEST_F(ConfigCommands, ShortSecretsAreNeverShownWhole) {
  for (const std::string secret : {"a", "abcd", "<&>"}) {
    ASSERT_EQ(home.run({"config", "set", "jwt", secret}).status, 0);
    auto list = home.run({"config", "list"});
    EXPECT_NE(list.out.find("  JWT Token:   ***\n"), std::string::npos) << list.out;
    EXPECT_NE(home.run({"config", "export"}).out.find("\"jwtToken\": \"***\""), std::string::npos);
  }
  ASSERT_EQ(home.run({"config", "set", "jwt", "abcde"}).status, 0);
  EXPECT_NE(home.run({"config", "list"}).out.find("  JWT Token:   ***bcde\n"), std::string::npos);
}

TEST_F(ConfigCommands, UnknownKeyChangesNothing) {
  home.writeConfig(R"({"serverURL":"http://a"})");
  auto r = home.run({"config", "set", "colour", "red"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(home.readConfig(), R"({"serverURL":"http://a"})");
}

TEST_F(ConfigCommands, UnsetRewritesTheFileAndKeepsItsMode) {
  home.writeConfig(R"({"SERVERURL":"http://a","apiKey":"k"})");
  fs::permissions(home.configPath(), static_cast<fs::perms>(0640));
  auto r = home.run({"config", "unset", "token"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "✓ Unset token\n");
  EXPECT_EQ(home.readConfig(),
            "{\n  \"serverURL\": \"http://a\",\n  \"apiKey\": \"k\",\n  \"jwtToken\": \"\"\n}");
  EXPECT_EQ(modeOf(home.configPath()), 0640u);
}

TEST_F(ConfigCommands, InitCreatesOnceAndNeverOverwrites) {
  auto first = home.run({"config", "init"});
  EXPECT_EQ(first.status, 0);
  const std::string path = home.configPath().string();
  EXPECT_EQ(first.out, "✓ Created configuration file at " + path +
                           "\n\nNext steps:\n"
                           "  1. Run 'pvxctl login <api-key>' to authenticate\n"
                           "  2. Or run 'pvxctl config set server-url <url>' to set the server "
                           "URL\n");
  const std::string created =
      "{\n  \"serverURL\": \"http://localhost:3001\",\n  \"apiKey\": \"\",\n  \"jwtToken\": "
      "\"\"\n}";
  EXPECT_EQ(home.readConfig(), created);
  EXPECT_EQ(modeOf(home.configPath()), 0600u);

  home.writeConfig(R"({"apiKey":"keep me"})");
  auto second = home.run({"config", "init"});
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(second.err.starts_with("Error: config file already exists at " + path + "\n"));
  EXPECT_EQ(home.readConfig(), R"({"apiKey":"keep me"})");
}

TEST_F(ConfigCommands, DamagedFilesFailToLoad) {
  struct Case {
    std::string content, error;
  };
  for (const auto& c : std::vector<Case>{
           {"", "failed to load config: unexpected end of JSON input"},
           {R"({"apiKey": 42})",
            "failed to load config: cannot decode \"apiKey\": expected "
            "string, got number"},
           {"{\"apiKey\": \"x\"", "failed to load config: unexpected end of JSON input"},
       }) {
    home.writeConfig(c.content);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"config", "list"}, {"config", "get", "jwt"}, {"config", "set", "jwt", "x"}}) {
      auto r = home.run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.starts_with("Error: " + c.error + home.configRemedy() + "\n")) << r.err;
    }
    EXPECT_EQ(home.readConfig(), c.content);  // never repaired
  }
}

}  // namespace
}  // namespace pvx::testing
