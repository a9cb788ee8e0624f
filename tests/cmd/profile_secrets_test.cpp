// Connection profile secrets kept by a credential helper: the file keeps none of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/command_runner.hpp"

namespace pvx::testing {
namespace {

namespace fs = std::filesystem;

// docker-credential-vault in a scratch PATH directory: one file per entry, named by the entry's
// digest and holding what was stored; a store whose entry name contains $VAULT_REFUSE fails as a
// locked keyring would.
class VaultHelper {
 public:
  VaultHelper() {
    fs::create_directories(dir_.path() / "bin");
    fs::create_directories(dir_.path() / "kept");
    const fs::path script = dir_.path() / "bin" / "docker-credential-vault";
    std::ofstream(script) << R"SH(#!/bin/sh
input=$(cat)
entry() { printf '%s' "$1" | md5sum | cut -c1-32; }
case "$1" in
  store) name=$(printf '%s' "$input" | sed 's/^{"ServerURL":"\(.*\)","Username".*$/\1/')
         if [ -n "$VAULT_REFUSE" ] && [ "${name#*$VAULT_REFUSE}" != "$name" ]; then
           echo "keyring is locked"; exit 1
         fi
         printf '%s' "$input" > "$VAULT_DIR/kept/$(entry "$name")" ;;
  get) if [ -f "$VAULT_DIR/kept/$(entry "$input")" ]; then cat "$VAULT_DIR/kept/$(entry "$input")"
       else echo "credentials not found in native keychain"; exit 1; fi ;;
  erase) rm -f "$VAULT_DIR/kept/$(entry "$input")" ;;
esac
)SH";
    fs::permissions(script, fs::perms::owner_all);
  }
  void useIn(TempHome& home) const {
    home.env["PATH"] = (dir_.path() / "bin").string() + ":/usr/bin:/bin";
    home.env["VAULT_DIR"] = dir_.path().string();
  }
  // Entry name -> secret.
  std::map<std::string, std::string> kept() const {
    std::map<std::string, std::string> out;
    static const std::regex record(
        R"re(^\{"ServerURL":"(.*)","Username":"pvxctl","Secret":"(.*)"\}$)re");
    for (const auto& file : fs::directory_iterator(dir_.path() / "kept")) {
      std::smatch m;
      const std::string text = readFileText(file.path());
      if (std::regex_match(text, m, record)) out[m[1]] = m[2];
    }
    return out;
  }

 private:
  TempDir dir_;
};

