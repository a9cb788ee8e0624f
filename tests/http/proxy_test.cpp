// Which proxy a connection takes: the environment's variables and no_proxy's matching.
#include "http/proxy.hpp"

#include <gtest/gtest.h>

#include <map>

namespace pvx::http {
namespace {

// Builds settings from a plain map by giving proxyFromEnvironment a lookup that returns an empty
// string for any name not in the map, so these tests never tell an unset variable from one set to
// empty.
ProxySettings settingsOf(const std::map<std::string, std::string>& env) {
  // The name is copied into a std::string because the map's default comparator is not transparent,
  // so find needs the key type itself.
  return proxyFromEnvironment([&](std::string_view name) {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::string() : it->second;
  });
}

// Each row gives an environment, a scheme, a host and the proxy expected, with "" meaning a direct
// connection: ws reads http_proxy and wss reads https_proxy, https ignores http_proxy, the scheme
// matches in any case ("HTTPS" finds HTTPS_PROXY), and a scheme's own variable wins over
// ALL_PROXY.
TEST(Proxy, EachSchemeHasItsVariableAndNoProxyWins) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string scheme, host, proxy;
  };
  const Case cases[] = {
      {{}, "https", "h", ""},
      {{{"http_proxy", "p:1"}}, "http", "h", "p:1"},
      {{{"http_proxy", "p:1"}}, "ws", "h", "p:1"},
      {{{"http_proxy", "p:1"}}, "https", "h", ""},
      // Upper case HTTP_PROXY is never read; the others are, lower case first.
      {{{"HTTP_PROXY", "p:1"}}, "http", "h", ""},
      {{{"https_proxy", "s:1"}, {"HTTPS_PROXY", "S:2"}}, "wss", "h", "s:1"},
      {{{"HTTPS_PROXY", "S:2"}}, "HTTPS", "h", "S:2"},
      {{{"all_proxy", "a:1"}, {"ALL_PROXY", "A:1"}}, "http", "h", "a:1"},
      {{{"ALL_PROXY", "A:1"}, {"https_proxy", "s:1"}}, "https", "h", "s:1"},
      {{{"ALL_PROXY", "A:1"}}, "wss", "h", "A:1"},
      // no_proxy: names with their subdomains, a leading dot, blanks and commas, any case.
      {{{"all_proxy", "a:1"}, {"no_proxy", "example.com"}}, "http", "example.com", ""},
      {{{"all_proxy", "a:1"}, {"no_proxy", "example.com"}}, "http", "api.EXAMPLE.com", ""},
      {{{"all_proxy", "a:1"}, {"no_proxy", ".example.com"}}, "http", "example.com", ""},
      {{{"all_proxy", "a:1"}, {"no_proxy", "example.com"}}, "http", "badexample.com", "a:1"},
      {{{"all_proxy", "a:1"}, {"no_proxy", "x, y ,example.com"}}, "http", "a.example.com", ""},
      {{{"all_proxy", "a:1"}, {"NO_PROXY", "*"}}, "https", "anything", ""},
      {{{"all_proxy", "a:1"}, {"no_proxy", "*.example.com"}}, "https", "a.example.com", "a:1"},
      {{{"all_proxy", "a:1"}, {"no_proxy", "x"}, {"NO_PROXY", "h"}}, "https", "h", "a:1"},
      // Addresses: exact, or within a range; a name never matches an address.
      {{{"all_proxy", "a:1"}, {"no_proxy", "127.0.0.1"}}, "http", "127.0.0.1", ""},
      {{{"all_proxy", "a:1"}, {"no_proxy", "10.0.0.0/8"}}, "http", "10.200.3.4", ""},
      {{{"all_proxy", "a:1"}, {"no_proxy", "10.0.0.0/8"}}, "http", "11.0.0.1", "a:1"},
      {{{"all_proxy", "a:1"}, {"no_proxy", "192.168.4.0/22"}}, "http", "192.168.7.255", ""},
      {{{"all_proxy", "a:1"}, {"no_proxy", "192.168.4.0/22"}}, "http", "192.168.8.0", "a:1"},
      {{{"all_proxy", "a:1"}, {"no_proxy", "::1"}}, "http", "[::1]", ""},
      {{{"all_proxy", "a:1"}, {"no_proxy", "fd00::/8"}}, "http", "[fd12::5]", ""},
      {{{"all_proxy", "a:1"}, {"no_proxy", "10.0.0.0/8"}}, "http", "[::1]", "a:1"},
      {{{"all_proxy", "a:1"}, {"no_proxy", "0.1"}}, "http", "10.0.0.1", "a:1"},
      {{{"all_proxy", "a:1"}, {"no_proxy", "10.0.0.0/0"}}, "http", "192.0.2.1", ""},
      // Names compare in ASCII only, as libcurl compares them: no Unicode folding.
      {{{"all_proxy", "a:1"}, {"no_proxy", "internal.example"}},
       "http",
       "\u0130nternal.example",
       "a:1"},
      {{{"all_proxy", "a:1"}, {"no_proxy", "\u0130nternal.example"}},
       "http",
       "internal.example",
       "a:1"},
      {{{"all_proxy", "a:1"}, {"no_proxy", "kube.example"}}, "http", "\u212Aube.example", "a:1"},
      {{{"all_proxy", "a:1"}, {"no_proxy", "INTERNAL.example"}}, "http", "internal.EXAMPLE", ""},
  };
  // The failure message names the environment, scheme and host, so a failing row can be found in
  // the table.
  for (const auto& c : cases) {
    auto got = proxyFor(settingsOf(c.env), c.scheme, c.host);
    // An error here ends the test at the first row that is refused and prints its text, since no
    // row in this table should be refused.
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.proxy) << ::testing::PrintToString(c.env) << " " << c.scheme << "://"
                             << c.host;
  }
}

