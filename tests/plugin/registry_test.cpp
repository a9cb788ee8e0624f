// The registry client against a fake registry: addresses, headers, status handling, decoding,
// time limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "plugin/fake_registry.hpp"
#include "plugin/registry/client.hpp"

namespace pvx::testing {
namespace {

using plugin::registry::HTTPClient;
using plugin::registry::newRegistryClient;
using plugin::registry::PluginNotFoundError;
using plugin::registry::RegistryConfig;

// Each test gets its own FakeRegistry, which records requests in order; `config` holds the object
// given to the last client, so tests can read the base address the client settled on.
class PluginRegistry : public ::testing::Test {
 protected:
  // An empty base means the fake's own address. The config is complete before newRegistryClient
  // receives it, and the client trims its base inside this same shared object.
  std::shared_ptr<HTTPClient> client(std::string base = "", std::int64_t timeout = 0) {
    config = std::make_shared<RegistryConfig>(
        RegistryConfig{base.empty() ? registry.url() : base, timeout, "pvxctl/1.0"});
    // Passing failures are retried after short waits, so that tests of them run quickly.
    config->HTTP.retry.firstWait = std::chrono::milliseconds(1);
    return newRegistryClient(config);
  }
  // Runs op and returns its error text ("" on success).
  static std::string errorOf(const util::Error& err) { return err ? err.text() : ""; }

