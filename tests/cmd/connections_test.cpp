// The connections group against a temporary home directory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "support/command_runner.hpp"
#include "support/loopback.hpp"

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

// Step times vary: "  ✓ exists          0 ms  ..." becomes "  ✓ exists <ms>  ...".
std::string withoutStepTimes(const std::string& text) {
  static const std::regex ms(R"( +\d+ ms  )");
  return std::regex_replace(text, ms, " <ms>  ");
}

TEST_F(ConnectionsCommands, TestRefusesAProfileThatLacksWhatItsTypeNeeds) {
  struct Case {
    std::vector<std::string> flags;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {{"--type", "sftp", "--username", "u"},
            "sftp profile 'x' has no host (set it with 'pvxctl connections update x --host HOST')"},
           {{"--type", "sftp", "--host", "h"},
            "sftp profile 'x' has no username (set it with 'pvxctl connections update x "
            "--username USER')"},
           {{"--type", "ftps"},
            "ftps profile 'x' has no host (set it with 'pvxctl connections update x --host HOST')"},
           {{"--type", "local"},
            "local profile 'x' has no path (set it with 'pvxctl connections update x --path "
            "PATH')"},
           {{"--type", "s3", "--access-key", "a", "--secret-key", "s"},
            "s3 profile 'x' has no bucket (set it with 'pvxctl connections update x --bucket "
            "BUCKET')"},
           {{"--type", "gcs", "--bucket", "b", "--secret-key", "s"},
            "gcs profile 'x' has no access key (set it with 'pvxctl connections update x "
            "--access-key KEY')"},
           {{"--type", "azure", "--bucket", "b", "--access-key", "acct"},
            "azure profile 'x' has no account key (secret key) (set it with 'pvxctl connections "
            "update x --secret-key KEY')"},
           {{"--type", "glacier", "--bucket", "v", "--access-key", "a", "--secret-key", "s"},
            "glacier profile 'x' has no region (set it with 'pvxctl connections update x --region "
            "REGION')"},
       }) {
    TempHome fresh;
    std::vector<std::string> args = {"connections", "create", "--name", "x"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ASSERT_EQ(fresh.run(args).status, 0);
    for (const char* json : {"", "--json"}) {
      std::vector<std::string> test = {"connections", "test", "x"};
      if (*json) test.push_back(json);
      auto r = fresh.run(test);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\n")) << r.err;
    }
  }
  // A type that no release writes, in a file edited by hand.
  std::filesystem::create_directories(home.path() / ".pvxctl");
  std::ofstream(home.path() / ".pvxctl" / "connections.json")
      << R"([{"id": "n", "name": "n", "type": "nfs", "host": "h"}])";
  auto r = home.run({"connections", "test", "n"});
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(
      r.err.starts_with("Error: profile 'n' has an unknown type \"nfs\" (valid: sftp, ftp, "
                        "ftps, local, s3, azure, gcs, glacier)\n"))
      << r.err;
}

