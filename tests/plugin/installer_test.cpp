// The installer over temporary directories with packages and signatures made in the test.
#include "plugin/installer/installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "plugin/installer/extract.hpp"
#include "plugin/installer/manifest.hpp"
#include "plugin/memory_registry.hpp"
#include "plugin/package_builder.hpp"
#include "support/command_runner.hpp"

namespace pvx::testing {
namespace {

namespace fs = std::filesystem;
namespace installer = plugin::installer;
using plugin::registry::Plugin;

// Keys in memory; unknown identifiers fail the lookup.
class Keys : public plugin::verifier::KeyStore {
 public:
  // The transparent std::less<> comparator lets find take the string_view id without building a
  // std::string.
  std::map<std::string, std::string, std::less<>> keys;
  util::Error AddKey(std::string_view id, std::string key) override {
    keys[std::string(id)] = std::move(key);
    return {};
  }
  util::Result<std::string> GetKey(std::string_view id) override {
    auto it = keys.find(id);
    if (it == keys.end()) return util::Error::New("no key " + std::string(id));
    return it->second;
  }
  // Always returns an empty list, whatever has been added.
  util::Result<std::vector<std::string>> ListKeys() override { return std::vector<std::string>{}; }
  util::Error RemoveKey(std::string_view id) override {
    keys.erase(std::string(id));
    return {};
  }
};

// None passes no verifier at all. NoKeyStore passes one built without a key store, EmptyKeyStore
// one whose store is empty, and WithKey one whose store holds the sandbox key's public half under
// "demo-key".
enum class Verifier { None, NoKeyStore, EmptyKeyStore, WithKey };

// One installer over <root>/base with its own registry, and the key that signs for it.
struct Sandbox {
  // The body reads key, base and registry, which their default member initializers have already
  // set, because every member is initialized before the constructor body runs. root and base are
  // computed from dir, which is therefore declared first.
  explicit Sandbox(Verifier kind = Verifier::NoKeyStore) {
    std::shared_ptr<plugin::verifier::Verifier> verifier;
    auto keys = std::make_shared<Keys>();
    if (kind == Verifier::WithKey) keys->keys["demo-key"] = key.publicKey();
    if (kind == Verifier::NoKeyStore) verifier = plugin::verifier::newEd25519Verifier();
    if (kind == Verifier::EmptyKeyStore || kind == Verifier::WithKey) {
      verifier = plugin::verifier::newEd25519Verifier(keys);
    }
    // The file store and the installer share base, so records land in base/metadata and plugins in
    // base/installed.
    plugins = installer::newPluginInstaller(plugin::store::newFileStore(base), verifier, base);
    plugins->SetRegistry(registry);
  }

  // Publishes package as name@version and returns its record (checksum given, no signature).
  Plugin publish(const std::string& package, const std::string& name = "demo",
                 const std::string& version = "1.0.0") {
    // The registry serves package under this name and version. The record's Checksum is the
    // SHA-256 of those exact bytes, so an unedited record passes the digest check; Signature stays
    // empty.
    registry->add(name, version, package);
    Plugin p;
    p.Name = name;
    p.Version = version;
    p.Author = "Ann";
    p.Checksum = sha256(package);
    return p;
  }

  util::Result<installer::InstalledPlugin> install(const Plugin& p,
                                                   installer::InstallOptions options = {}) {
    // A null record pointer is refused as an invalid name, as the naming test checks.
    return plugins->Install({}, &p, options);
  }

  fs::path pluginDir(const std::string& name = "demo") const { return base / "installed" / name; }

  TempDir dir;
  fs::path root = dir.path();
  fs::path base = dir.path() / "base";
  SigningKey key;
  std::shared_ptr<MemoryRegistry> registry = std::make_shared<MemoryRegistry>();
  std::unique_ptr<installer::PluginInstaller> plugins;
};

// Bytes that do not compress, so that a cut lands inside the file data.
std::string noise(size_t size) {
  // A xorshift generator with a fixed seed: the same size always yields the same bytes, so
  // failures repeat, and each byte is the low byte of the state after three shift-and-xor steps.
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// Regular files below dir with their content; fails the test on links and special files.
std::map<std::string, std::string> filesIn(const fs::path& dir) {
  // A directory that does not exist yields an empty map, so a refused install can be compared with
  // {}; directories are walked but not listed.
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // symlink_status reports a link as a link instead of following it, and EXPECT rather than
    // ASSERT keeps the listing going after a bad entry.
    const auto status = e.symlink_status();
    EXPECT_TRUE(fs::is_regular_file(status) || fs::is_directory(status)) << e.path();
    if (fs::is_regular_file(status)) {
      // Keys are paths relative to dir, such as "bin/run".
      files[fs::relative(e.path(), dir).string()] = readFileText(e.path());
    }
  }
  return files;
}

std::string errorText(const util::Result<installer::InstalledPlugin>& r) {
  // Success maps to "", so one EXPECT_EQ compares successes and failures alike.
  return r ? "" : r.error().text();
}

TEST(PluginInstaller, InstallUnpacksAndRecordsThePlugin) {
  Sandbox s;
  // The data file spans several copy buffers.
  const std::string data = noise(3 << 20);
  // The package carries an explicit directory entry plus files with modes 0755 and 0600, and those
  // modes are checked after unpacking.
  auto p = s.publish(
      buildPackage({dir("bin"), file("bin/run", "#!/bin/sh\n", 0755),
                    file("conf/plugin.yaml", "name: demo\n", 0600), file("data.bin", data)}));
  p.Signature = "";
  p.Metadata = std::map<std::string, std::string>{{"tier", "gold"}};
  auto done = s.install(p);
  ASSERT_TRUE(done) << done.error().text();

  EXPECT_EQ(done->Name, "demo");
  EXPECT_EQ(done->Version, "1.0.0");
  EXPECT_EQ(done->Author, "Ann");
  EXPECT_EQ(done->InstallPath, s.pluginDir().string());
  // No signature was given and the default sandbox has no key store, so the install succeeds
  // unverified.
  EXPECT_FALSE(done->Verified);
  EXPECT_EQ(
      filesIn(s.pluginDir()),
      (std::map<std::string, std::string>{
          {"bin/run", "#!/bin/sh\n"}, {"conf/plugin.yaml", "name: demo\n"}, {"data.bin", data}}));
  // The plugin directory itself is 0700 whatever the package says, while the files keep their own
  // modes: bin/run stays executable and plugin.yaml stays 0600.
  EXPECT_EQ(modeOf(s.pluginDir()), 0700u);
  EXPECT_EQ(modeOf(s.pluginDir() / "bin/run") & 0100, 0100u);
  EXPECT_EQ(modeOf(s.pluginDir() / "conf/plugin.yaml"), 0600u);
  for (const char* d : {"metadata", "installed", "keys"}) EXPECT_EQ(modeOf(s.base / d), 0700u);
  // Nothing is left beside the plugin directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(s.base / "installed"), fs::directory_iterator()),
            1);