  FakeRegistry registry;
  std::shared_ptr<RegistryConfig> config;
};

// Every call's result is ignored; only the request the fake recorded is checked. The query is
// form-encoded, so a space becomes '+' and '&', '=', '/' and the UTF-8 bytes of 'ü' are escaped.
// In paths, a space becomes %20, '/' becomes %2F and '+' becomes %2B, while '..' passes as it is.
TEST_F(PluginRegistry, RequestsUseTheRegistryAddressesEncodingsAndHeaders) {
  struct Case {
    std::function<void(HTTPClient&)> call;
    std::string target;
    bool acceptsJSON;
  };
  const Case cases[] = {
      {[](HTTPClient& c) { (void)c.Search({}, "slack bot&x=1/ü"); },
       "/api/v1/plugins/search?q=slack+bot%26x%3D1%2F%C3%BC", true},
      {[](HTTPClient& c) { (void)c.GetInfo({}, "team/slack notifier"); },
       "/api/v1/plugins/team%2Fslack%20notifier", true},
      {[](HTTPClient& c) { (void)c.GetInfo({}, ".."); }, "/api/v1/plugins/..", true},
      {[](HTTPClient& c) { (void)c.Download({}, "email-sender", "1.2.0"); },
       "/plugins/email-sender-1.2.0.tar.gz", false},
      {[](HTTPClient& c) { (void)c.Download({}, "a b", "1.0+build/2"); },
       "/plugins/a%20b-1.0%2Bbuild%2F2.tar.gz", false},
  };
  // One trailing slash of the base is dropped, so the addresses are the same as without it.
  auto c = client(registry.url() + "/");
  EXPECT_EQ(config->BaseURL, registry.url());
  for (const auto& tc : cases) tc.call(*c);

  auto requests = registry.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(cases[i].target);
    EXPECT_EQ(requests[i].target, cases[i].target);
    EXPECT_EQ(requests[i].header("User-Agent"), "pvxctl/1.0");
    // hasHeader tells an absent Accept from an empty one: downloads send none at all.
    EXPECT_EQ(requests[i].hasHeader("Accept"), cases[i].acceptsJSON);
    EXPECT_EQ(requests[i].header("Accept"), cases[i].acceptsJSON ? "application/json" : "");
  }
}

// Only one trailing slash is trimmed, so a base ending in '//' keeps one and every appended path
// starts with a doubled slash, as '//api/v1/plugins/x' shows. A limit of 0 becomes 30 seconds; 5
// stays 5 seconds.
TEST_F(PluginRegistry, ConfigurationDefaultsAndTrimming) {
  // Two slashes keep one; the limit of 0 is 30 seconds.
  auto doubled = client(registry.url() + "//");
  EXPECT_EQ(config->BaseURL, registry.url() + "/");
  EXPECT_EQ(doubled->timeout(), std::chrono::seconds(30));
  EXPECT_EQ(client(registry.url(), 5)->timeout(), std::chrono::seconds(5));
  (void)doubled->GetInfo({}, "x");
  EXPECT_EQ(registry.requests().back().target, "//api/v1/plugins/x");

  struct Case {
    const char* env;
    std::string base;
  };
  const Case cases[] = {
      {nullptr, "https://plugins.parvex.io"},
      {"", "https://plugins.parvex.io"},
      {"http://127.0.0.1:9/reg/", "http://127.0.0.1:9/reg"},
  };
  for (const auto& tc : cases) {
    // defaultRegistryConfig reads variables through this function, not the process environment. A
    // null env and an empty one both yield "", so both of those cases get the public default. A
    // value that is given loses its trailing slash.
    auto getenv = [&tc](std::string_view name) {
      return std::string(name == "PVX_REGISTRY_URL" && tc.env ? tc.env : "");
    };
    auto c = newRegistryClient(
        std::make_shared<RegistryConfig>(plugin::registry::defaultRegistryConfig(getenv)));
    EXPECT_EQ(c->config().BaseURL, tc.base);
    EXPECT_EQ(c->config().UserAgent, "pvxctl/1.0");
    EXPECT_EQ(c->timeout(), std::chrono::seconds(30));
  }
}

// Search and plugin-info failures quote the answer's body after the status, but download failures
// do not. A 404 becomes a not-found message only for downloads and plugin info, naming the plugin
// (and for downloads its version) in quotes.
TEST_F(PluginRegistry, StatusAnswersBecomeTheirErrors) {
  struct Case {
    std::string path;
    int status;
    std::function<util::Error(HTTPClient&)> call;
    std::string error;
  };
  const std::string body = "{\"error\":\"boom\"}";
  const Case cases[] = {
      {"/api/v1/plugins/search", 502, [](HTTPClient& c) { return c.Search({}, "x").error(); },
       "search request failed with status 502: " + body},
      {"/api/v1/plugins/x", 500, [](HTTPClient& c) { return c.GetInfo({}, "x").error(); },
       "plugin info request failed with status 500: " + body},
      {"/plugins/x-1.tar.gz", 403, [](HTTPClient& c) { return c.Download({}, "x", "1").error(); },
       "download request failed with status 403"},
      {"/plugins/a b-1 0.tar.gz", 404,
       [](HTTPClient& c) { return c.Download({}, "a b", "1 0").error(); },
       "plugin 'a b' version '1 0' not found"},
      // A 404 of a search has no meaning of its own.
      {"/api/v1/plugins/search", 404, [](HTTPClient& c) { return c.Search({}, "y").error(); },
       "search request failed with status 404: " + body},
  };
  auto c = client();
  for (const auto& tc : cases) {
    // Registering a path again replaces its answer: the search path is set to 502 and later to
    // 404, and the second search sees 404.
    registry.on(tc.path, {tc.status, body});
    EXPECT_EQ(errorOf(tc.call(*c)), tc.error);
  }

  registry.on("/api/v1/plugins/team/x", {404, body});
  auto missing = c->GetInfo({}, "team/x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "plugin 'team/x' not found");
  // The not-found error is a PluginNotFoundError that util::as recovers; its Name keeps the slash
  // as the caller passed it.
  const auto* notFound = util::as<PluginNotFoundError>(missing.error());
  ASSERT_NE(notFound, nullptr);
  EXPECT_EQ(notFound->Name, "team/x");
}

// Empty arguments are checked before any request is built, name before version, so Download with
// both empty reports the name.
TEST_F(PluginRegistry, EmptyArgumentsAreRefusedWithoutARequest) {
  auto c = client();
  EXPECT_EQ(errorOf(c->GetInfo({}, "").error()), "plugin name cannot be empty");
  EXPECT_EQ(errorOf(c->Download({}, "", "").error()), "plugin name cannot be empty");
  EXPECT_EQ(errorOf(c->Download({}, "x", "").error()), "plugin version cannot be empty");
  EXPECT_TRUE(registry.requests().empty());
}

// The upper-case PLUGINS key still fills Plugins, and the extra key and the text after the closing
// brace are ignored. Total stays 1 although three plugins came back.
TEST_F(PluginRegistry, AnswersAreDecodedLeniently) {
  // Keys in any case, unknown keys, and data after the value are all let through; a total that
  // disagrees with the list is kept as the registry said it.
  registry.on("/api/v1/plugins/search",
              {200, R"({"PLUGINS":[{"name":"a"},{"name":"b","extra":1},{"name":"c"}],
                        "total":1,"query":"q"} trailing)"});
  // The snake_case keys map onto the fields, e.g. sha256_checksum onto Checksum and download_url
  // onto DownloadURL; the signature is kept as the text received, not decoded.
  registry.on("/api/v1/plugins/full",
              {200, R"({"name":"full","version":"1.0","sha256_checksum":"ab","signature":"c2ln",
                        "permissions":["net","fs"],"metadata":{"k":"v"},"download_url":"x"})"});
  registry.on("/api/v1/plugins/bad", {200, R"({"name":42})"});
  registry.on("/api/v1/plugins/empty", {200, ""});
  auto c = client();

  auto found = c->Search({}, "q");
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->Total, 1);
  ASSERT_EQ(found->Plugins.size(), 3u);
  EXPECT_EQ(found->Plugins[1].Name, "b");

  auto full = c->GetInfo({}, "full");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->Checksum, "ab");
  EXPECT_EQ(full->Signature, "c2ln");
  EXPECT_EQ(full->Permissions, (std::vector<std::string>{"net", "fs"}));
  EXPECT_EQ(full->Metadata, (std::map<std::string, std::string>{{"k", "v"}}));
  EXPECT_EQ(full->DownloadURL, "x");

