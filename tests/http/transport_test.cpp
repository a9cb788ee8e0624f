// The transport's own options: body sinks, and what it refuses before sending.
#include "http/transport.hpp"

#include <gtest/gtest.h>

#include "support/fake_dashboard.hpp"

namespace pvx::testing {
namespace {

// 3 MiB plus 17 bytes, more than one piece, so the sink must be called several times.
TEST(Transport, ASinkTakesTheBodyAndCanStopIt) {
  FakeDashboard server;
  const std::string big(3 * 1024 * 1024 + 17, 'b');
  server.on("GET", "/big", 200, big);
  http::Transport transport;

  std::string streamed;
  size_t pieces = 0;
  // Returning an empty Error from the sink lets the transfer go on.
  auto r = transport.perform({.url = server.url() + "/big", .sink = [&](std::string_view chunk) {
                                streamed.append(chunk);
                                ++pieces;
                                return util::Error();
                              }});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");  // nothing kept in memory
  EXPECT_EQ(streamed, big);
  EXPECT_GT(pieces, 1u);

  // A sink that fails (a full disk, say) ends the transfer with its error as the read error.
  auto stopped = transport.perform({.url = server.url() + "/big", .sink = [](std::string_view) {
                                      // Each chunk fails, so the transfer ends at the first piece.
                                      return util::Error::New("write package: No space left");
                                    }});
  // The response itself still succeeds: a sink failure comes back in readError, not as the
  // result's error.
  ASSERT_TRUE(stopped) << stopped.error().text();
  EXPECT_EQ(stopped->readError.text(), "write package: No space left");
}

// A sink set to Success is skipped for error statuses, and their body is kept in memory instead.
// Bodies of redirects that are followed reach neither the sink nor the body.
TEST(Transport, ASinkTakesOnlyTheBodiesItIsFor) {
  FakeDashboard server;
  server.on("GET", "/moved", ScriptedAnswer{302, "redirect page", "/ok"});
  server.on("GET", "/ok", 200, "the answer");
  server.on("GET", "/refused", 403, "not yours");
  http::Transport transport;
  struct Case {
    std::string path;
    http::SinkFor sinkFor;
    std::string streamed, kept;
  };
  // The redirect page's own text ("redirect page") never shows up in any case; only the final
  // answer is streamed.
  const Case cases[] = {
      {"/moved", http::SinkFor::AnyStatus, "the answer", ""},  // a followed redirect's body: none
      {"/moved", http::SinkFor::Success, "the answer", ""},
      {"/refused", http::SinkFor::AnyStatus, "not yours", ""},
      {"/refused", http::SinkFor::Success, "", "not yours"},  // kept for the error text
  };
  for (const auto& c : cases) {
    std::string streamed;
    auto r = transport.perform({.url = server.url() + c.path,
                                .sink =
                                    [&](std::string_view chunk) {
                                      streamed.append(chunk);
                                      return util::Error();
                                    },
                                .sinkFor = c.sinkFor});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(streamed, c.streamed) << c.path;
    EXPECT_EQ(r->body, c.kept) << c.path;
  }
}

// The server sends nothing for 3 s, but the low-speed limit (under 1024 bytes over 1 s) must end
// the transfer well before then, as the 2900 ms bound and the "too slow" text check.
TEST(Transport, AStalledTransferFailsWhenTooLittleArrives) {
  FakeDashboard server;
  // Nothing at all for 3 s.
  server.on("GET", "/stall", ScriptedAnswer{200, "{}", "", 3000});
  http::Transport transport;
  const auto start = std::chrono::steady_clock::now();
  auto r = transport.perform({.url = server.url() + "/stall",
                              .timeout = std::chrono::milliseconds(0),
                              .lowSpeedBytes = 1024,
                              .lowSpeedTime = std::chrono::seconds(1)});
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
  EXPECT_NE(r.error().text().find("too slow"), std::string::npos) << r.error().text();
}

TEST(Transport, BadRequestsFailBeforeSending) {
  FakeDashboard server;
  server.on("GET", "/x", 200, "{}");
  http::Transport transport;
  // rfind(prefix, 0) == 0 is a starts-with test: the parse error begins with the quoted URL.
  EXPECT_EQ(http::checkURL("http://[::1").text().rfind("parse \"http://[::1\": ", 0), 0u);
  // Only the scheme is wrong, and the error names the method (Get), the URL and the refused
  // scheme.
  auto scheme = transport.perform({.url = "ftp://127.0.0.1/x"});
  ASSERT_FALSE(scheme);
  EXPECT_EQ(scheme.error().text(),
            "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");
  // A method containing a space is refused while the request is being built, before any
  // connection.
  auto method = transport.perform({.method = "GE T", .url = server.url() + "/x"});
  ASSERT_FALSE(method);
  EXPECT_EQ(method.error().text(), "failed to create request: invalid method \"GE T\"");
}

}  // namespace
}  // namespace pvx::testing
