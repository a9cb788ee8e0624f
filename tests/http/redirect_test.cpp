// What each redirect means for the request that got it.
#include "http/redirect.hpp"

#include <gtest/gtest.h>

namespace pvx::http {
namespace {

using Kind = RedirectDecision::Kind;

// The origin the request was sent from; each destination below differs from it in one or more of
// scheme, host and port.
const Origin kHere{"http", "dash.example", "8080"};

// It runs every pairing of 5 statuses, 5 methods and 5 destinations (125 steps). GET and HEAD
// follow any of these codes; other methods follow only 307 and 308 and otherwise fail, naming the
// old and new URL.
TEST(Redirect, MethodsStatusesAndDestinations) {
  struct Destination {
    const char* what;
    Origin origin;
    // True only for the same origin or for an upgrade to https on the same host and port.
    bool credentials;  // whether the admin key may follow
  };
  const Destination destinations[] = {
      {"same origin", kHere, true},
      {"https on the same port", {"https", "dash.example", "8080"}, true},
      {"another port", {"http", "dash.example", "9090"}, false},
      {"another host", {"http", "evil.example", "8080"}, false},
      {"https on another port", {"https", "dash.example", "443"}, false},
  };
  for (const long status : {301L, 302L, 303L, 307L, 308L}) {
    for (const char* method : {"GET", "HEAD", "POST", "PATCH", "DELETE"}) {
      for (const auto& d : destinations) {
        SCOPED_TRACE(std::to_string(status) + " " + method + " to " + d.what);
        const std::string nextURL = d.origin.text() + "/next";
        const auto decision = decideRedirect({.method = method,
                                              .status = status,
                                              .hasLocation = true,
                                              .here = kHere,
                                              .current = "http://dash.example:8080/api",
                                              .next = d.origin,
                                              .nextURL = nextURL});
        // Only GET and HEAD count as reads here; POST, PATCH and DELETE are writes.
        const bool read = std::string_view(method) == "GET" || std::string_view(method) == "HEAD";
        if (read || status == 307 || status == 308) {
          EXPECT_EQ(decision.kind, Kind::Follow);
        } else {
          EXPECT_EQ(decision.kind, Kind::Fail);
          EXPECT_TRUE(decision.whole);
          EXPECT_EQ(decision.error, std::string("the server redirected ") + method +
                                        " http://dash.example:8080/api to " + nextURL +
                                        " (status " + std::to_string(status) +
                                        "); use that address");
        }
        // Checked for every status and method, since credential forwarding depends only on the two
        // origins.
        EXPECT_EQ(mayCarryCredentials(kHere, d.origin), d.credentials);
      }
    }
  }
  // From port 80 the upgrade may go to 443.
  EXPECT_TRUE(mayCarryCredentials({"http", "h", "80"}, {"https", "h", "443"}));
  // The reverse step, from https down to http, never carries the key, even between the usual
  // ports.
  EXPECT_FALSE(mayCarryCredentials({"https", "h", "443"}, {"http", "h", "80"}));
}

// Fields left out of a row keep their default values. A 304 and a redirect without Location are
// answers, not redirects. With followedSoFar at 9 the step is followed, and at 10 it fails, so at
// most 10 redirects are followed. A downgrade to http fails only when refuseDowngrade is set, and
// the password in the URL is masked in the error.
TEST(Redirect, WhatIsNeverFollowed) {
  struct Case {
    const char* what;
    RedirectStep step;
    Kind kind;
    std::string error;
  };
  const Origin https{"https", "h", "443"};
  const Origin http{"http", "h", "80"};
  const Case cases[] = {
      {"not a redirect",
       {.method = "GET", .status = 200, .hasLocation = true, .next = http},
       Kind::Answer,
       ""},
      {"a 304",
       {.method = "GET", .status = 304, .hasLocation = true, .next = http},
       Kind::Answer,
       ""},
      {"no Location", {.method = "GET", .status = 302, .next = http}, Kind::Answer, ""},
      {"the tenth",
       {.method = "GET", .status = 302, .hasLocation = true, .followedSoFar = 9, .next = http},
       Kind::Follow,
       ""},
      {"the eleventh",
       {.method = "GET", .status = 302, .hasLocation = true, .followedSoFar = 10, .next = http},
       Kind::Fail,
       "stopped after 10 redirects"},
      {"ftp",
       {.method = "GET", .status = 302, .hasLocation = true, .next = {"ftp", "h", "21"}},
       Kind::Fail,
       "redirected to unsupported protocol scheme \"ftp\""},
      {"a downgrade refused",
       {.method = "GET",
        .status = 302,
        .hasLocation = true,
        .here = https,
        .next = http,
        .nextURL = "http://u:pw@h/x",
        .refuseDowngrade = true},
       Kind::Fail,
       "refused redirect from https to \"http://u:****@h/x\""},
      {"a downgrade allowed",
       {.method = "GET", .status = 302, .hasLocation = true, .here = https, .next = http},
       Kind::Follow,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto d = decideRedirect(c.step);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.error, c.error);
  }
}

}  // namespace
}  // namespace pvx::http
