// `connections test` against real servers on loopback: each type passes against its peer and
// fails for the right reason.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "connections/peers.hpp"
#include "http/tinyproxy.hpp"
#include "support/command_runner.hpp"

namespace pvx::testing {
namespace {

// Step times vary: "  ✓ connect            1 ms  ..." becomes "  ✓ connect <ms>  ...".
std::string withoutTimes(const std::string& text) {
  static const std::regex ms(R"( +\d+ ms  )");
  return std::regex_replace(text, ms, " <ms>  ");
}

class ProfileTest : public ::testing::Test {
 protected:
  TempHome home;

  void create(std::vector<std::string> flags) {
    std::vector<std::string> args = {"connections", "create", "--name", "p"};
    args.insert(args.end(), flags.begin(), flags.end());
    auto r = home.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void update(std::vector<std::string> flags) {
    std::vector<std::string> args = {"connections", "update", "p"};
    args.insert(args.end(), flags.begin(), flags.end());
    auto r = home.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  CommandResult test(std::vector<std::string> flags = {}, const std::string& input = "") {
    std::vector<std::string> args = {"connections", "test", "p"};
    args.insert(args.end(), flags.begin(), flags.end());
    auto r = home.run(args, input);
    r.out = withoutTimes(r.out);
    return r;
  }
  std::filesystem::path knownHosts() const { return home.path() / ".ssh" / "known_hosts"; }
};

// ---- sftp

class SftpTest : public ProfileTest {
 protected:
  static void SetUpTestSuite() {
    if (SshPeer::unavailable().empty()) peer = new SshPeer();
  }
  static void TearDownTestSuite() {
    delete peer;
    peer = nullptr;
  }
  void SetUp() override {
    if (!peer) GTEST_SKIP() << SshPeer::unavailable();
    create({"--type", "sftp", "--host", "127.0.0.1", "--port", std::to_string(peer->port()),
            "--username", SshPeer::kUser});
  }
  void trustHost() const {
    std::filesystem::create_directories(knownHosts().parent_path());
    std::ofstream(knownHosts()) << peer->knownHostsLine() << "\n";
  }
  std::string reach() const {
    return "Testing connection to 'p' (sftp)...\n"
           "  ✓ resolve <ms>  127.0.0.1 is an address\n"
           "  ✓ connect <ms>  connected to 127.0.0.1 port " +
           std::to_string(peer->port()) + "\n";
  }
  std::string known() const {
    return "  ✓ ssh handshake <ms>  host key ssh-ed25519 " + peer->fingerprint() + " is known\n";
  }
  static SshPeer* peer;
};
SshPeer* SftpTest::peer = nullptr;

TEST_F(SftpTest, UnknownHostKeyIsRefusedUntilAccepted) {
  update({"--password", SshPeer::kPassword});
  const std::string where = "[127.0.0.1]:" + std::to_string(peer->port());
  auto refused = test();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, reach() + "  ✗ ssh handshake <ms>  unknown host key ssh-ed25519 " +
                             peer->fingerprint() + " for " + where + " (not in " +
                             knownHosts().string() +
                             "); check the fingerprint with the server's administrator, then run "
                             "the test again with --accept-new-host-key to add it\n"
                             "\n✗ Connection 'p' failed at ssh handshake\n");
  EXPECT_EQ(refused.err, "");
  EXPECT_FALSE(std::filesystem::exists(knownHosts()));

  auto accepted = test({"--accept-new-host-key"});
  EXPECT_EQ(accepted.status, 0) << accepted.out;
  EXPECT_EQ(accepted.out, reach() + "  ✓ ssh handshake <ms>  host key ssh-ed25519 " +
                              peer->fingerprint() + " was new: added to " + knownHosts().string() +
                              "\n"
                              "  ✓ authentication <ms>  logged in as pvxtest with password\n"
                              "  ✓ list <ms>  home directory holds 1 entry\n"
                              "\n✓ Connection 'p' works\n");
  EXPECT_EQ(readFileText(knownHosts()), peer->knownHostsLine() + "\n");

  // Known from now on, without the flag; the file is not written again.
  auto again = test();
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find(known()), std::string::npos) << again.out;
  EXPECT_EQ(readFileText(knownHosts()), peer->knownHostsLine() + "\n");
}

TEST_F(SftpTest, ChangedHostKeyIsRefusedEvenWithAcceptNew) {
  update({"--password", SshPeer::kPassword});
  std::filesystem::create_directories(knownHosts().parent_path());
  const std::string stale = "files.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIExample\n" +
                            peer->otherKnownHostsLine() + "\n";
  std::ofstream(knownHosts()) << stale;
  const std::string where = "[127.0.0.1]:" + std::to_string(peer->port());
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{}, std::vector<std::string>{"--accept-new-host-key"}}) {
    auto r = test(flags);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, reach() + "  ✗ ssh handshake <ms>  HOST KEY CHANGED: " + where +
                         " now offers ssh-ed25519 key " + peer->fingerprint() +
                         ", which is not the key " + knownHosts().string() +
                         " holds for it. Someone may be intercepting the connection; the key is "
                         "refused. If the server's key really changed, remove the old one with "
                         "ssh-keygen -R '" +
                         where + "'\n\n✗ Connection 'p' failed at ssh handshake\n");
    EXPECT_EQ(readFileText(knownHosts()), stale);
  }
}

