// The update group against a fake dashboard.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/dashboard_fixture.hpp"

namespace pvx::testing {
namespace {

namespace fs = std::filesystem;
using UpdateCommands = DashboardTest;

constexpr const char* kCheckPath = "/api/v1/version/check";
constexpr const char* kApplyPath = "/api/v1/update/apply";
constexpr const char* kRollbackPath = "/api/v1/update/rollback";

std::string versionInfo(const std::string& current, const std::string& latest, bool available,
                        const std::string& notes = "") {
  return R"({"current_version":")" + current + R"(","latest_version":")" + latest +
         R"(","is_update_available":)" + (available ? "true" : "false") +
         (notes.empty() ? "" : R"(,"release_notes":")" + notes + "\"") + "}";
}

// What the confirmations print on standard output; the question itself goes to the error stream.
const char* const kApplyNotice =
    "This will download and replace the agent binary.\n"
    "The current version will be preserved for rollback.\n";
const char* const kRollbackNotice = "This will rollback the agent to the previous version.\n";
const char* const kQuestion = "\nContinue? [y/N]: ";

TEST_F(UpdateCommands, CheckReportsTheServersVersions) {
  struct Case {
    std::vector<std::string> flags;
    std::string answer, sentVersion, out;
  };
  const std::vector<Case> cases{
      {{},
       versionInfo("1.0.0", "1.1.0", true, "Fixes\\nthings"),
       "dev",
       "Checking for updates...\n\n"
       "Current version: 1.0.0\n"
       "Latest version:  1.1.0\n\n"
       "Update available!\n"
       "\nRelease notes:\nFixes\nthings\n"
       "\nTo apply this update, run: pvxctl update apply\n"},
      {{"--current", "1.0.0+b 1"},
       versionInfo("1.0.0", "1.1.0", true),
       "1.0.0%2Bb%201",
       "Checking for updates...\n\n"
       "Current version: 1.0.0\n"
       "Latest version:  1.1.0\n\n"
       "Update available!\n"
       "\nTo apply this update, run: pvxctl update apply\n"},
      {{"--current=2.0.0"},
       versionInfo("", "2.0.0", false, "ignored when current"),
       "2.0.0",
       "Checking for updates...\n\n"
       "Current version: \n"
       "Latest version:  2.0.0\n\n"
       "You are already on the latest version.\n"},
  };
  for (const auto& c : cases) {
    server.on("GET", kCheckPath, 200, c.answer);
    std::vector<std::string> args{"update", "check"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = home.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    auto req = server.requests().back();
    EXPECT_EQ(req.target, std::string(kCheckPath) + "?current_version=" + c.sentVersion);
    EXPECT_EQ(req.header("x-admin-key"), kKey);
  }
}

TEST_F(UpdateCommands, ApplyChecksAsksAndApplies) {
  server.on("GET", kCheckPath, 200, versionInfo("1.0.0", "1.2.0", true, "New stuff"));
  server.on("POST", kApplyPath, 200,
            R"({"success":true,"message":"ok","new_version":"1.2.0","previous_version":"1.0.0"})");
  auto r = home.run({"update", "apply", "-v"}, "y\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kQuestion);
  EXPECT_EQ(r.out, std::string("Checking for available updates...\n"
                               "Update available: 1.0.0 -> 1.2.0\n\n"
                               "Release notes:\nNew stuff\n\n") +
                       kApplyNotice +
                       "Applying update...\n"
                       "Downloading agent binary...\n"
                       "\nUpdate applied successfully!\n"
                       "Previous version: 1.0.0\n"
                       "New version:      1.2.0\n"
                       "\nTo rollback to the previous version, run: pvxctl update rollback\n");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, std::string(kCheckPath) + "?current_version=dev");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].body, R"({"target_version":"1.2.0"})");
}

