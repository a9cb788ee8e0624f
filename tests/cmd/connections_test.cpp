// The connections group against a temporary home directory.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "support/command_runner.hpp"

namespace pvx::testing {
namespace {

// "2026-12-16 09:23:03" and RFC 3339 stamps vary; tests compare them through this.
std::string withoutTimes(const std::string& text) {
  static const std::regex stamp(R"(\d{4}-\d\d-\d\d[ T]\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)?)");
  static const std::regex idStamp(R"(-\d{8}-\d{6})");
  return std::regex_replace(std::regex_replace(text, stamp, "<time>"), idStamp, "-<stamp>");
}

class ConnectionsCommands : public ::testing::Test {
 protected:
  TempHome home;

  std::string file() const { return readFileText(home.path() / ".pvxctl" / "connections.json"); }
  void create(std::vector<std::string> flags) {
    std::vector<std::string> args = {"connections", "create"};
    args.insert(args.end(), flags.begin(), flags.end());
    auto r = home.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

TEST_F(ConnectionsCommands, EmptyStoreSaysHowToStart) {
  auto r = home.run({"connections", "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "No connection profiles found\n\nUse 'pvxctl connections create' to add a new "
            "profile\n");
  EXPECT_EQ(home.run({"connections", "list", "--format", "json"}).out, "[]\n");
}

TEST_F(ConnectionsCommands, CreateChecksItsFlagsInOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {{"--type", "sftp"}, "--name is required"},
           {{"--name", "a"}, "--type is required"},
           {{"--name", "a", "--type", "SFTP"},
            "invalid connection type: SFTP (valid: sftp, ftp, ftps, local, s3, azure, gcs, "
            "glacier)"},
       }) {
    std::vector<std::string> args = {"connections", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = home.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\n")) << r.err;
  }
  auto glacier = home.run({"connections", "create", "--name", "cold", "--type", "glacier"});
  EXPECT_EQ(glacier.out, "✓ Connection profile 'cold' created successfully\n");
  auto again = home.run({"connections", "create", "--name", "cold", "--type", "s3"});
  EXPECT_TRUE(
      again.err.starts_with("Error: failed to save connection: connection profile with "
                            "this name already exists\n"));
}

TEST_F(ConnectionsCommands, CreateWritesOnlyTheGivenMembers) {
  create({"--name", "bare", "--type", "local"});
  EXPECT_EQ(withoutTimes(file()),
            "[\n  {\n    \"id\": \"bare-<stamp>\",\n    \"name\": \"bare\",\n"
            "    \"type\": \"local\",\n    \"createdAt\": \"<time>\",\n"
            "    \"updatedAt\": \"<time>\"\n  }\n]");
  EXPECT_EQ(modeOf(home.path() / ".pvxctl" / "connections.json"), 0600u);
}

TEST_F(ConnectionsCommands, ListAsTableOrJson) {
  create({"--name", "prod", "--type", "sftp", "--host", "files.example.com", "--password", "pw",
          "--ssh-key", "KEY", "--secret-key", "S", "--access-key", "AKIAEXAMPLE1", "--description",
          "Main <prod> box"});
  create({"--name", "bucket", "--type", "s3", "--access-key", "12345678"});
  const std::string table =
      "NAME     TYPE   HOST                DESCRIPTION\n"
      "prod     sftp   files.example.com   Main <prod> box\n"
      "bucket   s3     -                   -\n"
      "\nTotal: 2 connection profile(s)\n";
  EXPECT_EQ(home.run({"connections", "list"}).out, table);
  auto json = home.run({"connections", "list", "--format", "json"});
  EXPECT_EQ(withoutTimes(json.out),
            "[\n  {\n    \"id\": \"prod-<stamp>\",\n    \"name\": \"prod\",\n"
            "    \"type\": \"sftp\",\n    \"host\": \"files.example.com\",\n"
            "    \"accessKey\": \"AKIA***PLE1\",\n"
            "    \"description\": \"Main \\u003cprod\\u003e box\",\n"
            "    \"createdAt\": \"<time>\",\n    \"updatedAt\": \"<time>\"\n  },\n"
            "  {\n    \"id\": \"bucket-<stamp>\",\n    \"name\": \"bucket\",\n"
            "    \"type\": \"s3\",\n    \"accessKey\": \"***\",\n"
            "    \"createdAt\": \"<time>\",\n    \"updatedAt\": \"<time>\"\n  }\n]\n");
  EXPECT_NE(file().find("\"password\": \"pw\""), std::string::npos);  // kept in the file
}

TEST_F(ConnectionsCommands, ShowPrintsTheDetailBlock) {
  create({"--name",    "prod", "--type",       "sftp",      "--host",       "h",
          "--port",    "2222", "--username",   "bob",       "--password",   "pw",
          "--ssh-key", "KEY",  "--access-key", "ABCDEFGHI", "--region",     "eu",
          "--bucket",  "b",    "--path",       "/in",       "--secret-key", "S"});
  auto r = home.run({"connections", "show", "prod"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(withoutTimes(r.out),
            "Name:         prod\n"
            "Type:         sftp\n"
            "Description:  -\n"
            "Host:         h\n"
            "Port:         2222\n"
            "Username:     bob\n"
            "Password:     ***set***\n"
            "SSH Key:      -\n"
            "Access Key:   ABCD***FGHI\n"
            "Region:       eu\n"
            "Bucket:       b\n"
            "Default Path: /in\n"
            "Created:      <time>\n"
            "Updated:      <time>\n");
  create({"--name", "noport", "--type", "ftp", "--port", "21", "--ssh-key-path", "~/.ssh/id"});
  EXPECT_EQ(withoutTimes(home.run({"connections", "show", "noport"}).out),
            "Name:         noport\nType:         ftp\nDescription:  -\n"
            "SSH Key:      ~/.ssh/id\nCreated:      <time>\nUpdated:      <time>\n");
  auto missing = home.run({"connections", "show", "nope"});
  EXPECT_TRUE(missing.err.starts_with(
      "Error: connection profile not found: connection profile not found\n"));
}

TEST_F(ConnectionsCommands, UpdateChangesOnlyTheFlagsGiven) {
  create(
      {"--name", "p", "--type", "sftp", "--host", "old", "--password", "pw", "--username", "bob"});
  auto r = home.run({"connections", "update", "p", "--host", "new", "--password", ""});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ Connection profile 'p' updated successfully\n");
  const std::string after = file();
  EXPECT_NE(after.find("\"type\": \"sftp\""), std::string::npos);
  EXPECT_NE(after.find("\"host\": \"new\""), std::string::npos);
  EXPECT_NE(after.find("\"username\": \"bob\""), std::string::npos);
  EXPECT_EQ(after.find("password"), std::string::npos);

  auto missing = home.run({"connections", "update", "q", "--host", "x"});
  EXPECT_TRUE(missing.err.starts_with(
      "Error: connection profile not found: connection profile not found\n"));
}

TEST_F(ConnectionsCommands, DeleteRemovesEveryMatch) {
  create({"--name", "a", "--type", "local"});
  // A second profile whose stored ID is the first one's name.
  std::string content = file();
  content.insert(content.size() - 2,
                 ",\n  {\n    \"id\": \"a\",\n    \"name\": \"b\",\n    \"type\": \"local\"\n  }");
  std::ofstream(home.path() / ".pvxctl" / "connections.json") << content;
  auto r = home.run({"connections", "delete", "a"});
  EXPECT_EQ(r.out, "✓ Connection profile 'a' deleted\n");
  EXPECT_EQ(file(), "[]");
  auto again = home.run({"connections", "delete", "a"});
  EXPECT_TRUE(
      again.err.starts_with("Error: failed to delete connection: connection profile not found\n"));
}

TEST_F(ConnectionsCommands, TestPrintsTheSettingsOfTheType) {
  create({"--name", "s", "--type", "sftp", "--host", "h", "--username", "u"});
  create({"--name", "f", "--type", "ftps"});
  create({"--name", "l", "--type", "local"});
  EXPECT_EQ(home.run({"connections", "test", "s"}).out,
            "Testing connection to 's' (sftp)...\n\n"
            "Host: h\nPort: 22 (default)\nUsername: u\n\n"
            "⚠ Connection testing requires agent connectivity.\n"
            "  This feature will be available when connected to an PVX agent.\n\n"
            "In the meantime, you can verify your connection profile with:\n"
            "  pvxctl connections show s\n");
  EXPECT_NE(home.run({"connections", "test", "f"}).out.find("Host: \nPort: 21 (default)\n"),
            std::string::npos);
  EXPECT_NE(home.run({"connections", "test", "l"}).out.find("\n\nPath: -\n\n"), std::string::npos);
}

TEST_F(ConnectionsCommands, DamagedFileFailsEveryCommand) {
  home.writeConfig("{}");
  std::ofstream(home.path() / ".pvxctl" / "connections.json") << "[{\"port\": \"22\"}]";
  auto r = home.run({"connections", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.err.starts_with("Error: failed to list connections: cannot decode \"port\": "
                        "expected integer, got string\n"))
      << r.err;
  EXPECT_EQ(home.run({"connections", "create", "--name", "x", "--type", "local"}).status, 1);
}

}  // namespace
}  // namespace pvx::testing