  EXPECT_EQ(errorOf(c->GetInfo({}, "bad").error()),
            "failed to decode plugin info response: cannot decode \"name\": expected string, got "
            "number");
  EXPECT_EQ(errorOf(c->GetInfo({}, "empty").error()),
            "failed to decode plugin info response: unexpected end of JSON input");
}

// Packages stream to the caller piece by piece, with progress (the inactivity limit of downloads
// is the transport's low-speed rule, tested there).
TEST_F(PluginRegistry, DownloadsStreamAndStopOnlyWhenTheyStall) {
  // Bytes that do not compress.
  std::string big(2 * 1024 * 1024 + 5, '\0');
  // Xorshift steps from a fixed nonzero state never reach zero, so the bytes keep varying and a
  // compressing server cannot shrink them much.
  std::uint32_t x = 2463534242u;
  for (char& c : big) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  registry.on("/plugins/big-1.tar.gz", {200, big});
  auto c = client(registry.url(), 1);  // a 1 s limit for the API calls, not for downloads
  std::string got;
  // Progress counts what crosses the wire (the test server may compress).
  std::uint64_t lastReceived = 0, lastTotal = 0;
  // The sink gets each chunk as it arrives, and an empty util::Error lets the download go on. The
  // progress function gets the bytes received so far and the expected total.
  auto err = c->DownloadTo(
      {}, "big", "1",
      [&](std::string_view chunk) {
        got.append(chunk);
        return util::Error();
      },
      [&](std::uint64_t received, std::uint64_t total) {
        EXPECT_GE(received, lastReceived);
        lastReceived = received;
        lastTotal = total;
      });
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(got, big);
  // If the server compresses, the total is the compressed size. Because the data barely
  // compresses, that total stays above half the body, so a missing or zero total fails here.
  EXPECT_GT(lastTotal, big.size() / 2);
  EXPECT_EQ(lastReceived, lastTotal);

  registry.on("/plugins/gone-1.tar.gz", {404, "no"});
  EXPECT_EQ(
      c->DownloadTo({}, "gone", "1", [](std::string_view) { return util::Error(); }, {}).text(),
      "plugin 'gone' version '1' not found");
}

TEST_F(PluginRegistry, TimeLimitsAndCancellationEndRequests) {
  registry.on("/api/v1/plugins/slow", {200, "{}", 1300});
  registry.on("/plugins/stall-1.tar.gz", {200, std::string(4096, 'x'), 1300, 1024});
  auto c = client(registry.url(), 1);

  // No answer in time: the request failed; a body that stalls: the read failed.
  auto slow = c->GetInfo({}, "slow");
  ASSERT_FALSE(slow);
  // The transport error starts with the method and the full address in quotes, so only the start
  // of the text is fixed.
  EXPECT_TRUE(slow.error().text().starts_with("plugin info request failed: Get \"" +
                                              registry.url() + "/api/v1/plugins/slow\": "))
      << slow.error().text();
  auto stalled = c->Download({}, "stall", "1");
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().text().starts_with("failed to read download response: "))
      << stalled.error().text();

  // The token is stopped before Search is called, so the cancellation shows up as the 'context
  // canceled' ending, whatever prefix comes before it.
  std::stop_source stop;
  stop.request_stop();
  auto cancelled = c->Search(stop.get_token(), "x");
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().text().ends_with(": context canceled")) << cancelled.error().text();
}

}  // namespace
}  // namespace pvx::testing
