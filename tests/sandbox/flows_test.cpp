// The real pvxctl binary against the real sandbox: the roads an operator takes, end to end.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "sandbox/audit_chain.hpp"
#include "sandbox/sandbox_support.hpp"
#include "sandbox/seed.hpp"

namespace pvx::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The value after "label:" on a line of output ("ID:     trf-1234" -> "trf-1234").
std::string valueAfter(const std::string& text, const std::string& label) {
  // The label is put into the pattern as it stands, so it is read as regex syntax; the first match
  // wins, and an empty string comes back when the label is absent or has no value after it.
  std::smatch m;
  if (std::regex_search(text, m, std::regex(label + R"(:\s+(\S+))"))) return m[1];
  return "";
}

// This is a search, not a full match, so the pattern may hit anywhere in the text; anchors such as
// a leading \n must be written into the pattern itself.
bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

// Each test gets its own sandbox and its own client, so labels, jobs and audit entries made by one
// test are never seen by another.
class Flows : public ::testing::Test {
 protected:
  // cli can take sandbox.url() here only because sandbox is declared before cli, and members are
  // built in declaration order.
  Flows() : cli(sandbox.url()) {
    // A failed login is recorded but does not stop the test, so later commands go on and report
    // their own failures.
    auto login = cli.run({"login", kSandboxKey, "--server", sandbox.url()});
    EXPECT_EQ(login.status, 0) << login.err;
  }

  // Runs a command that must succeed and returns its output.
  std::string ok(const std::vector<std::string>& args) {
    auto r = cli.run(args);
    // args must not be empty, because args[0] names the command in the failure message.
    EXPECT_EQ(r.status, 0) << "pvxctl " << args[0] << " failed:\n" << r.err;
    // The output comes back even when the status check fails, so the caller's own checks still run
    // against it.
    return r.out;
  }

  SandboxServer sandbox;
  Pvxctl cli;
};

TEST_F(Flows, LoginThenAgentsAndTheirLabels) {
  const std::string agent(sandbox::kSeedAgentBerlin);
  EXPECT_NE(ok({"agents", "list"}).find("edge-berlin-01"), std::string::npos);
  EXPECT_NE(ok({"agents", "show", agent}).find("mft-ber-01.corp.example"), std::string::npos);

  EXPECT_EQ(ok({"agents", "label", "add", agent, "owner", "ops"}), "Label added: owner = ops\n");
  EXPECT_EQ(ok({"agents", "label", "update", agent, "owner", "sre"}),
            "Label updated: owner = sre\n");
  // The leading \n keeps the header row from matching; after the value comes a column that starts
  // with four digits and a dash.
  EXPECT_TRUE(matches(ok({"agents", "label", "list", agent}), R"(\nowner +sre +\d{4}-)"));
  EXPECT_EQ(ok({"agents", "label", "remove", agent, "owner"}), "Label removed: owner\n");

  // Gone labels and unknown agents are refused with the server's reason.
  auto again = cli.run({"agents", "label", "remove", agent, "owner"});
  // The label was removed just above, so the server answers 404 and the command exits with 1.
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("status 404"), std::string::npos) << again.err;
  auto unknown = cli.run({"agents", "show", "agt-nope"});
  EXPECT_EQ(unknown.status, 1);
  // The server's JSON error body reaches stderr word for word.
  EXPECT_NE(unknown.err.find(R"({"error":"agent not found: agt-nope"})"), std::string::npos)
      << unknown.err;
}