TEST_F(SftpTest, LogsInAndListsOrSaysWhyNot) {
  trustHost();
  const std::string keyContent = readFileText(peer->plainKey());
  struct Case {
    std::vector<std::string> settings;
    std::string input;
    bool terminal;
    std::string last;  // the lines after the handshake
    int status;
  };
  const std::string plainKey = peer->plainKey().string();
  const std::string inbox = "  ✓ list <ms>  inbox holds 2 entries\n\n✓ Connection 'p' works\n";
  for (const auto& c : std::vector<Case>{
           {{"--password", SshPeer::kPassword, "--path", "inbox"},
            "",
            false,
            "  ✓ authentication <ms>  logged in as pvxtest with password\n" + inbox,
            0},
           {{"--password", "wrong-password", "--path", "inbox"},
            "",
            false,
            "  ✗ authentication <ms>  Authentication failure\n"
            "\n✗ Connection 'p' failed at authentication\n",
            1},
           {{"--password", "", "--ssh-key-path", plainKey, "--path", "inbox"},
            "",
            false,
            "  ✓ authentication <ms>  logged in as pvxtest with key " + plainKey + "\n" + inbox,
            0},
           {{"--ssh-key", keyContent, "--path", peer->home().string() + "/inbox"},
            "",
            false,
            "  ✓ authentication <ms>  logged in as pvxtest with key content\n"
            "  ✓ list <ms>  " +
                peer->home().string() + "/inbox holds 2 entries\n\n✓ Connection 'p' works\n",
            0},
           {{"--ssh-key", "", "--ssh-key-path", peer->encryptedKey().string(), "--path", "inbox"},
            std::string(SshPeer::kPassphrase) + "\n",
            true,
            "  ✓ authentication <ms>  logged in as pvxtest with key " +
                peer->encryptedKey().string() + "\n" + inbox,
            0},
           {{"--ssh-key-path", plainKey, "--path", "missing"},
            "",
            false,
            "  ✓ authentication <ms>  logged in as pvxtest with key " + plainKey +
                "\n"
                "  ✗ list <ms>  Could not open directory for reading: No such file or directory\n"
                "\n✗ Connection 'p' failed at list\n",
            1},
       }) {
    update(c.settings);
    home.stdinIsTerminal = c.terminal;
    auto r = test({}, c.input);
    EXPECT_EQ(r.status, c.status) << c.settings[0] << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, reach() + known() + c.last) << c.settings[0];
    EXPECT_EQ(r.err, c.terminal
                         ? "Passphrase for the SSH key " + peer->encryptedKey().string() + ": \n"
                         : "");
  }
}