class ProfileSecrets : public ::testing::Test {
 protected:
  void SetUp() override { vault.useIn(home); }
  std::string file() const { return readFileText(home.path() / ".pvxctl" / "connections.json"); }
  void ok(const std::vector<std::string>& args) {
    auto r = home.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  TempHome home;
  VaultHelper vault;
};

// Secret values of the profiles below, none of which may reach the file.
const char* const kSecrets[] = {"pw-Alpha-1", "KEY-CONTENT-2", "secret-Key-3"};

TEST_F(ProfileSecrets, WithAHelperTheFileKeepsNone) {
  ok({"config", "set", "credential-helper", "vault"});
  ok({"connections", "create", "--name", "prod", "--type", "sftp", "--host", "h", "--username", "u",
      "--password", kSecrets[0], "--ssh-key", kSecrets[1]});
  ok({"connections", "create", "--name", "bucket", "--type", "s3", "--bucket", "b", "--access-key",
      "AKIDEXAMPLE", "--secret-key", kSecrets[2]});
  for (const char* secret : kSecrets) EXPECT_EQ(file().find(secret), std::string::npos) << secret;
  EXPECT_NE(file().find("\"secretsKeptBy\": \"vault\",\n    \"keptSecrets\": [\n      "
                        "\"password\",\n      \"sshKey\"\n    ]"),
            std::string::npos)
      << file();
  EXPECT_EQ(vault.kept(), (std::map<std::string, std::string>{
                              {"pvxctl connection prod: password", kSecrets[0]},
                              {"pvxctl connection prod: sshKey", kSecrets[1]},
                              {"pvxctl connection bucket: secretKey", kSecrets[2]},
                          }));
  auto show = home.run({"connections", "show", "prod"});
  EXPECT_NE(show.out.find("Password:     ***kept by docker-credential-vault***\n"
                          "SSH Key:      ***kept by docker-credential-vault***\n"),
            std::string::npos)
      << show.out;

  // Given empty, a secret leaves the helper; a new one replaces the one kept.
  ok({"connections", "update", "prod", "--ssh-key", "", "--password", "pw-Beta-4"});
  EXPECT_EQ(vault.kept(), (std::map<std::string, std::string>{
                              {"pvxctl connection prod: password", "pw-Beta-4"},
                              {"pvxctl connection bucket: secretKey", kSecrets[2]},
                          }));
  EXPECT_EQ(file().find("pw-Beta-4"), std::string::npos);
  EXPECT_EQ(file().find("sshKey"), std::string::npos);

  // A name in use is refused before anything reaches the helper.
  auto again = home.run(
      {"connections", "create", "--name", "prod", "--type", "ftp", "--password", "other-pw"});
  EXPECT_TRUE(again.err.starts_with(
      "Error: failed to save connection: connection profile with this name already exists\n"));
  EXPECT_EQ(vault.kept()["pvxctl connection prod: password"], "pw-Beta-4");

  ok({"connections", "delete", "prod"});
  EXPECT_EQ(vault.kept().count("pvxctl connection prod: password"), 0u);
}

TEST_F(ProfileSecrets, TestReadsTheSecretsFromTheHelper) {
  ok({"config", "set", "credential-helper", "vault"});
  ok({"connections", "create", "--name", "s3", "--type", "s3", "--bucket", "b", "--access-key",
      "AK", "--secret-key", kSecrets[2], "--endpoint", "http://127.0.0.1:1"});
  // The secret reaches the test: the profile gets past its check and fails only to connect.
  auto r = home.run({"connections", "test", "s3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("✗ connect"), std::string::npos) << r.out << r.err;

  // The helper lost it.
  for (const auto& file : fs::directory_iterator(fs::path(home.env["VAULT_DIR"]) / "kept")) {
    fs::remove(file.path());
  }
  auto lost = home.run({"connections", "test", "s3"});
  EXPECT_EQ(lost.out, "");
  EXPECT_TRUE(lost.err.starts_with(
      "Error: the secretKey of connection profile 's3' is not in docker-credential-vault any "
      "more; set it again with 'pvxctl connections update s3'\n"))
      << lost.err;
}

TEST_F(ProfileSecrets, SettingTheHelperMovesEveryProfileOrNone) {
  // Written as today's release writes them: secrets in the file.
  ok({"connections", "create", "--name", "a", "--type", "sftp", "--password", kSecrets[0]});
  ok({"connections", "create", "--name", "b", "--type", "s3", "--secret-key", kSecrets[2]});
  ok({"connections", "create", "--name", "plain", "--type", "local", "--path", "/"});
  const std::string before = file();
  EXPECT_NE(before.find(kSecrets[0]), std::string::npos);

  home.env["VAULT_REFUSE"] = "connection b:";
  auto refused = home.run({"config", "set", "credential-helper", "vault"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with(
      "Error: cannot keep the secretKey of connection profile 'b' in docker-credential-vault: "))
      << refused.err;
  EXPECT_EQ(file(), before);
  EXPECT_TRUE(vault.kept().empty());
  EXPECT_EQ(home.run({"config", "get", "credential-helper"}).out, "credential-helper: (not set)\n");

  home.env.erase("VAULT_REFUSE");
  auto moved = home.run({"config", "set", "credential-helper", "vault"});
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(moved.out,
            "✓ Set credential-helper to vault\n"
            "✓ Moved the secrets of connection profile \"a\" to docker-credential-vault\n"
            "✓ Moved the secrets of connection profile \"b\" to docker-credential-vault\n");
  for (const char* secret : kSecrets) EXPECT_EQ(file().find(secret), std::string::npos);
  EXPECT_EQ(vault.kept(), (std::map<std::string, std::string>{
                              {"pvxctl connection a: password", kSecrets[0]},
                              {"pvxctl connection b: secretKey", kSecrets[2]},
                          }));
}

TEST_F(ProfileSecrets, WithoutAHelperTheFileIsAsBefore) {
  ok({"connections", "create", "--name", "a", "--type", "sftp", "--password", kSecrets[0]});
  EXPECT_NE(file().find("\"password\": \"pw-Alpha-1\""), std::string::npos);
  EXPECT_EQ(file().find("keptSecrets"), std::string::npos);
  EXPECT_NE(home.run({"connections", "show", "a"}).out.find("Password:     ***set***\n"),
            std::string::npos);
  EXPECT_TRUE(vault.kept().empty());
}

}  // namespace
}  // namespace pvx::testing
