// The plugin group end to end: the real command tree against a fake registry, with the plugin
// base directory and the registry address taken from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmd/plugin/commands.hpp"
#include "plugin/fake_registry.hpp"
#include "plugin/package_builder.hpp"
#include "plugin/store/store.hpp"
#include "plugin/verifier/keystore.hpp"
#include "support/command_runner.hpp"

namespace pvx::testing {
namespace {

namespace fs = std::filesystem;
using plugin::registry::Plugin;

// Each test gets its own temporary home, an empty plugin base directory and a fake registry. The
// constructor points the commands at the base and the registry through the environment, so every
// home.run in a test shares them unless the test changes the variables.
class PluginCommands : public ::testing::Test {
 protected:
  // Publishes a package of one file; the record carries its checksum.
  Plugin publish(const std::string& name, const std::string& version = "1.2.0") {
    package = buildPackage({file("plugin.sh", "echo " + name + "\n", 0755)});
    // publish only builds the record and the package. Nothing reaches the registry until serve is
    // called.
    Plugin p;
    p.Name = name;
    p.Version = version;
    p.Author = "Parvex Labs";
    p.Description = "Sends transfer events to a channel.";
    // The checksum comes from the package just built, so the install's checksum comparison passes
    // unless a test changes it afterwards.
    p.Checksum = sha256(package);
    // These two permissions are what the install preview lists under "Permissions:".
    p.Permissions = {"network", "events:read"};
    return p;
  }
  // serve pairs the record with whatever package holds at that moment. Because each publish
  // replaces package, serve must follow its own publish; otherwise a record would be served with a
  // later package.
  void serve(const Plugin& p) { registry.publish(p, package); }

  // Saves a record as an installation would.
  void record(const std::string& name, const std::string& author, bool verified,
              const std::string& time = "2025-03-07T14:05:09+01:00") {
    // Writes metadata straight through the file store, without an install. This lets list, remove
    // and verify run on records with chosen authors, flags and times. No file manifest is written,
    // and the verify test depends on that for "old".
    plugin::store::PluginMetadata m;
    m.Name = name;
    m.Version = "0.9";
    m.Author = author;
    // The record points under base/installed, where install unpacks. The directory is created
    // after Save, so remove finds both a record and a directory to delete.
    m.InstallPath = (base.path() / "installed" / name).string();
    m.InstalledAt = *util::parseRFC3339(time);
    m.Verified = verified;
    // ASSERT_FALSE means Save returns a value that tests false on success, so any failed save
    // stops the test here.
    ASSERT_FALSE(plugin::store::newFileStore(base.path())->Save(m));
    fs::create_directories(m.InstallPath);
  }

  // Every command failure is expected to exit with status 1 and to begin its error stream with
  // "Error: ", the message and a newline. starts_with leaves room for whatever follows that first
  // line.
  static void expectFailure(const CommandResult& r, const std::string& text) {
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: " + text + "\n")) << r.err;
  }

  // home runs the commands with its env map. When no directory variable is set, it supplies the
  // default base under its own .config.
  TempHome home;
  TempDir base;
  // registry keeps the requests it received and a download count; the tests read both.
  FakeRegistry registry;
  // The most recent package built by publish; serve sends exactly these bytes.
  std::string package;

