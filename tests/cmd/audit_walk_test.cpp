// audit verify --local: the chain walked and checked here, and checkpoints of what was seen.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/dashboard_fixture.hpp"

namespace pvx::testing {
namespace {

namespace fs = std::filesystem;

// One audit record as the fake server reports it; previous must equal the hash of the entry whose
// sequence is one lower, and "genesis" stands in that place for sequence 1.
struct Entry {
  std::int64_t sequence;
  std::string hash;
  std::string previous;
};
using Chain = std::vector<Entry>;  // oldest first

// Entries 1..n, each naming the hash of the one before; suffix marks a second history.
Chain chainOf(std::int64_t n, const std::string& suffix = "") {
  // For example, chainOf(3, "'") gives hashes h1', h2', h3' with previous "genesis", h1', h2'. A
  // suffixed chain's first entry still names "genesis", so a chain spliced from two histories must
  // re-point its first foreign entry by hand.
  Chain chain;
  for (std::int64_t i = 1; i <= n; ++i) {
    chain.push_back({i, "h" + std::to_string(i) + suffix,
                     i == 1 ? "genesis" : "h" + std::to_string(i - 1) + suffix});
  }
  return chain;
}

// Only sequence, hash and previous vary between entries; the id is "aud-" plus the sequence, which
// is where the reports' "Entry ID: aud-4" comes from.
std::string entryJSON(const Entry& e) {
  const std::string n = std::to_string(e.sequence);
  return R"({"id":"aud-)" + n +
         R"(","timestamp":"2026-01-01T00:00:00Z","eventType":"job.run","category":"job",)"
         R"("severity":"info","ipAddress":"127.0.0.1","action":"ran","success":true,)"
         R"("previousHash":")" +
         e.previous + R"(","hash":")" + e.hash + R"(","sequenceNumber":)" + n +
         R"(,"createdAt":"2026-01-01T00:00:00Z"})";
}

// One page of the list, newest first, as a server whose largest page is limit answers it.
std::string pageJSON(const Chain& chain, size_t offset, size_t limit = 1000) {
  // i counts from the newest entry, and chain.size() - 1 - i maps it back to the oldest-first
  // vector. With five entries, offset 0 and limit 2 give sequences 5 and 4, and offset 2 gives 3
  // and 2. total is always the whole chain, and limit echoes the server's page size rather than
  // the 1000 the command asks for.
  std::string logs;
  for (size_t i = offset; i < offset + limit && i < chain.size(); ++i) {
    logs += (logs.empty() ? "" : ",") + entryJSON(chain[chain.size() - 1 - i]);
  }
  return R"({"data":{"logs":[)" + logs + R"(],"total":)" + std::to_string(chain.size()) +
         R"(,"limit":)" + std::to_string(limit) + R"(,"offset":)" + std::to_string(offset) + "}}";
}

std::string statusJSON(const Chain& chain) {
  // An empty chain reports a null lastSequenceNumber and no lastHash. Otherwise the head is the
  // last, newest entry, and its hash is what the walk compares with the newest listed entry.
  if (chain.empty()) return R"({"data":{"totalEntries":0,"lastSequenceNumber":null}})";
  return R"({"data":{"totalEntries":)" + std::to_string(chain.size()) +
         R"(,"lastSequenceNumber":)" + std::to_string(chain.back().sequence) + R"(,"lastHash":")" +
         chain.back().hash + R"(","isVerified":true}})";
}

// The counts are fixed at 5 and only valid changes, so a test can make the dashboard's verdict
// disagree with the local walk.
std::string verdictJSON(bool valid) {
  return std::string(R"({"data":{"valid":)") + (valid ? "true" : "false") +
         R"(,"totalEntries":5,"verifiedEntries":5}})";
}