// What cannot be used is refused with the entry named, for any host, never guessed at; a proxy's
// password never shows.
TEST(Proxy, UnusableEntriesAndURLsAreRefused) {
  // Each row is an environment and the exact error text that proxyFor must give for it.
  struct Case {
    std::map<std::string, std::string> env;
    std::string error;
  };
  // The prefix length must be bare digits within the family's limit (32 for IPv4, 128 for IPv6); a
  // sign or an empty length is refused like an overlarge one. A bad entry after a good one is
  // still refused. Passwords show as ****, and a port written "00" is reported as port 0.
  const Case cases[] = {
      {{{"all_proxy", "a:1"}, {"no_proxy", "10.0.0.0/-0"}},
       R"(no_proxy entry "10.0.0.0/-0": the prefix length must be a number from 0 to 32)"},
      {{{"all_proxy", "a:1"}, {"no_proxy", "x.example, fd00::/-8"}},
       R"(no_proxy entry "fd00::/-8": the prefix length must be a number from 0 to 128)"},
      {{{"all_proxy", "a:1"}, {"no_proxy", "10.0.0.0/+8"}},
       R"(no_proxy entry "10.0.0.0/+8": the prefix length must be a number from 0 to 32)"},
      {{{"all_proxy", "a:1"}, {"no_proxy", "10.0.0.0/"}},
       R"(no_proxy entry "10.0.0.0/": the prefix length must be a number from 0 to 32)"},
      {{{"all_proxy", "a:1"}, {"no_proxy", "10.0.0.0/40"}},
       R"(no_proxy entry "10.0.0.0/40": the prefix length must be a number from 0 to 32)"},
      {{{"http_proxy", "http://u:s3cret@p:0"}},
       R"(proxy URL "http://u:****@p:0": port 0 is not a usable port)"},
      {{{"http_proxy", "u:s3cret@p:00"}},
       R"(proxy URL "u:****@p:00": port 0 is not a usable port)"},
      {{{"http_proxy", "u:s3cret@p:99999"}},
       R"(proxy URL "u:****@p:99999": Port number was not a decimal number between 0 and 65535)"},
  };
  for (const auto& c : cases) {
    // Both an address and a name are tried, showing that the refusal does not depend on whether
    // the host would have matched the entry.
    for (const char* host : {"10.1.2.3", "h.example"}) {
      auto got = proxyFor(settingsOf(c.env), "http", host);
      // A success is shown in parentheses, e.g. "(a:1)", so an unexpected result stands apart from
      // the error text in the failure output.
      EXPECT_EQ(got ? "(" + *got + ")" : got.error().text(), c.error)
          << ::testing::PrintToString(c.env) << " " << host;
    }
  }
  // Without a proxy there is nothing to bypass: no_proxy alone is not read.
  auto direct = proxyFor(settingsOf({{"no_proxy", "10.0.0.0/-0"}}), "http", "10.1.2.3");
  // The same bad entry that is refused above gives no error and a direct connection when no proxy
  // variable is set.
  ASSERT_TRUE(direct) << direct.error().text();
  EXPECT_EQ(*direct, "");
}

// Worked defaults: a bare host gets scheme http and port 1080; the scheme is lower-cased; user and
// password are percent-decoded ("u%40x" becomes "u@x", "p%3Aw" becomes "p:w"); IPv6 brackets are
// stripped from the host.
TEST(Proxy, URLsAreTakenApartWithTheirDefaults) {
  struct Case {
    std::string url;
    ProxyAddress address;
    std::string error;
  };
  const Case cases[] = {
      {"proxy.example", {"http", "proxy.example", "1080", "", ""}, ""},
      {"http://p:3128", {"http", "p", "3128", "", ""}, ""},
      {"HTTP://u%40x:p%3Aw@p:8", {"http", "p", "8", "u@x", "p:w"}, ""},
      {"socks5://[::1]:9", {"socks5", "::1", "9", "", ""}, ""},
      {"http://u:secret@p:bad",
       {},
       R"(proxy URL "http://u:****@p:bad": Port number was not a decimal number between 0 and 65535)"},
      {"u:secret@[::1", {}, R"(proxy URL "u:****@[::1": Bad IPv6 address)"},
      {"u:secret@p:0", {}, R"(proxy URL "u:****@p:0": port 0 is not a usable port)"},
  };
  for (const auto& c : cases) {
    auto got = parseProxyURL(c.url);
    if (!c.error.empty()) {
      // An unexpected success becomes "", which cannot equal a non-empty expected error; continue
      // skips the field checks, which mean nothing without an address.
      EXPECT_EQ(got ? "" : got.error().text(), c.error) << c.url;
      continue;
    }
    ASSERT_TRUE(got) << c.url << ": " << got.error().text();
    EXPECT_EQ(got->scheme, c.address.scheme) << c.url;
    EXPECT_EQ(got->host, c.address.host) << c.url;
    EXPECT_EQ(got->port, c.address.port) << c.url;
    EXPECT_EQ(got->user, c.address.user) << c.url;
    EXPECT_EQ(got->password, c.address.password) << c.url;
  }
}

}  // namespace
}  // namespace pvx::http