TEST_F(ConnectionsCommands, PortsOutside1To65535AreRefused) {
  create({"--name", "p", "--type", "sftp"});
  struct Case {
    std::vector<std::string> args;
    std::string error;  // "" for accepted
  };
  for (const auto& c : std::vector<Case>{
           {{"create", "--name", "a", "--type", "ftp", "--port", "0"},
            "invalid port 0 (use 1 to 65535)"},
           {{"create", "--name", "a", "--type", "ftp", "--port", "65536"},
            "invalid port 65536 (use 1 to 65535)"},
           {{"create", "--name", "a", "--type", "ftp", "--port", "-21"},
            "invalid port -21 (use 1 to 65535)"},
           {{"update", "p", "--port", "0"}, "invalid port 0 (use 1 to 65535)"},
           {{"update", "p", "--port", "100000"}, "invalid port 100000 (use 1 to 65535)"},
           {{"create", "--name", "b", "--type", "ftp", "--port", "1"}, ""},
           {{"update", "p", "--port", "65535"}, ""},
       }) {
    std::vector<std::string> args = {"connections"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string before = file();
    auto r = home.run(args);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\n")) << r.err;
    EXPECT_EQ(file(), before);
  }
  EXPECT_NE(file().find("\"port\": 65535"), std::string::npos);
}

TEST_F(ConnectionsCommands, EndpointIsKeptInTheOptionsAndShown) {
  create({"--name", "minio", "--type", "s3", "--bucket", "b", "--endpoint",
          "http://ops:pw@127.0.0.1:9000"});
  EXPECT_NE(file().find("\"options\": {\n      \"endpoint\": \"http://ops:pw@127.0.0.1:9000\"\n"),
            std::string::npos)
      << file();
  EXPECT_NE(home.run({"connections", "show", "minio"})
                .out.find("Bucket:       b\nEndpoint:     http://ops:****@127.0.0.1:9000\n"),
            std::string::npos);
  ASSERT_EQ(home.run({"connections", "update", "minio", "--endpoint", ""}).status, 0);
  EXPECT_EQ(file().find("options"), std::string::npos);
  auto bad = home.run({"connections", "update", "minio", "--endpoint", "s3.example.com"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with(
      "Error: invalid endpoint \"s3.example.com\" (use an http:// or https:// URL)\n"))
      << bad.err;
}

TEST_F(ConnectionsCommands, TestOfALocalPath) {
  const auto dir = home.path() / "drop";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "one.csv") << "1";
  const std::string d = dir.string();
  struct Case {
    std::string path;
    std::string steps;
    int status;
  };
  for (const auto& c : std::vector<Case>{
           {d,
            "  ✓ exists <ms>  " + d + "\n  ✓ directory <ms>  " + d +
                " is a directory\n"
                "  ✓ readable <ms>  " +
                d + " holds 1 entries\n  ✓ writable <ms>  created and removed a file in " + d +
                "\n\n✓ Connection 'l' works\n",
            0},
           {d + "/one.csv",
            "  ✓ exists <ms>  " + d + "/one.csv\n  ✗ directory <ms>  " + d +
                "/one.csv is not a directory\n\n✗ Connection 'l' failed at directory\n",
            1},
           {d + "/gone\x1b[2J",
            "  ✗ exists <ms>  " + d +
                "/gone\\x1b[2J: No such file or directory\n\n✗ Connection 'l' failed at exists\n",
            1},
       }) {
    ASSERT_EQ(
        home.run({"connections", "update", "l", "--path", c.path}).status == 0 ||
            home.run({"connections", "create", "--name", "l", "--type", "local", "--path", c.path})
                    .status == 0,
        true);
    auto r = home.run({"connections", "test", "l"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(withoutStepTimes(r.out), "Testing connection to 'l' (local)...\n" + c.steps);
    EXPECT_EQ(terminalUnsafeAt(r.out), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
  // The probe file is gone again.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST_F(ConnectionsCommands, TestEndsAtTheTimeLimitOrAtCtrlC) {
  SilentListener silent;
  create({"--name", "s", "--type", "sftp", "--host", "127.0.0.1", "--port",
          std::to_string(silent.port()), "--username", "u", "--password", "pw"});
  auto bad = home.run({"connections", "test", "s", "--timeout", "soon"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("Error: invalid timeout \"soon\" (use e.g. 30s, 10m or 2h)\n"));

  const auto started = std::chrono::steady_clock::now();
  auto r = home.run({"connections", "test", "s", "--timeout", "300ms", "--json"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(r.status, 1);
  static const std::regex handshake(
      R"("step": "ssh handshake",\n    "ok": false,\n    "ms": \d+,\n    "detail": "timed out: )");
  EXPECT_TRUE(std::regex_search(r.out, handshake)) << r.out;

  home.interrupt.request_stop();
  auto stopped = home.run({"connections", "test", "s"});
  EXPECT_EQ(stopped.status, 130);
  EXPECT_TRUE(stopped.out.ends_with("\nInterrupted\n")) << stopped.out;
  EXPECT_EQ(stopped.err, "");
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