  // The record read back from disk agrees with what Install returned.
  auto record = s.plugins->GetInstalled("demo");
  ASSERT_TRUE(record) << record.error().text();
  EXPECT_EQ(record->InstallPath, done->InstallPath);
  EXPECT_EQ(record->InstalledAt, done->InstalledAt);
  const std::string file = readFileText(s.base / "metadata/demo.json");
  // The stored JSON keeps the record's checksum and its Metadata map; these searches rely on the
  // "key": "value" spacing of its formatting.
  EXPECT_NE(file.find("\"checksum\": \"" + p.Checksum + "\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"tier\": \"gold\""), std::string::npos) << file;
}

// Rows expect that a missing checksum installs and checksums compare without regard to case. A
// signature needs a key store unless verify is off, and an unknown key in an existing store
// installs unverified. Only a matching key sets Verified. A malformed or mismatched signature, no
// verifier, or a missing package fails with the given text.
TEST(PluginInstaller, DigestAndSignatureDecideWhetherAndHowItInstalls) {
  const std::string package = buildPackage({file("a", "x")});
  struct Case {
    std::string what;
    Verifier verifier;
    std::function<void(Plugin&, const SigningKey&)> edit;
    bool verify;
    std::string error;  // "" when it installs
    bool verified;
  };
  const Case cases[] = {
      {"no checksum", Verifier::NoKeyStore, [](Plugin& p, auto&) { p.Checksum = ""; }, true, "",
       false},
      {"upper-case checksum", Verifier::NoKeyStore,
       [](Plugin& p, auto&) {
         for (char& c : p.Checksum) c = static_cast<char>(std::toupper(c));
       },
       true, "", false},
      {"other checksum", Verifier::NoKeyStore,
       [](Plugin& p, auto&) { p.Checksum = std::string(64, 'A'); }, true,
       "checksum mismatch: expected AAAA…, got digest", false},
      {"signed, no key store", Verifier::NoKeyStore,
       [&](Plugin& p, const SigningKey& k) { p.Signature = k.signBase64(package); }, true,
       "signature verification failed: signature verification error: keystore not configured",
       false},
      {"signed, not checked", Verifier::NoKeyStore,
       [&](Plugin& p, const SigningKey& k) { p.Signature = k.signBase64(package); }, false, "",
       false},
      {"signed, key unknown", Verifier::EmptyKeyStore,
       [&](Plugin& p, const SigningKey& k) { p.Signature = k.signBase64(package); }, true, "",
       false},
      {"signed with the key", Verifier::WithKey,
       [&](Plugin& p, const SigningKey& k) { p.Signature = k.signBase64(package); }, true, "",
       true},
      {"signature of other bytes", Verifier::WithKey,
       [&](Plugin& p, const SigningKey& k) { p.Signature = k.signBase64(package + "x"); }, true,
       "signature verification failed: signature verification failed", false},
      {"ten-byte signature", Verifier::WithKey,
       [](Plugin& p, auto&) { p.Signature = base64(std::string(10, 's')); }, true,
       "signature verification failed: invalid signature length: got 10, expected 64", false},
      {"signature not Base64", Verifier::WithKey, [](Plugin& p, auto&) { p.Signature = "a*=="; },
       true,
       "signature verification failed: failed to decode signature: illegal base64 data at input "
       "byte 1",
       false},
      {"no verifier", Verifier::None,
       [&](Plugin& p, const SigningKey& k) { p.Signature = k.signBase64(package); }, true,
       "signature verification failed: verifier not configured", false},
      {"package missing", Verifier::NoKeyStore, [](Plugin& p, auto&) { p.Version = "9"; }, true,
       "failed to download plugin: download request failed with status 500", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    // A fresh sandbox per row keeps earlier rows' files and records out of each check.
    Sandbox s(tc.verifier);
    auto p = s.publish(package);
    tc.edit(p, s.key);
    std::string expected = tc.error;
    // The table cannot know the real digest, so this row's expected text is rebuilt from the
    // edited record and sha256 of the package.
    if (tc.what == "other checksum") {
      expected = "checksum mismatch: expected " + p.Checksum + ", got " + sha256(package);
    }
    auto done = s.install(p, {.verify = tc.verify});
    EXPECT_EQ(errorText(done), expected);
    // Verified must agree in the returned value and in the stored record.
    if (done) {
      EXPECT_EQ(done->Verified, tc.verified);
      EXPECT_EQ(s.plugins->GetInstalled("demo")->Verified, tc.verified);
    } else {
      // A refused package leaves nothing behind.
      EXPECT_TRUE(filesIn(s.base).empty());
      // filesIn lists only regular files, so empty directories under base are allowed, but
      // installed must hold no entry at all.
      EXPECT_TRUE(fs::is_empty(s.base / "installed"));
    }
    if (tc.what == "other checksum") {
      // The mismatch is a typed error whose Got field carries the digest actually computed.
      EXPECT_TRUE(installer::isChecksumMismatch(done.error()));
      EXPECT_EQ(util::as<installer::ChecksumMismatchError>(done.error())->Got, sha256(package));
    }
  }
}

// What a killed install leaves (a staging directory, a partial download) goes with the next one.
TEST(PluginInstaller, LeftoversOfAKilledInstallAreRemoved) {
  // Staging directories under installed and .download- files in base are cleaned up by the next
  // install, while other dot-entries in installed, such as .keep-me, are kept.
  Sandbox s;
  const std::string package = buildPackage({file("a", "x")});
  fs::create_directories(s.base / "installed/.staging-k1ll3d/new/half");
  std::ofstream(s.base / ".download-k1ll3d") << "partial";
  std::ofstream(s.base / "installed/.keep-me") << "not ours";
  ASSERT_TRUE(s.install(s.publish(package)));
  EXPECT_FALSE(fs::exists(s.base / "installed/.staging-k1ll3d"));
  EXPECT_FALSE(fs::exists(s.base / ".download-k1ll3d"));
  EXPECT_TRUE(fs::exists(s.base / "installed/.keep-me"));
  // Nor does a finished install leave its own download behind.
  for (const auto& e : fs::directory_iterator(s.base)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".download-")) << e.path();
  }
}

