#include "http/proxy.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <array>
#include <charconv>
#include <cstring>
#include <optional>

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

// A no_proxy entry that names addresses: an address, or a range "address/prefix".
struct AddressEntry {
  std::array<unsigned char, 16> bytes{};
  int bits = 0;    // 32 or 128
  int prefix = 0;  // how many leading bits must match
};

// The entry as an address or range; nothing when it names no address (a host name), an error
// when it is a range whose prefix is not a whole number from 0 to the address's length.
util::Result<std::optional<AddressEntry>> addressEntry(std::string_view entry) {
  const size_t slash = entry.find('/');
  AddressEntry out;
  if (!parseAddress(withoutBrackets(entry.substr(0, slash)), out.bytes, out.bits)) {
    return std::optional<AddressEntry>();
  }
  out.prefix = out.bits;
  if (slash == std::string_view::npos) return std::optional(out);
  // Digits only: from_chars would read "-0" as 0, a range of every address.
  const std::string_view digits = entry.substr(slash + 1);
  int prefix = -1;
  if (!digits.empty() && digits.size() <= 3 &&
      digits.find_first_not_of("0123456789") == std::string_view::npos) {
    std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
  }
  if (prefix < 0 || prefix > out.bits) {
    return util::Error::New("no_proxy entry " + util::quote(entry) +
                            ": the prefix length must be a number from 0 to " +
                            std::to_string(out.bits));
  }
  out.prefix = prefix;
  return std::optional(out);
}

// Whether host (an address of hostBits) lies in range.
bool addressMatches(const AddressEntry& range, const std::array<unsigned char, 16>& host,
                    int hostBits) {
  if (range.bits != hostBits) return false;
  const int whole = range.prefix / 8;
  if (std::memcmp(range.bytes.data(), host.data(), static_cast<size_t>(whole)) != 0) return false;
  if (const int rest = range.prefix % 8) {
    const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
    if ((range.bytes[whole] & mask) != (host[whole] & mask)) return false;
  }
  return true;
}

// Host names compare in ASCII only, as libcurl compares them: Unicode folding would let
// "İnternal.example" pass for "internal.example".
bool nameMatches(std::string_view entry, std::string_view host) {
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (host.ends_with('.')) host.remove_suffix(1);
  if (entry.empty()) return false;
  const std::string e = util::toLowerASCII(entry);
  const std::string h = util::toLowerASCII(host);
  if (h == e) return true;
  return h.size() > e.size() && h.ends_with(e) && h[h.size() - e.size() - 1] == '.';
}

// Calls visit(entry) for each entry of a no_proxy list until it returns true.
template <class Visit>
bool anyEntry(std::string_view noProxy, Visit&& visit) {
  size_t at = 0;
  while (at < noProxy.size()) {
    const size_t end = noProxy.find_first_of(", \t", at);
    const std::string_view entry =
        noProxy.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? noProxy.size() : end + 1;
    if (!entry.empty() && visit(entry)) return true;
  }
  return false;
}

}  // namespace

ProxySettings proxyFromEnvironment(const std::function<std::string(std::string_view)>& getenv) {
  return {.http = getenv("http_proxy"),
          .https = firstSet(getenv, "https_proxy", "HTTPS_PROXY"),
          .all = firstSet(getenv, "all_proxy", "ALL_PROXY"),
          .noProxy = firstSet(getenv, "no_proxy", "NO_PROXY")};
}

util::Error checkNoProxy(std::string_view noProxy) {
  util::Error refused;
  anyEntry(noProxy, [&](std::string_view entry) {
    auto address = addressEntry(entry);
    if (!address) refused = address.error();
    return !address;
  });
  return refused;
}

bool bypassesProxy(std::string_view noProxy, std::string_view host) {
  host = withoutBrackets(host);
  std::array<unsigned char, 16> address{};
  int bits = 0;
  const bool isAddress = parseAddress(host, address, bits);
  return anyEntry(noProxy, [&](std::string_view entry) {
    if (entry == "*") return true;
    auto range = addressEntry(entry);
    if (!range) return false;
    if (isAddress) return *range && addressMatches(**range, address, bits);
    return !*range && nameMatches(entry, host);
  });
}

util::Result<std::string> proxyFor(const ProxySettings& settings, std::string_view scheme,
                                   std::string_view host) {
  const std::string s = util::toLowerASCII(scheme);
  std::string proxy = s == "https" || s == "wss" ? settings.https : settings.http;
  if (proxy.empty()) proxy = settings.all;
  if (proxy.empty()) return std::string();
  if (auto err = checkNoProxy(settings.noProxy)) return err;
  if (bypassesProxy(settings.noProxy, host)) return std::string();
  // Checked here, so that what libcurl or the tunnel would make of a malformed URL (with its
  // password in the message) never comes to be.
  if (auto parsed = parseProxyURL(proxy); !parsed) return parsed.error();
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
  out.scheme = util::toLowerASCII(part(CURLUPART_SCHEME));
  out.host = std::string(withoutBrackets(part(CURLUPART_HOST)));
  out.port = part(CURLUPART_PORT);
  if (out.port.empty()) out.port = "1080";
  out.user = part(CURLUPART_USER, CURLU_URLDECODE);
  out.password = part(CURLUPART_PASSWORD, CURLU_URLDECODE);
  if (out.host.empty()) return refuse("no host");
  if (out.port.find_first_not_of('0') == std::string::npos)
    return refuse("port 0 is not a usable port");
  return out;
}

}  // namespace pvx::http