// Each test serves a chain, runs the command against the temporary home, and inspects output,
// requests and the checkpoint file.
class LocalVerify : public DashboardTest {
 protected:
  // The dashboard answers with chain (one page), the status of head, and its own verdict.
  void serve(const Chain& chain, const Chain& head, bool dashboardValid = true) {
    // A later call for the same method and path replaces the earlier answer, which lets one test
    // serve a second chain after the first run.
    server.on("GET", "/api/audit-logs", 200, pageJSON(chain, 0));
    server.on("GET", "/api/audit-logs/chain/status", 200, statusJSON(head));
    server.on("GET", "/api/audit-logs/chain/verify", 200, verdictJSON(dashboardValid));
  }
  // The default checkpoint file, used whenever no --checkpoint path is given.
  fs::path checkpoints() const { return home.path() / ".pvxctl" / "audit-checkpoints.json"; }
};

TEST_F(LocalVerify, AValidChainIsReportedAndKeptAsACheckpoint) {
  // The head matches the listed chain, so both the link walk and the head comparison pass.
  serve(chainOf(5), chainOf(5));
  auto r = home.run({"audit", "verify", "--local"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "✓ Chain integrity VERIFIED (checked locally)\n"
            "  Total Entries:    5\n"
            "  Verified Entries: 5\n"
            "  Checkpoint Kept:  sequence 5\n");
  // The checkpoint file must be readable and writable by its owner only.
  EXPECT_EQ(modeOf(checkpoints()), 0600u);
  const std::string file = readFileText(checkpoints());
  // The kept entry records the newest sequence, its id and its hash, in this key order and
  // indentation.
  EXPECT_NE(file.find("\"sequenceNumber\": 5,\n      \"id\": \"aud-5\",\n      \"hash\": \"h5\""),
            std::string::npos)
      << file;
  // Every entry in the server's largest pages, no filter.
  auto requests = server.requests();
  // Status, one list page (5 entries fit in 1000) and the dashboard's verdict, in that order, so
  // index 1 is the list request.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].target, "/api/audit-logs?limit=1000&offset=0");

  auto list = home.run({"audit", "checkpoint", "list"});
  EXPECT_TRUE(list.out.starts_with("CONTEXT   SERVER") &&
              list.out.find("   5          h5   ") != std::string::npos)
      << list.out;
  // A second verify of the same chain still reports checkpointKept, yet the list below shows a
  // single entry.
  auto json = home.run({"audit", "verify", "--local", "--json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_TRUE(
      json.out.starts_with("{\n  \"valid\": true,\n  \"totalEntries\": 5,\n  "
                           "\"verifiedEntries\": 5,\n  \"checkedLocally\": true,\n  "
                           "\"dashboardValid\": true,\n  \"checkpointKept\": {\n"))
      << json.out;
  // The same entry is kept once.
  EXPECT_EQ(home.run({"audit", "checkpoint", "list", "--json", "--jq", "length"}).out, "1\n");
}

// Each case edits a fresh five-entry chain, or only the head, and names the expected first break
// and verified count.
TEST_F(LocalVerify, EveryBrokenRuleIsNamedWithBothHashes) {
  struct Case {
    std::string name;
    std::function<void(Chain& chain, Chain& head)> edit;
    std::string breakBlock;
    std::string verified;
  };
  // Gap: erasing index 2 removes sequence 3, so the newest-first list jumps from 4 to 2. Repeat: a
  // copy of sequence 3 is inserted beside it. Broken link: c[3] is sequence 4. Head: only the
  // status hash changes, so the list still ends at h5. Oldest missing: the list bottoms out at 3
  // where 1 is expected.
  const std::vector<Case> cases{
      {"a gap", [](Chain& c, Chain&) { c.erase(c.begin() + 2); },
       "    Sequence: 4\n    Entry ID: aud-4\n    Reason:   entry 3 is missing\n"
       "    Expected: 3\n    Actual:   2\n",
       "2"},
      {"a repeat", [](Chain& c, Chain&) { c.insert(c.begin() + 2, c[2]); },
       "    Sequence: 3\n    Entry ID: aud-3\n    Reason:   sequence number 3 repeats (the list "
       "goes from newest to oldest)\n    Expected: 2\n    Actual:   3\n",
       "2"},
      {"a broken link", [](Chain& c, Chain&) { c[3].previous = "forged"; },
       "    Sequence: 4\n    Entry ID: aud-4\n    Reason:   previous hash does not match the hash "
       "of the entry before it\n    Expected: h3\n    Actual:   forged\n",
       "3"},
      {"a head that differs from chain status",
       [](Chain&, Chain& head) { head.back().hash = "hX"; },
       "    Sequence: 5\n    Entry ID: aud-5\n    Reason:   the newest entry's hash differs from "
       "chain status\n    Expected: hX\n    Actual:   h5\n",
       "4"},
      {"missing oldest entries", [](Chain& c, Chain&) { c.erase(c.begin(), c.begin() + 2); },
       "    Sequence: 3\n    Entry ID: aud-3\n    Reason:   entries 1 to 2 are missing\n"
       "    Expected: 1\n    Actual:   3\n",
       "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chain chain = chainOf(5);
    Chain head = chain;
    // edit receives both chains so that a case can change the head alone.
    c.edit(chain, head);
    // The dashboard says valid: the walk's verdict is the one that counts, and the difference
    // is said.
    serve(chain, head, true);
    auto r = home.run({"audit", "verify", "--local"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("✗ Chain INTEGRITY BROKEN (checked locally)\n")) << r.out;
    EXPECT_NE(r.out.find("  Verified Entries: " + c.verified + "\n  First Break:\n" + c.breakBlock),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(r.out.ends_with(
        "⚠ The dashboard reports the chain as valid; the local walk found it broken\n"))
        << r.out;
    // No run in this loop succeeds, so the default file is never created.
    EXPECT_FALSE(fs::exists(checkpoints())) << "a broken chain keeps no checkpoint";
  }
}

TEST_F(LocalVerify, ARewrittenHistoryIsCaughtByACheckpointAndMissedWithoutOne) {
  serve(chainOf(5), chainOf(5));
  // This run keeps sequence 5 with hash h5 in the default checkpoint file.
  ASSERT_EQ(home.run({"audit", "verify", "--local"}).status, 0);

  // From entry 3 on, every entry was edited and re-hashed: every link is consistent again.
  Chain rewritten = chainOf(5);
  // A second history whose entries 3 to 5 replace the first's, giving h3', h4', h5'.
  const Chain other = chainOf(5, "'");
  for (size_t i = 2; i < 5; ++i) rewritten[i] = other[i];
  // other[2] names h2', so it is re-pointed to h2; every link then checks out and only the kept
  // hash can reveal the rewrite.
  rewritten[2].previous = "h2";
  // The head also matches the rewritten list, so the status comparison passes too.
  serve(rewritten, rewritten, true);
  auto r = home.run({"audit", "verify", "--local"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.out.starts_with("✗ Chain INTEGRITY BROKEN (checked locally)\n"
                        "  Total Entries:    5\n"
                        "  Verified Entries: 5\n"
                        "  History Rewritten:\n"
                        "    Checkpoint: sequence 5, kept "))
      << r.out;
  EXPECT_NE(r.out.find("    Kept Hash:  h5\n    Now:        h5'\n"), std::string::npos) << r.out;
  // The JSON report carries the rewrite under rewritten, with actualHash being the hash now found
  // at the kept sequence.
  auto json = home.run({"audit", "verify", "--local", "--json", "--jq", ".rewritten.actualHash"});
  EXPECT_EQ(json.out, "h5'\n");

  // Another checkpoint file has never seen this chain: the rewrite goes unnoticed there.
  TempDir elsewhere;
  const fs::path file = elsewhere.path() / "kept.json";
  // The fresh file holds no kept entry, so the walk passes and keeps h5' instead.
  auto unseen = home.run({"audit", "verify", "--local", "--checkpoint", file.string()});
  EXPECT_EQ(unseen.status, 0) << unseen.out;
  EXPECT_NE(readFileText(file).find("\"hash\": \"h5'\""), std::string::npos);
  EXPECT_EQ(home.run({"audit", "checkpoint", "list", "--checkpoint", file.string(), "--json",
                      "--jq", ".[].hash"})
                .out,
            "h5'\n");

  // A chain cut back below a kept entry is caught too.
  serve(chainOf(3), chainOf(3), true);
  // The default file still keeps sequence 5, which the three-entry chain no longer has.
  auto cut = home.run({"audit", "verify", "--local"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.out.find("    Now:        (no entry with that sequence number)\n"),
            std::string::npos)
      << cut.out;
}

TEST_F(LocalVerify, EntriesWrittenDuringTheWalkAreNotRepeats) {
  // A server whose pages hold two entries; before the second page an entry is written, so that
  // page starts with the one the first page ended with.
  const Chain chain = chainOf(6);
  // The chain as it stands when the walk starts; status reports head 5.
  const Chain before = chainOf(5);
  server.on("GET", "/api/audit-logs/chain/status", 200, statusJSON(before));
  server.on("GET", "/api/audit-logs/chain/verify", 200, verdictJSON(true));
  // Answers go out in order. Page one is sequences 5 and 4 of the five-entry chain. Page two,
  // after sequence 6 was written, is offset 2 of six entries, that is 4 and 3, so 4 appears again.
  // Page three is 2 and 1. The walk must treat the second 4 as an overlap, stop at the status
  // head, and count five entries.
  server.onEach(
      "GET", "/api/audit-logs",
      {{200, pageJSON(before, 0, 2)}, {200, pageJSON(chain, 2, 2)}, {200, pageJSON(chain, 4, 2)}});
  auto r = home.run({"audit", "verify", "--local"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("  Total Entries:    5\n  Verified Entries: 5\n"), std::string::npos)
      << r.out;
  std::vector<std::string> targets;
  for (const auto& request : server.requests()) targets.push_back(request.target);
  // Status is fetched before the first page and the verdict after the last; offsets step by the
  // two entries each page returned.
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/api/audit-logs/chain/status", "/api/audit-logs?limit=1000&offset=0",
                         "/api/audit-logs?limit=1000&offset=2",
                         "/api/audit-logs?limit=1000&offset=4", "/api/audit-logs/chain/verify"}));
}

TEST_F(LocalVerify, AFailedPageOrCtrlCFailsTheWalkAndKeepsNothing) {
  server.on("GET", "/api/audit-logs/chain/status", 200, statusJSON(chainOf(5)));
  // The list fails, so the verdict route is never needed here.
  server.on("GET", "/api/audit-logs", 500, R"({"error":"database is down"})");
  auto failed = home.run({"audit", "verify", "--local"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(
      failed.err.starts_with("Error: failed to query audit logs: API error (status 500): "
                             "{\"error\":\"database is down\"}\n"))
      << failed.err;
  EXPECT_EQ(failed.out, "");

  // The 2000 ms delay keeps the page pending while the stop request arrives.
  server.on("GET", "/api/audit-logs",
            ScriptedAnswer{.status = 200, .body = pageJSON(chainOf(5), 0), .delayMillis = 2000});
  std::thread ctrlC([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Stands in for Ctrl-C: a stop request 300 ms into the run, before any page has returned.
    home.interrupt.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  auto stopped = home.run({"audit", "verify", "--local"});
  ctrlC.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // 130 is the conventional exit status for an interrupt.
  EXPECT_EQ(stopped.status, 130);
  EXPECT_EQ(stopped.err, "interrupted: 0 entries checked; no checkpoint kept\n");
  EXPECT_EQ(stopped.out, "");
  EXPECT_FALSE(fs::exists(checkpoints()));
}

}  // namespace
}  // namespace pvx::testing
