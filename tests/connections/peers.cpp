#include "connections/peers.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "sandbox/sandbox_support.hpp"
#include "support/certificates.hpp"
#include "support/loopback.hpp"

namespace pvx::testing {

namespace fs = std::filesystem;

namespace {

const std::map<std::string, std::string> kPeerEnv = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};

void run(const std::string& command) {
  if (std::system(("(" + command + ") >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

std::string output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool installed(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

void waitForPort(int port, const Process& process, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!acceptsOnLoopback(port)) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error(name + " did not start: " + process.out() + process.err());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

const fs::path kPeersDir = fs::path(PVX_TESTS_DIR) / "peers";

}  // namespace

// ---- sshd

std::string SshPeer::unavailable() {
  if (!installed("/usr/sbin/sshd")) return "sshd is not installed (openssh-server)";
  if (!installed("/usr/bin/unshare")) return "unshare is not installed (util-linux)";
  if (::geteuid() != 0) return "sshd's test user is made in a mount namespace, which needs root";
  return "";
}

SshPeer::SshPeer() {
  const fs::path d = dir_.path();
  const std::string dir = d.string();
  run("cd '" + dir + "' && ssh-keygen -q -t ed25519 -N '' -f host_key" +
      " && ssh-keygen -q -t ed25519 -N '' -f other_host_key" +
      " && ssh-keygen -q -t ed25519 -N '' -f user_key" + " && ssh-keygen -q -t ed25519 -N " +
      kPassphrase + " -f user_key_enc" + " && cat user_key.pub user_key_enc.pub > authorized_keys" +
      " && mkdir -p home/inbox && echo one > home/inbox/1.txt && echo two > home/inbox/2.txt");
  const std::string hash = output("openssl passwd -6 " + std::string(kPassword));
  std::string passwd = readFileText("/etc/passwd");
  std::string shadow = readFileText("/etc/shadow");
  passwd += std::string(kUser) + ":x:0:0::" + (d / "home").string() + ":/bin/sh\n";
  shadow += std::string(kUser) + ":" + hash.substr(0, hash.find('\n')) + ":19000:0:99999:7:::\n";
  write(d / "passwd", passwd);
  write(d / "shadow", shadow);
  fs::permissions(d / "shadow", fs::perms::owner_read | fs::perms::owner_write);
  port_ = freeLoopbackPort();
  write(d / "sshd_config", "Port " + std::to_string(port_) +
                               "\n"
                               "ListenAddress 127.0.0.1\n"
                               "HostKey " +
                               dir +
                               "/host_key\n"
                               "PidFile none\n"
                               "UsePAM no\n"
                               "PasswordAuthentication yes\n"
                               "KbdInteractiveAuthentication no\n"
                               "PubkeyAuthentication yes\n"
                               "PermitRootLogin yes\n"
                               "AuthorizedKeysFile " +
                               dir +
                               "/authorized_keys\n"
                               "StrictModes no\n"
                               "Subsystem sftp internal-sftp\n");
  // The user exists only inside sshd's own mount namespace; /run is private there too, for the
  // privilege separation directory.
  process_ = std::make_unique<Process>(
      std::vector<std::string>{
          "/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
          "mount --bind '" + dir + "/passwd' /etc/passwd && mount --bind '" + dir +
              "/shadow' /etc/shadow && mount -t tmpfs tmpfs /run && mkdir -m 755 /run/sshd && "
              "exec /usr/sbin/sshd -D -e -f '" +
              dir + "/sshd_config'"},
      kPeerEnv);
  waitForPort(port_, *process_, "sshd");
}

SshPeer::~SshPeer() = default;

std::string SshPeer::knownHostsLine() const {
  const std::string pub = readFileText(dir_.path() / "host_key.pub");
  return "[127.0.0.1]:" + std::to_string(port_) + " " + pub.substr(0, pub.rfind(' '));
}

std::string SshPeer::otherKnownHostsLine() const {
  const std::string pub = readFileText(dir_.path() / "other_host_key.pub");
  return "[127.0.0.1]:" + std::to_string(port_) + " " + pub.substr(0, pub.rfind(' '));
}

std::string SshPeer::fingerprint() const {
  // "256 SHA256:... comment (ED25519)"
  const std::string line =
      output("ssh-keygen -l -E sha256 -f '" + (dir_.path() / "host_key.pub").string() + "'");
  const size_t start = line.find(' ') + 1;
  return line.substr(start, line.find(' ', start) - start);
}

// ---- FTP

std::string FtpPeer::unavailable() {
  if (std::system("/usr/bin/python3 -c 'import pyftpdlib, OpenSSL' >/dev/null 2>&1") != 0) {
    return "pyftpdlib is not installed (python3-pyftpdlib)";
  }
  return "";
}

FtpPeer::FtpPeer(bool tls) {
  const fs::path d = dir_.path();
  fs::create_directories(d / "root" / "sub");
  write(d / "root" / "a.txt", "a\n");
  std::vector<std::string> argv = {"/usr/bin/python3", (kPeersDir / "ftp_peer.py").string()};
  port_ = freeLoopbackPort();
  argv.insert(argv.end(), {std::to_string(port_), (d / "root").string(), kUser, kPassword});
  if (tls) {
    makeTestCertificates(d);
    argv.insert(argv.end(), {(d / "server.pem").string(), (d / "server.key").string()});
  }
  process_ = std::make_unique<Process>(argv, kPeerEnv);
  waitForPort(port_, *process_, "the FTP server");
}

FtpPeer::~FtpPeer() = default;

// ---- npm peers

std::string nodePeersUnavailable() {
  if (!installed("/usr/bin/node")) return "node is not installed (nodejs)";
  for (const char* module :
       {"s3rver", "azurite", "@aws-sdk/signature-v4", "@aws-crypto/sha256-js"}) {
    if (!fs::exists(kPeersDir / "node_modules" / module / "package.json")) {
      return std::string("the npm package ") + module +
             " is not installed in tests/peers (scripts/bootstrap test installs it)";
    }
  }
  return "";
}

SigV4Peers::SigV4Peers() {
  const std::string modules = (kPeersDir / "node_modules").string();
  s3Port_ = freeLoopbackPort();
  // Node 20's OpenSSL 3 wants the legacy provider for s3rver's truncated listings.
  s3_ = std::make_unique<Process>(
      std::vector<std::string>{
          "/usr/bin/node", "--openssl-legacy-provider", modules + "/s3rver/bin/s3rver.js", "-d",
          (dir_.path() / "s3").string(), "-a", "127.0.0.1", "-p", std::to_string(s3Port_),
          "--silent", "--allow-mismatched-signatures", "--configure-bucket", "pvx-bucket"},
      kPeerEnv);
  waitForPort(s3Port_, *s3_, "s3rver");
  const std::string gate = (kPeersDir / "sigv4_gate.js").string();
  gatePort_ = freeLoopbackPort();
  gate_ = std::make_unique<Process>(
      std::vector<std::string>{"/usr/bin/node", gate, std::to_string(gatePort_), kAccessKey,
                               kSecretKey, "s3", std::to_string(s3Port_)},
      kPeerEnv, kPeersDir);
  waitForPort(gatePort_, *gate_, "the Signature V4 gate");
  glacierPort_ = freeLoopbackPort();
  glacier_ = std::make_unique<Process>(
      std::vector<std::string>{"/usr/bin/node", gate, std::to_string(glacierPort_), kAccessKey,
                               kSecretKey, "glacier", "pvx-vault"},
      kPeerEnv, kPeersDir);
  waitForPort(glacierPort_, *glacier_, "the Glacier stand-in");
  makeTestCertificates(dir_.path());
  std::map<std::string, std::string> tlsEnv = kPeerEnv;
  tlsEnv["GATE_CERT"] = (dir_.path() / "server.pem").string();
  tlsEnv["GATE_KEY"] = (dir_.path() / "server.key").string();
  tlsGatePort_ = freeLoopbackPort();
  tlsGate_ = std::make_unique<Process>(
      std::vector<std::string>{"/usr/bin/node", gate, std::to_string(tlsGatePort_), kAccessKey,
                               kSecretKey, "s3", std::to_string(s3Port_)},
      tlsEnv, kPeersDir);
  waitForPort(tlsGatePort_, *tlsGate_, "the Signature V4 gate over TLS");
}

SigV4Peers::~SigV4Peers() = default;

AzurePeer::AzurePeer() {
  port_ = freeLoopbackPort();
  process_ = std::make_unique<Process>(
      std::vector<std::string>{
          "/usr/bin/node", (kPeersDir / "node_modules/azurite/dist/src/blob/main.js").string(),
          "--blobHost", "127.0.0.1", "--blobPort", std::to_string(port_), "--silent",
          "--inMemoryPersistence", "--disableTelemetry", "--skipApiVersionCheck"},
      kPeerEnv);
  waitForPort(port_, *process_, "azurite");
  run("cd '" + kPeersDir.string() + "' && /usr/bin/node azure_container.js " +
      std::to_string(port_) + " " + kAccount + " '" + kAccountKey + "' pvx-box");
}

AzurePeer::~AzurePeer() = default;

}  // namespace pvx::testing
