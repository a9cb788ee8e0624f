// The bridge group against a temporary home directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/command_runner.hpp"

namespace pvx::testing {
namespace {

std::string withoutTimes(const std::string& text) {
  static const std::regex stamp(R"(\d{4}-\d\d-\d\d[ T]\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)?)");
  return std::regex_replace(text, stamp, "<time>");
}

class BridgeCommands : public ::testing::Test {
 protected:
  TempHome home;
  std::string file() const { return readFileText(home.path() / ".pvxctl" / "bridges.json"); }
};

TEST_F(BridgeCommands, CreateChecksItsFlagsInOrder) {
  struct Case {
    std::vector<std::string> flags;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {{"--source", "a", "--dest", "b"}, "--name is required"},
           {{"--name", "n"}, "--source is required"},
           {{"--name", "n", "--source", "a"}, "--dest is required"},
           {{"--name", "n", "--source", "a", "--dest", "b", "--options", "[1]"},
            "failed to parse --options JSON: cannot decode value: expected object, got array"},
           {{"--name", "n", "--source", "a", "--dest", "b", "--options", "7"},
            "failed to parse --options JSON: cannot decode value: expected object, got number"},
           {{"--name", "n", "--source", "a", "--dest", "b", "--options", "{"},
            "failed to parse --options JSON: unexpected end of JSON input"},
       }) {
    std::vector<std::string> args = {"bridge", "create"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = home.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\n")) << r.err;
  }
  EXPECT_EQ(file(), "");  // nothing written
}

TEST_F(BridgeCommands, CreateListShowDelete) {
  auto created = home.run({"bridge", "create", "--name", "nightly", "--source", "no-such-profile",
                           "--dest", "bucket", "--protocol-mapping", "sftp->s3", "--options",
                           R"({"big":1000000,"n":25,"tags":["a",true,null],"x":{"b":1.5}})",
                           "--description", "Nightly copy"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.out, "✓ Bridge configuration 'nightly' created successfully\n");
  ASSERT_EQ(home.run({"bridge", "create", "--name", "plain", "--source", "a", "--dest", "b",
                      "--options", "null"})
                .status,
            0);
  EXPECT_NE(file().find("\"protocolMapping\": \"sftp-\\u003es3\""), std::string::npos);
  EXPECT_EQ(file().find("\"options\": {}"), std::string::npos);

  EXPECT_EQ(home.run({"bridge", "list"}).out,
            "NAME      SOURCE            DEST     PROTOCOL MAPPING   DESCRIPTION\n"
            "nightly   no-such-profile   bucket   sftp->s3           Nightly copy\n"
            "plain     a                 b        auto               -\n"
            "\nTotal: 2 bridge configuration(s)\n");
  EXPECT_EQ(withoutTimes(home.run({"bridge", "show", "nightly"}).out),
            "Name:              nightly\n"
            "Source Connection: no-such-profile\n"
            "Dest Connection:   bucket\n"
            "Protocol Mapping:  sftp->s3\n"
            "Description:       Nightly copy\n"
            "Options:\n"
            "  big: 1e+06\n"
            "  n: 25\n"
            "  tags: [a true <nil>]\n"
            "  x: map[b:1.5]\n"
            "Created:           <time>\n"
            "Updated:           <time>\n");
  EXPECT_EQ(withoutTimes(home.run({"bridge", "show", "plain"}).out),
            "Name:              plain\nSource Connection: a\nDest Connection:   b\n"
            "Protocol Mapping:  auto\nCreated:           <time>\nUpdated:           <time>\n");

  auto json = home.run({"bridge", "list", "--format", "json"});
  EXPECT_TRUE(json.out.starts_with("[\n  {\n    \"id\": \"nightly-")) << json.out;
  EXPECT_TRUE(json.out.ends_with("\n  }\n]\n"));

  auto duplicate =
      home.run({"bridge", "create", "--name", "plain", "--source", "a", "--dest", "b"});
  EXPECT_TRUE(duplicate.err.starts_with(
      "Error: failed to save bridge: bridge configuration with this name already exists\n"));

  EXPECT_EQ(home.run({"bridge", "delete", "nightly"}).out,
            "✓ Bridge configuration 'nightly' deleted\n");
  EXPECT_EQ(home.run({"bridge", "delete", "plain"}).status, 0);
  EXPECT_EQ(file(), "[]");
  EXPECT_EQ(home.run({"bridge", "list"}).out,
            "No bridge configurations found\n\nUse 'pvxctl bridge create' to add a new bridge\n");
  EXPECT_EQ(home.run({"bridge", "list", "--format", "json"}).out, "[]\n");
  EXPECT_TRUE(home.run({"bridge", "show", "plain"})
                  .err.starts_with("Error: bridge configuration not found: bridge configuration "
                                   "not found\n"));
  EXPECT_TRUE(home.run({"bridge", "delete", "plain"})
                  .err.starts_with("Error: failed to delete bridge: bridge configuration not "
                                   "found\n"));
}

TEST_F(BridgeCommands, TestNamesTheProfilesThatDoNotExist) {
  struct Case {
    std::string source, dest, error;
  };
  for (const auto& c : std::vector<Case>{
           {"in", "out", "its destination connection profile 'out' does not exist"},
           {"gone", "in", "its source connection profile 'gone' does not exist"},
           {"gone", "out",
            "its source connection profile 'gone' does not exist; its destination connection "
            "profile 'out' does not exist"},
       }) {
    TempHome fresh;
    ASSERT_EQ(fresh.run({"connections", "create", "--name", "in", "--type", "local", "--path", "/"})
                  .status,
              0);
    ASSERT_EQ(fresh.run({"bridge", "create", "--name", "b", "--source", c.source, "--dest", c.dest})
                  .status,
              0);
    auto r = fresh.run({"bridge", "test", "b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: bridge 'b' cannot be tested: " + c.error + "\n"))
        << r.err;
  }
  auto none = home.run({"bridge", "test", "nope"});
  EXPECT_TRUE(none.err.starts_with(
      "Error: bridge configuration not found: bridge configuration not found\n"));
}

TEST_F(BridgeCommands, TestTriesBothProfilesInTurn) {
  const auto dir = home.path() / "in";
  std::filesystem::create_directories(dir);
  const std::string d = dir.string();
  const std::string missing = (home.path() / "out").string();
  ASSERT_EQ(
      home.run({"connections", "create", "--name", "in", "--type", "local", "--path", d}).status,
      0);
  ASSERT_EQ(
      home.run({"connections", "create", "--name", "out", "--type", "local", "--path", missing})
          .status,
      0);
  ASSERT_EQ(home.run({"bridge", "create", "--name", "b", "--source", "in", "--dest", "out"}).status,
            0);
  auto r = home.run({"bridge", "test", "b"});
  EXPECT_EQ(r.status, 1);
  static const std::regex ms(R"( +\d+ ms  )");
  EXPECT_EQ(std::regex_replace(r.out, ms, " <ms>  "),
            "Bridge source:\n"
            "Testing connection to 'in' (local)...\n"
            "  ✓ exists <ms>  " +
                d + "\n  ✓ directory <ms>  " + d + " is a directory\n  ✓ readable <ms>  " + d +
                " holds 0 entries\n  ✓ writable <ms>  created and removed a file in " + d +
                "\n\n✓ Connection 'in' works\n"
                "\nBridge destination:\n"
                "Testing connection to 'out' (local)...\n"
                "  ✗ exists <ms>  " +
                missing +
                ": No such file or directory\n\n✗ Connection 'out' failed at exists\n"
                "\n✗ Bridge 'b': the destination 'out' failed\n");
  EXPECT_EQ(r.err, "");

  std::filesystem::create_directories(missing);
  auto json = home.run({"bridge", "test", "b", "--json"});
  EXPECT_EQ(json.status, 0);
  static const std::regex jsonMs(R"("ms": \d+)");
  const std::string records = std::regex_replace(json.out, jsonMs, R"("ms": N)");
  EXPECT_TRUE(
      records.starts_with("{\n  \"source\": [\n    {\n      \"step\": \"exists\",\n"
                          "      \"ok\": true,\n      \"ms\": N,\n"))
      << records;
  EXPECT_NE(records.find("\n  ],\n  \"destination\": [\n"), std::string::npos);
  EXPECT_TRUE(records.ends_with("      \"detail\": \"created and removed a file in " + missing +
                                "\"\n    }\n  ]\n}\n"));
}

}  // namespace
}  // namespace pvx::testing
