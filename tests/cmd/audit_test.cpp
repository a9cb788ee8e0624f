// The audit group against a fake dashboard.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "support/dashboard_fixture.hpp"

namespace pvx::testing {
namespace {

namespace fs = std::filesystem;
using AuditCommands = DashboardTest;

// Audit answers carry their payload in "data".
std::string data(const std::string& payload) {
  // Wraps a payload the way every audit answer is expected to carry it;
  // FailuresAreWrappedOnceByTheCommand relies on its absence failing.
  return R"({"data":)" + payload + "}";
}

// The query members of a request target, decoded only as far as the tests need.
std::map<std::string, std::string> queryOf(const std::string& target) {
  // Splits on & and on the first =. Values stay percent-encoded, so "c 1" is compared as "c%201";
  // a repeated member keeps its last value, and a member without = maps to an empty string.
  std::map<std::string, std::string> members;
  auto q = target.find('?');
  if (q == std::string::npos) return members;
  std::string rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    members[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
  }
  return members;
}

// Runs the test body inside dir, restoring the previous working directory afterwards.
class ScopedCwd {
 public:
  // The export command writes into the current directory, which is process-wide, so the previous
  // one is saved before the change and restored on scope exit; copying is deleted so it is
  // restored only once.
  explicit ScopedCwd(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(saved_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path saved_;
};

class ScopedUmask {
 public:
  // umask returns the previous mask, which the destructor puts back.
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

// A local zone other than UTC, so that a name written in UTC would show.
class ScopedTZ {
 public:
  // Remembers whether TZ was set, so the destructor can restore or unset it. tzset is called after
  // each change because localtime_r need not reread TZ on its own.
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTZ(const ScopedTZ&) = delete;
  ScopedTZ& operator=(const ScopedTZ&) = delete;

 private:
  std::optional<std::string> saved_;
};

// "audit-export-<local date and time>.<format>" for every second from `from` to `to`.
std::set<std::string> exportNames(std::time_t from, std::time_t to, const std::string& format) {
  // The run may cross a second boundary, so every second from `from` to `to` inclusive gives a
  // candidate; with from=t and to=t+1 the set holds two names. The stamp is fifteen characters,
  // well within the buffer.
  std::set<std::string> names;
  for (std::time_t t = from; t <= to; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    names.insert("audit-export-" + std::string(stamp) + "." + format);
  }
  return names;
}

// Directory order is unspecified; callers only count the entries or look at each one.
std::vector<fs::path> filesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  return files;
}

// A valid chain exits 0 and a broken one exits 1 in both text and JSON mode, yet stderr stays
// empty, so the broken result is a report, not an error. The text report leaves out the two
// hashes; the JSON output is the payload without its data wrapper, in the order it was sent.
TEST_F(AuditCommands, VerifyReportsTheChainAndSetsTheExitStatus) {
  const std::string broken = R"({"valid":false,"totalEntries":10,"verifiedEntries":4,
    "firstBreak":{"sequenceNumber":5,"id":"e5","expectedHash":"aaa","actualHash":"bbb",
                  "reason":"hash mismatch"}})";
  struct Case {
    std::string name, payload;
    bool json;
    int status;
    std::string out;
  };
  const std::vector<Case> cases{
      {"valid text", R"({"valid":true,"totalEntries":3,"verifiedEntries":3})", false, 0,
       "✓ Chain integrity VERIFIED\n"
       "  Total Entries:    3\n"
       "  Verified Entries: 3\n"},
      {"broken text", broken, false, 1,
       "✗ Chain INTEGRITY BROKEN\n"
       "  Total Entries:    10\n"
       "  Verified Entries: 4\n"
       "  First Break:\n"
       "    Sequence: 5\n"
       "    Entry ID: e5\n"
       "    Reason:   hash mismatch\n"},
      {"broken json", broken, true, 1,
       "{\n"
       "  \"valid\": false,\n"
       "  \"totalEntries\": 10,\n"
       "  \"verifiedEntries\": 4,\n"
       "  \"firstBreak\": {\n"
       "    \"sequenceNumber\": 5,\n"
       "    \"id\": \"e5\",\n"
       "    \"expectedHash\": \"aaa\",\n"
       "    \"actualHash\": \"bbb\",\n"
       "    \"reason\": \"hash mismatch\"\n"
       "  }\n"
       "}\n"},
      {"valid json", R"({"valid":true,"totalEntries":0,"verifiedEntries":0})", true, 0,
       "{\n  \"valid\": true,\n  \"totalEntries\": 0,\n  \"verifiedEntries\": 0\n}\n"},
  };
  for (const auto& c : cases) {
    server.on("GET", "/api/audit-logs/chain/verify", 200, data(c.payload));
    std::vector<std::string> args{"audit", "verify"};
    if (c.json) args.push_back("-j");
    auto r = home.run(args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
  // Each of the four runs went to the verify endpoint with the key.
  for (const auto& req : server.requests()) {
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/api/audit-logs/chain/verify");
    EXPECT_EQ(req.header("x-admin-key"), kKey);
  }
}

// A null sequence number and a missing hash print N/A, but an empty hash prints as empty and a
// zero as 0; a missing isVerified prints the unknown hint. --json placed on the audit group still
// applies to the subcommand.
TEST_F(AuditCommands, ChainStatusShowsNAAndUnknownForMissingValues) {
  struct Case {
    std::string name, payload;
    bool json;
    std::string out;
  };
  const std::vector<Case> cases{
      {"verified chain",
       R"({"totalEntries":1200,"lastSequenceNumber":1199,"lastHash":"9f86d0","isVerified":true})",
       false,
       "Total Entries:       1200\n"
       "Last Sequence #:     1199\n"
       "Last Hash:           9f86d0\n"
       "Previously Verified: true\n"},
      {"failed verification", R"({"totalEntries":2,"lastSequenceNumber":0,"lastHash":"",
        "isVerified":false})",
       false,
       "Total Entries:       2\n"
       "Last Sequence #:     0\n"
       "Last Hash:           \n"
       "Previously Verified: false\n"},
      {"empty, never verified", R"({"totalEntries":0,"lastSequenceNumber":null})", false,
       "Total Entries:       0\n"
       "Last Sequence #:     N/A\n"
       "Last Hash:           N/A\n"
       "Previously Verified: unknown (run 'pvxctl audit verify' to check)\n"},
      // As the server sent it: no hash member is added.
      {"json without a hash", R"({"totalEntries":4,"lastSequenceNumber":3,"isVerified":false})",
       true,
       "{\n"
       "  \"totalEntries\": 4,\n"
       "  \"lastSequenceNumber\": 3,\n"
       "  \"isVerified\": false\n"
       "}\n"},
  };
  for (const auto& c : cases) {
    server.on("GET", "/api/audit-logs/chain/status", 200, data(c.payload));
    auto r = c.json ? home.run({"audit", "--json", "chain", "status"})
                    : home.run({"audit", "chain", "status"});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
}

// The body holds a NUL, so its length of 21 bytes is given explicitly: eleven for the header line
// with CR LF, seven for the row, then NUL, x and a high byte. The file must hold exactly these
// bytes, and the report counts 21.
TEST_F(AuditCommands, ExportWritesTheServersBytesToANamedFile) {
  // Bytes that a text copy would mangle: NUL, CR LF, a high byte, no final line break.
  const std::string body = std::string("id,action\r\n1,login\0x\xff", 21);
  server.on("GET", "/api/audit/export", 200, body);
  struct Case {
    std::vector<std::string> flags;
    std::string format, target;
  };
  // The format flag appears unchanged both in the file extension and in the query.
  const std::vector<Case> cases{
      {{}, "csv", "/api/audit/export?format=csv"},
      {{"--format", "pdf"}, "pdf", "/api/audit/export?format=pdf"},
      {{"-f", "json.gz"}, "json.gz", "/api/audit/export?format=json.gz"},
  };
  // 0666 with the 027 bits cleared is 0640, the mode the file must end up with.
  ScopedUmask mask(027);
  // A POSIX zone whose offset has minutes, so a name stamped in UTC or in whole hours would not
  // match.
  ScopedTZ zone("PVX-05:45");
  for (const auto& c : cases) {
    TempDir dir;
    std::vector<std::string> args{"audit", "chain", "export"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());

    // Times taken around the run bound the seconds the command could have stamped.
    const std::time_t before = std::time(nullptr);
    CommandResult r;
    {
      // The block ends the directory change before the assertions run.
      ScopedCwd cwd(dir.path());
      r = home.run(args);
    }
    const auto names = exportNames(before, std::time(nullptr), c.format);

    ASSERT_EQ(r.status, 0) << c.format << ": " << r.err;
    auto files = filesIn(dir.path());
    // Only the export file may appear: no temporary or second file is left.
    ASSERT_EQ(files.size(), 1u) << c.format;
    const std::string name = files[0].filename().string();
    EXPECT_TRUE(names.count(name)) << name;
    EXPECT_EQ(readFileText(files[0]), body);
    EXPECT_EQ(modeOf(files[0]), 0640u) << c.format;
    // The message counts bytes and names the file without a directory.
    EXPECT_EQ(r.out, "✓ Exported " + std::to_string(body.size()) + " bytes to " + name + "\n");
    EXPECT_EQ(server.requests().back().target, c.target);
  }
}

// Every name the run could choose already exists with longer text, so exactly one must be
// rewritten to "new" with no tail of the old text left, and all the others stay untouched.
TEST_F(AuditCommands, ExportTruncatesAnExistingFile) {
  server.on("GET", "/api/audit/export", 200, "new");
  TempDir dir;
  const std::string old = "an older and much longer export";
  // Every name the run could pick in the next few seconds already exists.
  const std::time_t now = std::time(nullptr);
  for (const auto& name : exportNames(now, now + 5, "csv")) {
    std::ofstream(dir.path() / name) << old;
  }
  CommandResult r;
  {
    ScopedCwd cwd(dir.path());
    r = home.run({"audit", "chain", "export"});
  }
  ASSERT_EQ(r.status, 0) << r.err;
  int rewritten = 0;
  for (const auto& file : filesIn(dir.path())) {
    const std::string text = readFileText(file);
    if (text == "new") {
      ++rewritten;
      EXPECT_NE(r.out.find(file.filename().string()), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(text, old);
    }
  }
  EXPECT_EQ(rewritten, 1);
}

// The JSON report names the file, the format and the byte count, 5 for "id\n1\n".
TEST_F(AuditCommands, ExportReportsTheFileAsJSON) {
  server.on("GET", "/api/audit/export", 200, "id\n1\n");
  TempDir dir;
  CommandResult r;
  {
    ScopedCwd cwd(dir.path());
    r = home.run({"audit", "--json", "chain", "export", "-f", "pdf"});
  }
  ASSERT_EQ(r.status, 0) << r.err;
  auto files = filesIn(dir.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(r.out, "{\n  \"file\": \"" + files[0].filename().string() +
                       "\",\n  \"format\": \"pdf\",\n  \"bytes\": 5\n}\n");
}

// A 500 answer prints its body under the export prefix and leaves the directory empty.
TEST_F(AuditCommands, RefusedExportCreatesNoFile) {
  server.on("GET", "/api/audit/export", 500, "export backend down");
  TempDir dir;
  CommandResult r;
  {
    ScopedCwd cwd(dir.path());
    r = home.run({"audit", "chain", "export", "--format", "pdf"});
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: export failed (status 500): export backend down\n"))
      << r.err;
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST_F(AuditCommands, ExportRefusesFormatsThatAreNoPlainFileName) {
  server.on("GET", "/api/audit/export", 200, "x");
  struct Case {
    std::string format, quoted;
  };
  const std::vector<Case> cases{
      {"", R"("")"},
      {".", R"(".")"},
      {"..", R"("..")"},
      {"../csv", R"("../csv")"},
      {"a\\b", R"("a\\b")"},
      {"csv\n", R"("csv\n")"},
      {"x\ty", R"("x\ty")"},
      {"\x7f", R"("\x7f")"},
      {"a\xc2\x85", R"("a\u0085")"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    CommandResult r;
    {
      ScopedCwd cwd(dir.path());
      r = home.run({"audit", "chain", "export", "--format", c.format});
    }
    EXPECT_EQ(r.status, 1) << c.quoted;
    EXPECT_EQ(r.out, "") << c.quoted;
    EXPECT_TRUE(r.err.starts_with("Error: invalid export format: " + c.quoted + "\n")) << r.err;
  }
  // No case reached the server, and no file was created.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

// Every present field is printed in a fixed order, not the sent one (Action follows Severity), and
// a present but empty user agent still gets its line. The timestamp drops its fraction and offset.
// Metadata is printed as indented JSON with keys sorted at every level and < escaped, unlike the
// list output, which keeps the sent order.
TEST_F(AuditCommands, EntryGetPrintsEveryPresentField) {
  server.on("GET", "/api/audit-logs/e 1", 200, data(R"({
    "id":"e 1","timestamp":"2025-06-01T08:30:05.123+02:00","eventType":"login",
    "category":"authentication","severity":"warning","ipAddress":"10.1.2.3",
    "userAgent":"","requestId":"r1","userId":"u1","customerId":"c1","agentId":"a1",
    "resourceType":"agent","resourceId":"a1","action":"user.login","success":false,
    "errorMessage":"bad password","metadata":{"zeta":1,"alpha":{"b":[true,null],"a":"x<y"}},
    "previousHash":"p0","hash":"h1","sequenceNumber":42})"));
  auto r = home.run({"audit", "entry", "get", "e 1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID:              e 1\n"
            "Timestamp:       2025-06-01 08:30:05\n"
            "Event Type:      login\n"
            "Category:        authentication\n"
            "Severity:        warning\n"
            "Action:          user.login\n"
            "IP Address:      10.1.2.3\n"
            "User Agent:      \n"
            "Request ID:      r1\n"
            "User ID:         u1\n"
            "Customer ID:     c1\n"
            "Agent ID:        a1\n"
            "Resource Type:   agent\n"
            "Resource ID:     a1\n"
            "Success:         false\n"
            "Error:           bad password\n"
            "Metadata:\n"
            "{\n"
            "  \"alpha\": {\n"
            "    \"a\": \"x\\u003cy\",\n"
            "    \"b\": [\n"
            "      true,\n"
            "      null\n"
            "    ]\n"
            "  },\n"
            "  \"zeta\": 1\n"
            "}\n"
            "Previous Hash:   p0\n"
            "Hash:            h1\n"
            "Sequence Number: 42\n");
  // The space in the id is percent-encoded in the path.
  EXPECT_EQ(onlyRequest().target, "/api/audit-logs/e%201");
}

// Absent members and a null metadata get no line, while the empty ipAddress is present and is
// printed.
TEST_F(AuditCommands, EntryGetLeavesOutAbsentFields) {
  server.on("GET", "/api/audit-logs/e2", 200, data(R"({
    "id":"e2","timestamp":"2025-06-01T08:30:05Z","eventType":"create","category":"job",
    "severity":"info","ipAddress":"","action":"job.create","success":true,"metadata":null,
    "previousHash":"p1","hash":"h2","sequenceNumber":7})"));
  auto r = home.run({"audit", "entry", "get", "e2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID:              e2\n"
            "Timestamp:       2025-06-01 08:30:05\n"
            "Event Type:      create\n"
            "Category:        job\n"
            "Severity:        info\n"
            "Action:          job.create\n"
            "IP Address:      \n"
            "Success:         true\n"
            "Previous Hash:   p1\n"
            "Hash:            h2\n"
            "Sequence Number: 7\n");

  // An empty object is present: it is shown.
  server.on("GET", "/api/audit-logs/e3", 200,
            data(R"({"id":"e3","success":true,"metadata":{},"sequenceNumber":8})"));
  // Only a fragment is checked, since the many absent fields of e3 are not the point here.
  EXPECT_NE(home.run({"audit", "entry", "get", "e3"})
                .out.find("Success:         true\n"
                          "Metadata:\n{}\n"
                          "Sequence Number: 8\n"),
            std::string::npos);
}

// The -05:00 offset keeps the stamp at 23:59:59, so any conversion to UTC would show up as the
// next day.
std::string logEntry(const std::string& id, const std::string& action, bool success) {
  return R"({"id":")" + id + R"(","timestamp":"2025-06-01T23:59:59-05:00","eventType":"update",)" +
         R"("category":"admin","severity":"info","action":")" + action + R"(","success":)" +
         (success ? "true" : "false") + "}";
}

// IDs are cut at twelve characters and actions at thirty: the 13-character id becomes nine
// characters plus "...", and the 31-character action 27 plus "...". Success shows as a check or a
// cross, and the count line uses the number of rows with the server's total and offset. Without
// flags the query asks for 100 entries from offset 0.
TEST_F(AuditCommands, LogListPrintsATableAndTheCountLine) {
  const std::string id12 = "abcdefghijkl", id13 = "abcdefghijklm";
  const std::string action30(30, 'a'), action31 = "b" + action30;
  server.on("GET", "/api/audit-logs", 200,
            data(R"({"logs":[)" + logEntry(id12, action30, true) + "," +
                 logEntry(id13, action31, false) + R"(],"total":57,"limit":2,"offset":10})"));
  auto r = home.run({"audit", "log", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "ID             TIMESTAMP             EVENT TYPE   CATEGORY   SEVERITY   ACTION"
            "                           SUCCESS\n"
            "abcdefghijkl   2025-06-01 23:59:59   update       admin      info       " +
                action30 +
                "   ✓\n"
                "abcdefghi...   2025-06-01 23:59:59   update       admin      info       " +
                action31.substr(0, 27) +
                "...   ✗\n"
                "\nShowing 2 of 57 entries (offset 10)\n");
  EXPECT_EQ(onlyRequest().target, "/api/audit-logs?limit=100&offset=0");
}

// Limit and offset go out as given, including 0, a negative offset and 5000; the customer filter
// is sent as customerId, percent-encoded, and --offset=20 works like the spaced form.
TEST_F(AuditCommands, LogListSendsEveryGivenFilter) {
  server.on("GET", "/api/audit-logs", 200, data(R"({"logs":[],"total":0})"));
  struct Case {
    std::vector<std::string> flags;
    std::map<std::string, std::string> query;
  };
  const std::vector<Case> cases{
      {{"--limit", "5000"}, {{"limit", "5000"}, {"offset", "0"}}},
      {{"-l", "0", "-o", "-3"}, {{"limit", "0"}, {"offset", "-3"}}},
      {{"-c", "admin", "-s", "error", "--customer", "c 1", "--offset=20"},
       {{"limit", "100"},
        {"offset", "20"},
        {"category", "admin"},
        {"severity", "error"},
        {"customerId", "c%201"}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"audit", "log", "list"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = home.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No audit logs found\n");
    // c.flags[0] names the case in a failure.
    EXPECT_EQ(queryOf(server.requests().back().target), c.query) << c.flags[0];
  }
}

// A missing logs member counts as none: the text says so, and JSON prints an empty array.
TEST_F(AuditCommands, LogListJSONAndEmptyAnswers) {
  server.on("GET", "/api/audit-logs", 200, data(R"({"total":3,"limit":100,"offset":0})"));
  EXPECT_EQ(home.run({"audit", "log", "list"}).out, "No audit logs found\n");
  // The entries as an array, like every list: [] when there are none.
  EXPECT_EQ(home.run({"audit", "log", "list", "-j"}).out, "[]\n");

  server.on("GET", "/api/audit-logs", 200,
            data(R"({"logs":[{"id":"e1","timestamp":"2025-06-01T10:00:00Z","eventType":"x",
              "category":"agent","severity":"info","ipAddress":"","action":"a","success":true,
              "sequenceNumber":1}],"total":1,"limit":1,"offset":0})"));
  EXPECT_EQ(home.run({"audit", "log", "list", "--json"}).out,
            "[\n"
            "  {\n"
            "    \"id\": \"e1\",\n"
            "    \"timestamp\": \"2025-06-01T10:00:00Z\",\n"
            "    \"eventType\": \"x\",\n"
            "    \"category\": \"agent\",\n"
            "    \"severity\": \"info\",\n"
            "    \"ipAddress\": \"\",\n"
            "    \"action\": \"a\",\n"
            "    \"success\": true,\n"
            "    \"sequenceNumber\": 1\n"
            "  }\n"
            "]\n");
}

// For each command, a refusal gets the command's prefix once, then the client's API error with the
// raw body. A 200 answer without the data wrapper fails with the decode message under the same
// prefix.
TEST_F(AuditCommands, FailuresAreWrappedOnceByTheCommand) {
  const std::string refusal = R"({"error":"forbidden"})";
  struct Case {
    std::vector<std::string> args;
    std::string path, prefix;
  };
  const std::vector<Case> cases{
      {{"audit", "verify"}, "/api/audit-logs/chain/verify", "failed to verify audit chain: "},
      {{"audit", "chain", "status"},
       "/api/audit-logs/chain/status",
       "failed to get chain status: "},
      {{"audit", "entry", "get", "e1"}, "/api/audit-logs/e1", "failed to get audit entry: "},
      {{"audit", "log", "list"}, "/api/audit-logs", "failed to query audit logs: "},
  };
  for (const auto& c : cases) {
    server.on("GET", c.path, 403, refusal);
    auto r = home.run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(
        r.err.starts_with("Error: " + c.prefix + "API error (status 403): " + refusal + "\n"))
        << r.err;

    // The same payload without its "data" wrapper.
    server.on("GET", c.path, 200, R"({"valid":true})");
    r = home.run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: " + c.prefix + "failed to decode data: ")) << r.err;
  }
}

// With no config file, --server and a key flag together are enough, and each spelling of the key
// flag is sent as given.
TEST_F(AuditCommands, ServerAndKeyFlagsStandInForTheCredentialsFile) {
  fs::remove(home.configPath());
  server.on("GET", "/api/audit-logs/chain/verify", 200,
            data(R"({"valid":true,"totalEntries":1,"verifiedEntries":1})"));
  server.on("GET", "/api/audit-logs", 200, data(R"({"logs":[],"total":0})"));

  auto r = home.run({"audit", "log", "list", "--server", server.url(), "-k", "flag-key"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = home.run({"audit", "verify", "--server", server.url(), "--api-key", "other-key"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("x-admin-key"), "flag-key");
  EXPECT_EQ(reqs[1].header("x-admin-key"), "other-key");

  // One flag alone leaves the other value to a file that is not there.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"audit", "verify", "--server", server.url()},
                                             {"audit", "chain", "export", "-k", "key"},
                                             {"audit", "entry", "get", "e1"}}) {
    // A single flag, or none, leaves the other value to a config file that is missing, so each run
    // fails with a hint at the flags.
    r = home.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(
        r.err.starts_with("Error: not logged in. Please run 'pvxctl login' first or use "
                          "--server and --api-key flags\n"))
        << r.err;
  }
  // Still only the first two runs reached the server.
  EXPECT_EQ(server.requests().size(), 2u);
}

// --server alone points the request at another dashboard while the key still comes from the
// config, and afterwards the config still names the first server.
TEST_F(AuditCommands, FlagsOverrideTheLoggedInValues) {
  FakeDashboard other;
  other.on("GET", "/api/audit-logs/chain/status", 200, data(R"({"totalEntries":0})"));
  auto r = home.run({"audit", "chain", "status", "--server", other.url()});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].header("x-admin-key"), kKey);
  EXPECT_TRUE(server.requests().empty());
  // Overrides are not saved.
  EXPECT_NE(home.readConfig().find(server.url()), std::string::npos);
}

}  // namespace
}  // namespace pvx::testing
