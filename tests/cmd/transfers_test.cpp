// The transfers group and send against a fake dashboard.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/dashboard_fixture.hpp"

namespace pvx::testing {
namespace {

namespace fs = std::filesystem;
using TransfersCommands = DashboardTest;

// Splices items into the transfers array verbatim, so callers pass comma-separated JSON objects,
// or an empty string for a page with no rows; page, limit and total are echoed as plain integers.
std::string transfersPage(const std::string& items, int page, int limit, int total) {
  return R"({"transfers":[)" + items + R"(],"page":)" + std::to_string(page) + R"(,"limit":)" +
         std::to_string(limit) + R"(,"total":)" + std::to_string(total) + "}";
}

TEST_F(TransfersCommands, ListPrintsTheTableAndThePageLine) {
  // A 25-character source fits its column and prints whole, while the 26-character destination is
  // cut to 22 characters plus "..." so the cell stays at 25.
  const std::string src25(25, 'a'), src26(26, 'b');
  // The second transfer has no agent and no progress, which the table prints as N/A and 0.0%.
  server.on("GET", "/api/transfers", 200,
            transfersPage(R"({"id":"t1","agent":{"name":"edge"},"source":")" + src25 +
                              R"(","destination":")" + src26 +
                              R"(","status":"done","progress":100},
                             {"id":"t2","source":"s","destination":"d","status":"queued"})",
                          1, 20, 45));
  auto r = home.run({"transfers", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The page count is the total divided by the limit, rounded up: 45 over 20 gives 3 pages, and
  // "showing 2" counts the rows on this page, not the limit.
  EXPECT_EQ(r.out,
            "ID   AGENT   SOURCE                      DESTINATION                 STATUS   "
            "PROGRESS\n"
            "t1   edge    " +
                src25 + "   " + src26.substr(0, 22) +
                "...   done     100.0%\n"
                "t2   N/A     s                           d                           queued   "
                "0.0%\n"
                "\nPage 1 of 3 (showing 2 of 45 transfers)\n");
  // With no flags the request asks for page 1 with a limit of 20.
  EXPECT_EQ(onlyRequest().target, "/api/transfers?page=1&limit=20");
}

// The page line uses the page, limit and total from the answer, not from the request, so the
// answer can claim page 2 of 0 pages.
TEST_F(TransfersCommands, PageCountFollowsTheAnswer) {
  struct Case {
    int total, limit;
    std::string line;
  };
  // 40/20 gives exactly 2 pages; a total of 0 gives 0 pages; a limit of 0 or below does not divide
  // and counts as a single page.
  for (const auto& c : std::vector<Case>{{40, 20, "Page 2 of 2 (showing 1 of 40 transfers)"},
                                         {0, 20, "Page 2 of 0 (showing 1 of 0 transfers)"},
                                         {45, 0, "Page 2 of 1 (showing 1 of 45 transfers)"},
                                         {45, -5, "Page 2 of 1 (showing 1 of 45 transfers)"}}) {
    server.on("GET", "/api/transfers", 200, transfersPage(R"({"id":"t"})", 2, c.limit, c.total));
    // Short flags, an "=" form and an agent id with a space all reach the query string.
    auto r = home.run({"transfers", "list", "-p", "2", "--status=failed", "-a", "a 1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("\n" + c.line + "\n")) << r.out;
  }
  // Every loop pass sends the same query, so checking the last one covers them all; the space in
  // the agent id is percent-encoded as %20.
  EXPECT_EQ(server.requests().back().target,
            "/api/transfers?page=2&limit=20&status=failed&agentId=a%201");

  // A page with no rows prints only this message, with no table and no page line, even though the
  // answer's total is 45.
  server.on("GET", "/api/transfers", 200, transfersPage("", 9, 20, 45));
  EXPECT_EQ(home.run({"transfers", "list", "--page", "9"}).out, "No transfers found\n");
}

// One answer feeds three commands: show prints every field, status a short summary, and logs only
// a pointer back to show.
TEST_F(TransfersCommands, ShowStatusAndLogs) {
  server.on("GET", "/api/transfers/t1", 200, R"({"transfer":{"id":"t1","agentId":"a1",
    "agent":{"name":"edge"},"source":"/in/x","destination":"s3://b/x","protocol":"s3",
    "status":"running","progress":42.46,"bytesTransferred":5000000000,"bytesTotal":9000000000,
    "speed":1572864,"startedAt":"2025-03-01T10:15:00.5+05:30","errorMessage":"disk full"}})");
  // 42.46 rounds to 42.5%, byte counts print unscaled, 1572864 B/s is 1.5 × 1048576 and shows as
  // 1.50 MB/s, and the start time keeps the written clock time while dropping the fraction and
  // offset; the missing completedAt shows as N/A.
  EXPECT_EQ(home.run({"transfers", "show", "t1"}).out,
            "ID:            t1\n"
            "Agent ID:      a1\n"
            "Agent Name:    edge\n"
            "Source:        /in/x\n"
            "Destination:   s3://b/x\n"
            "Protocol:      s3\n"
            "Status:        running\n"
            "Progress:      42.5%\n"
            "Transferred:   5000000000 / 9000000000 bytes\n"
            "Speed:         1.50 MB/s\n"
            "Started:       2025-03-01 10:15:00\n"
            "Completed:     N/A\n"
            "Error:         disk full\n");
  // For a running transfer, status adds a Speed line after Progress.
  EXPECT_EQ(home.run({"transfers", "status", "t1"}).out,
            "Transfer: t1\nStatus:   running\nProgress: 42.5%\nSpeed:    1.50 MB/s\n");
  EXPECT_EQ(home.run({"transfers", "logs", "t1"}).out,
            "Transfer: t1\nAgent:    a1\n\n"
            "⚠ Transfer logs are not yet available via the CLI.\n"
            "  Logs are stored on the agent that executed the transfer.\n\n"
            "To view transfer status, use:\n  pvxctl transfers show t1\n");

  // Here the status is "Running" with a capital R and the speed is only 5 bytes per second.
  server.on("GET", "/api/transfers/t2", 200,
            R"({"transfer":{"id":"t2","status":"Running","speed":5,"progress":1}})");
  // With these values status prints no Speed line at all.
  EXPECT_EQ(home.run({"transfers", "status", "t2"}).out,
            "Transfer: t2\nStatus:   Running\nProgress: 1.0%\n");
  const std::string shown = home.run({"transfers", "show", "t2"}).out;
  // Unlike the list table, show leaves out the Agent Name line entirely when the transfer has no
  // agent.
  EXPECT_EQ(shown.find("Agent Name:"), std::string::npos);
  // show still prints the speed line: 5 B/s rounds to 0.00 MB/s.
  EXPECT_NE(shown.find("Speed:         0.00 MB/s\n"),
            std::string::npos);  // positive, however small

  // logs fetches the transfer first, so an unknown id fails with the API error and prints nothing
  // to standard output.
  auto missing = home.run({"transfers", "logs", "nope"});
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(missing.err.starts_with("Error: failed to get transfer: API error (status 404): "));
}

// Each case adds flags to the same required three and checks the exact body: keys appear in a
// fixed order, and optional ones only when they carry a value.
TEST_F(TransfersCommands, CreateSendsOnlyWhatHasAValue) {
  server.on("POST", "/api/transfers", 201, R"({"transfer":{"id":"t9","status":"queued"}})");
  struct Case {
    std::vector<std::string> flags;
    std::string body;
    std::string retentionLine;
  };
  const std::string base = R"({"agentId":"a1","sourceUrl":"/in","destinationPath":"/out",)";
  // No flags: protocol defaults to "local" and no retention key or line appears.
  for (const auto& c : std::vector<Case>{
           {{}, base + R"("protocol":"local"})", ""},
           {{"--retention", "0", "--compress-level", "0", "--compress", ""},
            base + R"("protocol":"local","retentionPeriodDays":0})",
            "Retention: forever\n"},
           {{"--retention", "730d", "--protocol", ""},
            base + R"("protocol":"","retentionPeriodDays":730})",
            "Retention: 2y\n"},
           {{"--retention", "7y", "--compress", "zstd", "--compress-level", "3", "--pre-hook",
             "http://h/pre", "--post-hook", "http://h/post", "--on-failure-hook", "http://h/f",
             "--encryption", "aes256", "--protocol", "sftp"},
            base + R"("protocol":"sftp","retentionPeriodDays":2555,"compress":"zstd",)"
                   R"("compressLevel":3,"preHook":"http://h/pre","postHook":"http://h/post",)"
                   R"("onFailureHook":"http://h/f","encryption":"aes256"})",
            "Retention: 7y\n"},
       }) {
    std::vector<std::string> args = {"transfers", "create", "--agent", "a1",
                                     "--source",  "/in",    "--dest",  "/out"};
    // The case flags follow the required ones, so a later flag would override an earlier one if
    // both named the same option.
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = home.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "✓ Transfer created successfully\nID:     t9\nStatus: queued\n" + c.retentionLine);
    EXPECT_EQ(server.requests().back().body, c.body);
  }
}

