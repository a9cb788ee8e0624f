// The audit hash chain and the state file: the chain notices every kind of edit, and survives a
// save and a load unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "sandbox/audit_chain.hpp"
#include "sandbox/seed.hpp"
#include "sandbox/state.hpp"
#include "support/command_runner.hpp"
#include "util/files.hpp"

namespace pvx::testing {
namespace {

namespace audit = sandbox::audit;
using Chain = std::vector<models::AuditLog>;

// Builds a valid chain of n entries with ids aud-1 to aud-n, timestamps one millisecond apart, and
// a metadata number of i*1.5, all under a default Actor.
Chain chainOf(int n) {
  Chain chain;
  util::Time at = sandbox::nowUTC();
  for (int i = 1; i <= n; ++i) {
    audit::Event e{.eventType = "job.created",
                   .category = "job",
                   .action = "Created job " + std::to_string(i),
                   .resourceType = "job",
                   .resourceId = "job-" + std::to_string(i),
                   .metadata = {{"n", util::json::Value::makeNumber(i * 1.5)}}};
    audit::append(chain, e, audit::Actor{}, sandbox::addMillis(at, i), "aud-" + std::to_string(i));
  }
  return chain;
}

TEST(AuditChain, LinksEveryEntryToTheOneBefore) {
  const Chain chain = chainOf(4);
  // Sequence numbers start at 1, so the entry at index i carries number i+1. The first entry links
  // to the genesis hash.
  EXPECT_EQ(chain[0].PreviousHash, std::string(audit::kGenesisHash));
  for (size_t i = 1; i < chain.size(); ++i) {
    EXPECT_EQ(chain[i].PreviousHash, chain[i - 1].Hash);
    EXPECT_EQ(chain[i].SequenceNumber, static_cast<std::int64_t>(i) + 1);
  }
  auto result = audit::verify(chain);
  EXPECT_TRUE(result.Valid);
  EXPECT_EQ(result.VerifiedEntries, 4);
  EXPECT_FALSE(result.FirstBreak);
  // An empty chain counts as valid.
  EXPECT_TRUE(audit::verify({}).Valid);
}

// Each case edits a fresh five-entry chain. breakAt is the sequence number of the first entry that
// fails, and verified is how many entries checked out before it.
TEST(AuditChain, FindsTheFirstEditedRemovedOrReorderedEntry) {
  struct Case {
    const char* what;
    std::function<void(Chain&)> edit;
    std::int64_t breakAt;   // sequence number reported
    std::int64_t verified;  // entries before it
    const char* reason;
  } cases[] = {
      {"content edited", [](Chain& c) { c[2].Action = "Created nothing"; }, 3, 2, "content"},
      {"metadata edited",
       [](Chain& c) { (*c[1].Metadata)["n"] = util::json::Value::makeNumber(9); }, 2, 1, "content"},
      {"hash replaced by a correct-looking one",
       [](Chain& c) {
         // The entry's own hash is recomputed, so entry 3 verifies. Entry 4's PreviousHash still
         // holds the old value, so the break is reported at 4 with 3 entries verified.
         c[2].Action = "Created nothing";
         c[2].Hash = audit::hashEntry(c[2]);
       },
       4, 3, "previous hash"},
      {"entry removed", [](Chain& c) { c.erase(c.begin() + 1); }, 3, 1, "sequence number"},
      {"entries swapped", [](Chain& c) { std::swap(c[1], c[2]); }, 3, 1, "sequence number"},
      {"first entry edited", [](Chain& c) { c[0].Success = false; }, 1, 0, "content"},
      {"tamper option", [](Chain& c) { ASSERT_FALSE(audit::tamper(c, 3)); }, 4, 3, "previous hash"},
  };
  // In the removal and swap cases, index 1 now holds sequence 3 where 2 was expected. The break is
  // reported at 3 with only entry 1 verified.
  for (const auto& c : cases) {
    Chain chain = chainOf(5);
    // An ASSERT inside an edit lambda returns only from that lambda, so the case still runs its
    // checks.
    c.edit(chain);
    auto result = audit::verify(chain);
    EXPECT_FALSE(result.Valid) << c.what;
    ASSERT_TRUE(result.FirstBreak) << c.what;
    EXPECT_EQ(result.FirstBreak->SequenceNumber, c.breakAt) << c.what;
    EXPECT_EQ(result.VerifiedEntries, c.verified) << c.what;
    EXPECT_NE(result.FirstBreak->Reason.find(c.reason), std::string::npos)
        << result.FirstBreak->Reason;
    EXPECT_NE(result.FirstBreak->ExpectedHash, result.FirstBreak->ActualHash) << c.what;
  }
  Chain chain = chainOf(2);
  // Sequence 3 does not exist in a two-entry chain, so both operations return a truthy error.
  EXPECT_TRUE(audit::tamper(chain, 3));
  EXPECT_TRUE(audit::rewrite(chain, 3));
}

TEST(AuditChain, ARewrittenHistoryLinksAgainWithNewHashes) {
  const Chain before = chainOf(5);
  Chain after = before;
  // rewrite re-hashes from sequence 2 onward. Entry 1 keeps its hash, every later hash changes,
  // and the chain links correctly again.
  ASSERT_FALSE(audit::rewrite(after, 2));
  EXPECT_TRUE(audit::verify(after).Valid);
  EXPECT_EQ(after[0].Hash, before[0].Hash);
  for (size_t i = 1; i < after.size(); ++i) EXPECT_NE(after[i].Hash, before[i].Hash) << i;
}

TEST(AuditChain, CSVQuotesWhatNeedsQuoting) {
  Chain chain = chainOf(1);
  chain[0].Action = "Set label note=\"a, b\"";
  const std::string csv = audit::toCSV(chain);
  // A field holding a comma or quotes is wrapped in quotes, with each inner quote doubled.
  EXPECT_NE(csv.find(",\"Set label note=\"\"a, b\"\"\","), std::string::npos) << csv;
  // One newline ends the header row and one ends the single entry row.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2);
}

// Every cross-reference entry points at its object, and startxref at the table.
void expectSoundCrossReferences(const std::string& pdf) {
  ASSERT_TRUE(pdf.starts_with("%PDF-1.4\n"));
  ASSERT_TRUE(pdf.ends_with("%%EOF\n"));
  const size_t start = pdf.rfind("startxref\n");
  ASSERT_NE(start, std::string::npos);
  // "startxref\n" is 10 characters long, so the byte offset of the table starts right after it.
  const size_t xref = std::stoul(pdf.substr(start + 10));
  ASSERT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
  std::istringstream table(pdf.substr(xref + 5));
  size_t first = 0, count = 0;
  table >> first >> count;
  ASSERT_EQ(first, 0u);
  std::string offset, generation, kind;
  // Entry 0 is the free-list head and has no object to point at, so it is read and skipped.
  table >> offset >> generation >> kind;  // the free head entry
  for (size_t n = 1; n < count; ++n) {
    table >> offset >> generation >> kind;
    ASSERT_EQ(kind, "n");
    const std::string header = std::to_string(n) + " 0 obj\n";
    // Each in-use entry's offset must land exactly on that object's "n 0 obj" header line.
    EXPECT_EQ(pdf.compare(std::stoul(offset), header.size(), header), 0) << "object " << n;
  }
}

TEST(AuditChain, PDFReportIsAWellFormedDocumentWithOneLinePerEntry) {
  Chain chain = chainOf(130);
  const std::string pdf = audit::toPDF(chain, sandbox::nowUTC());
  expectSoundCrossReferences(pdf);
  // 4 heading lines + column header + 130 entries = 135 lines: three pages of 58.
  EXPECT_NE(pdf.find("/Count 3 >>"), std::string::npos);
  EXPECT_NE(pdf.find("(Hash chain: verified \\(130 entries\\)) Tj"), std::string::npos);
  // Each content stream's /Length is its exact size.
  for (size_t at = pdf.find("/Length "); at != std::string::npos;
       at = pdf.find("/Length ", at + 1)) {
    const size_t length = std::stoul(pdf.substr(at + 8));
    // "stream\n" is 7 characters. The data begins right after it and must be followed by exactly
    // length bytes and then "\nendstream".
    const size_t data = pdf.find("stream\n", at) + 7;
    EXPECT_EQ(pdf.compare(data + length, 10, "\nendstream"), 0);
  }

  // An edited entry: the report says where the chain breaks, and delimiters are escaped.
  chain[4].Action = "Renamed (draft) to C:\\out";
  const std::string edited = audit::toPDF(chain, sandbox::nowUTC());
  expectSoundCrossReferences(edited);
  EXPECT_NE(edited.find("Hash chain: BROKEN after 4 verified entries"), std::string::npos);
  EXPECT_NE(edited.find("Renamed \\(draft\\) to C:\\\\out"), std::string::npos);
}

TEST(StateFile, DescribedAgentsCarryLabelsAndMetadataPvxctlSkips) {
  sandbox::State state(1);
  state.write([](sandbox::Change& c) { sandbox::growFleet(c, 20); });
  const std::string plain = *state.agentListJSON();
  state.describeAgents();
  // A write that only calls agentsChanged makes the next agentListJSON reflect the described
  // agents.
  state.write([](sandbox::Change& c) { c.agentsChanged(); });
  const std::string described = *state.agentListJSON();
  // Labels and metadata on all 20 agents at least double the size of the list.
  EXPECT_GT(described.size(), 2 * plain.size());
  for (std::string_view member : {"\"labels\":{", "\"metadata\":{"}) {
    size_t count = 0;
    for (size_t at = described.find(member); at != std::string::npos;
         at = described.find(member, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, 20u) << member;
  }
  // The same agents for a client that knows neither member.
  models::AgentListResponse a, b;
  ASSERT_FALSE(models::fromJSON(plain, a));
  ASSERT_FALSE(models::fromJSON(described, b));
  // After a round trip through the models, both lists serialize identically, because the models
  // carry neither member.
  EXPECT_EQ(models::toJSON(a), models::toJSON(b));
}

TEST(StateFile, KeepsRecordsAndAVerifiableChainAcrossARestart) {
  TempDir dir;
  const auto file = dir.path() / "state.json";
  sandbox::State first(1);
  first.write([](sandbox::Change& c) {
    sandbox::seed(c);
    sandbox::growFleet(c, 50);
    // A client's header that is not valid UTF-8 reaches an entry.
    c.audit({.eventType = "auth.failed", .category = "authentication", .action = "caf\xe9"},
            audit::Actor{.ipAddress = "192.0.2.1", .userAgent = std::string("agent/\xff\xfe")});
  });
  ASSERT_FALSE(first.save(file));
  // The state file is readable and writable only by its owner.
  EXPECT_EQ(modeOf(file), 0600u);

  sandbox::State second(2);
  ASSERT_FALSE(second.load(file));
  auto summary = [](const sandbox::Data& d) {
    return models::toJSON(d.Agents) + models::toJSON(d.Transfers) + models::toJSON(d.Audit) +
           models::toJSON(d.Triggers) + models::toJSON(d.Firings);
  };
  EXPECT_EQ(first.read(summary), second.read(summary));
  EXPECT_TRUE(second.read([](const sandbox::Data& d) { return audit::verify(d.Audit).Valid; }));
  EXPECT_EQ(*second.agentListJSON(), *first.agentListJSON());
  // Identifiers already taken stay taken after the load.
  const auto ids = second.read([](const sandbox::Data& d) { return d.Agents.front().ID; });
  // claimID returns a falsy result for an identifier that the loaded data already uses.
  EXPECT_FALSE(second.write([&](sandbox::Change& c) { return c.claimID(ids); }));

  // The file is valid JSON but has the wrong shape, so the load must report it as damaged rather
  // than succeed.
  util::writeFileAtomic(file, "{\"agents\": 5}");
  auto err = second.load(file);
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("is damaged"), std::string::npos) << err.text();
}

TEST(StateFile, KeepsTheEntriesAsWrittenWhenChangedForOneRun) {
  // Both ways of changing entry 3 are run. tamper leaves the chain invalid, while rewrite leaves
  // it linked again with new hashes.
  for (bool rewrite : {false, true}) {
    TempDir dir;
    const auto file = dir.path() / "state.json";
    sandbox::State state(1);
    state.write([](sandbox::Change& c) { sandbox::seed(c); });
    auto chain = [](const sandbox::State& s) {
      return s.read([](const sandbox::Data& d) { return d.Audit; });
    };
    const auto written = chain(state);
    ASSERT_FALSE(rewrite ? state.rewriteAudit(3) : state.tamperAudit(3));
    EXPECT_EQ(audit::verify(chain(state)).Valid, rewrite);
    EXPECT_NE(chain(state)[2].Hash, written[2].Hash);
    // An entry added while the chain is changed links to the changed entry...
    state.write([](sandbox::Change& c) { sandbox::growAudit(c, c.data.Audit.size() + 1); });
    // The save must write the entries as they were first written, not the changed ones, while the
    // running state keeps its changed chain.
    ASSERT_FALSE(state.save(file, true));
    EXPECT_NE(chain(state)[2].Hash, written[2].Hash) << "saving must not mend the running chain";

    // ...and to the entry as written in the file, which verifies again.
    sandbox::State restarted(2);
    ASSERT_FALSE(restarted.load(file));
    const auto saved = chain(restarted);
    EXPECT_TRUE(audit::verify(saved).Valid) << rewrite;
    ASSERT_EQ(saved.size(), written.size() + 1);
    // The last original entry keeps its first hash in the file, and the appended entry verifies
    // against it.
    EXPECT_EQ(saved[written.size() - 1].Hash, written.back().Hash);
    // No entry has sequence 100000, so a truthy error comes back.
    EXPECT_TRUE(restarted.tamperAudit(100000)) << "no such entry";
  }
}

}  // namespace
}  // namespace pvx::testing
