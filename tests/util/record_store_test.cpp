// The JSON record store under the connection profiles and bridges.
#include "util/record_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "bridges/store.hpp"
#include "connections/store.hpp"
#include "support/command_runner.hpp"

namespace pvx::util {
namespace {

using connections::ConnectionProfile;
using testing::readFileText;
using testing::TempHome;

// The name is lowercased and trimmed, and runs of spaces and dashes collapse into single dashes.
// Other characters, including tabs, slashes and non-ASCII letters, are kept. A name that leaves
// nothing gets the fallback word. The stamp is the clock time exactly as written, 14:07:09 at
// +02:00, not its UTC reading of 12:07:09.
TEST(GenerateID, NormalisesTheNameAndStampsTheLocalTime) {
  auto t = parseRFC3339("2026-03-05T14:07:09.5+02:00");
  ASSERT_TRUE(t);
  struct Case {
    std::string name, id;
  };
  for (const auto& c : std::vector<Case>{
           {"Prod  SFTP ", "prod-sftp"},
           {" -a - b- ", "a-b"},
           {"   ", "connection"},
           {"---", "connection"},
           {"", "connection"},
           {"Ünïcode_Name/x.y", "ünïcode_name/x.y"},
           {"ÀÉÎ\tTab", "àéî\ttab"},  // only spaces become dashes
       }) {
    EXPECT_EQ(generateID(c.name, "connection", *t), c.id + "-20260305-140709") << c.name;
  }
  // The second argument is the fallback used when the name normalises to nothing.
  EXPECT_EQ(generateID(" ", "bridge", *t), "bridge-20260305-140709");
}

class ProfileStore : public ::testing::Test {
 protected:
  TempHome home;
  // Rooted in a fresh temporary home, so each test starts with no profile file. The result of
  // newStore is dereferenced as if it always succeeds.
  connections::Store store = *connections::newStore(home.path() / ".pvxctl");