TEST_F(UpdateCommands, ApplyWithVersionAndYesGoesStraightToTheServer) {
  server.on("POST", kApplyPath, 200, R"({"success":true,"new_version":"3.1.0"})");
  auto r = home.run({"update", "apply", "--version", "3.1.0", "--yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  // No previous version kept: the line stays, the rollback hint goes.
  EXPECT_EQ(r.out,
            "Applying update to version: 3.1.0\n\n"
            "Applying update...\n"
            "\nUpdate applied successfully!\n"
            "Previous version: \n"
            "New version:      3.1.0\n");
  auto req = onlyRequest();
  EXPECT_EQ(req.path, kApplyPath);
  EXPECT_EQ(req.body, R"({"target_version":"3.1.0"})");
}

TEST_F(UpdateCommands, ApplyWithoutAnUpdateAsksNothing) {
  server.on("GET", kCheckPath, 200, versionInfo("2.0.0", "2.0.0", false));
  auto r = home.run({"update", "apply"}, "y\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Checking for available updates...\n"
            "No updates available. You are on the latest version (2.0.0).\n");
  EXPECT_EQ(onlyRequest().method, "GET");
}

TEST_F(UpdateCommands, OnlyYOrYesConfirms) {
  server.on("GET", kCheckPath, 200, versionInfo("1.0.0", "1.2.0", true));
  server.on("POST", kApplyPath, 200, R"({"success":true,"new_version":"1.2.0"})");
  server.on("POST", kRollbackPath, 200, R"({"success":true})");
  struct Case {
    std::string input;
    bool confirms;
  };
  const std::vector<Case> cases{{"Y\n", true},       {"YES\n", true},  {" yes \n", true},
                                {"\tyEs\r\n", true}, {"y", true},      {"n\n", false},
                                {"\n", false},       {"yep\n", false}, {"no\ny\n", false}};
  for (const auto& c : cases) {
    const size_t before = server.requests().size();

    auto apply = home.run({"update", "apply", "--version", "1.2.0"}, c.input);
    EXPECT_EQ(apply.status, 0) << c.input << apply.err;
    const std::string askedApply =
        std::string("Applying update to version: 1.2.0\n\n") + kApplyNotice;
    EXPECT_TRUE(apply.out.starts_with(askedApply)) << apply.out;
    EXPECT_EQ(apply.out.substr(askedApply.size()).starts_with("Applying update...\n"), c.confirms)
        << c.input;

    auto rollback = home.run({"update", "rollback"}, c.input);
    EXPECT_EQ(rollback.status, 0) << c.input << rollback.err;
    EXPECT_TRUE(rollback.out.starts_with(kRollbackNotice)) << rollback.out;
    EXPECT_EQ(rollback.err, kQuestion);
    const std::string afterRollback = rollback.out.substr(std::string(kRollbackNotice).size());

    if (c.confirms) {
      EXPECT_EQ(afterRollback,
                "Rolling back to previous version...\n"
                "\nRollback completed successfully!\n"
                "\nTo re-apply the update, run: pvxctl update apply\n");
      EXPECT_EQ(server.requests().size(), before + 2) << c.input;
    } else {
      EXPECT_EQ(apply.out, askedApply + "Update cancelled.\n");
      EXPECT_EQ(afterRollback, "Rollback cancelled.\n");
      EXPECT_EQ(server.requests().size(), before) << c.input;
    }
  }
}

TEST_F(UpdateCommands, RollbackPrintsTheVersionsItGot) {
  server.on("POST", kRollbackPath, 200,
            R"({"success":true,"message":"done","restored_version":"1.0.0",
                "previous_version":"1.2.0"})");
  auto r = home.run({"update", "rollback", "-y"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Rolling back to previous version...\n"
            "\nRollback completed successfully!\n"
            "Previous version: 1.2.0\n"
            "Restored version: 1.0.0\n"
            "\nTo re-apply the update, run: pvxctl update apply\n");
  EXPECT_EQ(onlyRequest().method, "POST");
}

TEST_F(UpdateCommands, RefusalsInsideAnAnswerFail) {
  server.on("POST", kRollbackPath, 200,
            R"({"success":false,"message":"no previous version available"})");
  server.on("POST", kApplyPath, 200, R"({"success":false,"message":"checksum mismatch"})");

  auto r = home.run({"update", "rollback", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Rolling back to previous version...\n");
  EXPECT_TRUE(r.err.starts_with("Error: rollback failed: no previous version available\n"))
      << r.err;

  r = home.run({"update", "apply", "--version", "9.9.9", "-y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Applying update to version: 9.9.9\n\nApplying update...\n");
  EXPECT_TRUE(r.err.starts_with("Error: update failed: checksum mismatch\n")) << r.err;
}

TEST_F(UpdateCommands, ServerErrorsAreWrappedByTheCommand) {
  const std::string body = R"({"error":"boom"})";
  server.on("GET", kCheckPath, 500, body);
  server.on("POST", kApplyPath, 502, body);
  server.on("POST", kRollbackPath, 503, body);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases{
      {{"update", "check"}, "failed to check for updates: API error (status 500): " + body},
      {{"update", "apply"}, "failed to check for updates: API error (status 500): " + body},
      {{"update", "apply", "--version", "1", "-y"},
       "failed to apply update: API error (status 502): " + body},
      {{"update", "rollback", "-y"}, "failed to rollback: API error (status 503): " + body},
  };
  for (const auto& c : cases) {
    auto r = home.run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: " + c.err + "\n")) << r.err;
  }
}

TEST_F(UpdateCommands, NotLoggedInSendsAndPrintsNothing) {
  const std::vector<std::vector<std::string>> commands{
      {"update", "check"},    {"update", "check", "--current", "1.0"},
      {"update", "apply"},    {"update", "apply", "--version", "1.2.0", "--yes"},
      {"update", "rollback"}, {"update", "rollback", "--yes"}};
  for (const std::string& config :
       {R"({"serverURL":")" + server.url() + R"(","apiKey":""})", std::string()}) {
    if (config.empty()) {
      fs::remove(home.configPath());
    } else {
      home.writeConfig(config);
    }
    for (const auto& args : commands) {
      auto r = home.run(args, "y\n");
      EXPECT_EQ(r.status, 1) << args[1];
      EXPECT_EQ(r.out, "") << args[1];
      EXPECT_TRUE(r.err.starts_with("Error: not logged in. Please run 'pvxctl login' first\n"))
          << r.err;
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace pvx::testing