// Every case fails during flag checking, so the fake server must see no request at all.
TEST_F(TransfersCommands, CreateRefusesBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> flags;
    std::string error;
  };
  const std::string formatTail =
      "'. Expected format: <number><unit> where unit is 'd' (days) or 'y' (years), e.g., '30d', "
      "'7y'";
  // Missing --dest fails with a message naming all three required flags together.
  for (const auto& c : std::vector<Case>{
           {{"--agent", "a1", "--source", "/in"},
            "missing required flags: --agent, --source, --dest are required"},
           {{"--agent", "a1", "--source", "/in", "--dest", "/o", "--retention", "30m"},
            "invalid retention format: invalid retention format: '30m" + formatTail},
           {{"--agent", "a1", "--source", "/in", "--dest", "/o", "--retention", "0d"},
            "invalid retention format: retention value must be positive: '0'"},
       }) {
    std::vector<std::string> args = {"transfers", "create"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = home.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\n")) << r.err;
  }
  EXPECT_TRUE(server.requests().empty());

  // The login check comes first.
  home.writeConfig("{}");
  EXPECT_TRUE(home.run({"transfers", "create"})
                  .err.starts_with("Error: not logged in. Please run 'pvxctl login' first\n"));
}

// The body carries only the flag that was given, under the key onFailureEmail.
TEST_F(TransfersCommands, UpdateSendsTheGivenAddresses) {
  server.on("PATCH", "/api/transfers/t1", 200,
            R"({"transfer":{"id":"t1","onFailureEmail":"other@example.com"}})");
  auto r = home.run({"transfers", "update", "t1", "--on-failure", "ops@example.com"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The confirmation echoes the address that was sent, not the different one in the server's
  // answer.
  EXPECT_EQ(r.out,
            "✓ Transfer notification settings updated\nID:     t1\nFailure: ops@example.com\n");
  EXPECT_EQ(onlyRequest().body, R"({"onFailureEmail":"ops@example.com"})");

  // An empty --on-success counts as not given, so no flag is left and the command refuses.
  auto none = home.run({"transfers", "update", "t1", "--on-success", ""});
  EXPECT_TRUE(none.err.starts_with(
      "Error: at least one notification flag is required: --on-success or --on-failure\n"));
}

// Points TMPDIR at a fresh directory so data piped with --stdin is spooled where tempFiles can see
// it, and answers every create with transfer t7.
class SendCommand : public DashboardTest {
 protected:
  TempDir tmp;
  SendCommand() {
    home.env["TMPDIR"] = tmp.path().string();
    server.on("POST", "/api/transfers", 201, R"({"transfer":{"id":"t7","status":"queued"}})");
  }
  // Lists only the top level of that directory, which is where the spool files go.
  std::vector<fs::path> tempFiles() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp.path())) out.push_back(e.path());
    return out;
  }
};