  // Builds a minimal profile of Type "local"; the default empty ID lets Add generate one.
  static ConnectionProfile named(std::string name, std::string id = "") {
    ConnectionProfile p;
    p.Name = std::move(name);
    p.ID = std::move(id);
    p.Type = "local";
    return p;
  }
};

TEST_F(ProfileStore, FileFormIsExact) {
  ConnectionProfile p = named("a<b>", "id&1");
  p.Type = "sftp";
  p.Port = 2222;
  p.Options["retries"] = json::Value::makeNumber(3);
  p.Options["mode"] = json::Value::makeString("x");
  p.CreatedAt = *parseRFC3339("2026-03-05T14:07:09.120000000+02:00");
  p.UpdatedAt = *parseRFC3339("2026-03-05T12:07:09Z");
  ConnectionProfile bare = named("b");
  ASSERT_FALSE(store.Save({p, bare}));
  // Save uses two-space indentation, a fixed member order, sorted option keys and no trailing
  // newline. Port and options are left out when unset, as the bare profile shows. Zero times are
  // written as 0001-01-01T00:00:00Z, and fractional seconds lose trailing zeros (.120000000
  // becomes .12) while the +02:00 offset is kept.
  EXPECT_EQ(readFileText(store.path()),
            "[\n"
            "  {\n"
            "    \"id\": \"id\\u00261\",\n"
            "    \"name\": \"a\\u003cb\\u003e\",\n"
            "    \"type\": \"sftp\",\n"
            "    \"port\": 2222,\n"
            "    \"options\": {\n"
            "      \"mode\": \"x\",\n"
            "      \"retries\": 3\n"
            "    },\n"
            "    \"createdAt\": \"2026-03-05T14:07:09.12+02:00\",\n"
            "    \"updatedAt\": \"2026-03-05T12:07:09Z\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"\",\n"
            "    \"name\": \"b\",\n"
            "    \"type\": \"local\",\n"
            "    \"createdAt\": \"0001-01-01T00:00:00Z\",\n"
            "    \"updatedAt\": \"0001-01-01T00:00:00Z\"\n"
            "  }\n"
            "]");
  // The profile file is written with owner-only access.
  EXPECT_EQ(testing::modeOf(store.path()), 0600u);
  auto back = store.Load();
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ((*back)[0].Name, "a<b>");
  EXPECT_EQ((*back)[0].CreatedAt, p.CreatedAt);
  EXPECT_EQ((*back)[0].Options, p.Options);
}

TEST_F(ProfileStore, LoadAcceptsLooseMemberNamesAndRefusesWrongTypes) {
  std::filesystem::create_directories(store.path().parent_path());
  struct Case {
    std::string file;
    std::string error;  // empty: loads
  };
  // Member names match ignoring case, unknown members are skipped, null leaves a field alone, and
  // "null" loads as an empty list. Errors are compared by prefix because the time-parsing message
  // continues past "parsing time".
  for (const auto& c : std::vector<Case>{
           {"null", ""},
           {R"([{"NAME":"a","Port":22,"extra":true,"host":null}])", ""},
           {R"([{"name":"a","port":"22"}])",
            "cannot decode \"port\": expected integer, got string"},
           {R"([{"name":"a","createdAt":"yesterday"}])",
            "cannot decode \"createdAt\": parsing time"},
           {R"({"name":"a"})", "cannot decode value: expected array, got object"},
           {"[", "unexpected end of JSON input"},
       }) {
    std::ofstream(store.path()) << c.file;
    auto loaded = store.Load();
    if (c.error.empty()) {
      EXPECT_TRUE(loaded) << c.file << ": " << loaded.error().text();
    } else {
      ASSERT_FALSE(loaded) << c.file;
      EXPECT_TRUE(loaded.error().text().starts_with(c.error)) << loaded.error().text();
    }
  }
  // When both "NAME" and "name" are present, the later member wins.
  std::ofstream(store.path()) << R"([{"NAME":"a","name":"b","Port":22}])";
  auto loaded = store.Load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->at(0).Name, "b");
  EXPECT_EQ(loaded->at(0).Port, 22);
}

TEST_F(ProfileStore, KeysMatchIdOrNameInFileOrder) {
  // The first profile's ID and the second profile's name are both "shared", which sets up the
  // lookup-order checks below.
  ASSERT_FALSE(store.Add(named("first", "shared")));
  ASSERT_FALSE(store.Add(named("shared", "second-id")));
  ASSERT_FALSE(store.Add(named("third")));
  // Get matches either ID or name, and the earliest profile in file order wins.
  EXPECT_EQ(store.Get("shared")->Name, "first");  // earlier profile wins
  EXPECT_EQ(store.Get("second-id")->Name, "shared");
  EXPECT_EQ(store.Get("nope").error().text(), "connection profile not found");

  // Duplicate names are refused only on an exact match, so "First" is accepted.
  EXPECT_EQ(store.Add(named("first")).text(), "connection profile with this name already exists");
  EXPECT_FALSE(store.Add(named("First")));  // names are case-sensitive

  // Remove drops every profile whose ID or name matches: here both "first" and "shared" go,
  // leaving "third" and "First".
  ASSERT_FALSE(store.Remove("shared"));  // one by ID, one by name
  auto left = store.List();
  ASSERT_EQ(left->size(), 2u);
  EXPECT_EQ(left->at(0).Name, "third");
  EXPECT_EQ(store.Remove("shared").text(), "connection profile not found");
}

TEST_F(ProfileStore, AddStampsACopyAndUpdateStampsTheChange) {
  ConnectionProfile p = named("Prod SFTP");
  ASSERT_FALSE(store.Add(p));
  // Add works on a copy, so the caller's ID stays empty. The stored copy gets a generated ID and
  // equal creation and update times.
  EXPECT_TRUE(p.ID.empty());  // taken by value
  auto stored = store.Get("Prod SFTP");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(std::regex_match(stored->ID, std::regex(R"(prod-sftp-\d{8}-\d{6})")));
  EXPECT_FALSE(stored->CreatedAt.isZero());
  EXPECT_EQ(stored->CreatedAt, stored->UpdatedAt);

  // Update changes the profile with that ID and restamps only UpdatedAt; CreatedAt is kept.
  ASSERT_FALSE(store.Update(stored->ID, [](ConnectionProfile& c) { c.Host = "h"; }));
  auto changed = store.Get("Prod SFTP");
  EXPECT_EQ(changed->Host, "h");
  EXPECT_EQ(changed->CreatedAt, stored->CreatedAt);
  EXPECT_FALSE(changed->UpdatedAt == stored->UpdatedAt);
  EXPECT_EQ(store.Update("nope", [](ConnectionProfile&) {}).text(), "connection profile not found");
}

TEST_F(ProfileStore, RemovingTheLastLeavesAnEmptyArray) {
  ASSERT_FALSE(store.Add(named("only")));
  ASSERT_FALSE(store.Remove("only"));
  // An emptied store is written as "[]", not null.
  EXPECT_EQ(readFileText(store.path()), "[]");
}

TEST_F(ProfileStore, DamagedFileIsNeverRewritten) {
  std::filesystem::create_directories(store.path().parent_path());
  std::ofstream(store.path()) << "{oops";
  // Both changes fail because the file cannot be parsed, and the damaged text is left as it was.
  EXPECT_TRUE(store.Add(named("a")));
  EXPECT_TRUE(store.Remove("a"));
  EXPECT_EQ(readFileText(store.path()), "{oops");
}

// The bridge store has its own file name and error texts. Its file keeps an empty protocolMapping
// member but leaves out an empty description.
TEST(BridgeStore, UsesItsOwnFileAndTexts) {
  TempHome home;
  auto store = bridges::newStore(home.path() / ".pvxctl");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->path(), home.path() / ".pvxctl" / "bridges.json");
  bridges::BridgeConfig b;
  b.Name = "b";
  ASSERT_FALSE(store->Add(b));
  EXPECT_EQ(store->Add(b).text(), "bridge configuration with this name already exists");
  EXPECT_EQ(store->Get("x").error().text(), "bridge configuration not found");
  const std::string file = readFileText(store->path());
  EXPECT_NE(file.find("\"protocolMapping\": \"\",\n"), std::string::npos) << file;
  EXPECT_EQ(file.find("description"), std::string::npos);
}

}  // namespace
}  // namespace pvx::util