// A fleet: agents picked by the labels the sandbox gives them, one label put on many, and every
// page of a list.
TEST_F(Flows, FleetSelectorsBulkChangesAndEveryPage) {
  // The extra agents are written straight into the sandbox state, not through the command, so no
  // audit entries are made for them.
  sandbox.state().write([](sandbox::Change& c) { return sandbox::growFleet(c, 300); });
  // With --jq length, the output is only a count and a newline, so std::stoi can read it.
  const std::string web = ok({"agents", "list", "-l", "tier=web", "--jq", "length"});
  EXPECT_GT(std::stoi(web), 50) << web;
  // This keeps the trailing newline, so it can be compared with other --jq output as it stands.
  const std::string webProd = ok({"agents", "list", "-l", "tier=web,env=prod", "--jq", "length"});

  auto change = cli.run({"agents", "label", "add", "-l", "tier=web,env=prod", "owner", "ops"});
  EXPECT_EQ(change.status, 0) << change.err;
  // The bulk summary goes to stderr. For example, with 62 matching agents, webProd is "62\n",
  // std::stoi gives 62, and the line must read "62 done, 0 failed\n".
  EXPECT_EQ(change.err, std::to_string(std::stoi(webProd)) + " done, 0 failed\n");
  // Equality holds only if no agent in this fresh sandbox had owner=ops before the bulk change.
  EXPECT_EQ(ok({"agents", "list", "-l", "owner=ops", "--jq", "length"}), webProd);
  // Every agent that got owner=ops has tier=web, so the set selector that also asks for tier!=web
  // must match none.
  EXPECT_EQ(ok({"agents", "list", "-l", "owner in (ops),tier!=web", "--jq", "length"}), "0\n");

  std::smatch total;
  const std::string firstPage = ok({"transfers", "list"});
  // The first page ends with a footer such as "(showing 20 of 137 transfers)", and its number is
  // the server's full total.
  ASSERT_TRUE(std::regex_search(firstPage, total, std::regex(R"(of (\d+) transfers\))")))
      << firstPage;
  // With --all, the client follows every page, so the count it collects must equal that total.
  EXPECT_EQ(ok({"transfers", "list", "--all", "--jq", "length"}), total[1].str() + "\n");
  // --limit caps what --all gathers, not just the page size.
  EXPECT_EQ(ok({"transfers", "list", "--all", "--limit", "3", "--jq", "length"}), "3\n");
  const std::string entries = ok({"audit", "log", "list", "--all", "--jq", "length"});
  EXPECT_GT(std::stoi(entries), 100) << entries;  // the labels just added are in it too
}

TEST_F(Flows, TransfersCreateListShowAndASentFileCompletes) {
  const std::string agent(sandbox::kSeedAgentBerlin);
  const std::string created =
      ok({"transfers", "create", "--agent", agent, "--source", "/data/orders.csv", "--dest",
          "sftp://files.example.com/in/", "--retention", "30d", "--encryption", "aes256"});
  const std::string id = valueAfter(created, "ID");
  ASSERT_FALSE(id.empty()) << created;
  // A new transfer must show up when the list is filtered by its agent.
  EXPECT_NE(ok({"transfers", "list", "--agent", agent}).find(id), std::string::npos);
  const std::string shown = ok({"transfers", "show", id});
  EXPECT_NE(shown.find("/data/orders.csv"), std::string::npos) << shown;
  EXPECT_NE(shown.find("edge-berlin-01"), std::string::npos) << shown;

  // Paging and filters are the server's: the failed ones only, the second page of five.
  const std::string failed = ok({"transfers", "list", "--status", "failed"});
  // Only failed rows may appear, so the word "completed" must be absent.
  EXPECT_EQ(failed.find("completed"), std::string::npos) << failed;
  // The seeded data holds exactly two failed transfers, and the footer gives the server-side total
  // for the filter.
  EXPECT_NE(failed.find("(showing 2 of 2 transfers)"), std::string::npos) << failed;
  EXPECT_NE(ok({"transfers", "list", "--page", "2", "--limit", "5"}).find("Page 2 of"),
            std::string::npos);

  TempDir dir;
  const fs::path file = dir.path() / "report.csv";
  // The file only has to exist with some content; send takes it by path.
  std::FILE* f = std::fopen(file.c_str(), "w");
  std::fputs("id,total\n1,42\n", f);
  std::fclose(f);
  // The agent is online, so the sandbox moves the transfer on: queued, running, completed; a host
  // under .invalid never resolves, so a transfer to one fails.
  const std::string sent =
      ok({"send", file.string(), "--to", "sftp://partner.example/in/", "--agent", agent, "--wait"});
  const std::string sentID = valueAfter(sent, "ID");
  // --wait follows the transfer to its end, and the last line names the same ID that the created
  // block printed.
  EXPECT_TRUE(sent.ends_with("Transfer " + sentID + " completed\n")) << sent;
  EXPECT_NE(ok({"transfers", "status", sentID}).find("Status:   completed"), std::string::npos);

  auto unreachable = cli.run(
      {"send", file.string(), "--to", "sftp://backup.invalid/in/", "--agent", agent, "--wait"});
  EXPECT_EQ(unreachable.status, 1) << unreachable.err;
  // The failure reason from the sandbox's lookup is printed as it is, after the transfer ID.
  EXPECT_TRUE(unreachable.out.ends_with(" failed: dial tcp: lookup backup.invalid: no such host\n"))
      << unreachable.out;
  auto watched = cli.run({"transfers", "watch", valueAfter(unreachable.out, "ID")});
  EXPECT_EQ(watched.status, 1);
  // Watching a transfer that has already ended prints just its final line, the same text send
  // --wait ended with; rfind takes the last "Transfer " in that output.
  EXPECT_EQ(watched.out, unreachable.out.substr(unreachable.out.rfind("Transfer ")));

  auto bad = cli.run({"transfers", "create", "--agent", agent, "--source", "/a", "--dest", "/b",
                      "--compress", "brotli"});
  EXPECT_EQ(bad.status, 1);
  // The unknown compression name is turned down by the server with 400, not by the client before
  // sending.
  EXPECT_NE(bad.err.find("status 400"), std::string::npos) << bad.err;
}