TEST_F(SftpTest, EncryptedKeyWithoutTerminalIsRefusedBeforeConnecting) {
  trustHost();
  update({"--ssh-key-path", peer->encryptedKey().string()});
  auto r = test();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string why = "the SSH key " + peer->encryptedKey().string() +
                          " is encrypted: run the test at a terminal to type its passphrase";
  EXPECT_TRUE(r.err.starts_with("Error: " + why + "\n")) << r.err;
}

TEST_F(SftpTest, JsonHasOneRecordPerStep) {
  trustHost();
  update({"--password", SshPeer::kPassword});
  auto r = home.run({"connections", "test", "p", "--json"});
  EXPECT_EQ(r.status, 0) << r.out;
  static const std::regex ms(R"("ms": \d+)");
  EXPECT_EQ(std::regex_replace(r.out, ms, R"("ms": N)"),
            "[\n"
            "  {\n    \"step\": \"resolve\",\n    \"ok\": true,\n    \"ms\": N,\n"
            "    \"detail\": \"127.0.0.1 is an address\"\n  },\n"
            "  {\n    \"step\": \"connect\",\n    \"ok\": true,\n    \"ms\": N,\n"
            "    \"detail\": \"connected to 127.0.0.1 port " +
                std::to_string(peer->port()) +
                "\"\n  },\n"
                "  {\n    \"step\": \"ssh handshake\",\n    \"ok\": true,\n    \"ms\": N,\n"
                "    \"detail\": \"host key ssh-ed25519 " +
                peer->fingerprint() +
                " is known\"\n  },\n"
                "  {\n    \"step\": \"authentication\",\n    \"ok\": true,\n    \"ms\": N,\n"
                "    \"detail\": \"logged in as pvxtest with password\"\n  },\n"
                "  {\n    \"step\": \"list\",\n    \"ok\": true,\n    \"ms\": N,\n"
                "    \"detail\": \"home directory holds 1 entry\"\n  }\n"
                "]\n");
}

TEST_F(SftpTest, ProxiesFollowTheEnvironmentsRules) {
  if (!Tinyproxy::available()) GTEST_SKIP() << "tinyproxy is not installed";
  trustHost();
  update({"--password", SshPeer::kPassword});
  Tinyproxy open, guarded("ops", "proxy-pw");
  // http_proxy is for web requests: an SFTP connection does not take it.
  home.env["http_proxy"] = "http://127.0.0.1:1";
  auto direct = test();
  EXPECT_EQ(direct.status, 0) << direct.out;
  EXPECT_EQ(open.requests(), 0);

  // all_proxy is for every protocol: the connection goes through a CONNECT tunnel.
  home.env["all_proxy"] = open.url();
  auto tunnelled = test();
  EXPECT_EQ(tunnelled.status, 0) << tunnelled.out;
  EXPECT_EQ(open.requests(), 1);

  // tinyproxy refuses a wrong password to a CONNECT with 401.
  home.env["all_proxy"] = guarded.url("ops", "wrong-pw");
  auto refused = test();
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("  ✗ connect <ms>  the proxy http://ops:****@127.0.0.1:" +
                             std::to_string(guarded.port()) +
                             " refused the user and password in its URL (401)\n"),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(refused.out.find("wrong-pw"), std::string::npos);
}

// ---- ftp and ftps