// Invalid names and an existing installation are both refused before anything is fetched, which
// the registry's download counter shows.
TEST(PluginInstaller, NamesAndEarlierInstallationsAreCheckedBeforeDownloading) {
  Sandbox s;
  const std::string package = buildPackage({file("a", "x")});
  // An empty name, ".", "..", a slash, a backslash and an absolute path are all names that are not
  // one plain path element.
  for (const char* name : {"", ".", "..", "a/b", "..\\x", "/abs"}) {
    Plugin p = s.publish(package, name);
    EXPECT_TRUE(util::is(s.install(p).error(), installer::ErrInvalidPluginName)) << name;
  }
  EXPECT_TRUE(
      util::is(s.plugins->Install({}, nullptr, {}).error(), installer::ErrInvalidPluginName));
  EXPECT_EQ(s.registry->downloads, 0);

  auto p = s.publish(package);
  ASSERT_TRUE(s.install(p));
  // A second install without force is refused as already existing; downloads stays at 1, so the
  // check comes before fetching.
  EXPECT_EQ(errorText(s.install(p)), "plugin already exists");
  EXPECT_TRUE(util::is(s.install(p).error(), installer::ErrPluginAlreadyExists));
  EXPECT_EQ(s.registry->downloads, 1);
}

TEST(PluginInstaller, ForcedReinstallSwapsOnlyAfterEverythingSucceeded) {
  Sandbox s;
  auto v1 = s.publish(buildPackage({file("a", "one"), file("old", "gone later")}), "demo", "1");
  ASSERT_TRUE(s.install(v1));
  const std::string v1Record = readFileText(s.base / "metadata/demo.json");
  const auto v1Files = filesIn(s.pluginDir());

  // Failures at each later step keep the earlier installation and its record as they were.
  auto missing = v1;
  // Version 404 is not in the registry, so the download fails. corrupt holds a climbing entry and
  // truncated cuts a noise package at 3000 bytes, so both fail during extraction.
  missing.Version = "404";
  auto corrupt = s.publish(buildPackage({file("a", "two"), file("../x", "")}), "demo", "2");
  auto truncated = s.publish(buildPackage({file("a", noise(100000))}).substr(0, 3000), "demo", "3");
  for (const auto* p : {&missing, &corrupt, &truncated}) {
    SCOPED_TRACE(p->Version);
    EXPECT_FALSE(s.install(*p, {.force = true}));
    // After each failure, the old files, the record byte for byte, and a single entry in installed
    // (no staging directory left) are all unchanged.
    EXPECT_EQ(filesIn(s.pluginDir()), v1Files);
    EXPECT_EQ(readFileText(s.base / "metadata/demo.json"), v1Record);
    EXPECT_EQ(std::distance(fs::directory_iterator(s.base / "installed"), fs::directory_iterator()),
              1);
  }

  // A record that cannot be written takes the new files away and brings the old ones back.
  fs::rename(s.base / "metadata/demo.json", s.base / "saved.json");
  // A directory where the record file belongs makes the metadata write fail after the new files
  // are in place, so the test can check that the swap is undone.
  fs::create_directory(s.base / "metadata/demo.json");
  auto v4 = s.publish(buildPackage({file("a", "four")}), "demo", "4");
  auto failed = s.install(v4, {.force = true});
  EXPECT_TRUE(errorText(failed).starts_with("failed to save metadata: failed to write metadata "))
      << errorText(failed);
  EXPECT_EQ(filesIn(s.pluginDir()), v1Files);
  // Put the real record back so the last install starts from a normal state.
  fs::remove(s.base / "metadata/demo.json");
  fs::rename(s.base / "saved.json", s.base / "metadata/demo.json");

  auto v5 = s.publish(buildPackage({file("a", "five")}), "demo", "5");
  auto done = s.install(v5, {.force = true});
  ASSERT_TRUE(done) << done.error().text();
  // The v1-only file "old" is gone: a forced reinstall replaces the directory instead of merging
  // into it.
  EXPECT_EQ(filesIn(s.pluginDir()), (std::map<std::string, std::string>{{"a", "five"}}));
  EXPECT_EQ(s.plugins->GetInstalled("demo")->Version, "5");
}

TEST(PluginInstaller, TargetDirectoryHoldsFilesWhileTheRecordStaysInTheBase) {
  Sandbox s;
  const fs::path target = s.root / "target";
  auto p = s.publish(buildPackage({file("a", "x")}));
  auto done = s.install(p, {.targetDir = target});
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->InstallPath, (target / "installed/demo").string());
  EXPECT_EQ(filesIn(target / "installed/demo"), (std::map<std::string, std::string>{{"a", "x"}}));
  EXPECT_TRUE(fs::exists(s.base / "metadata/demo.json"));
  EXPECT_FALSE(fs::exists(target / "metadata"));

  // Reinstalled into the base, the target's copy stays and is no longer removed with the plugin.
  ASSERT_TRUE(s.install(p, {.force = true}));
  // Remove returns an error value that is false on success.
  ASSERT_FALSE(s.plugins->Remove("demo"));
  EXPECT_FALSE(fs::exists(s.pluginDir()));
  EXPECT_TRUE(fs::exists(target / "installed/demo/a"));
}

