// FTP and FTPS: resolve, connect, TLS for ftps (explicit, AUTH TLS, checked against the CAs of
// every request), log in, list the profile's path.
#include "connections/probe_curl.hpp"

namespace pvx::connections {

namespace {

// The path as an ftp URL path: relative to the login directory, or absolute ("/%2F...").
std::string ftpURLPath(const std::string& path) {
  std::string out =
      path.starts_with("/") ? "/%2F" + escapePath(path.substr(1)) : "/" + escapePath(path);
  if (out.back() != '/') out += '/';
  return out;
}

bool isTLSFailure(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return true;
    default: return false;
  }
}

// The last reply the server sent, when it refused something (4xx or 5xx); "" otherwise.
std::string lastRefusal(const CurlProbe& t) {
  if (t.received.empty()) return "";
  const std::string& line = t.received.back().text;
  if (line.size() >= 3 && (line[0] == '4' || line[0] == '5')) return line;
  return "";
}

std::int64_t sentAt(const CurlProbe& t, std::string_view command) {
  for (const auto& line : t.sent) {
    if (line.text == command) return line.atUs;
  }
  return 0;
}

std::string replyTo(const CurlProbe& t, std::string_view code) {
  for (const auto& line : t.received) {
    if (line.text.starts_with(code)) return line.text;
  }
  return "";
}

std::int64_t receivedAt(const CurlProbe& t, std::string_view code) {
  for (const auto& line : t.received) {
    if (line.text.starts_with(code)) return line.atUs;
  }
  return 0;
}

}  // namespace

util::Result<ProbeOutcome> probeFTP(const ConnectionProfile& p, const ProbeOptions& o) {
  const bool tls = p.Type == "ftps";
  const long port = p.Port > 0 ? static_cast<long>(p.Port) : 21;
  const std::string user = p.Username.empty() ? "anonymous" : p.Username;
  CurlProbe t(o);
  CURL* c = t.handle();
  const std::string url =
      "ftp://" + urlHost(p.Host) + ":" + std::to_string(port) + ftpURLPath(p.Path);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(c, CURLOPT_DIRLISTONLY, 1L);
  curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, p.Password.c_str());
  if (tls) {
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (auto err = t.useTrust()) return err;
  }
  if (auto err = t.useProxy("ftp", p.Host, true)) return err;

  const CURLcode rc = t.perform();
  StepLog log(o);
  log.outcome().interrupted = t.interrupted(rc);

  std::vector<Stage> stages = reachStages(t, p.Host);
  const std::string greeting = replyTo(t, "220");
  if (!greeting.empty()) {
    // Connected when the server greets: libcurl's own connect time for FTP takes in the login.
    stages.back().detail += ": " + greeting;
    stages.back().endUs = receivedAt(t, "220");
  }
  if (tls)
    stages.push_back({"tls", sentAt(t, "USER"), "explicit TLS (AUTH TLS), certificate trusted"});
  const std::string loggedIn = replyTo(t, "230");
  stages.push_back({"login", receivedAt(t, "230"),
                    "logged in as " + user + (loggedIn.empty() ? "" : ": " + loggedIn)});
  stages.push_back(listStage(t, p.Path, "login directory"));

  size_t failedAt = stages.size();
  std::string failure = t.commonFailure(rc);
  if (rc != CURLE_OK) {
    const size_t tlsAt = 2, loginAt = tls ? 3 : 2;
    const std::string last = t.sent.empty() ? "" : t.sent.back().text;
    if (const size_t reach = reachFailure(rc, t); reach != std::string::npos) {
      failedAt = reach;
    } else if (tls && (isTLSFailure(rc) || last == "AUTH")) {
      failedAt = tlsAt;
    } else if (last.empty()) {
      failedAt = 1;
    } else if (last == "USER" || last == "PASS" || last == "ACCT" || last == "AUTH") {
      failedAt = loginAt;
    } else {
      failedAt = loginAt + 1;
    }
    if (failure.empty()) {
      const std::string refusal = lastRefusal(t);
      failure = t.errorText(rc);
      if (!refusal.empty()) failure += " (the server said: " + refusal + ")";
    }
  }
  reportStages(log, stages, failedAt, failure, t.elapsedUs());
  return log.take();
}

}  // namespace pvx::connections