// The config holds no login, yet every case below fails on a local check first; the list also
// fixes the order: --to before --agent, then the file argument, its existence, its kind, and the
// stdin data.
TEST_F(SendCommand, ChecksComeInOrderAndLocalOnesBeforeLogin) {
  home.writeConfig("{}");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string dir = tmp.path().string();
  for (const auto& c : std::vector<Case>{
           {{}, "required flag \"to\" not set"},
           {{"--agent", "a"}, "required flag \"to\" not set"},
           {{"--to", "/x"}, "required flag \"agent\" not set"},
           {{"--to", "/x", "--agent", "a"}, "file path is required when --stdin is not set"},
           {{"no/such file", "--to", "/x", "--agent", "a"}, "file not found: no/such file"},
           {{dir, "--to", "/x", "--agent", "a"}, "path is a directory, not a file: " + dir},
           {{"--stdin", "--to", "/x", "--agent", "a"}, "no data received from stdin"},
           {{"report.csv", "--stdin", "--to", "/x", "--agent", "a"},
            "--stdin cannot be used with a file argument (\"report.csv\")"},
       }) {
    std::vector<std::string> args = {"send"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = home.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\n")) << r.err;
  }
  // No failing check leaves a spool file behind.
  EXPECT_TRUE(tempFiles().empty());
  // More than one positional argument fails on argument count.
  EXPECT_TRUE(home.run({"send", "a", "b"})
                  .err.starts_with("Error: accepts at most 1 arg(s), received 2\n"));
}

TEST_F(SendCommand, NamedFileTravelsAsItsAbsolutePath) {
  const fs::path file = tmp.path() / "empty.csv";
  // The file exists but holds zero bytes and is still sent.
  std::ofstream(file).close();  // an empty file is fine
  const fs::path relative = fs::relative(file);
  // A "./"-prefixed relative path is resolved to the absolute path, and that path is what is
  // printed and sent as sourceUrl.
  auto r = home.run({"send", "./" + relative.string(), "--to", "sftp://h/in/", "--agent", "a1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ Transfer created\nID:     t7\nSource: " + file.string() +
                       "\nDest:   sftp://h/in/\nStatus: queued\n");
  // protocol is sent as an empty string here, unlike create, which defaults it to "local".
  EXPECT_EQ(onlyRequest().body, R"({"agentId":"a1","sourceUrl":")" + file.string() +
                                    R"(","destinationPath":"sftp://h/in/","protocol":""})");
}

