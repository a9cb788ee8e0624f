// What a redirect answer means for the request that got it, decided from the answer alone so that
// the rules can be read and tested in one place:
//
// - GET and HEAD follow every redirect (301, 302, 303, 307, 308); another method follows only 307
//   and 308, which keep the method and body, and fails on 301/302/303 rather than being turned
//   into a GET that would look like a success that changed nothing.
// - Only http and https are followed; a request may refuse a step from https down to http.
// - At most kMaxRedirects are followed.
// - Credentials go only to the request's own origin, or to its upgrade from http to https on the
//   same host (port 80 to 443, or the same port).
#pragma once

#include <string>
#include <string_view>

namespace pvx::http {

// The most redirects one request follows.
inline constexpr int kMaxRedirects = 10;

// The parts of an address that decide where credentials may go; scheme and host in lower case.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
  // "https://host", with the port when it is not the scheme's own.
  std::string text() const;
};

bool isRedirect(long status);

// Whether credentials meant for from may be sent to to.
bool mayCarryCredentials(const Origin& from, const Origin& to);

struct RedirectStep {
  std::string_view method;
  long status = 0;
  bool hasLocation = false;
  int followedSoFar = 0;
  Origin here;               // the address that answered
  std::string_view current;  // its URL, for the error of a refused write
  Origin next;               // where the Location points, resolved against here
  std::string_view nextURL;
  bool refuseDowngrade = false;
};

struct RedirectDecision {
  enum class Kind {
    Answer,  // not a redirect to follow: the answer is the request's
    Follow,  // go on to the next address
    Fail,    // the request fails with error
  };
  Kind kind = Kind::Answer;
  // For Fail: the cause, or (whole) the full error text.
  std::string error;
  bool whole = false;
};

RedirectDecision decideRedirect(const RedirectStep& step);

}  // namespace pvx::http
