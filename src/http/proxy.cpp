#include "http/proxy.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <array>
#include <charconv>
#include <cstring>

#include "util/text.hpp"

namespace pvx::http {

namespace {

std::string firstSet(const std::function<std::string(std::string_view)>& getenv,
                     std::string_view lower, std::string_view upper) {
  std::string value = getenv(lower);
  return value.empty() && !upper.empty() ? getenv(upper) : value;
}

std::string_view withoutBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// An address as 16 bytes (IPv4 in the first 4) and its length in bits; false if not one.
bool parseAddress(std::string_view text, std::array<unsigned char, 16>& bytes, int& bits) {
  const std::string s(text);
  if (inet_pton(AF_INET, s.c_str(), bytes.data()) == 1) {
    bits = 32;
    return true;
  }
  if (inet_pton(AF_INET6, s.c_str(), bytes.data()) == 1) {
    bits = 128;
    return true;
  }
  return false;
}

// Whether host (an address) lies in entry: an address, or a range "address/prefix".
bool addressMatches(std::string_view entry, const std::array<unsigned char, 16>& host,
                    int hostBits) {
  int prefix = -1;
  if (const size_t slash = entry.find('/'); slash != std::string_view::npos) {
    const std::string_view digits = entry.substr(slash + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    entry = entry.substr(0, slash);
  }
  std::array<unsigned char, 16> range{};
  int rangeBits = 0;
  if (!parseAddress(withoutBrackets(entry), range, rangeBits) || rangeBits != hostBits) {
    return false;
  }
  if (prefix < 0) prefix = rangeBits;
  if (prefix > rangeBits) return false;
  const int whole = prefix / 8;
  if (std::memcmp(range.data(), host.data(), static_cast<size_t>(whole)) != 0) return false;
  if (const int rest = prefix % 8) {
    const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
    if ((range[whole] & mask) != (host[whole] & mask)) return false;
  }
  return true;
}

bool nameMatches(std::string_view entry, std::string_view host) {
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (host.ends_with('.')) host.remove_suffix(1);
  if (entry.empty()) return false;
  const std::string e = util::toLower(entry);
  const std::string h = util::toLower(host);
  if (h == e) return true;
  return h.size() > e.size() && h.ends_with(e) && h[h.size() - e.size() - 1] == '.';
}

}  // namespace

ProxySettings proxyFromEnvironment(const std::function<std::string(std::string_view)>& getenv) {
  return {.http = getenv("http_proxy"),
          .https = firstSet(getenv, "https_proxy", "HTTPS_PROXY"),
          .all = firstSet(getenv, "all_proxy", "ALL_PROXY"),
          .noProxy = firstSet(getenv, "no_proxy", "NO_PROXY")};
}

bool bypassesProxy(std::string_view noProxy, std::string_view host) {
  host = withoutBrackets(host);
  std::array<unsigned char, 16> address{};
  int bits = 0;
  const bool isAddress = parseAddress(host, address, bits);
  size_t at = 0;
  while (at < noProxy.size()) {
    const size_t end = noProxy.find_first_of(", \t", at);
    const std::string_view entry =
        noProxy.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? noProxy.size() : end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (isAddress ? addressMatches(entry, address, bits) : nameMatches(entry, host)) return true;
  }
  return false;
}

std::string proxyFor(const ProxySettings& settings, std::string_view scheme,
                     std::string_view host) {
  const std::string s = util::toLower(scheme);
  std::string proxy = s == "https" || s == "wss" ? settings.https : settings.http;
  if (proxy.empty()) proxy = settings.all;
  if (proxy.empty() || bypassesProxy(settings.noProxy, host)) return "";
  return proxy;
}

std::string proxyAuthenticationText(std::string_view proxyURL, long code) {
  const std::string shown = util::maskURLPassword(proxyURL);
  const std::string status = "(" + std::to_string(code) + ")";
  auto address = parseProxyURL(proxyURL);
  if (address && !address->user.empty()) {
    return "the proxy " + shown + " refused the user and password in its URL " + status;
  }
  return "the proxy " + shown + " requires authentication " + status +
         "; put user:password in the proxy URL";
}

util::Result<ProxyAddress> parseProxyURL(std::string_view url) {
  auto refuse = [&](std::string_view reason) {
    return util::Error::New("proxy URL " + util::quote(util::maskURLPassword(url)) + ": " +
                            std::string(reason));
  };
  const std::string text =
      url.find("://") == std::string_view::npos ? "http://" + std::string(url) : std::string(url);
  CURLU* h = curl_url();
  if (!h) return refuse("out of memory");
  struct Free {
    CURLU* h;
    ~Free() { curl_url_cleanup(h); }
  } free{h};
  if (CURLUcode rc = curl_url_set(h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return refuse(curl_url_strerror(rc));
  }
  auto part = [&](CURLUPart which, unsigned flags = 0) {
    char* p = nullptr;
    if (curl_url_get(h, which, &p, flags) != CURLUE_OK || !p) return std::string();
    std::string s(p);
    curl_free(p);
    return s;
  };
  ProxyAddress out;
  out.scheme = util::toLower(part(CURLUPART_SCHEME));
  out.host = std::string(withoutBrackets(part(CURLUPART_HOST)));
  out.port = part(CURLUPART_PORT);
  if (out.port.empty()) out.port = "1080";
  out.user = part(CURLUPART_USER, CURLU_URLDECODE);
  out.password = part(CURLUPART_PASSWORD, CURLU_URLDECODE);
  if (out.host.empty()) return refuse("no host");
  return out;
}

}  // namespace pvx::http