  // The commands' plugin directory and registry come from their environment.
  PluginCommands() {
    // The registry URL ends in "/", yet the expected request targets begin "/api/v1/...". The
    // commands must therefore join base and path without doubling the slash.
    home.env["PVX_PLUGIN_DIR"] = base.path().string();
    home.env["PVX_REGISTRY_URL"] = registry.url() + "/";
  }
};

// The cases trace the precedence of the base directory. A non-empty PVX_PLUGIN_DIR wins. If it is
// empty, it counts as unset and XDG_CONFIG_HOME/parvex/plugins applies. With neither set,
// home/.config/parvex/plugins is used.
TEST_F(PluginCommands, BaseDirectoryFollowsTheEnvironment) {
  struct Case {
    const char* pluginDir;
    const char* configHome;
    fs::path base;
  };
  const Case cases[] = {
      {"set", nullptr, base.path() / "explicit"},
      {"", "xdg", base.path() / "xdg/parvex/plugins"},
      {nullptr, nullptr, home.path() / ".config/parvex/plugins"},
  };
  for (const auto& tc : cases) {
    // In case two the pointer is non-null but empty, so PVX_PLUGIN_DIR is set to "" rather than
    // erased; this is what exercises the empty-value fallback.
    const std::string pluginValue = tc.pluginDir && *tc.pluginDir ? tc.base.string() : "";
    const std::string configValue = tc.configHome ? (base.path() / tc.configHome).string() : "";
    // Both variables are cleared first, because the constructor set PVX_PLUGIN_DIR and the
    // previous iteration left its own values behind.
    home.env.erase("PVX_PLUGIN_DIR");
    home.env.erase("XDG_CONFIG_HOME");
    if (tc.pluginDir) home.env["PVX_PLUGIN_DIR"] = pluginValue;
    if (tc.configHome) home.env["XDG_CONFIG_HOME"] = configValue;
    EXPECT_EQ(home.factory().pluginBaseDir(), tc.base);

    // Even an empty list must create metadata, installed and keys under the chosen base, each with
    // mode 0700 (owner only).
    auto r = home.run({"plugin", "list"});
    EXPECT_EQ(r.out, "No plugins installed.\n");
    for (const char* d : {"metadata", "installed", "keys"}) {
      EXPECT_EQ(modeOf(tc.base / d), 0700u) << tc.base / d;
    }
  }
}

TEST_F(PluginCommands, SearchPrintsTheMatches) {
  // The wrap width is 80 columns including the four-space indent. 4 + 76 fits, so desc76 stays on
  // one line. half + " " + half is 77 characters, so 4 + 77 exceeds the limit and the text splits
  // into two 38-character lines.
  const std::string desc76(76, 'd');
  const std::string half(38, 'w');
  registry.on("/api/v1/plugins/search", {200, R"({"plugins":[
                {"name":"slack-notifier","version":"1.2.0","author":"Parvex Labs",
                 "description":")" + desc76 + R"(","homepage":"https://example.com/slack"},
                {"name":"bare"},
                {"name":"long","version":"2","description":")" +
                                                  half + " " + half + R"("},
                {"name":"flow","version":"3","description":"line one\nline two\n)" +
                                                  std::string(70, 'x') + R"("}],
                "total":1})"});
  const std::string expected =
      "Searching for plugins matching \"slack bot\"...\n\n"
      "Found 1 plugin:\n\n"
      "  slack-notifier v1.2.0\n"
      "    Author: Parvex Labs\n"
      "    " +
      desc76 +
      "\n"
      "    Homepage: https://example.com/slack\n"
      "\n"
      "  bare v\n"
      "\n"
      "  long v2\n"
      "    " +
      half +
      "\n"
      "    " +
      half +
      "\n"
      "\n"
      "  flow v3\n"
      "    line one line two\n"
      "    " +
      std::string(70, 'x') + "\n";
  // The default run and the run with "-o pretty -v" must print identical text, so those flags
  // leave search's output unchanged.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"plugin", "search", "slack bot"},
           {"plugin", "search", "slack bot", "-o", "pretty", "-v"}}) {
    auto r = home.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
  }
  // The space in the query is sent encoded as "+".
  EXPECT_EQ(registry.requests().back().target, "/api/v1/plugins/search?q=slack+bot");

  // With total absent, the header reads "Found 0 plugins" even though one plugin is printed. With
  // an empty list and total 4, the output is "No plugins found", so emptiness is judged by the
  // list itself.
  registry.on("/api/v1/plugins/search", {200, R"({"plugins":[{"name":"a","version":"1"}]})"});
  EXPECT_EQ(home.run({"plugin", "search", "a"}).out,
            "Searching for plugins matching \"a\"...\n\nFound 0 plugins:\n\n  a v1\n");
  registry.on("/api/v1/plugins/search", {200, R"({"plugins":[],"total":4})"});
  EXPECT_EQ(home.run({"plugin", "search", "zzz"}).out,
            "Searching for plugins matching \"zzz\"...\n\nNo plugins found\n");

  // No query, or an empty one (the help's own example), lists every plugin.
  registry.on("/api/v1/plugins/search",
              {200, R"({"plugins":[{"name":"a","version":"1"}],"total":1})"});
  // A missing query argument and an empty one both send "q=" and echo "" in the header.
  for (const auto& args : {std::vector<std::string>{"plugin", "search"},
                           std::vector<std::string>{"plugin", "search", ""}}) {
    auto all = home.run(args);
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "Searching for plugins matching \"\"...\n\nFound 1 plugin:\n\n  a v1\n");
    EXPECT_EQ(registry.requests().back().target, "/api/v1/plugins/search?q=");
  }
  // A non-200 reply is reported with its status and body, wrapped in the search failure message.
  registry.on("/api/v1/plugins/search", {503, "down"});
  expectFailure(home.run({"plugin", "search", "x"}),
                "failed to search for plugins: search request failed with status 503: down");
}

