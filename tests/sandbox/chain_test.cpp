// The audit hash chain and the state file: the chain notices every kind of edit, and survives a
// save and a load unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "sandbox/audit_chain.hpp"
#include "sandbox/seed.hpp"
#include "sandbox/state.hpp"
#include "support/command_runner.hpp"
#include "util/files.hpp"

namespace pvx::testing {
namespace {

namespace audit = sandbox::audit;
using Chain = std::vector<models::AuditLog>;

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
  EXPECT_EQ(chain[0].PreviousHash, std::string(audit::kGenesisHash));
  for (size_t i = 1; i < chain.size(); ++i) {
    EXPECT_EQ(chain[i].PreviousHash, chain[i - 1].Hash);
    EXPECT_EQ(chain[i].SequenceNumber, static_cast<std::int64_t>(i) + 1);
  }
  auto result = audit::verify(chain);
  EXPECT_TRUE(result.Valid);
  EXPECT_EQ(result.VerifiedEntries, 4);
  EXPECT_FALSE(result.FirstBreak);
  EXPECT_TRUE(audit::verify({}).Valid);
}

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
         c[2].Action = "Created nothing";
         c[2].Hash = audit::hashEntry(c[2]);
       },
       4, 3, "previous hash"},
      {"entry removed", [](Chain& c) { c.erase(c.begin() + 1); }, 3, 1, "sequence number"},
      {"entries swapped", [](Chain& c) { std::swap(c[1], c[2]); }, 3, 1, "sequence number"},
      {"first entry edited", [](Chain& c) { c[0].Success = false; }, 1, 0, "content"},
      {"tamper option", [](Chain& c) { ASSERT_FALSE(audit::tamper(c, 4)); }, 4, 3, "content"},
  };
  for (const auto& c : cases) {
    Chain chain = chainOf(5);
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
  EXPECT_TRUE(audit::tamper(chain, 3));
}

TEST(AuditChain, CSVQuotesWhatNeedsQuoting) {
  Chain chain = chainOf(1);
  chain[0].Action = "Set label note=\"a, b\"";
  const std::string csv = audit::toCSV(chain);
  EXPECT_NE(csv.find(",\"Set label note=\"\"a, b\"\"\","), std::string::npos) << csv;
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2);
}

TEST(StateFile, KeepsRecordsAndAVerifiableChainAcrossARestart) {
  TempDir dir;
  const auto file = dir.path() / "state.json";
  sandbox::State first(1);
  first.write([](sandbox::Change& c) {
    sandbox::seed(c);
    sandbox::growFleet(c, 50);
  });
  ASSERT_FALSE(first.save(file));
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
  EXPECT_FALSE(second.write([&](sandbox::Change& c) { return c.claimID(ids); }));

  util::writeFileAtomic(file, "{\"agents\": 5}");
  auto err = second.load(file);
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("is damaged"), std::string::npos) << err.text();
}

}  // namespace
}  // namespace pvx::testing
