// The metadata store on a temporary directory.
#include "plugin/store/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/command_runner.hpp"
#include "util/files.hpp"

namespace pvx::testing {
namespace {

namespace fs = std::filesystem;
using plugin::store::ErrInvalidName;
using plugin::store::newFileStore;
using plugin::store::PluginMetadata;

// A record with every field but Metadata set, so Save writes that field as null. The time has
// eight fractional digits and a +02:00 offset, which must come back exactly.
PluginMetadata record(std::string name) {
  PluginMetadata m;
  m.Name = std::move(name);
  m.Version = "1.2.0";
  m.Author = "A <a@example.com>";
  m.InstallPath = "/p/installed/" + m.Name;
  m.InstalledAt = *util::parseRFC3339("2025-03-07T14:05:09.12345678+02:00");
  m.Checksum = "ab";
  return m;
}

// Binary mode keeps the bytes as given, and the temporary stream is closed before the next
// statement.
void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// `metadata` is declared after `base`, and members are initialized in that order, so base.path()
// exists when the store and the path are made.
class PluginStore : public ::testing::Test {
 protected:
  TempDir base;
  std::unique_ptr<plugin::store::FileStore> store = newFileStore(base.path());
  fs::path metadata = base.path() / "metadata";
};

TEST_F(PluginStore, SaveWritesTheWholeRecordAndLoadReadsItBack) {
  auto m = record("slack");
  m.Metadata = std::map<std::string, std::string>{{"z", "1"}, {"a", "<&>"}};
  ASSERT_FALSE(store->Save(m));
  EXPECT_EQ(readFileText(metadata / "slack.json"),
            "{\n"
            "  \"name\": \"slack\",\n"
            "  \"version\": \"1.2.0\",\n"
            "  \"author\": \"A \\u003ca@example.com\\u003e\",\n"
            "  \"install_path\": \"/p/installed/slack\",\n"
            "  \"installed_at\": \"2025-03-07T14:05:09.12345678+02:00\",\n"
            "  \"signature\": \"\",\n"
            "  \"checksum\": \"ab\",\n"
            "  \"verified\": false,\n"
            "  \"metadata\": {\n"
            "    \"a\": \"\\u003c\\u0026\\u003e\",\n"
            "    \"z\": \"1\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(modeOf(metadata), 0700u);
  EXPECT_EQ(modeOf(metadata / "slack.json"), 0600u);

  auto loaded = store->Load("slack");
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->InstalledAt, m.InstalledAt);
  EXPECT_EQ(loaded->Metadata, m.Metadata);
  EXPECT_EQ(models::toJSON(*loaded), models::toJSON(m));

  // No map at all is written as null and read back as none.
  ASSERT_FALSE(store->Save(record("bare")));
  EXPECT_NE(readFileText(metadata / "bare.json").find("\"metadata\": null"), std::string::npos);
  EXPECT_FALSE(store->Load("bare")->Metadata.has_value());
}

// Listing a missing directory is an empty success. After that, only regular files ending in
// lower-case .json are read, and one that fails to parse is skipped without failing the list.
// 'Zeta' comes first because 'Z' sorts before every lower-case letter.
TEST_F(PluginStore, ListTakesOnlyReadableJsonFilesInByteOrder) {
  auto empty = store->List();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(fs::exists(metadata));  // listing creates nothing

  for (const char* name : {"alpha", "Zeta", "a"}) ASSERT_FALSE(store->Save(record(name)));
  writeText(metadata / "b.txt", "{}");
  writeText(metadata / "c.JSON", "{}");
  writeText(metadata / "e.json", "{corrupt");
  fs::create_directory(metadata / "d.json");
  // The record's own name is not compared with its file name.
  writeText(metadata / "f.json", R"({"name":"other"})");

  auto list = store->List();
  ASSERT_TRUE(list) << list.error().text();
  std::vector<std::string> names;
  for (const auto& m : *list) names.push_back(m.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "a", "alpha", "other"}));
}

// Only the last path element of a name is used, so '../evil' becomes evil.json inside metadata. A
// trailing slash is dropped ('a/b/' gives b.json), and '/' leaves an empty element, giving
// '.json'.
TEST_F(PluginStore, NamesNeverLeaveTheMetadataDirectory) {
  ASSERT_FALSE(store->Save(record("../evil")));
  EXPECT_TRUE(fs::exists(metadata / "evil.json"));
  EXPECT_FALSE(fs::exists(base.path() / "evil.json"));
  EXPECT_EQ(store->metadataPath("/"), metadata / ".json");
  EXPECT_EQ(store->metadataPath("a/b/"), metadata / "b.json");

  // Same last element, same file: the later record wins.
  auto later = record("x/evil");
  later.Version = "2.0";
  ASSERT_FALSE(store->Save(later));
  EXPECT_EQ(store->Load("evil")->Version, "2.0");
  EXPECT_TRUE(store->Exists("../evil"));
}

// Exists answers false for an empty name, while Save, Load and Delete return ErrInvalidName,
// matched with util::is.
TEST_F(PluginStore, FailuresKeepTheirCause) {
  EXPECT_FALSE(store->Exists(""));
  EXPECT_TRUE(util::is(store->Save(record("")), ErrInvalidName));
  EXPECT_TRUE(util::is(store->Load("").error(), ErrInvalidName));
  EXPECT_TRUE(util::is(store->Delete(""), ErrInvalidName));
  EXPECT_EQ(ErrInvalidName.text(), "invalid plugin name: name cannot be empty");

  // A missing file is the file system's own error, unwrapped.
  auto missing = store->Load("nope");
  EXPECT_TRUE(util::isNotExist(missing.error()));
  EXPECT_EQ(missing.error().text(),
            "open " + (metadata / "nope.json").string() + ": No such file or directory");
  // Delete wraps the file system error in its own prefix, yet util::isNotExist still finds it
  // beneath.
  auto deleted = store->Delete("nope");
  EXPECT_TRUE(deleted.text().starts_with("failed to delete metadata file: ")) << deleted.text();
  EXPECT_TRUE(util::isNotExist(deleted));

  // No Save has run in this test, so the directory must be made before a file goes in. '[1]' is
  // valid JSON but not an object, so unmarshalling fails.
  ASSERT_FALSE(util::ensureDir(metadata));
  writeText(metadata / "bad.json", "[1]");
  EXPECT_TRUE(store->Load("bad").error().text().starts_with("failed to unmarshal metadata: "));

  // The metadata directory cannot be made where a file stands.
  TempDir other;
  writeText(other.path() / "metadata", "");
  auto err = newFileStore(other.path())->Save(record("x"));
  EXPECT_TRUE(err.text().starts_with("failed to create metadata directory: ")) << err.text();
}

}  // namespace
}  // namespace pvx::testing