// Stdin is copied to exactly one spool file whose path becomes the transfer source.
TEST_F(SendCommand, PipedDataIsKeptForTheTransfer) {
  auto r = home.run({"send", "--stdin", "--to", "/dst", "--agent", "a1", "--encryption", "aes256"},
                    "line one\nline two\n");
  EXPECT_EQ(r.status, 0) << r.err;
  auto files = tempFiles();
  ASSERT_EQ(files.size(), 1u);
  // The spool file name starts with pvxctl-send-, holds the piped bytes unchanged and is readable
  // only by its owner (mode 0600).
  EXPECT_TRUE(files[0].filename().string().starts_with("pvxctl-send-"));
  EXPECT_EQ(readFileText(files[0]), "line one\nline two\n");
  EXPECT_EQ(modeOf(files[0]), 0600u);
  EXPECT_NE(r.out.find("Source: " + files[0].string() + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(onlyRequest().body, R"({"agentId":"a1","sourceUrl":")" + files[0].string() +
                                    R"(","destinationPath":"/dst","protocol":"",)"
                                    R"("encryption":"aes256"})");
}

// With --wait the piped data goes once the transfer has a final status, whichever; a watch that
// stops before (a failed poll, Ctrl+C) leaves it for the transfer that still needs it.
TEST_F(SendCommand, PipedDataIsRemovedOnceAWaitedTransferEnds) {
  struct Case {
    int pollStatus;
    std::string answer;
    int exitStatus;
    bool kept;
  };
  // completed exits 0 and failed exits 1, and both remove the spool file; a poll that gets 500
  // exits 1 but keeps it, since the transfer has no final status yet.
  const Case cases[] = {
      {200, R"({"transfer":{"id":"t7","status":"completed"}})", 0, false},
      {200, R"({"transfer":{"id":"t7","status":"failed","error":"refused"}})", 1, false},
      {500, "down", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    server.on("GET", "/api/transfers/t7", c.pollStatus, c.answer);
    auto r = home.run({"send", "--stdin", "--wait", "--to", "/dst", "--agent", "a1"}, "data");
    EXPECT_EQ(r.status, c.exitStatus) << r.err;
    EXPECT_EQ(tempFiles().size(), c.kept ? 1u : 0u);
    // Clears leftovers so the next case counts its own files from zero.
    for (const auto& file : tempFiles()) fs::remove(file);
  }

  // Ctrl+C while the transfer still moves: status 130, and the data stays for the transfer.
  server.on("GET", "/api/transfers/t7", 200, R"({"transfer":{"id":"t7","status":"running"}})");
  // The stop is requested before the run starts, so the wait ends at once while the transfer still
  // reports running.
  home.interrupt.request_stop();
  auto stopped = home.run({"send", "--stdin", "--wait", "--to", "/dst", "--agent", "a1"}, "data");
  // 130 is the exit status for an interrupted wait.
  EXPECT_EQ(stopped.status, 130) << stopped.err;
  EXPECT_EQ(tempFiles().size(), 1u);
}

// When the create request itself fails, no transfer will read the spooled data, so it is removed.
TEST_F(SendCommand, PipedDataIsRemovedWhenTheTransferFails) {
  server.on("POST", "/api/transfers", 500, "boom");
  auto r = home.run({"send", "--stdin", "--to", "/dst", "--agent", "a1"}, "data");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.err.starts_with("Error: failed to create transfer: API error (status 500): boom\n"));
  EXPECT_TRUE(tempFiles().empty());

  // A missing login also fails the command without leaving a spool file.
  home.writeConfig("{}");
  EXPECT_EQ(home.run({"send", "--stdin", "--to", "/dst", "--agent", "a1"}, "data").status, 1);
  EXPECT_TRUE(tempFiles().empty());
}

}  // namespace
}  // namespace pvx::testing
