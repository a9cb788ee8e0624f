// Which proxy a connection goes through: the environment's rules as libcurl applies them, in one
// place, so that dashboard requests, registry requests and the agent link follow the same ones.
//
// - http:// (and ws://) use http_proxy; https:// (and wss://) use https_proxy, else HTTPS_PROXY;
//   either falls back to all_proxy, else ALL_PROXY. HTTP_PROXY in upper case is not read: a CGI
//   program gets it from a request header ("httpoxy").
// - no_proxy (else NO_PROXY) lists hosts reached directly, separated by commas or blanks: "*"
//   is every host; a name matches itself and its subdomains (a leading "." changes nothing),
//   letters compared in ASCII only; an IP address matches itself, "10.0.0.0/8" or "fd00::/8"
//   every address in the range. A range whose prefix is not a number from 0 to the address's
//   length ("10.0.0.0/-0") is refused, not guessed at.
// - A proxy URL without a scheme is http://; without a port, port 1080; port 0 is refused.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace pvx::http {

struct ProxySettings {
  std::string http;     // http_proxy
  std::string https;    // https_proxy, else HTTPS_PROXY
  std::string all;      // all_proxy, else ALL_PROXY
  std::string noProxy;  // no_proxy, else NO_PROXY
};

// The settings for an environment (getenv gives "" for an unset variable).
ProxySettings proxyFromEnvironment(const std::function<std::string(std::string_view)>& getenv);

// The proxy URL for a connection to host over scheme ("http", "https", "ws", "wss"), or "" for a
// direct one. host may be an IPv6 address in brackets. When a proxy is set, a no_proxy list with
// an entry that is refused (see checkNoProxy) and a proxy URL that cannot be used (see
// parseProxyURL) fail, for every host.
util::Result<std::string> proxyFor(const ProxySettings& settings, std::string_view scheme,
                                   std::string_view host);

// "no_proxy entry \"10.0.0.0/-0\": the prefix length must be a number from 0 to 32" for the first
// range of the list that is refused; nothing when every entry can be used.
util::Error checkNoProxy(std::string_view noProxy);

// Whether host is reached directly under a no_proxy list (a refused entry matches nothing).
bool bypassesProxy(std::string_view noProxy, std::string_view host);

// What to say when a proxy asks for a password (code 407; 401 from some proxies):
// "the proxy <url, password masked> requires authentication (407); put user:password in the proxy
// URL", or, when the URL holds a user, "... refused the user and password in its URL (407)".
std::string proxyAuthenticationText(std::string_view proxyURL, long code);

// A proxy URL taken apart, for a tunnel made by hand.
struct ProxyAddress {
  std::string scheme;  // lower case
  std::string host;    // without brackets
  std::string port;
  std::string user, password;  // percent-decoded
};
// "proxy URL <masked>: <reason>" when it cannot be used (port 0 included).
util::Result<ProxyAddress> parseProxyURL(std::string_view url);

}  // namespace pvx::http