TEST(PluginInstaller, RemoveAndLookupHandleEveryRecordState) {
  Sandbox s;
  auto p = s.publish(buildPackage({file("a", "x")}));
  ASSERT_TRUE(s.install(p));
  ASSERT_TRUE(s.install(s.publish(buildPackage({file("b", "y")}), "beta")));

  auto list = s.plugins->List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // The rows expect List in name order, beta before demo, although demo was installed first.
  EXPECT_EQ((*list)[0].Name, "beta");

  // Names that are not one path element never reach the file system.
  fs::create_directories(s.root / "victim");
  // An empty name, climbing paths, a path with a slash and ".." are all refused, and victim
  // survives every attempt.
  for (const char* name : {"", "../../victim", "x/demo", ".."}) {
    EXPECT_TRUE(util::is(s.plugins->Remove(name), installer::ErrInvalidPluginName)) << name;
    EXPECT_TRUE(util::is(s.plugins->GetInstalled(name).error(), installer::ErrInvalidPluginName));
  }
  EXPECT_TRUE(fs::exists(s.root / "victim"));
  EXPECT_TRUE(util::is(s.plugins->Remove("nope"), installer::ErrPluginNotFound));
  EXPECT_TRUE(util::is(s.plugins->GetInstalled("nope").error(), installer::ErrPluginNotFound));

  // A record pointing at another directory is not followed there.
  std::string text = readFileText(s.base / "metadata/beta.json");
  const std::string path = s.pluginDir("beta").string();
  // Rewrite beta's record so that its install path names victim instead of the plugin directory.
  text.replace(text.find(path), path.size(), (s.root / "victim").string());
  std::ofstream(s.base / "metadata/beta.json") << text;
  // Remove refuses to delete a directory other than the plugin's own and reports it.
  EXPECT_TRUE(s.plugins->Remove("beta").text().starts_with(
      "failed to remove plugin directory: refusing to remove "));
  EXPECT_TRUE(fs::exists(s.root / "victim"));

  // A corrupt record: the usual directory and the record go, and the failure is still reported.
  std::ofstream(s.base / "metadata/demo.json") << "{corrupt";
  // Lookup fails on the unparsable record; Remove below still deletes base/installed/demo and the
  // record, yet returns the parse error.
  auto lookup = s.plugins->GetInstalled("demo");
  EXPECT_TRUE(errorText(lookup).starts_with(
      "failed to load plugin metadata: failed to unmarshal metadata: "))
      << errorText(lookup);
  EXPECT_TRUE(
      s.plugins->Remove("demo").text().starts_with("failed to load metadata: failed to unmarshal"));
  EXPECT_FALSE(fs::exists(s.pluginDir()));
  EXPECT_FALSE(fs::exists(s.base / "metadata/demo.json"));

  // After that cleanup the same record installs again, and a normal Remove returns no error.
  ASSERT_TRUE(s.install(p));
  EXPECT_FALSE(s.plugins->Remove("demo"));
  EXPECT_FALSE(fs::exists(s.pluginDir()));
  EXPECT_FALSE(fs::exists(s.base / "metadata/demo.json"));
}

// Every path below root that is not the plugin's own files or the installer's own directories.
std::vector<std::string> strayPaths(const Sandbox& s) {
  // base/metadata/demo.manifest is allowed too, beside the record.
  const std::set<fs::path> allowed = {s.base,
                                      s.base / "metadata",
                                      s.base / "installed",
                                      s.base / "keys",
                                      s.base / "metadata/demo.json",
                                      s.base / "metadata/demo.manifest",
                                      s.root / "outside",
                                      s.root / "outside/sentinel"};
  std::vector<std::string> stray;
  for (const auto& e : fs::recursive_directory_iterator(s.root)) {
    const fs::path& path = e.path();
    // A path is inside the plugin directory when its path relative to that directory is non-empty
    // and does not start with ".."; the plugin directory itself gives ".", so it counts as inside.
    const auto rel = fs::relative(path, s.pluginDir());
    const bool inside = !rel.empty() && *rel.begin() != "..";
    if (!inside && !allowed.contains(path)) stray.push_back(path.string());
  }
  return stray;
}

// A GNU sparse entry claiming 2^63-1 bytes whose one byte of data sits at the very end: reading
// it hands out zeros for the hole in front, about 80 bytes of gzip that would fill any disk.
const std::string& sparseBomb() {
  // Static, so the archive is built on the first call and shared by every test that uses it. Type
  // 'S' is a GNU sparse entry, here with one map segment of one byte at offset INT64_MAX - 1.
  static const std::string package = gzip(rawTar({{.name = "big",
                                                   .type = 'S',
                                                   .data = "x",
                                                   .realSize = INT64_MAX,
                                                   .sparse = {{INT64_MAX - 1, 1}}}}));
  return package;
}

// One file of 200 MiB of zeros in about 200 KB: gzip members of 1 MiB of zeros each (a ratio near
// 1000:1), one after another as gzip allows, so that the test need not compress 200 MiB itself.
const std::string& zeroBomb() {
  static const std::string package = [] {
    constexpr size_t kMiB = 1 << 20;
    // Only the header is taken from this tar: its first 512 bytes become the first gzip member,
    // and the rest becomes the last member.
    const std::string tar = rawTar({{.name = "zeros", .size = 200 * kMiB}});
    std::string out = gzip(tar.substr(0, 512));
    const std::string zeros = gzip(std::string(kMiB, '\0'));
    // Two hundred copies of one 1 MiB member decompress to 200 MiB of zeros. That is well over the
    // 64 MiB floor that a package of about 200 KB gets.
    for (int i = 0; i < 200; ++i) out += zeros;
    return out + gzip(tar.substr(512));
  }();
  return package;
}

