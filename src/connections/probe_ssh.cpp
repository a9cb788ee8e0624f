// SFTP: resolve, connect, the SSH handshake with the host key checked against known_hosts,
// authentication (password, key file or key content) and a listing of the profile's path.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include "connections/probe_curl.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"

namespace pvx::connections {

namespace {

// How a host key fared.
struct HostKeyCheck {
  bool seen = false;
  std::int64_t atUs = 0;
  std::string type;         // "ssh-ed25519"
  std::string fingerprint;  // "SHA256:..."
  std::string blob;         // the key, base64, for known_hosts
  int match = CURLKHMATCH_MISSING;
  bool accepted = false;
  const ProbeOptions* o = nullptr;
  const CurlProbe* transfer = nullptr;
};

// ssh-keygen's form: "SHA256:" and the unpadded base64 of the key's SHA-256.
std::string sha256Fingerprint(std::string_view key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr);
  std::string text =
      util::encodeBase64(std::string_view(reinterpret_cast<const char*>(digest), size));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

// The key type named at the start of an SSH public key blob ("ssh-ed25519").
std::string blobKeyType(std::string_view key) {
  if (key.size() < 4) return "unknown";
  const auto* b = reinterpret_cast<const unsigned char*>(key.data());
  const size_t n = (size_t{b[0]} << 24) | (size_t{b[1]} << 16) | (size_t{b[2]} << 8) | b[3];
  if (n == 0 || n > 64 || key.size() < 4 + n) return "unknown";
  return std::string(key.substr(4, n));
}

int onHostKey(CURL*, const curl_khkey*, const curl_khkey* found, enum curl_khmatch match,
              void* data) {
  auto* check = static_cast<HostKeyCheck*>(data);
  check->seen = true;
  check->atUs = check->transfer->elapsedUs();
  check->match = match;
  // libcurl hands the key over raw (len > 0).
  const std::string_view key(found->key, found->len ? found->len : std::strlen(found->key));
  check->type = blobKeyType(key);
  check->fingerprint = sha256Fingerprint(key);
  check->blob = util::encodeBase64(key);
  if (match == CURLKHMATCH_OK) {
    check->accepted = true;
    return CURLKHSTAT_FINE;
  }
  // A changed key is never taken, whatever was asked.
  if (match == CURLKHMATCH_MISSING && check->o->acceptNewHostKey) {
    check->accepted = true;
    return CURLKHSTAT_FINE;
  }
  return CURLKHSTAT_REJECT;
}

// How known_hosts names a host: "host", or "[host]:port" off port 22.
std::string knownHostsName(const std::string& host, long port) {
  return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

// Appends a line for the accepted key, as ssh's accept-new does (never rewriting the file).
util::Error addKnownHost(const std::filesystem::path& file, const std::string& line) {
  if (auto err = util::ensureDir(file.parent_path(), 0700)) return err;
  auto read = util::readFile(file);
  const std::string existing = read ? *read : "";
  const std::string text = (existing.empty() || existing.back() == '\n' ? "" : "\n") + line + "\n";
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return util::Error::New("open " + file.string() + ": " + std::strerror(errno));
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int writeErrno = errno;
  ::close(fd);
  if (!written) {
    return util::Error::New("write " + file.string() + ": " + std::strerror(writeErrno));
  }
  return {};
}

// Whether a private key needs a passphrase: PEM with "ENCRYPTED", or OpenSSH's own format with a
// cipher other than "none".
bool keyIsEncrypted(const std::string& key) {
  if (key.find("ENCRYPTED") != std::string::npos) return true;
  const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  const size_t at = key.find(begin);
  if (at == std::string::npos) return false;
  std::string b64;
  for (size_t i = at + begin.size(); i < key.size() && key[i] != '-'; ++i) {
    if (!std::isspace(static_cast<unsigned char>(key[i]))) b64 += key[i];
  }
  // "openssh-key-v1\0", then the cipher's name as a length and bytes: 64 characters are plenty.
  b64 = b64.substr(0, 64);
  std::string raw(b64.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  if (n < 19) return false;
  raw.resize(static_cast<size_t>(n));
  const std::string magic("openssh-key-v1\0", 15);
  if (raw.compare(0, magic.size(), magic) != 0) return false;
  const std::string cipher = blobKeyType(std::string_view(raw).substr(magic.size()));
  return cipher != "none";
}

// A private key's content in a file only this user can read, removed with the object.
class KeyFile {
 public:
  ~KeyFile() {
    if (!path_.empty()) std::filesystem::remove_all(std::filesystem::path(path_).parent_path());
  }
  util::Error write(const std::string& content) {
    std::string dir = (std::filesystem::temp_directory_path() / "pvxctl-key-XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
      return util::Error::New("cannot make a directory for the SSH key: " +
                              std::string(std::strerror(errno)));
    }
    path_ = dir + "/key";
    std::string text = content;
    if (!text.empty() && text.back() != '\n') text += '\n';
    return util::writeFileAtomic(path_, text, 0600);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The remote path to list as an sftp URL path: the home directory ("/~/") unless the profile
// names an absolute path; a relative one is taken from the home directory.
std::string listURLPath(const std::string& path) {
  std::string p = path;
  std::string out;
  if (p.empty() || p == "~") return "/~/";
  if (p.starts_with("~/")) {
    out = "/~/";
    p = p.substr(2);
  } else if (!p.starts_with("/")) {
    out = "/~/";
  }
  out += escapePath(p);
  if (out.back() != '/') out += '/';
  return out;
}

}  // namespace

util::Result<ProbeOutcome> probeSFTP(const ConnectionProfile& p, const ProbeOptions& o) {
  const long port = p.Port > 0 ? static_cast<long>(p.Port) : 22;
  const std::filesystem::path knownHosts = o.home / ".ssh" / "known_hosts";

  // The key, and its passphrase, before anything is contacted.
  KeyFile keyContent;
  std::string keyPath, keyWhat, passphrase;
  if (!p.SSHKey.empty()) {
    if (auto err = keyContent.write(p.SSHKey)) return err;
    keyPath = keyContent.path();
    keyWhat = "key content of profile '" + p.Name + "'";
  } else if (!p.SSHKeyPath.empty()) {
    keyPath =
        p.SSHKeyPath.starts_with("~/") ? (o.home / p.SSHKeyPath.substr(2)).string() : p.SSHKeyPath;
    keyWhat = "key " + keyPath;
  }
  if (!keyPath.empty()) {
    auto content = util::readFile(keyPath);
    if (!content) return util::wrap("cannot read the SSH key", content.error());
    if (keyIsEncrypted(*content)) {
      if (!o.passphrase) {
        return util::Error::New("the SSH " + keyWhat +
                                " is encrypted: run the test at a terminal to type its passphrase");
      }
      auto typed = o.passphrase(keyWhat);
      if (!typed) return typed.error();
      passphrase = *typed;
    }
  }

  CurlProbe t(o);
  CURL* c = t.handle();
  const std::string url =
      "sftp://" + urlHost(p.Host) + ":" + std::to_string(port) + listURLPath(p.Path);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "sftp");
  curl_easy_setopt(c, CURLOPT_DIRLISTONLY, 1L);
  curl_easy_setopt(c, CURLOPT_USERNAME, p.Username.c_str());
  long methods = 0;
  if (!p.Password.empty()) {
    curl_easy_setopt(c, CURLOPT_PASSWORD, p.Password.c_str());
    methods |= CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD;
  }
  if (!keyPath.empty()) {
    curl_easy_setopt(c, CURLOPT_SSH_PRIVATE_KEYFILE, keyPath.c_str());
    // libssh2 works the public half out of the private key.
    curl_easy_setopt(c, CURLOPT_SSH_PUBLIC_KEYFILE, "");
    if (!passphrase.empty()) curl_easy_setopt(c, CURLOPT_KEYPASSWD, passphrase.c_str());
    methods |= CURLSSH_AUTH_PUBLICKEY;
  }
  // Neither: the server is asked with an empty password, which it will refuse in its own words.
  if (methods == 0) methods = CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD;
  curl_easy_setopt(c, CURLOPT_SSH_AUTH_TYPES, methods);
  const std::string knownHostsText = knownHosts.string();
  curl_easy_setopt(c, CURLOPT_SSH_KNOWNHOSTS, knownHostsText.c_str());
  HostKeyCheck check{.o = &o, .transfer = &t};
  curl_easy_setopt(c, CURLOPT_SSH_KEYFUNCTION, onHostKey);
  curl_easy_setopt(c, CURLOPT_SSH_KEYDATA, &check);
  if (auto err = t.useProxy("sftp", p.Host, true)) return err;

  const CURLcode rc = t.perform();
  StepLog log(o);
  log.outcome().interrupted = t.interrupted(rc);

  const std::string shownHost = knownHostsName(p.Host, port);
  std::string handshake = "host key " + check.type + " " + check.fingerprint + " is known";
  if (check.accepted && check.match == CURLKHMATCH_MISSING) {
    if (auto err = addKnownHost(knownHosts, shownHost + " " + check.type + " " + check.blob)) {
      handshake = "host key " + check.type + " " + check.fingerprint +
                  " accepted, but not saved: " + err.text();
    } else {
      handshake = "host key " + check.type + " " + check.fingerprint + " was new: added to " +
                  knownHostsText;
    }
  }
  const std::string how =
      !keyPath.empty() ? (p.SSHKey.empty() ? "key " + keyPath : "key content") : "password";
  std::vector<Stage> stages = reachStages(t, p.Host);
  stages.push_back({"ssh handshake", check.atUs, handshake});
  stages.push_back(
      {"authentication", t.appConnectedUs(), "logged in as " + p.Username + " with " + how});
  stages.push_back(listStage(t, p.Path, "home directory"));

  size_t failedAt = stages.size();
  std::string failure = t.commonFailure(rc);
  if (rc != CURLE_OK) {
    if (const size_t reach = reachFailure(rc, t); reach != std::string::npos) {
      failedAt = reach;
    } else if (!check.seen) {
      failedAt = 2;
    } else if (!check.accepted) {
      failedAt = 2;
      if (check.match == CURLKHMATCH_MISMATCH) {
        failure = "HOST KEY CHANGED: " + shownHost + " now offers " + check.type + " key " +
                  check.fingerprint + ", which is not the key " + knownHostsText +
                  " holds for it. Someone may be intercepting the connection; the key is refused. "
                  "If the server's key really changed, remove the old one with ssh-keygen -R '" +
                  shownHost + "'";
      } else {
        failure = "unknown host key " + check.type + " " + check.fingerprint + " for " + shownHost +
                  " (not in " + knownHostsText +
                  "); check the fingerprint with the server's administrator, then run the test "
                  "again with --accept-new-host-key to add it";
      }
    } else if (rc == CURLE_LOGIN_DENIED || t.appConnectedUs() == 0) {
      failedAt = 3;
    } else {
      failedAt = 4;
    }
    if (failure.empty()) failure = t.errorText(rc);
  }
  reportStages(log, stages, failedAt, failure, t.elapsedUs());
  return log.take();
}

}  // namespace pvx::connections
