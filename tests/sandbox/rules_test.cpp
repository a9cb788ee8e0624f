// Small rules of the sandbox, each a table of cases: placeholders, schedules, versions, package
// names, request paths, routes and the command line.
#include <gtest/gtest.h>

#include "sandbox/crypto.hpp"
#include "sandbox/dashboard.hpp"
#include "sandbox/options.hpp"
#include "sandbox/registry.hpp"
#include "sandbox/router.hpp"
#include "sandbox/simulation.hpp"
#include "support/command_runner.hpp"
#include "util/files.hpp"

namespace pvx::testing {
namespace {

using namespace sandbox;

// The host decides whether a transfer can start (hosts under .invalid never resolve).
TEST(SandboxRules, TheHostOfAnAddress) {
  // The expected hosts show the rules: the host is lower-cased and its port dropped, everything up
  // to the last @ is dropped, IPv6 brackets are kept, and a local or drive path yields an empty
  // host.
  struct Case {
    std::string address, host;
  };
  for (const auto& c : std::vector<Case>{{"sftp://ops@Backup.INVALID:22/in/", "backup.invalid"},
                                         {"s3://bucket/key", "bucket"},
                                         {"https://[::1]:8443/x", "[::1]"},
                                         {"sftp://a@b@host.invalid", "host.invalid"},
                                         {"/srv/out/file.csv", ""},
                                         {"D:\\EDI\\in\\", ""}}) {
    EXPECT_EQ(hostOf(c.address), c.host) << c.address;
  }
}

TEST(SandboxRules, PlaceholdersAreFilledOrTheFirstMissingOneNamed) {
  // "e" maps to an empty string, to show that an empty value is still substituted rather than
  // reported as missing.
  const std::map<std::string, std::string> values = {{"db", "orders"}, {"env", "prod"}, {"e", ""}};
  struct Case {
    std::string text, filled, missing;
  } cases[] = {
      {"/var/{db}/{db}.sql", "/var/orders/orders.sql", ""},
      {"s3://b-{env}/{db}/", "s3://b-prod/orders/", ""},
      {"x{e}y", "xy", ""},
      {"no placeholders, { unclosed", "no placeholders, { unclosed", ""},
      {"/{db}/{date}/{other}", "/{db}/{date}/{other}", "date"},
      {"{DB}", "{DB}", "DB"},
  };
  // substitutePlaceholders edits the text in place and returns the first missing name, or "" when
  // none is missing. When a name is missing, the text stays exactly as given: in
  // "/{db}/{date}/{other}", {db} is not filled either, and "date" is reported because it is
  // missing first.
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(substitutePlaceholders(text, values), c.missing) << c.text;
    EXPECT_EQ(text, c.filled) << c.text;
  }
}

// cronProblem returns "" for a valid schedule. Otherwise it returns a message, and the table
// checks that message by substring. The last case shows that a step equal to the largest signed
// 64-bit value is accepted.
TEST(SandboxRules, CronSchedulesAreCheckedFieldByField) {
  struct Case {
    const char* schedule;
    const char* problem;  // "" when valid
  } cases[] = {
      {"0 2 * * *", ""},
      {"*/15 * * * *", ""},
      {"0,30 8-18 * 1-12/2 1-5", ""},
      {"@daily", ""},
      {"0 0 * * 7", ""},
      {"0 2 * *", "expected 5 fields"},
      {"0 2 * * * *", "expected 5 fields"},
      {"60 2 * * *", "minute field \"60\" is out of range 0-59"},
      {"0 24 * * *", "hour field"},
      {"0 0 0 * *", "day-of-month field"},
      {"0 0 * 13 *", "month field"},
      {"*/0 * * * *", "bad step"},
      {"a * * * *", "not a number"},
      {"1,,2 * * * *", "empty list item"},
      {"@sometimes", "unknown schedule word"},
      {"5-1 * * * *", "runs backwards"},
      {"1, * * * *", "empty list item"},
      {"5/9223372036854775807 * * * *", ""},
  };
  for (const auto& c : cases) {
    const std::string problem = cronProblem(c.schedule);
    if (std::string(c.problem).empty()) {
      EXPECT_EQ(problem, "") << c.schedule;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.schedule << ": " << problem;
    }
  }
}

TEST(SandboxRules, CronSchedulesMatchTheirMinutes) {
  // 2026-12-16 is a Wednesday, 2026-12-20 a Sunday.
  struct Case {
    const char* schedule;
    const char* at;
    bool matches;
  } cases[] = {
      {"*/15 * * * *", "2026-12-16T12:30:59.9Z", true},
      {"*/15 * * * *", "2026-12-16T12:31:00Z", false},
      {"0 2 * * *", "2026-12-16T02:00:00Z", true},
      {"0 2 * * *", "2026-12-16T03:00:00Z", false},
      {"0 9 * * 1-5", "2026-12-16T09:00:00Z", true},
      {"0 9 * * 1-5", "2026-12-19T09:00:00Z", false},
      {"0 0 * * 7", "2026-12-20T00:00:00Z", true},
      {"0 0 1 * 0", "2026-12-20T00:00:00Z", true},  // a restricted day OR weekday
      {"0 0 1 * 0", "2026-12-01T00:00:00Z", true},
      {"0 0 1 * 0", "2026-12-02T00:00:00Z", false},
      {"0 0 1 * *", "2026-12-20T00:00:00Z", false},
      {"30 8-18/2 * * *", "2026-12-16T10:30:00Z", true},
      {"30 8-18/2 * * *", "2026-12-16T11:30:00Z", false},
      {"10/20 * * * *", "2026-12-16T11:50:00Z", true},
      {"5/9223372036854775807 * * * *", "2026-12-16T13:05:00Z", true},
      {"5/9223372036854775807 * * * *", "2026-12-16T13:06:00Z", false},
      {"@hourly", "2026-12-16T13:00:00Z", true},
      {"@hourly", "2026-12-16T13:01:00Z", false},
      {"0 12 * 12 *", "2026-12-16T13:00:00+01:00", true},  // matched in UTC
  };
  // parseCron returns an empty result and fills in the problem when the schedule does not parse,
  // so the problem text is printed if the ASSERT fails.
  for (const auto& c : cases) {
    std::string problem;
    auto schedule = parseCron(c.schedule, &problem);
    ASSERT_TRUE(schedule) << c.schedule << ": " << problem;
    // The time is converted to UTC before matching. In the last case, 13:00 at +01:00 is 12:00
    // UTC, which matches "0 12".
    EXPECT_EQ(schedule->matches(*util::parseRFC3339(c.at)), c.matches)
        << c.schedule << " at " << c.at;
  }
}

// A leading "v" and a "-" suffix after the third number are dropped. Comparing the three numbers
// puts 2.10.0 above 2.9.9, although the text "2.10" sorts below "2.9".
TEST(SandboxRules, VersionsAreNumbersNotText) {
  EXPECT_EQ(parseVersion("2.10.0"), (std::array<long, 3>{2, 10, 0}));
  EXPECT_EQ(parseVersion("v1.2.3-rc1"), (std::array<long, 3>{1, 2, 3}));
  EXPECT_GT(*parseVersion("2.10.0"), *parseVersion("2.9.9"));
  // Rejected inputs: no digits, an empty string, only two parts, a non-numeric part, an empty
  // part, and letters glued to the last number.
  for (const char* bad : {"dev", "", "2.4", "2.4.x", "2..4", "2.4.1beta"}) {
    EXPECT_FALSE(parseVersion(bad)) << bad;
  }
}

// The name ends at the hyphen where the version begins, and the version may itself contain
// hyphens. Only .tar.gz files are accepted, and an empty name is refused.
TEST(SandboxRules, PackageFileNamesSplitAtTheVersion) {
  struct Case {
    const char* file;
    bool ok;
    const char* name;
    const char* version;
  } cases[] = {
      {"csv-export-1.2.0.tar.gz", true, "csv-export", "1.2.0"},
      {"a-b-c-10.0.0-rc.1.tar.gz", true, "a-b-c", "10.0.0-rc.1"},
      {"tool-2.tar.gz", true, "tool", "2"},
      {"noversion.tar.gz", false, "", ""},
      {"csv-export-1.2.0.zip", false, "", ""},
      {"-1.0.0.tar.gz", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string name, version;
    EXPECT_EQ(splitPackageName(c.file, name, version), c.ok) << c.file;
    if (c.ok) {
      EXPECT_EQ(name, c.name);
      EXPECT_EQ(version, c.version);
    }
  }
}

TEST(SandboxRules, RegistryPublishesTheLatestVersionWithACurrentChecksum) {
  TempDir dir;
  // More versions than an insertion sort handles alone, odd names among them.
  for (int minor = 0; minor < 20; ++minor) {
    // Twenty versions 1.0.0 to 1.19.0 make numeric and text order disagree: 1.19.0 is newest, yet
    // "1.9.0" is largest as text.
    util::writeFileAtomic(dir.path() / ("tool-1." + std::to_string(minor) + ".0.tar.gz"), "x");
  }
  for (const char* odd : {"tool-1.5z.tar.gz", "tool-9beta.tar.gz"}) {
    util::writeFileAtomic(dir.path() / odd, "x");
  }
  // Rewrites 1.10.0 with new content, so its checksum below comes from "first", not from the "x"
  // it was first written with.
  util::writeFileAtomic(dir.path() / "tool-1.10.0.tar.gz", "first");
  PluginRegistry registry(dir.path());
  const auto all = registry.all();
  // Twenty numbered packages plus the two odd ones: the odd names are listed too, not skipped.
  ASSERT_EQ(all.size(), 22u);
  EXPECT_EQ(all.front().Version, "1.5z");
  auto latest = registry.info("tool");
  ASSERT_TRUE(latest);
  // The latest version is chosen by number. Neither "9beta" nor the odd "1.5z" wins.
  EXPECT_EQ(latest->Version, "1.19.0");

  // Calls registry.all() each time, so the second call sees the rewritten file.
  auto checksumOf110 = [&] {
    for (const auto& p : registry.all()) {
      if (p.Version == "1.10.0") return p.Checksum;
    }
    return std::string();
  };
  EXPECT_EQ(checksumOf110(), sha256Hex("first"));
  util::writeFileAtomic(dir.path() / "tool-1.10.0.tar.gz", "second!");
  EXPECT_EQ(checksumOf110(), sha256Hex("second!")) << "a changed package is hashed again";
}

TEST(SandboxRules, RequestPathsAndQueriesAreDecodedPerSegment) {
  Request r =
      makeRequest("GET", "/api/agents/a%2Fb%20c//labels/env?q=x+y&limit=5&q=second&bad=%zz");
  EXPECT_EQ(r.path, "/api/agents/a%2Fb%20c//labels/env");
  EXPECT_EQ(r.segments, (std::vector<std::string>{"api", "agents", "a/b c", "labels", "env"}));
  // "+" decodes to a space, and for the repeated "q" the first value wins.
  EXPECT_EQ(r.queryValue("q"), "x y");
  EXPECT_EQ(r.queryValue("limit"), "5");
  // A malformed escape is kept literally instead of failing the request. A name not in the query
  // yields an empty result.
  EXPECT_EQ(r.queryValue("bad"), "%zz");
  EXPECT_FALSE(r.queryValue("missing"));
}

TEST(SandboxRules, LiteralRoutesWinAndOtherMethodsAreListed) {
  Router router;
  auto named = [](std::string name) {
    // Each handler answers with its route name, plus ":" and the first path parameter when there
    // is one, so the body shows which route ran and what it captured.
    return [name](const Request&, const Params& p) {
      Response r;
      r.body = name + (p.empty() ? "" : ":" + p[0]);
      return r;
    };
  };
  router.add("GET", "/api/jobs/{id}", Access::AdminKey, named("get"));
  router.add("DELETE", "/api/jobs/{id}", Access::AdminKey, named("delete"));
  router.add("POST", "/api/jobs/from-template", Access::AdminKey, named("template"));
  struct Case {
    const char* method;
    const char* target;
    std::string body;  // "" when no route serves it
    std::vector<std::string> allowed;
  } cases[] = {
      {"POST", "/api/jobs/from-template", "template", {"POST"}},
      {"GET", "/api/jobs/from-template", "get:from-template", {"POST"}},
      {"GET", "/api/jobs/job-1", "get:job-1", {"GET", "DELETE"}},
      {"PUT", "/api/jobs/job-1", "", {"GET", "DELETE"}},
      {"GET", "/api/jobs/job-1/extra", "", {}},
  };
  for (const auto& c : cases) {
    RouteMatch m = router.match(makeRequest(c.method, c.target));
    // The handler is called with an empty Request, since these handlers read only the captured
    // parameters.
    EXPECT_EQ(m.route ? m.route->handler(Request{}, m.params).body : "", c.body) << c.target;
    EXPECT_EQ(m.allowed, c.allowed) << c.method << " " << c.target;
  }
}

TEST(SandboxRules, CommandLineOptions) {
  // Mixes both option forms: "--api-key=k" and separate values. Port 0 passes the range check,
  // which "h:70000" fails below.
  auto ok = parseOptions({"--listen", "0.0.0.0:0", "--api-key=k", "--agents", "100000", "--tamper",
                          "5", "--verbose", "--state", "s.json", "--agent-details"});
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->host, "0.0.0.0");
  EXPECT_EQ(ok->port, 0);
  EXPECT_EQ(ok->apiKey, "k");
  EXPECT_EQ(ok->agents, 100000);
  EXPECT_EQ(ok->tamper, 5);
  EXPECT_TRUE(ok->verbose);
  EXPECT_EQ(ok->stateFile, "s.json");
  EXPECT_TRUE(ok->agentDetails);
  // The brackets around an IPv6 host are removed from the host that is stored.
  EXPECT_EQ(parseOptions({"--listen", "[::1]:3002"})->host, "::1");

  struct Case {
    std::vector<std::string> args;
    const char* error;
  } bad[] = {
      {{"--listen", "3001"}, "--listen: expected HOST:PORT"},
      {{"--listen", "h:70000"}, "out of range"},
      {{"--api-key", ""}, "must not be empty"},
      {{"--agents", "many"}, "--agents: expected a number, got \"many\""},
      {{"--tamper", "0"}, "out of range"},
      {{"--state"}, "--state needs a value"},
      {{"--verbose=yes"}, "takes no value"},
      {{"--port", "1"}, "unknown option \"--port\""},
  };
  for (const auto& c : bad) {
    auto r = parseOptions(c.args);
    ASSERT_FALSE(r) << c.error;
    EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
  }
}

}  // namespace
}  // namespace pvx::testing