TEST(PluginInstaller, HostilePackagesNeverReachOutsideThePluginDirectory) {
  using Kind = TarEntry::Kind;
  // Kept uncompressed so the two-member row can gzip it in two pieces split at byte 700.
  const std::string tar = tarArchive({file("one", "1"), file("two", std::string(3000, '2'))});
  std::vector<TarEntry> bomb;
  // 3000 empty files stay well below the 100000-entry cap and add no bytes, so this package
  // installs.
  for (int i = 0; i < 3000; ++i) bomb.push_back(file("b/" + std::to_string(i), ""));
  std::map<std::string, std::string> bombFiles;
  for (int i = 0; i < 3000; ++i) bombFiles["b/" + std::to_string(i)] = "";
  // These packages are small, so forPackage gives them the floor, kMinUnpackBytes, as their byte
  // cap.
  const std::string overCap = "failed to extract plugin: package unpacks to more than " +
                              std::to_string(installer::kMinUnpackBytes) + " bytes";

  struct Case {
    std::string what;
    std::string package;
    std::string error;  // prefix; "" when it installs
    std::map<std::string, std::string> files;
  };
  // Rows expect leading slashes and dot elements to be normalised away, but any name that climbs
  // out or names the directory itself fails. Links out, symbolic links, devices and fifos fail.
  // Hard links to earlier files become copies, and a repeated entry leaves its last content.
  // Special mode bits are dropped. Broken or oversized streams fail with the given prefix.
  const Case cases[] = {
      {"climbing name", buildPackage({file("ok", "1"), file("../x", "evil")}),
       "failed to extract plugin: invalid file path: ../x"},
      {"climbing after a detour", buildPackage({file("a/../../outside/sentinel", "evil")}),
       "failed to extract plugin: invalid file path: a/../../outside/sentinel"},
      {"root directory entries",
       buildPackage({dir("./"), dir("."), file("./a", "1")}),
       "",
       {{"a", "1"}}},
      {"a file named as the directory itself", buildPackage({file(".", "x")}),
       "failed to extract plugin: invalid file path: ."},
      {"a file named as the directory through a detour", buildPackage({file("./a/..", "x")}),
       "failed to extract plugin: invalid file path: ./a/.."},
      {"absolute name", buildPackage({file("/etc/x", "abs")}), "", {{"etc/x", "abs"}}},
      {"dot elements",
       buildPackage({file("./a/./b", "1"), file("c/../d", "2")}),
       "",
       {{"a/b", "1"}, {"d", "2"}}},
      {"symbolic link", buildPackage({symlink("ln", "/etc/passwd")}),
       "failed to extract plugin: unsupported link entry: ln -> /etc/passwd"},
      {"write through a link", buildPackage({symlink("esc", "../../outside"), file("esc/x", "e")}),
       "failed to extract plugin: unsupported link entry: esc -> ../../outside"},
      {"hard links to an earlier file",
       buildPackage({file("f", "data"),
                     {"h", Kind::Hardlink, "", 0644, "f"},
                     {"sub/h2", Kind::Hardlink, "", 0644, "./sub/../f"}}),
       "",
       {{"f", "data"}, {"h", "data"}, {"sub/h2", "data"}}},
      {"hard link out of the package",
       buildPackage({file("f", "data"), {"h", Kind::Hardlink, "", 0644, "/etc/passwd"}}),
       "failed to extract plugin: unsupported link entry: h -> /etc/passwd"},
      {"hard link climbing out",
       buildPackage({{"h", Kind::Hardlink, "", 0644, "../../../../outside/sentinel"}}),
       "failed to extract plugin: unsupported link entry: h -> ../../../../outside/sentinel"},
      {"hard link before its target",
       buildPackage({{"h", Kind::Hardlink, "", 0644, "f"}, file("f", "data")}),
       "failed to extract plugin: unsupported link entry: h -> f"},
      {"hard link to a directory", buildPackage({dir("d"), {"h", Kind::Hardlink, "", 0644, "d"}}),
       "failed to extract plugin: unsupported link entry: h -> d"},
      {"character device", buildPackage({{"dev/null", Kind::CharDevice, "", 0666, ""}}),
       "failed to extract plugin: unsupported character device entry: dev/null"},
      {"block device", buildPackage({{"sda", Kind::BlockDevice, "", 0660, ""}}),
       "failed to extract plugin: unsupported block device entry: sda"},
      {"fifo", buildPackage({{"p", Kind::Fifo, "", 0644, ""}}),
       "failed to extract plugin: unsupported fifo entry: p"},
      {"repeated entry",
       buildPackage({file("f", "a much longer first text"), file("f", "short")}),
       "",
       {{"f", "short"}}},
      {"special mode bits", buildPackage({file("s", "x", 07777)}), "", {{"s", "x"}}},
      {"directory then file", buildPackage({dir("d"), file("d", "x")}),
       "failed to extract plugin: failed to create file: "},
      {"truncated gzip", buildPackage({file("big", noise(200000))}).substr(0, 20000),
       "failed to extract plugin: "},
      {"not gzip", "PK\x03\x04 zip bytes",
       "failed to extract plugin: failed to create gzip reader: gzip: invalid header"},
      {"gzip of no tar", gzip("plain text, not an archive"),
       "failed to extract plugin: failed to read tar entry: "},
      {"empty stream", gzip(""), "", {}},
      {"two gzip members",
       gzip(tar.substr(0, 700)) + gzip(tar.substr(700)),
       "",
       {{"one", "1"}, {"two", std::string(3000, '2')}}},
      {"many empty files", buildPackage(bomb), "", bombFiles},
      {"sparse entry of 2^63-1 bytes", sparseBomb(), overCap},
      {"200 MiB of zeros", zeroBomb(), overCap},
      {"more data than the header declares",
       gzip(rawTar({{.name = "s",
                     .type = 'S',
                     .data = std::string(20, 'A'),
                     .realSize = 5,
                     .sparse = {{0, 20}}}})),
       "failed to extract plugin: entry s holds more data than its header declares"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Sandbox s;
    // A sentinel file beside base, which the climbing entries aim at, must still read "untouched"
    // after every row.
    fs::create_directories(s.root / "outside");
    std::ofstream(s.root / "outside/sentinel") << "untouched";
    auto done = s.install(s.publish(tc.package));

    // The error must start with the expected prefix, and the install must succeed exactly when
    // that prefix is empty.
    EXPECT_TRUE(errorText(done).starts_with(tc.error) && done.operator bool() == tc.error.empty())
        << errorText(done);
    EXPECT_EQ(filesIn(s.pluginDir()), tc.files);
    // strayPaths catches anything written outside the plugin directory, including staging or
    // download files left behind.
    EXPECT_EQ(strayPaths(s), std::vector<std::string>{});
    EXPECT_EQ(readFileText(s.root / "outside/sentinel"), "untouched");
    // The special-mode-bits row installs a file s with mode 07777; its setuid, setgid and sticky
    // bits must be dropped.
    EXPECT_EQ(modeOf(s.pluginDir() / "s") & 07000, 0u);
    // The plugin directory exists exactly when the install succeeded, even for the empty stream.
    EXPECT_EQ(fs::exists(s.pluginDir()), static_cast<bool>(done));
  }
}

// The extractor on its own, into a directory of the test's (the installer would remove it on
// failure, hiding what was written).
struct Unpacked {
  TempDir tmp;
  fs::path dir = tmp.path() / "x";
  util::Error error;

  explicit Unpacked(const std::string& package,
                    std::optional<installer::ExtractLimits> limits = std::nullopt) {
    // The target directory must exist before extraction; limits, when given, are passed in place
    // of the extractor's default.
    fs::create_directory(dir);
    error = limits ? installer::extractPackage(package, dir, *limits)
                   : installer::extractPackage(package, dir);
  }
  std::map<std::string, std::string> files() const { return filesIn(dir); }
  // The files' sizes by name: what a failure prints stays short when a file is large.
  std::map<std::string, std::uintmax_t> sizes() const {
    std::map<std::string, std::uintmax_t> out;
    for (const auto& [name, data] : files()) out[name] = data.size();
    return out;
  }
  // The total size of the regular files now on disk, the figure the byte-cap tests compare with
  // the cap.
  std::uintmax_t bytes() const {
    std::uintmax_t total = 0;
    for (const auto& [name, size] : sizes()) total += size;
    return total;
  }
  std::string text() const { return error.text(); }
};

// Each refused entry sits under sub/, which does not exist yet. The checks therefore show that the
// entry is refused before its parent directory or any placeholder file is made, while the earlier
// "before" stays.
TEST(ExtractPackage, RefusedEntriesLeaveNoTraceOfThemselves) {
  using Kind = TarEntry::Kind;
  const RawTarEntry before{.name = "before", .data = "b"};
  // The extractor's own messages lack the "failed to extract plugin: " prefix that the installer
  // adds.
  const std::string overCap =
      "package unpacks to more than " + std::to_string(installer::kMinUnpackBytes) + " bytes";
  struct Case {
    std::string what;
    std::string package;  // "before" holding "b", then the refused entry below "sub/"
    std::string error;
  };
  const Case cases[] = {
      {"symbolic link", buildPackage({file("before", "b"), symlink("sub/ln", "../before")}),
       "unsupported link entry: sub/ln -> ../before"},
      {"hard link to nothing extracted",
       buildPackage({file("before", "b"), {"sub/h", Kind::Hardlink, "", 0644, "missing"}}),
       "unsupported link entry: sub/h -> missing"},
      {"character device",
       buildPackage({file("before", "b"), {"sub/null", Kind::CharDevice, "", 0666, ""}}),
       "unsupported character device entry: sub/null"},
      {"fifo", buildPackage({file("before", "b"), {"sub/p", Kind::Fifo, "", 0644, ""}}),
       "unsupported fifo entry: sub/p"},
      {"sparse entry of 2^63-1 bytes",
       gzip(rawTar({before,
                    {.name = "sub/big",
                     .type = 'S',
                     .data = "x",
                     .realSize = INT64_MAX,
                     .sparse = {{INT64_MAX - 1, 1}}}})),
       overCap},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Unpacked u(tc.package);
    EXPECT_EQ(u.text(), tc.error);
    // Neither an empty file standing in for the entry nor its parent directory.
    EXPECT_EQ(u.sizes(), (std::map<std::string, std::uintmax_t>{{"before", 1}}));
    EXPECT_FALSE(fs::exists(u.dir / "sub"));
  }
}

TEST(ExtractPackage, BombsStopBeforeWritingTheirData) {
  struct Case {
    std::string what;
    const std::string& package;
  };
  // What the regression looked like: the sparse one fits in a few dozen bytes.
  EXPECT_LT(sparseBomb().size(), 128u);
  for (const Case& tc : {Case{"sparse", sparseBomb()}, Case{"zeros", zeroBomb()}}) {
    SCOPED_TRACE(tc.what);
    // Both packages are small enough that forPackage gives the floor.
    const auto limits = installer::ExtractLimits::forPackage(tc.package.size());
    EXPECT_EQ(limits.maxBytes, installer::kMinUnpackBytes);
    Unpacked u(tc.package);
    EXPECT_EQ(u.text(),
              "package unpacks to more than " + std::to_string(limits.maxBytes) + " bytes");
    // Zero bytes and an empty directory: the refusal comes before the entry's file is even
    // created.
    EXPECT_EQ(u.bytes(), 0u);
    EXPECT_TRUE(fs::is_empty(u.dir));
  }
}

TEST(ExtractPackage, LimitsScaleWithThePackageBetweenFloorAndCeiling) {
  using installer::kMaxUnpackBytes;
  using installer::kMinUnpackBytes;
  using installer::kUnpackRatio;
  EXPECT_EQ(kUnpackRatio, 100u);
  EXPECT_EQ(kMinUnpackBytes, 64u << 20);
  EXPECT_EQ(kMaxUnpackBytes, std::uint64_t{4} << 30);
  EXPECT_EQ(installer::kMaxPackageEntries, 100000u);

  // The package size at which the ratio reaches the floor, and the one at which it hits the
  // ceiling (both rounded up).
  const std::uint64_t floorEdge = (kMinUnpackBytes + kUnpackRatio - 1) / kUnpackRatio;
  const std::uint64_t ceilingEdge = kMaxUnpackBytes / kUnpackRatio;
  // So maxBytes is the size times 100, held within 64 MiB and 4 GiB, and maxEntries never changes.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, kMinUnpackBytes},
      {1, kMinUnpackBytes},
      {floorEdge - 1, kMinUnpackBytes},
      {floorEdge, floorEdge * kUnpackRatio},
      {ceilingEdge, ceilingEdge * kUnpackRatio},
      {ceilingEdge + 1, kMaxUnpackBytes},
      {kMaxUnpackBytes, kMaxUnpackBytes},
      // Large enough that the product would wrap round past 2^64.
      {UINT64_MAX / kUnpackRatio + 1, kMaxUnpackBytes},
      {UINT64_MAX, kMaxUnpackBytes},
  };
  for (const auto& [size, bytes] : cases) {
    SCOPED_TRACE(size);
    const auto limits = installer::ExtractLimits::forPackage(size);
    EXPECT_EQ(limits.maxBytes, bytes);
    EXPECT_EQ(limits.maxEntries, installer::kMaxPackageEntries);
  }
  // These checks pin the edges: rounding up overshoots the floor by at most one ratio step, and
  // the size below it falls short.
  EXPECT_LE(floorEdge * kUnpackRatio - kMinUnpackBytes, kUnpackRatio);
  EXPECT_GT((floorEdge - 1) * kUnpackRatio, 0u);
  EXPECT_LT((floorEdge - 1) * kUnpackRatio, kMinUnpackBytes);
  EXPECT_LE(ceilingEdge * kUnpackRatio, kMaxUnpackBytes);
  EXPECT_GT((ceilingEdge + 1) * kUnpackRatio, kMaxUnpackBytes);
}