TEST_F(PluginCommands, InfoPrintsTheRegistryRecord) {
  registry.on("/api/v1/plugins/slack-notifier", {200, R"({
      "name":"slack-notifier","version":"1.2.0","author":"Parvex Labs","license":"MIT",
      "homepage":"https://h","repository":"https://r","description":"Posts events.",
      "permissions":["network"],"sha256_checksum":"abc","signature":"c2ln",
      "download_url":"https://never.shown","metadata":{"tier":"gold"}})"});
  auto r = home.run({"plugin", "info", "slack-notifier"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Retrieving information for plugin \"slack-notifier\"...\n\n"
            "Plugin:   slack-notifier\n"
            "Version:  1.2.0\n"
            "Author:   Parvex Labs\n"
            "License:  MIT\n"
            "Homepage: https://h\n"
            "Repository: https://r\n"
            "\n"
            "  Posts events.\n"
            "\n"
            "Permissions:\n"
            "  - network\n"
            "\n"
            "Security:\n"
            "  SHA256: abc\n"
            "  Signature: c2ln\n"
            "\n"
            "Metadata:\n"
            "  tier: gold\n");

  // Sections with nothing to show, including an empty metadata map, are left out entirely. The
  // Version line is still printed when the version is empty.
  registry.on("/api/v1/plugins/bare", {200, R"({"name":"bare","metadata":{}})"});
  EXPECT_EQ(home.run({"plugin", "info", "bare"}).out,
            "Retrieving information for plugin \"bare\"...\n\nPlugin:   bare\nVersion:  \n");

  // The header reaches standard output before the failure, so a script sees partial output
  // together with status 1.
  auto missing = home.run({"plugin", "info", "ghost"});
  EXPECT_EQ(missing.out, "Retrieving information for plugin \"ghost\"...\n\n");
  expectFailure(missing, "plugin 'ghost' not found in registry");

  // Loopback port 1 makes the connection fail. Only the prefix of the error is compared, because
  // the transport's own message follows the quoted URL.
  home.env["PVX_REGISTRY_URL"] = "http://127.0.0.1:1";
  auto unreachable = home.run({"plugin", "info", "x"});
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_TRUE(unreachable.err.starts_with(
      "Error: failed to get plugin information: plugin info request failed: Get "
      "\"http://127.0.0.1:1/api/v1/plugins/x\": "))
      << unreachable.err;
}

TEST_F(PluginCommands, InstallFetchesChecksAndUnpacks) {
  serve(publish("slack-notifier"));
  auto r = home.run({"plugin", "install", "slack-notifier"});
  // Packages are unpacked to base/installed/<name>. The check on plugin.sh confirms the archive's
  // contents were written there.
  const fs::path dir = base.path() / "installed/slack-notifier";
  EXPECT_EQ(r.status, 0) << r.err;
  // The record carries no signature, so the install succeeds and ends with the not-verified note.
  EXPECT_EQ(r.out,
            "Installing plugin \"slack-notifier\"...\n\n"
            "Plugin: slack-notifier v1.2.0\n"
            "Author: Parvex Labs\n"
            "\n"
            "Sends transfer events to a channel.\n"
            "\n"
            "Permissions:\n"
            "  - network\n"
            "  - events:read\n"
            "\n"
            "✓ Plugin installed successfully\n\n"
            "Name: slack-notifier\n"
            "Version: 1.2.0\n"
            "Author: Parvex Labs\n"
            "Location: " +
                dir.string() +
                "\n"
                "\n⚠ Signature not verified\n");
  EXPECT_EQ(readFileText(dir / "plugin.sh"), "echo slack-notifier\n");
  // The package is fetched from /plugins/<name>-<version>.tar.gz, and that download is the last
  // request made.
  EXPECT_EQ(registry.requests().back().target, "/plugins/slack-notifier-1.2.0.tar.gz");

  // Installed already: the preview shows, nothing is downloaded.
  const size_t downloads = registry.downloads();
  auto again = home.run({"plugin", "install", "slack-notifier"});
  EXPECT_TRUE(again.out.ends_with("  - events:read\n\n")) << again.out;
  expectFailure(again, "plugin already exists. Use --force to reinstall");
  EXPECT_EQ(registry.downloads(), downloads);

  auto newer = publish("slack-notifier", "1.3.0");
  serve(newer);
  // -f replaces the installation, and the stored metadata now holds 1.3.0.
  EXPECT_EQ(home.run({"plugin", "install", "-f", "slack-notifier"}).status, 0);
  EXPECT_NE(readFileText(base.path() / "metadata/slack-notifier.json").find("\"1.3.0\""),
            std::string::npos);

  // With --target, files land under target/installed/<name>, while the metadata record still goes
  // under the base directory.
  const fs::path target = base.path() / "elsewhere";
  serve(publish("mailer"));
  auto targeted = home.run({"plugin", "install", "mailer", "--target", target.string()});
  EXPECT_EQ(targeted.status, 0) << targeted.err;
  EXPECT_TRUE(fs::exists(target / "installed/mailer/plugin.sh"));
  EXPECT_TRUE(fs::exists(base.path() / "metadata/mailer.json"));

  // install takes exactly one name; extra arguments fail before any request is made.
  expectFailure(home.run({"plugin", "install", "a", "b"}), "accepts 1 arg(s), received 2");
}

// Signatures against the trusted keys: a trusted key and a good signature install as verified, a
// bad one is refused with nothing written, no key installs unverified with a hint.
TEST_F(PluginCommands, SignaturesAreCheckedAgainstTrustedKeys) {
  // publisher signs the package, and other's key is the one trusted wrongly.
  SigningKey publisher, other;
  auto signedPlugin = publish("signed");
  signedPlugin.Signature = publisher.signBase64(package);
  serve(signedPlugin);

  // A signature with no trusted key still installs, but unverified, and the note explains how to
  // trust the key and reinstall.
  auto untrusted = home.run({"plugin", "install", "signed"});
  EXPECT_EQ(untrusted.status, 0) << untrusted.err;
  EXPECT_TRUE(untrusted.out.ends_with(
      "\n⚠ Signature not verified\n"
      "  To trust the publisher's key: pvxctl plugin key add signed <key-file>, then install "
      "again with --force\n"))
      << untrusted.out;

  // The wrong key: refused, and the earlier installation stays as it was.
  const fs::path keyFile = base.path() / "other.pub";
  // The key file holds the raw public key in Base64, followed by a newline.
  std::ofstream(keyFile) << base64(other.publicKey()) << "\n";
  ASSERT_EQ(home.run({"plugin", "key", "add", "signed", keyFile.string()}).status, 0);
  auto refused = home.run({"plugin", "install", "signed", "--force"});
  // With the wrong key trusted, even --force is refused. The metadata from the earlier unverified
  // install still reads false, so the failed install wrote nothing over it.
  expectFailure(refused,
                "failed to install plugin: signature verification failed: signature "
                "verification failed");
  EXPECT_NE(readFileText(base.path() / "metadata/signed.json").find("\"verified\": false"),
            std::string::npos);

  // The right key, from standard input.
  auto added = home.run({"plugin", "key", "add", "signed", "-"}, base64(publisher.publicKey()));
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_TRUE(added.out.starts_with("✓ Trusted key for plugin signed (SHA256:")) << added.out;
  // Once the right key is trusted, --require-verified passes and the install ends with the
  // verified line.
  auto trusted = home.run({"plugin", "install", "signed", "--force", "--require-verified"});
  EXPECT_EQ(trusted.status, 0) << trusted.err;
  EXPECT_TRUE(trusted.out.ends_with("\n✓ Signature verified\n")) << trusted.out;
}

// --require-verified refuses, before anything is written, whatever would not end verified.
TEST_F(PluginCommands, RequireVerifiedRefusesEarly) {
  SigningKey publisher;
  // publish sets no signature, so "plain" is served unsigned.
  serve(publish("plain"));
  auto signedPlugin = publish("signed");
  signedPlugin.Signature = publisher.signBase64(package);
  serve(signedPlugin);
  struct Case {
    std::vector<std::string> args;
    std::string why;
  };
  // The three cases refuse in turn for a missing signature, a missing trusted key, and a skipped
  // check. Each reason is appended to a shared message prefix.
  const std::vector<Case> cases = {
      {{"plain"}, "the registry publishes no signature for it"},
      {{"signed"},
       "no trusted key for it (add one with 'pvxctl plugin key add signed <key-file>')"},
      {{"signed", "--no-verify"}, "--no-verify skips the signature check"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"plugin", "install", "--require-verified"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    expectFailure(home.run(args),
                  "plugin '" + c.args[0] + "' would not be installed as verified: " + c.why);
    EXPECT_FALSE(fs::exists(base.path() / "installed" / c.args[0]));
  }
  // No case downloads anything, so each refusal happens before the package is fetched.
  EXPECT_EQ(registry.downloads(), 0u);
}

// A progress line on a terminal's error stream, cleared at the end; nothing elsewhere.
TEST_F(PluginCommands, DownloadProgressShowsOnlyOnATerminal) {
  serve(publish("quiet"));
  auto plain = home.run({"plugin", "install", "quiet"});
  EXPECT_EQ(plain.err, "");
  serve(publish("watched"));
  // Only this flag turns the progress display on; the first install above wrote nothing to its
  // error stream.
  home.stderrIsTerminal = true;
  auto watched = home.run({"plugin", "install", "watched"});
  EXPECT_EQ(watched.status, 0) << watched.err;
  // Every progress update begins with a carriage return and an erase-line sequence, so each one
  // overwrites the last. The final erase leaves the terminal line empty.
  EXPECT_TRUE(watched.err.starts_with("\r\033[KDownloading watched 1.2.0: ")) << watched.err;
  EXPECT_NE(watched.err.find(" (100%)"), std::string::npos) << watched.err;
  EXPECT_TRUE(watched.err.ends_with("\r\033[K")) << watched.err;
  EXPECT_EQ(watched.out.find("Downloading"), std::string::npos);
}

// A package as publishers make one: GNU tar of a directory, signed with openssl, the signature
// in Base64 as `openssl base64` writes it (wrapped at 64 columns), the public key as
// `openssl pkey -pubout` writes it.
TEST_F(PluginCommands, PackagesMadeAndSignedWithStandardToolsInstallAsVerified) {
  // The test is skipped rather than failed where either tool is absent.
  if (std::system("command -v openssl >/dev/null 2>&1 && command -v tar >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "openssl or tar is missing";
  }
  TempDir work;
  const fs::path w = work.path();
  fs::create_directories(w / "src/bin");
  std::ofstream(w / "src/bin/tool") << "#!/bin/sh\necho tool\n";
  // The script is made executable by its owner, and the install must keep its contents intact.
  fs::permissions(w / "src/bin/tool", fs::perms::owner_all);
  // tar -C src archives paths relative to src, so bin/tool ends up at installed/toolbox/bin/tool.
  // pkeyutl -rawin signs the raw package bytes, as Ed25519 requires.
  const std::string script =
      "cd '" + w.string() +
      "' && tar -C src -czf pkg.tar.gz . && openssl genpkey -algorithm ed25519 -out key.pem"
      " && openssl pkey -in key.pem -pubout -out pub.pem"
      " && openssl pkeyutl -sign -rawin -inkey key.pem -in pkg.tar.gz -out pkg.sig"
      " && openssl base64 -in pkg.sig -out pkg.sig.b64";
  ASSERT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0);
  const std::string pkg = readFileText(w / "pkg.tar.gz");

  Plugin p;
  p.Name = "toolbox";
  p.Version = "1.0.0";
  p.Checksum = sha256(pkg);
  p.Signature = readFileText(w / "pkg.sig.b64");
  // A 64-byte Ed25519 signature is 88 Base64 characters, so the 64-column wrap leaves a newline
  // before the final one.
  ASSERT_NE(p.Signature.find('\n'), p.Signature.size() - 1) << "a wrapped signature";
  registry.publish(p, pkg);

  // The trusted key here is a PEM file, the other accepted key form besides raw Base64.
  auto trusted = home.run({"plugin", "key", "add", "toolbox", (w / "pub.pem").string()});
  ASSERT_EQ(trusted.status, 0) << trusted.err;
  auto r = home.run({"plugin", "install", "toolbox", "--require-verified"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("\n✓ Signature verified\n")) << r.out;
  EXPECT_EQ(readFileText(base.path() / "installed/toolbox/bin/tool"), "#!/bin/sh\necho tool\n");
  // verify, run against the manifest saved by this install, reports no differences.
  EXPECT_EQ(home.run({"plugin", "verify", "toolbox"}).status, 0);

  // The same signature over one byte more is refused (no checksum to catch it first).
  p.Checksum = "";
  registry.publish(p, pkg + "x");
  auto tampered = home.run({"plugin", "install", "toolbox", "--force"});
  EXPECT_EQ(tampered.status, 1);
  EXPECT_NE(tampered.err.find("signature verification failed"), std::string::npos) << tampered.err;
}

TEST_F(PluginCommands, ChecksumsAreComparedWithoutCaseAndMismatchesRefused) {
  auto upper = publish("upper");
  // The record's hex checksum is uppercased, and the install still succeeds, so the comparison
  // ignores case.
  for (char& c : upper.Checksum) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  serve(upper);
  EXPECT_EQ(home.run({"plugin", "install", "upper"}).status, 0);

  auto wrong = publish("tampered");
  const std::string real = wrong.Checksum;
  // Sixty-four zeros can never match. The message gives the record's value first and the computed
  // one second.
  wrong.Checksum = std::string(64, '0');
  serve(wrong);
  expectFailure(
      home.run({"plugin", "install", "tampered"}),
      "failed to install plugin: checksum mismatch: expected " + wrong.Checksum + ", got " + real);
  // A checksum mismatch leaves no installation directory behind.
  EXPECT_FALSE(fs::exists(base.path() / "installed/tampered"));

  expectFailure(home.run({"plugin", "install", "ghost"}), "plugin 'ghost' not found in registry");
}

TEST_F(PluginCommands, KeysAreListedAndRemoved) {
  SigningKey a;
  // With no keys, the text form prints a hint while the JSON form is an empty array.
  EXPECT_EQ(home.run({"plugin", "key", "list"}).out,
            "No trusted keys\n\nUse 'pvxctl plugin key add <plugin> <file>' to trust one\n");
  EXPECT_EQ(home.run({"plugin", "key", "list", "--json"}).out, "[]\n");
  ASSERT_EQ(home.run({"plugin", "key", "add", "alpha", "-"}, base64(a.publicKey())).status, 0);
  // The key ID is the plugin name followed by "-key", and the fingerprint is computed by
  // keyFingerprint.
  const std::string fingerprint = pvx::plugin::verifier::keyFingerprint(a.publicKey());
  EXPECT_EQ(home.run({"plugin", "key", "list"}).out,
            "KEY ID      FINGERPRINT\nalpha-key   " + fingerprint + "\n");
  EXPECT_EQ(home.run({"plugin", "key", "list", "--json"}).out,
            "[\n  {\n    \"keyId\": \"alpha-key\",\n    \"fingerprint\": \"" + fingerprint +
                "\"\n  }\n]\n");
  // Key files are written owner read/write only.
  EXPECT_EQ(modeOf(base.path() / "keys/alpha-key.pub"), 0600u);

  EXPECT_EQ(home.run({"plugin", "key", "remove", "alpha"}).out, "✓ Key for plugin alpha removed\n");
  // A second remove fails, naming the key ID that is missing.
  expectFailure(home.run({"plugin", "key", "remove", "alpha"}),
                "failed to remove key: no key alpha-key");
  // Names that could escape the keys directory are rejected before the key is read.
  expectFailure(home.run({"plugin", "key", "add", "../x", "-"}, base64(a.publicKey())),
                "invalid plugin name: \"../x\"");
  expectFailure(home.run({"plugin", "key", "add", "beta", "-"}, "not a key"),
                "not an Ed25519 public key: expected a PEM PUBLIC KEY block or 32 bytes in Base64");
}

TEST_F(PluginCommands, ListShowsTheInstalledPlugins) {
  // Records are saved out of order on purpose; list sorts them by name. zeta's 21-character author
  // exceeds the 20-character column, so it shows 17 characters plus "...", while alpha's 20 fit
  // exactly. The time's fraction and offset are dropped when printed.
  record("zeta", std::string(21, 'a'), true, "2025-03-07T14:05:09.5+01:00");
  record("alpha", std::string(20, 'b'), false);
  // An empty author leaves the table cell blank, and the verbose form omits the Author line
  // altogether.
  record("mid", "", false);
  auto table = home.run({"plugin", "list"});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out,
            "Found 3 plugin(s):\n\n"
            "NAME   VERSION  AUTHOR                STATUS\n"
            "alpha  0.9      bbbbbbbbbbbbbbbbbbbb  ⚠ Unverified\n"
            "mid    0.9                            ⚠ Unverified\n"
            "zeta   0.9      aaaaaaaaaaaaaaaaa...  ✓ Verified\n");

  auto verbose = home.run({"plugin", "list", "-v"});
  EXPECT_EQ(verbose.out,
            "Found 3 plugin(s):\n\n"
            "Plugin 1:\n"
            "  Name: alpha\n"
            "  Version: 0.9\n"
            "  Author: bbbbbbbbbbbbbbbbbbbb\n"
            "  Installed: 2025-03-07 14:05:09\n"
            "  Location: " +
                (base.path() / "installed/alpha").string() +
                "\n"
                "  Status: ⚠ Signature not verified\n"
                "\n"
                "Plugin 2:\n"
                "  Name: mid\n"
                "  Version: 0.9\n"
                "  Installed: 2025-03-07 14:05:09\n"
                "  Location: " +
                (base.path() / "installed/mid").string() +
                "\n"
                "  Status: ⚠ Signature not verified\n"
                "\n"
                "Plugin 3:\n"
                "  Name: zeta\n"
                "  Version: 0.9\n"
                "  Author: " +
                std::string(21, 'a') +
                "\n"
                "  Installed: 2025-03-07 14:05:09\n"
                "  Location: " +
                (base.path() / "installed/zeta").string() +
                "\n"
                "  Status: ✓ Signature verified\n");

  // A stray argument is reported as an unknown subcommand of list.
  expectFailure(home.run({"plugin", "list", "extra"}),
                "unknown command \"extra\" for \"pvxctl plugin list\"");
}

TEST_F(PluginCommands, RemoveGoesAheadOnlyOnYes) {
  struct Case {
    std::string answer;
    bool removed;
  };
  // Accepted answers are y or yes in either case, with surrounding whitespace trimmed and no
  // newline required. Only the first line counts, so "\ny\n" is a refusal, and so is "y y".
  const Case cases[] = {
      {"y\n", true}, {"Y\n", true},  {"  y\r\n", true}, {"y", true},      {"yes\n", true},
      {"\n", false}, {"n\n", false}, {"no\n", false},   {"y y\n", false}, {"\ny\n", false},
  };
  const std::string details =
      "Plugin: demo v0.9\n"
      "Author: Ann\n"
      "Installed: 2025-03-07 14:05:09\n"
      "Location: " +
      (base.path() / "installed/demo").string() + "\n";
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.answer);
    // The record is recreated on every iteration, because the accepting cases delete it.
    record("demo", "Ann", false);
    auto r = home.run({"plugin", "remove", "demo"}, tc.answer);
    EXPECT_EQ(r.status, 0) << r.err;
    // The prompt goes to the error stream, keeping standard output to the details and the result.
    EXPECT_EQ(r.err, "Remove plugin 'demo'? [y/N]: ");
    EXPECT_EQ(r.out, details + (tc.removed ? "\nRemoving plugin \"demo\"...\n"
                                             "✓ Plugin removed successfully\n"
                                           : "Removal cancelled.\n"));
    EXPECT_EQ(fs::exists(base.path() / "metadata/demo.json"), !tc.removed);
    EXPECT_EQ(fs::exists(base.path() / "installed/demo"), !tc.removed);
  }

  record("demo", "Ann", false);
  // --force skips the prompt, so no answer is supplied.
  auto forced = home.run({"plugin", "remove", "--force", "demo"});
  EXPECT_EQ(forced.out, details + "\nRemoving plugin \"demo\"...\n✓ Plugin removed successfully\n");

  // A plugin that is not installed fails before any details or prompt are shown.
  auto missing = home.run({"plugin", "remove", "demo"}, "y\n");
  EXPECT_EQ(missing.out, "");
  expectFailure(missing, "plugin 'demo' is not installed");
  expectFailure(home.run({"plugin", "remove", "a/b"}),
                "failed to get plugin information: invalid plugin name");
}