TEST(FtpProfileTest, LogsInAndListsOrSaysWhyNot) {
  if (auto why = FtpPeer::unavailable(); !why.empty()) GTEST_SKIP() << why;
  FtpPeer plain(false), tls(true);
  struct Case {
    std::string type;
    int port;
    std::string password;
    std::string caFile;
    std::string steps;
    int status;
  };
  const std::string greeting = ": 220 pvx test FTP server ready.\n";
  const std::string loggedIn = "  ✓ login <ms>  logged in as ftpuser: 230 Login successful.\n";
  const std::string listed = "  ✓ list <ms>  sub holds 0 entries\n";
  for (const auto& c : std::vector<Case>{
           {"ftp", plain.port(), FtpPeer::kPassword, "", loggedIn + listed, 0},
           {"ftp", plain.port(), "wrong", "",
            "  ✗ login <ms>  Access denied: 530 (the server said: 530 Authentication failed.)\n",
            1},
           {"ftps", tls.port(), FtpPeer::kPassword, tls.caFile().string(),
            "  ✓ tls <ms>  explicit TLS (AUTH TLS), certificate trusted\n" + loggedIn + listed, 0},
           // Without the private CA the certificate is not trusted.
           {"ftps", tls.port(), FtpPeer::kPassword, "",
            "  ✗ tls <ms>  SSL certificate problem: unable to get local issuer certificate\n", 1},
       }) {
    TempHome home;
    if (!c.caFile.empty()) home.env["SSL_CERT_FILE"] = c.caFile;
    ASSERT_EQ(home.run({"connections", "create", "--name", "f", "--type", c.type, "--host",
                        "127.0.0.1", "--port", std::to_string(c.port), "--username", FtpPeer::kUser,
                        "--password", c.password, "--path", "sub"})
                  .status,
              0);
    auto r = home.run({"connections", "test", "f"});
    const std::string step = c.status == 0 ? "" : c.steps.substr(6, c.steps.find(" <ms>") - 6);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(withoutTimes(r.out),
              "Testing connection to 'f' (" + c.type +
                  ")...\n"
                  "  ✓ resolve <ms>  127.0.0.1 is an address\n"
                  "  ✓ connect <ms>  connected to 127.0.0.1 port " +
                  std::to_string(c.port) + greeting + c.steps +
                  (c.status == 0 ? "\n✓ Connection 'f' works\n"
                                 : "\n✗ Connection 'f' failed at " + step + "\n"))
        << c.type << " " << c.password;
  }
}

// ---- object stores