TEST(ExtractPackage, ByteCapHoldsAtItsEdgeHoweverTheBytesAreMade) {
  using Kind = TarEntry::Kind;
  constexpr std::uint64_t kCap = 1000;
  // A cap of 1000 bytes makes the edge cheap to reach; each builder below yields a package that
  // writes exactly n bytes.
  const installer::ExtractLimits limits{.maxBytes = kCap, .maxEntries = 100};
  struct Case {
    std::string what;
    std::function<std::string(std::uint64_t)> package;  // one that writes n bytes
  };
  const Case cases[] = {
      {"one file", [](std::uint64_t n) { return buildPackage({file("f", noise(n))}); }},
      {"files in several entries",
       [](std::uint64_t n) {
         return buildPackage({dir("d"), file("d/a", noise(n / 2)), file("d/b", noise(n - n / 2))});
       }},
      {"a file and its hard-link copy",
       [](std::uint64_t n) {
         // 300 bytes in f, 300 more when h copies it, and n - 600 in g: copies count toward the
         // cap.
         return buildPackage({file("f", noise(300)),
                              {"h", Kind::Hardlink, "", 0644, "f"},
                              file("g", noise(n - 600))});
       }},
      {"a file written twice",
       [](std::uint64_t n) {
         // Both writes count, so n - 10 bytes and then 10 bytes total n, although f ends at 10
         // bytes.
         return buildPackage({file("f", noise(n - 10)), file("f", noise(10))});
       }},
      {"a sparse file's hole",
       [](std::uint64_t n) {
         // The hole counts too: realSize n with one data byte at n - 1 writes n - 1 zeros and then
         // the byte.
         return gzip(rawTar(
             {{.name = "s", .type = 'S', .data = "x", .realSize = n, .sparse = {{n - 1, 1}}}}));
       }},
  };
  const std::string overCap = "package unpacks to more than " + std::to_string(kCap) + " bytes";
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    // Exactly the cap unpacks; one byte more fails, and what was written before the refusal never
    // exceeds the cap.
    Unpacked exact(tc.package(kCap), limits);
    EXPECT_EQ(exact.text(), "");
    Unpacked over(tc.package(kCap + 1), limits);
    EXPECT_EQ(over.text(), overCap);
    EXPECT_LE(over.bytes(), kCap);
  }
  // The sparse file's hole was written out as zeros.
  Unpacked sparse(
      gzip(rawTar(
          {{.name = "s", .type = 'S', .data = "x", .realSize = kCap, .sparse = {{kCap - 1, 1}}}})),
      limits);
  EXPECT_EQ(sparse.files(),
            (std::map<std::string, std::string>{{"s", std::string(kCap - 1, '\0') + "x"}}));
}

