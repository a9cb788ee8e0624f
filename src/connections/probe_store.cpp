// Object stores: list at most one object of an S3 bucket or of a GCS bucket through its
// S3-compatible XML API (Signature V4 by libcurl, with a signed x-amz-content-sha256), list at
// most one blob of an Azure container (Shared Key, HMAC-SHA256), describe a Glacier vault
// (Signature V4, service glacier).
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>

#include "connections/probe_curl.hpp"
#include "http/transport.hpp"
#include "util/base64.hpp"

namespace pvx::connections {

namespace {

std::string hexSHA256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string hmacSHA256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &size);
  return std::string(reinterpret_cast<const char*>(out), size);
}

// "Thu, 17 Dec 2026 18:05:40 GMT"
std::string httpDate(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

std::string trimSlash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The text of the first <tag>...</tag> in an XML answer; "" when there is none.
std::string xmlText(const std::string& body, const std::string& tag) {
  const size_t open = body.find("<" + tag + ">");
  if (open == std::string::npos) return "";
  const size_t start = open + tag.size() + 2;
  const size_t close = body.find("</" + tag + ">", start);
  if (close == std::string::npos) return "";
  return body.substr(start, close - start);
}

// A JSON member's string value, for Glacier's {"code":...,"message":...} answers.
std::string jsonText(const std::string& body, const std::string& key) {
  const std::string quoted = "\"" + key + "\"";
  size_t at = body.find(quoted);
  if (at == std::string::npos) return "";
  at = body.find('"', body.find(':', at + quoted.size()));
  if (at == std::string::npos) return "";
  std::string out;
  for (size_t i = at + 1; i < body.size() && body[i] != '"'; ++i) {
    if (body[i] == '\\' && i + 1 < body.size()) ++i;
    out += body[i];
  }
  return out;
}

// "403 SignatureDoesNotMatch: The request signature ..." from an error answer.
std::string refusalText(long status, const std::string& body) {
  std::string code = xmlText(body, "Code");
  std::string message = xmlText(body, "Message");
  if (code.empty() && message.empty()) {
    code = jsonText(body, "code");
    message = jsonText(body, "message");
  }
  std::string out = "the store answered " + std::to_string(status);
  if (!code.empty()) out += " " + code;
  // Azure adds "\nRequestId:...\nTime:..." lines: the first line says what went wrong.
  if (!message.empty()) out += ": " + message.substr(0, message.find('\n'));
  return out;
}

struct Request {
  std::string url;
  std::string host;  // for the proxy rules and the report
  std::string step;  // what the request does
  std::vector<std::string> headers;
  std::string sigv4;  // libcurl's CURLOPT_AWS_SIGV4 provider string, or ""
};

util::Result<std::string> hostOf(const std::string& url) {
  CURLU* u = curl_url();
  char* host = nullptr;
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    out = host;
  }
  curl_free(host);
  curl_url_cleanup(u);
  if (out.empty()) return util::Error::New("cannot read the host of endpoint \"" + url + "\"");
  if (out.front() == '[') out = out.substr(1, out.size() - 2);
  return out;
}

// The path part of an endpoint URL ("/devstoreaccount1" of the emulator's form), "" for none.
std::string pathOf(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (slash == std::string::npos) return "";
  std::string path = url.substr(slash);
  const size_t query = path.find_first_of("?#");
  if (query != std::string::npos) path.resize(query);
  return trimSlash(path);
}

util::Result<Request> s3Request(const ConnectionProfile& p, const std::string& endpoint,
                                const std::string& region, const std::string& defaultBase) {
  Request r;
  const std::string bucket = http::escapePathSegment(p.Bucket);
  r.url = (endpoint.empty() ? defaultBase : trimSlash(endpoint)) + "/" + bucket +
          "/?list-type=2&max-keys=1";
  r.step = "list";
  r.sigv4 = "aws:amz:" + region + ":s3";
  // S3 wants the payload's hash signed; libcurl signs the header but does not add it.
  r.headers.push_back("x-amz-content-sha256: " + hexSHA256(""));
  return r;
}

