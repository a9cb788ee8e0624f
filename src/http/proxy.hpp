// Which proxy a connection goes through: the environment's rules as libcurl applies them, in one
// place, so that dashboard requests, registry requests and the agent link follow the same ones.
//
// - http:// (and ws://) use http_proxy; https:// (and wss://) use https_proxy, else HTTPS_PROXY;
//   either falls back to all_proxy, else ALL_PROXY. HTTP_PROXY in upper case is not read: a CGI
//   program gets it from a request header ("httpoxy").
// - no_proxy (else NO_PROXY) lists hosts reached directly, separated by commas or blanks: "*"
//   is every host; a name matches itself and its subdomains (a leading "." changes nothing);
//   an IP address matches itself, "10.0.0.0/8" or "fd00::/8" every address in the range.
// - A proxy URL without a scheme is http://; without a port, port 1080.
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
// direct one. host may be an IPv6 address in brackets.
std::string proxyFor(const ProxySettings& settings, std::string_view scheme, std::string_view host);

// Whether host is reached directly under a no_proxy list.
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
// "proxy URL <masked>: <reason>" when it cannot be used.
util::Result<ProxyAddress> parseProxyURL(std::string_view url);

}  // namespace pvx::http