TEST(ExtractPackage, EntryCapCountsEveryKindOfEntry) {
  using Kind = TarEntry::Kind;
  const installer::ExtractLimits limits{.maxBytes = installer::kMinUnpackBytes, .maxEntries = 5};
  // Five entries: the root, d, d/f holding "1", h copying d/f, then d/f rewritten as "2"; hence h
  // keeps "1" and d/f ends as "2".
  const std::vector<TarEntry> five = {dir("./"),
                                      dir("d"),
                                      file("d/f", "1"),
                                      {"h", Kind::Hardlink, "", 0644, "d/f"},
                                      file("d/f", "2")};
  Unpacked exact(buildPackage(five), limits);
  EXPECT_EQ(exact.text(), "");
  EXPECT_EQ(exact.files(), (std::map<std::string, std::string>{{"d/f", "2"}, {"h", "1"}}));
  // A sixth of any kind is one too many, even one that would be skipped.
  for (const TarEntry& sixth : {file("g", ""), dir("./"), dir("d")}) {
    SCOPED_TRACE(sixth.name);
    auto entries = five;
    entries.push_back(sixth);
    Unpacked over(buildPackage(entries), limits);
    EXPECT_EQ(over.text(), "package has more than 5 entries");
    // The sixth entry is counted before it is handled, so a sixth file g is never created.
    EXPECT_FALSE(fs::exists(over.dir / "g"));
  }
}

TEST(ExtractPackage, PackagesOfTheEntryCapUnpackAndOneMoreDoesNot) {
  // Root entries cost no system call, so the real cap is tried at its edge; the last entry is a
  // file that shows the package got that far.
  std::vector<RawTarEntry> entries(installer::kMaxPackageEntries - 1, {.name = "./", .type = '5'});
  // kMaxPackageEntries - 1 root entries plus "last" is exactly the cap.
  entries.push_back({.name = "last", .data = "x"});
  const std::string tar = rawTar(entries);
  Unpacked exact(gzip(tar));
  EXPECT_EQ(exact.text(), "");
  EXPECT_EQ(exact.files(), (std::map<std::string, std::string>{{"last", "x"}}));
  // The same entries, then one more in place of the end-of-archive blocks.
  Unpacked over(gzip(tar.substr(0, tar.size() - 1024) + rawTar({{.name = "late", .data = "x"}})));
  // Cutting 1024 bytes removes the two 512-byte zero blocks that end a tar archive, so "late"
  // becomes entry kMaxPackageEntries + 1.
  EXPECT_EQ(over.text(),
            "package has more than " + std::to_string(installer::kMaxPackageEntries) + " entries");
  // The excess entry is refused only when it arrives: "last", earlier in the stream, is already on
  // disk.
  EXPECT_EQ(over.files(), (std::map<std::string, std::string>{{"last", "x"}}));
}