// verify hashes the installed files again and lists what differs from the manifest.
TEST_F(PluginCommands, VerifyComparesTheFilesWithTheManifest) {
  auto p = publish("demo");
  package = buildPackage({file("bin/tool", "#!/bin/sh\n", 0755), file("README", "read me")});
  p.Checksum = sha256(package);
  serve(p);
  ASSERT_EQ(home.run({"plugin", "install", "demo"}).status, 0);
  const fs::path dir = base.path() / "installed/demo";

  auto clean = home.run({"plugin", "verify", "demo"});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.out, "Verifying plugin: demo\n\n✓ Plugin demo: 2 files verified\n");

  // Appending changes the content, and removing and adding files create the other two kinds of
  // difference. verify exits 1 with an empty error stream; the report is the output.
  std::ofstream(dir / "bin/tool", std::ios::app) << "rm -rf /\n";
  fs::remove(dir / "README");
  std::ofstream(dir / "extra") << "x";
  auto changed = home.run({"plugin", "verify", "demo"});
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.err, "");
  EXPECT_EQ(changed.out,
            "Verifying plugin: demo\n\n"
            "✗ changed: bin/tool\n"
            "✗ missing: README\n"
            "✗ added: extra\n"
            "\n✗ Plugin demo: 3 differences from the installed files\n");

  // A mode change is a change too.
  ASSERT_EQ(home.run({"plugin", "install", "demo", "--force"}).status, 0);
  fs::permissions(dir / "README", fs::perms::owner_all);
  EXPECT_NE(home.run({"plugin", "verify", "demo"}).out.find("✗ changed: README\n"),
            std::string::npos);

  // Installed before manifests were kept.
  record("old", "Ann", true);
  auto old = home.run({"plugin", "verify", "old"});
  expectFailure(old,
                "plugin 'old' was installed without a file manifest, so there is nothing to "
                "compare with; reinstall it with 'pvxctl plugin install old --force'");
  expectFailure(home.run({"plugin", "verify", "ghost"}), "plugin 'ghost' is not installed");
}

}  // namespace
}  // namespace pvx::testing