TEST(ObjectStoreProfileTest, ListsOrDescribesOrSaysWhyNot) {
  if (auto why = nodePeersUnavailable(); !why.empty()) GTEST_SKIP() << why;
  SigV4Peers aws;
  AzurePeer azure;
  const std::string key = SigV4Peers::kAccessKey, secret = SigV4Peers::kSecretKey;
  struct Case {
    std::vector<std::string> settings;
    std::string endpoint;
    std::string last;  // the last step's line
    int status;
  };
  const std::string signatureRefused =
      "403 SignatureDoesNotMatch: The request signature we calculated does not match the "
      "signature you provided. Check your key and signing method.";
  for (const auto& c : std::vector<Case>{
           {{"--type", "s3", "--bucket", "pvx-bucket", "--access-key", key, "--secret-key", secret},
            aws.s3URL(),
            "  ✓ list <ms>  bucket pvx-bucket answered 200, no objects\n",
            0},
           {{"--type", "s3", "--bucket", "pvx-bucket", "--access-key", key, "--secret-key", "wrong",
             "--region", "eu-west-1"},
            aws.s3URL(),
            "  ✗ list <ms>  the store answered " + signatureRefused + "\n",
            1},
           {{"--type", "s3", "--bucket", "no-such-bucket", "--access-key", key, "--secret-key",
             secret},
            aws.s3URL(),
            "  ✗ list <ms>  the store answered 404 NoSuchBucket: The specified bucket does not "
            "exist\n",
            1},
           {{"--type", "gcs", "--bucket", "pvx-bucket", "--access-key", key, "--secret-key",
             secret},
            aws.s3URL(),
            "  ✓ list <ms>  bucket pvx-bucket answered 200, no objects\n",
            0},
           {{"--type", "glacier", "--bucket", "pvx-vault", "--access-key", key, "--secret-key",
             secret, "--region", "eu-west-1"},
            aws.glacierURL(),
            "  ✓ describe vault <ms>  vault pvx-vault answered 200\n",
            0},
           {{"--type", "glacier", "--bucket", "pvx-vault", "--access-key", key, "--secret-key",
             "wrong", "--region", "eu-west-1"},
            aws.glacierURL(),
            "  ✗ describe vault <ms>  the store answered " + signatureRefused + "\n",
            1},
           {{"--type", "glacier", "--bucket", "other-vault", "--access-key", key, "--secret-key",
             secret, "--region", "eu-west-1"},
            aws.glacierURL(),
            "  ✗ describe vault <ms>  the store answered 404 ResourceNotFoundException: Vault not "
            "found\n",
            1},
           {{"--type", "azure", "--bucket", "pvx-box", "--access-key", AzurePeer::kAccount,
             "--secret-key", AzurePeer::kAccountKey},
            azure.endpoint(),
            "  ✓ list <ms>  container pvx-box answered 200, no objects\n",
            0},
           {{"--type", "azure", "--bucket", "pvx-box", "--access-key", AzurePeer::kAccount,
             "--secret-key", "d3Jvbmcga2V5"},
            azure.endpoint(),
            "  ✗ list <ms>  the store answered 403 AuthorizationFailure: Server failed to "
            "authenticate the request. Make sure the value of the Authorization header is formed "
            "correctly including the signature.\n",
            1},
       }) {
    TempHome home;
    std::vector<std::string> args = {"connections", "create",     "--name",
                                     "c",           "--endpoint", c.endpoint};
    args.insert(args.end(), c.settings.begin(), c.settings.end());
    ASSERT_EQ(home.run(args).status, 0);
    auto r = home.run({"connections", "test", "c"});
    const size_t port = c.endpoint.rfind(':') + 1;
    const std::string lastStep = c.last.substr(6, c.last.find(" <ms>") - 6);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(withoutTimes(r.out),
              "Testing connection to 'c' (" + c.settings[1] +
                  ")...\n"
                  "  ✓ resolve <ms>  127.0.0.1 is an address\n"
                  "  ✓ connect <ms>  connected to 127.0.0.1 port " +
                  c.endpoint.substr(port, c.endpoint.find('/', port) - port) + "\n" + c.last +
                  (c.status == 0 ? "\n✓ Connection 'c' works\n"
                                 : "\n✗ Connection 'c' failed at " + lastStep + "\n"))
        << c.settings[1] << " " << c.settings[7];
    EXPECT_EQ(r.err, "");
  }
}

TEST(ObjectStoreProfileTest, HttpsStoresAreCheckedAgainstTheTrustedCAs) {
  if (auto why = nodePeersUnavailable(); !why.empty()) GTEST_SKIP() << why;
  SigV4Peers aws;
  const std::string port = aws.s3TLSURL().substr(aws.s3TLSURL().rfind(':') + 1);
  const std::string reach =
      "Testing connection to 'c' (s3)...\n"
      "  ✓ resolve <ms>  127.0.0.1 is an address\n"
      "  ✓ connect <ms>  connected to 127.0.0.1 port " +
      port + "\n";
  for (const bool trusted : {true, false}) {
    TempHome home;
    if (trusted) home.env["SSL_CERT_FILE"] = aws.caFile().string();
    ASSERT_EQ(home.run({"connections", "create", "--name", "c", "--type", "s3", "--bucket",
                        "pvx-bucket", "--access-key", SigV4Peers::kAccessKey, "--secret-key",
                        SigV4Peers::kSecretKey, "--endpoint", aws.s3TLSURL()})
                  .status,
              0);
    auto r = home.run({"connections", "test", "c"});
    EXPECT_EQ(r.status, trusted ? 0 : 1);
    EXPECT_EQ(withoutTimes(r.out),
              reach + (trusted ? "  ✓ tls <ms>  certificate trusted\n"
                                 "  ✓ list <ms>  bucket pvx-bucket answered 200, no objects\n"
                                 "\n✓ Connection 'c' works\n"
                               : "  ✗ tls <ms>  SSL certificate problem: unable to get local "
                                 "issuer certificate\n"
                                 "\n✗ Connection 'c' failed at tls\n"));
  }
}

}  // namespace
}  // namespace pvx::testing
