// Real servers on loopback for the connection profile tests: OpenSSH's sshd, an FTP(S) server
// (pyftpdlib), s3rver behind a Signature V4 gate, a Glacier stand-in behind the same gate, and
// the Azure storage emulator (azurite). Each is started by the test that needs it and stopped
// with the object; when one cannot run here, unavailable() says why (the test then skips).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/command_runner.hpp"

namespace pvx::testing {

class Process;

// sshd with a fresh ed25519 host key and one user, "pvxtest", who logs in with a password or
// either of two keys (one encrypted). The user is added in a mount namespace of sshd's own, over
// copies of /etc/passwd and /etc/shadow, so the machine's users stay untouched (needs root).
class SshPeer {
 public:
  static constexpr const char* kUser = "pvxtest";
  static constexpr const char* kPassword = "sftp-secret-1";
  static constexpr const char* kPassphrase = "key-passphrase-1";

  static std::string unavailable();
  SshPeer();
  ~SshPeer();

  int port() const { return port_; }
  // The user's home: holds "inbox/" with two files.
  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path plainKey() const { return dir_.path() / "user_key"; }
  std::filesystem::path encryptedKey() const { return dir_.path() / "user_key_enc"; }
  // "[127.0.0.1]:PORT ssh-ed25519 AAAA..." for the server's key, as known_hosts holds it.
  std::string knownHostsLine() const;
  // The same host with another key.
  std::string otherKnownHostsLine() const;
  // "SHA256:..." of the host key, as ssh-keygen prints it.
  std::string fingerprint() const;

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Process> process_;
};

// An FTP server over a directory with "a.txt" and "sub/", one user; with TLS, explicit (AUTH TLS)
// only, with a certificate for 127.0.0.1 from a private CA.
class FtpPeer {
 public:
  static constexpr const char* kUser = "ftpuser";
  static constexpr const char* kPassword = "ftp-secret-1";

  static std::string unavailable();
  explicit FtpPeer(bool tls);
  ~FtpPeer();
  int port() const { return port_; }
  std::filesystem::path caFile() const { return dir_.path() / "ca.pem"; }

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Process> process_;
};

// The npm test peers (scripts/bootstrap installs them into tests/peers/node_modules).
std::string nodePeersUnavailable();

// s3rver with bucket "pvx-bucket", behind a gate that checks each request's Signature V4 with
// the reference signer (keys kAccessKey and kSecretKey), and the same gate answering as a Glacier
// vault "pvx-vault".
class SigV4Peers {
 public:
  static constexpr const char* kAccessKey = "AKIDPVXTEST0001";
  static constexpr const char* kSecretKey = "pvx-secret/key+1";
  SigV4Peers();
  ~SigV4Peers();
  std::string s3URL() const { return "http://127.0.0.1:" + std::to_string(gatePort_); }
  std::string glacierURL() const { return "http://127.0.0.1:" + std::to_string(glacierPort_); }
  // The S3 gate over TLS, with a certificate for 127.0.0.1 from the CA in caFile().
  std::string s3TLSURL() const { return "https://127.0.0.1:" + std::to_string(tlsGatePort_); }
  std::filesystem::path caFile() const { return dir_.path() / "ca.pem"; }

 private:
  TempDir dir_;
  int s3Port_ = 0, gatePort_ = 0, glacierPort_ = 0, tlsGatePort_ = 0;
  std::unique_ptr<Process> s3_, gate_, glacier_, tlsGate_;
};

// azurite's blob service with the emulator's well-known account and a container "pvx-box".
class AzurePeer {
 public:
  static constexpr const char* kAccount = "devstoreaccount1";
  static constexpr const char* kAccountKey =
      "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";
  AzurePeer();
  ~AzurePeer();
  // http://127.0.0.1:PORT/devstoreaccount1, the emulator's form.
  std::string endpoint() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + kAccount;
  }

 private:
  int port_ = 0;
  std::unique_ptr<Process> process_;
};

}  // namespace pvx::testing