TEST(ExtractPackage, HardLinksBecomeCopiesUnderTheFileRules) {
  using Kind = TarEntry::Kind;
  struct Case {
    std::string what;
    std::string package;
    std::map<std::string, std::pair<std::string, unsigned>> files;  // content and mode
  };
  // Rows expect a hard link to be written as a copy. Its mode is the link entry's own with special
  // bits dropped (06711 gives 0711), and its content is the target's at the moment the link is
  // read. An existing file keeps its own mode, copies of copies work, and a link to itself changes
  // nothing.
  const Case cases[] = {
      {"the link's own mode, masked",
       buildPackage({file("f", "data", 0750), {"h", Kind::Hardlink, "", 06711, "f"}}),
       {{"f", {"data", 0750}}, {"h", {"data", 0711}}}},
      {"the target as it stands when the link comes",
       buildPackage({file("f", "one"),
                     file("f", "two"),
                     {"h", Kind::Hardlink, "", 0644, "f"},
                     file("f", "three")}),
       {{"f", {"three", 0644}}, {"h", {"two", 0644}}}},
      {"over an earlier file, keeping its mode",
       buildPackage(
           {file("g", "old", 0600), file("f", "data"), {"g", Kind::Hardlink, "", 0755, "f"}}),
       {{"f", {"data", 0644}}, {"g", {"data", 0600}}}},
      {"a copy of a copy",
       buildPackage({file("f", "data"),
                     {"h", Kind::Hardlink, "", 0644, "f"},
                     {"i", Kind::Hardlink, "", 0644, "h"}}),
       {{"f", {"data", 0644}}, {"h", {"data", 0644}}, {"i", {"data", 0644}}}},
      {"a link to itself",
       buildPackage({file("f", "data"), {"f", Kind::Hardlink, "", 0644, "./f"}}),
       {{"f", {"data", 0644}}}},
      // pax lets a hard link carry data; the data is what the name holds then.
      {"a link with data of its own",
       gzip(rawTar({{.name = "f", .data = "abc"},
                    {.name = "PaxHeader/h", .type = 'x', .data = paxRecord("path", "h")},
                    {.name = "h", .type = '1', .data = "hello", .link = "f"}})),
       {{"f", {"abc", 0644}}, {"h", {"hello", 0644}}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Unpacked u(tc.package);
    EXPECT_EQ(u.text(), "");
    std::map<std::string, std::pair<std::string, unsigned>> got;
    for (const auto& [name, data] : u.files()) got[name] = {data, modeOf(u.dir / name)};
    EXPECT_EQ(got, tc.files);
  }
}

TEST(ExtractPackage, HardLinksCopyOnlyFilesThisPackageWrote) {
  // A file already in the directory is not the package's: linking to it would hand its content
  // to the plugin under a name of the package's choosing.
  TempDir tmp;
  // secret exists before extraction and was not written by this package, so a hard link to it is
  // refused and secret is left unchanged.
  std::ofstream(tmp.path() / "secret") << "not yours";
  const auto error = installer::extractPackage(
      buildPackage({{"copy", TarEntry::Kind::Hardlink, "", 0644, "secret"}}), tmp.path());
  EXPECT_EQ(error.text(), "unsupported link entry: copy -> secret");
  EXPECT_FALSE(fs::exists(tmp.path() / "copy"));
  EXPECT_EQ(readFileText(tmp.path() / "secret"), "not yours");
}

// Packages as the tar tools make them from a directory; skipped where the tool is missing.
class RealTarTools : public ::testing::TestWithParam<const char*> {};

TEST_P(RealTarTools, PackagesOfADirectoryInstallAndTheirSymbolicLinksAreRefused) {
  const std::string tool = GetParam();
  // command -v exits non-zero when the tool is not on PATH, and the test then skips.
  if (std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << tool << " is not installed";
  }
  Sandbox s;
  const fs::path src = s.root / "src";
  fs::create_directories(src / "bin");
  fs::create_directories(src / "conf");
  fs::create_directories(src / "empty");
  const std::string script = "#!/bin/sh\necho tool\n";
  const std::string data = noise(100000);
  std::ofstream(src / "bin/tool") << script;
  std::ofstream(src / "conf/plugin.yaml") << "name: demo\n";
  std::ofstream(src / "data.bin") << data;
  fs::permissions(src / "bin/tool", fs::perms(0755));
  fs::permissions(src / "conf/plugin.yaml", fs::perms(0600));
  // A real hard link makes the tool write one of the two names as a hard-link entry; both names
  // are expected to unpack as copies with mode 0755.
  fs::create_hard_link(src / "bin/tool", src / "bin/alias");
  auto pack = [&] {
    const fs::path out = s.root / "p.tar.gz";
    // Removing the old archive first means a failed command cannot leave the previous package to
    // be read back.
    fs::remove(out);
    // Packing "." with -C src gives names starting with "./", which is why the refusal below names
    // "./ln".
    const std::string command =
        tool + " -C '" + src.string() + "' -czf '" + out.string() + "' . 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readFileText(out);
  };

  auto done = s.install(s.publish(pack(), "demo", "1"));
  ASSERT_TRUE(done) << done.error().text();
  const std::map<std::string, std::string> files = {{"bin/alias", script},
                                                    {"bin/tool", script},
                                                    {"conf/plugin.yaml", "name: demo\n"},
                                                    {"data.bin", data}};
  EXPECT_EQ(filesIn(s.pluginDir()), files);
  EXPECT_EQ(modeOf(s.pluginDir() / "bin/tool"), 0755u);
  EXPECT_EQ(modeOf(s.pluginDir() / "bin/alias"), 0755u);
  EXPECT_EQ(modeOf(s.pluginDir() / "conf/plugin.yaml"), 0600u);
  // The empty source directory comes through as a directory entry.
  EXPECT_TRUE(fs::is_directory(s.pluginDir() / "empty"));
  EXPECT_EQ(modeOf(s.pluginDir()), 0700u);

  // With a symbolic link in it, the package is refused and the installed one stays.
  fs::create_symlink("bin/tool", src / "ln");
  // A forced reinstall with the symbolic link is refused, and version 1 stays installed, both its
  // files and its record.
  auto refused = s.install(s.publish(pack(), "demo", "2"), {.force = true});
  EXPECT_EQ(errorText(refused),
            "failed to extract plugin: unsupported link entry: ./ln -> bin/tool");
  EXPECT_EQ(filesIn(s.pluginDir()), files);
  EXPECT_EQ(s.plugins->GetInstalled("demo")->Version, "1");
}

// Names each instantiation after its tool.
INSTANTIATE_TEST_SUITE_P(Tools, RealTarTools, ::testing::Values("tar", "bsdtar"),
                         [](const auto& info) { return std::string(info.param); });

// A manifest's size and mode are plain numbers in range, or the manifest is damaged: "abc" is
// no mode 0, "-1" no size 2^64-1, and a mode wider than the permission bits is not cut to fit.
TEST(Manifest, SizesAndModesOutOfRangeAreRefused) {
  auto manifest = [](const std::string& size, const std::string& mode) {
    // size goes in as a raw JSON number and mode as a JSON string, so both malformed forms can be
    // written.
    return R"({"files":[{"path":"bin/run","size":)" + size + R"(,"mode":")" + mode +
           R"(","sha256":"00"}]})";
  };
  auto good = installer::decodeManifest(manifest("12", "0755"));
  ASSERT_TRUE(good) << good.error().text();
  // The mode string "0755" is read as octal.
  EXPECT_EQ(good->at(0).size, 12u);
  EXPECT_EQ(good->at(0).mode, 0755u);
  const std::pair<std::string, std::string> refused[] = {
      {"-1", "0644"}, {"1", "abc"}, {"1", ""}, {"1", "10644"}, {"1", "0758"}, {"1", "-644"},
  };
  for (const auto& c : refused) {
    auto r = installer::decodeManifest(manifest(c.first, c.second));
    ASSERT_FALSE(r) << c.first << " " << c.second;
    // Every refusal names the manifest and the offending file's path before the reason.
    EXPECT_TRUE(r.error().text().starts_with("damaged manifest: file \"bin/run\": "))
        << r.error().text();
  }
}

}  // namespace
}  // namespace pvx::testing