util::Result<Request> azureRequest(const ConnectionProfile& p, const std::string& endpoint,
                                   const ProbeOptions& o) {
  Request r;
  const std::string account = p.AccessKey;
  auto key = util::decodeBase64(p.SecretKey);
  if (!key || key->empty()) return util::Error::New("the account key (secret key) is not base64");
  const std::string base =
      endpoint.empty() ? "https://" + http::escapePathSegment(account) + ".blob.core.windows.net"
                       : trimSlash(endpoint);
  const std::string path = pathOf(base) + "/" + http::escapePathSegment(p.Bucket);
  r.url =
      base + "/" + http::escapePathSegment(p.Bucket) + "?restype=container&comp=list&maxresults=1";
  r.step = "list";
  const std::string date = httpDate(o.date ? o.date() : std::chrono::system_clock::time_point{});
  const std::string version = "2021-08-06";
  // Shared Key: the verb, eleven standard headers (all empty for this GET), the x-ms- headers
  // and the resource with its query parameters sorted.
  const std::string toSign = "GET\n\n\n\n\n\n\n\n\n\n\n\nx-ms-date:" + date +
                             "\nx-ms-version:" + version + "\n/" + account + path +
                             "\ncomp:list\nmaxresults:1\nrestype:container";
  r.headers.push_back("x-ms-date: " + date);
  r.headers.push_back("x-ms-version: " + version);
  r.headers.push_back("Authorization: SharedKey " + account + ":" +
                      util::encodeBase64(hmacSHA256(*key, toSign)));
  return r;
}

}  // namespace

util::Result<ProbeOutcome> probeObjectStore(const ConnectionProfile& p, const ProbeOptions& o) {
  const std::string endpoint = profileEndpoint(p);
  util::Result<Request> request = util::Error::New("unknown store type " + p.Type);
  if (p.Type == "s3") {
    const std::string region = p.Region.empty() ? "us-east-1" : p.Region;
    request = s3Request(p, endpoint, region, "https://s3." + region + ".amazonaws.com");
  } else if (p.Type == "gcs") {
    // HMAC keys through the XML API: region "auto" unless the profile names one.
    request = s3Request(p, endpoint, p.Region.empty() ? "auto" : p.Region,
                        "https://storage.googleapis.com");
  } else if (p.Type == "azure") {
    request = azureRequest(p, endpoint, o);
  } else if (p.Type == "glacier") {
    Request r;
    r.url = (endpoint.empty() ? "https://glacier." + p.Region + ".amazonaws.com"
                              : trimSlash(endpoint)) +
            "/-/vaults/" + http::escapePathSegment(p.Bucket);
    r.step = "describe vault";
    r.sigv4 = "aws:amz:" + p.Region + ":glacier";
    r.headers.push_back("x-amz-glacier-version: 2012-06-01");
    // As the providers' own clients send it: the payload's hash, signed.
    r.headers.push_back("x-amz-content-sha256: " + hexSHA256(""));
    request = r;
  }
  if (!request) return request.error();
  auto host = hostOf(request->url);
  if (!host) return host.error();
  const bool https = request->url.starts_with("https://");

  CurlProbe t(o);
  CURL* c = t.handle();
  curl_easy_setopt(c, CURLOPT_URL, request->url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_slist* headers = nullptr;
  for (const auto& h : request->headers) headers = curl_slist_append(headers, h.c_str());
  // No "Accept:" to drop libcurl's own: libcurl 7.88 would sign the removed header.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  if (!request->sigv4.empty()) {
    curl_easy_setopt(c, CURLOPT_AWS_SIGV4, request->sigv4.c_str());
    curl_easy_setopt(c, CURLOPT_USERNAME, p.AccessKey.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, p.SecretKey.c_str());
  }
  util::Error setup;
  if (https) setup = t.useTrust();
  if (!setup) setup = t.useProxy(https ? "https" : "http", *host, false);
  if (setup) {
    curl_slist_free_all(headers);
    return setup;
  }
  const CURLcode rc = t.perform();
  curl_slist_free_all(headers);

  StepLog log(o);
  log.outcome().interrupted = t.interrupted(rc);
  std::vector<Stage> stages = reachStages(t, *host);
  if (https) stages.push_back({"tls", t.appConnectedUs(), "certificate trusted"});
  const long status = t.responseCode();
  std::string done;
  if (p.Type == "glacier") {
    done = "vault " + p.Bucket + " answered " + std::to_string(status);
  } else {
    const bool any = p.Type == "azure" ? t.body.find("<Blob>") != std::string::npos
                                       : t.body.find("<Contents>") != std::string::npos;
    done = (p.Type == "azure" ? "container " : "bucket ") + p.Bucket + " answered " +
           std::to_string(status) + (any ? ", first object listed" : ", no objects");
  }
  stages.push_back({request->step, t.totalUs(), done});

  size_t failedAt = stages.size();
  std::string failure = t.commonFailure(rc);
  if (rc != CURLE_OK) {
    if (const size_t reach = reachFailure(rc, t); reach != std::string::npos) {
      failedAt = reach;
    } else if (https && t.appConnectedUs() == 0) {
      failedAt = 2;
    } else {
      failedAt = stages.size() - 1;
    }
    if (failure.empty()) failure = t.errorText(rc);
  } else if (status < 200 || status >= 300) {
    failedAt = stages.size() - 1;
    failure = refusalText(status, t.body);
  }
  reportStages(log, stages, failedAt, failure, t.elapsedUs());
  return log.take();
}

}  // namespace pvx::connections