TEST_F(Flows, JobFromATemplateHasItsPlaceholdersFilled) {
  const std::string tpl(sandbox::kSeedTemplateBackup);
  // The seeded template shows its raw {database} placeholder, and the job below must have it
  // replaced.
  EXPECT_NE(ok({"templates", "show", tpl}).find("{database}"), std::string::npos);
  const std::string created =
      ok({"jobs", "create", "--template", tpl, "--agent", std::string(sandbox::kSeedAgentFinance),
          "--name", "billing backup", "--schedule", "30 1 * * *", "--var", "database=billing"});
  const std::string id = valueAfter(created, "ID");
  ASSERT_FALSE(id.empty()) << created;
  const std::string shown = ok({"jobs", "show", id});
  // With database=billing, the template paths become the billing backup file and the S3 prefix.
  EXPECT_NE(shown.find("/var/backups/billing/latest.sql.gz"), std::string::npos) << shown;
  EXPECT_NE(shown.find("s3://acme-backups-prod/billing/"), std::string::npos) << shown;

  // The three refusals are a required variable left unset, a variable the template lacks, and hour
  // 25 in the cron schedule.
  struct Case {
    std::vector<std::string> extra;
    const char* reason;
  } refused[] = {
      {{"--schedule", "30 1 * * *"}, "missing required variable"},
      {{"--schedule", "30 1 * * *", "--var", "database=x", "--var", "colour=red"}, "no variable"},
      {{"--schedule", "30 25 * * *", "--var", "database=x"}, "out of range"},
  };
  for (const auto& c : refused) {
    // Each case starts from the same base arguments, and only its extra flags are added after
    // them.
    std::vector<std::string> args = {"jobs",   "create",  "--template",
                                     tpl,      "--agent", std::string(sandbox::kSeedAgentFinance),
                                     "--name", "x"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = cli.run(args);
    EXPECT_EQ(r.status, 1) << c.reason;
    // Each reason must appear inside the error text, not match it exactly.
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
  // After the deletion, the job made above no longer stays in this test's sandbox.
  EXPECT_EQ(ok({"jobs", "delete", id}), "✓ Job " + id + " deleted\n");
}

TEST_F(Flows, TriggersShowTheirFiringsAndComeAndGo) {
  // The seeded trigger comes with a firing history that holds at least one failed firing.
  const std::string shown = ok({"trigger", "show", std::string(sandbox::kSeedTriggerInvoices)});
  EXPECT_NE(shown.find("Firing History:"), std::string::npos) << shown;
  EXPECT_NE(shown.find("failed"), std::string::npos) << shown;

  const std::string created = ok(
      {"trigger", "create", "--watch", "/srv/drop", "--dest", "sftp://ops@files.example:2222/in/",
       "--agent", std::string(sandbox::kSeedAgentBerlin), "--protocol", "sftp", "--glob", "*.csv"});
  const std::string id = valueAfter(created, "ID");
  ASSERT_FALSE(id.empty()) << created;
  const std::string detail = ok({"trigger", "show", id});
  // The host line holds only the host name, without the user part "ops@".
  EXPECT_TRUE(matches(detail, R"(\nHost: +files\.example\n)")) << detail;
  EXPECT_TRUE(matches(detail, R"(\nPort: +2222\n)")) << detail;
  EXPECT_EQ(ok({"trigger", "delete", id}), "✓ Trigger " + id + " deleted\n");
  // After the deletion, showing the trigger fails.
  EXPECT_EQ(cli.run({"trigger", "show", id}).status, 1);
}

TEST_F(Flows, AuditChainVerifiesUntilAnEntryIsEdited) {
  // Changes made through the commands join the chain.
  ok({"agents", "label", "add", std::string(sandbox::kSeedAgentBerlin), "audited", "yes"});
  auto valid = cli.run({"audit", "verify"});
  EXPECT_EQ(valid.status, 0) << valid.err;
  EXPECT_NE(valid.out.find("✓ Chain integrity VERIFIED"), std::string::npos) << valid.out;
  const std::string status = ok({"audit", "chain", "status"});
  EXPECT_NE(status.find("Previously Verified: true"), std::string::npos) << status;
  // With --limit 1, the newest entry is listed, and it is the label change made above.
  EXPECT_NE(ok({"audit", "log", "list", "--limit", "1"}).find("agent.label.set"),
            std::string::npos);

  // The test goes on only if tamperAudit returns a false value; entry 7 is then edited in place,
  // behind the commands' back.
  ASSERT_FALSE(sandbox.state().tamperAudit(7));
  auto broken = cli.run({"audit", "verify"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.out.find("✗ Chain INTEGRITY BROKEN"), std::string::npos) << broken.out;
  // The edited entry has the hash of its new content: the link from the next one breaks.
  EXPECT_NE(broken.out.find("Verified Entries: 7"), std::string::npos) << broken.out;
  // Entries 1 to 7 still check out, and the break is reported at sequence 8, the first entry whose
  // stored link no longer matches.
  EXPECT_NE(broken.out.find("Sequence: 8"), std::string::npos) << broken.out;

  TempDir dir;
  // The export is written into the working directory given here, so the empty temporary directory
  // must end up holding exactly that file.
  auto exported = cli.run({"audit", "chain", "export"}, dir.path());
  EXPECT_EQ(exported.status, 0) << exported.err;
  ASSERT_FALSE(fs::is_empty(dir.path()));
  // The directory was empty before, so its first entry is the exported file.
  const std::string csv = readFileText(fs::directory_iterator(dir.path())->path());
  EXPECT_TRUE(csv.starts_with("id,sequenceNumber,timestamp,")) << csv.substr(0, 80);
  // The CSV marks the tampered entry, so the export shows the break and does not hide it.
  EXPECT_NE(csv.find("(edited)"), std::string::npos);

  TempDir pdfDir;
  auto pdf = cli.run({"audit", "chain", "export", "--format", "pdf"}, pdfDir.path());
  EXPECT_EQ(pdf.status, 0) << pdf.err;
  ASSERT_FALSE(fs::is_empty(pdfDir.path()));
  const fs::path pdfFile = fs::directory_iterator(pdfDir.path())->path();
  EXPECT_EQ(pdfFile.extension(), ".pdf");
  // The PDF is read as plain text, so the status line must be stored in it as readable text.
  const std::string document = readFileText(pdfFile);
  EXPECT_TRUE(document.starts_with("%PDF-")) << document.substr(0, 20);
  // The PDF gives the same count of verified entries as the verify command above: 7.
  EXPECT_NE(document.find("Hash chain: BROKEN after 7 verified entries"), std::string::npos);
}

TEST_F(Flows, UpdateAppliesTheLatestReleaseAndRollsBack) {
  EXPECT_NE(ok({"update", "check"}).find("Update available!"), std::string::npos);
  const std::string applied = ok({"update", "apply", "--yes"});
  // Applying the update moves the client from the version it started on to the latest release,
  // 2.5.0.
  EXPECT_NE(applied.find("New version:      2.5.0"), std::string::npos) << applied;
  EXPECT_NE(ok({"update", "check"}).find("You are already on the latest version."),
            std::string::npos);
  // Rollback brings back the version from before the update, 2.4.1.
  EXPECT_NE(ok({"update", "rollback", "--yes"}).find("Restored version: 2.4.1"), std::string::npos);
  auto twice = cli.run({"update", "rollback", "--yes"});
  EXPECT_EQ(twice.status, 1);
  // Only one earlier version is kept, so a second rollback has nothing to go back to.
  EXPECT_NE(twice.err.find("rollback failed: no previous version"), std::string::npos) << twice.err;
}

TEST_F(Flows, PluginsAreFoundAndInstalledOnlyWhenTheyCheckOut) {
  EXPECT_NE(ok({"plugin", "search", "slack"}).find("slack-notifier v2.0.1"), std::string::npos);
  // An empty query lists every plugin.
  const std::string all = ok({"plugin", "search", ""});
  for (const char* name : {"slack-notifier", "csv-export", "s3-archiver"}) {
    EXPECT_NE(all.find(name), std::string::npos) << name << " in\n" << all;
  }

  EXPECT_NE(ok({"plugin", "install", "csv-export"}).find("✓ Plugin installed successfully"),
            std::string::npos);
  // The install unpacks into the client's own plugin directory, under installed/<name>/bin/<name>.
  EXPECT_TRUE(fs::exists(cli.pluginDir() / "installed" / "csv-export" / "bin" / "csv-export"));

  auto wrongDigest = cli.run({"plugin", "install", "s3-archiver"});
  EXPECT_EQ(wrongDigest.status, 1);
  // The s3-archiver package's digest does not match, so the install is refused with status 1.
  EXPECT_NE(wrongDigest.err.find("checksum mismatch"), std::string::npos) << wrongDigest.err;

  // Signed, and its key not trusted yet: installed as not verified, with the way to trust it.
  const std::string unverified = ok({"plugin", "install", "slack-notifier"});
  EXPECT_NE(unverified.find("⚠ Signature not verified\n  To trust the publisher's key"),
            std::string::npos)
      << unverified;
  // The sandbox publisher's key trusted: the same package installs as verified.
  const auto key = sandbox.pluginDir() / "keys" / "slack-notifier-key.pub";
  EXPECT_NE(ok({"plugin", "key", "add", "slack-notifier", key.string()}).find("✓ Trusted key"),
            std::string::npos);
  // The same package is installed again over the unverified copy, and this time the signature must
  // check out against the trusted key.
  EXPECT_NE(ok({"plugin", "install", "slack-notifier", "--force", "--require-verified"})
                .find("✓ Signature verified"),
            std::string::npos);
  EXPECT_NE(ok({"plugin", "list"}).find("slack-notifier"), std::string::npos);
  EXPECT_NE(ok({"plugin", "verify", "slack-notifier"}).find("files verified"), std::string::npos);
  // Asking about a plugin that does not exist makes the command exit with 1.
  EXPECT_EQ(cli.run({"plugin", "info", "no-such-plugin"}).status, 1);
}

TEST_F(Flows, ConnectIsAcknowledgedFedAndToldWhenTheSandboxStops) {
  // start runs the command in the background, so the test can read its output as it goes and
  // signal it later.
  auto link = cli.start({"connect"});
  // Both signs are needed before going on: the authentication line on stderr and a job:dispatch
  // message on stdout.
  ASSERT_TRUE(link->waitUntil([](const std::string& out, const std::string& err) {
    return err.find("✓ Authenticated as agent agt-") != std::string::npos &&
           out.find("\"type\": \"job:dispatch\"") != std::string::npos;
  })) << link->err()
      << link->out();
  // The linked agent is one of the fleet while it is connected.
  const std::string agents = ok({"agents", "list"});
  const size_t row = agents.find("link-127.0.0.1");
  ASSERT_NE(row, std::string::npos) << agents;
  // Only the linked agent's own row is searched, so an "online" on some other row cannot pass the
  // check.
  EXPECT_NE(agents.substr(row, agents.find('\n', row) - row).find("online"), std::string::npos)
      << agents;

  // Stopping the server while the link is open must send the client the shutdown reason.
  sandbox.stop();
  EXPECT_TRUE(link->waitUntil([](const std::string&, const std::string& err) {
    return err.find("✕ Connection closed by server: sandbox shutting down") != std::string::npos;
  })) << link->err();
  link->signal(SIGINT);
  // After the interrupt, the client ends within five seconds with status 0.
  EXPECT_EQ(link->wait(5s).status, 0);
}

TEST_F(Flows, ConnectWithAWrongKeyIsRefusedAndTheHubNeedsNone) {
  // A refused token is no passing failure: the command ends at once with status 1.
  const auto started = std::chrono::steady_clock::now();
  auto refused = cli.start({"connect", "--token", "wrong-key"})->wait(5s);
  // Two seconds is well inside the five-second wait, so any retrying would show up here as a
  // failure.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Error: HTTP 401: "), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("(the server refused the token)"), std::string::npos) << refused.err;

  // In hub mode, the same wrong token still leads to authentication.
  auto hub = cli.start({"connect", "--hub", "--token", "wrong-key"});
  EXPECT_TRUE(hub->waitUntil([](const std::string&, const std::string& err) {
    return err.find("✓ Authenticated as agent") != std::string::npos;
  })) << hub->err();
  // SIGTERM, like SIGINT above, ends the client with status 0.
  hub->signal(SIGTERM);
  EXPECT_EQ(hub->wait(5s).status, 0);
}

}  // namespace
}  // namespace pvx::testing
