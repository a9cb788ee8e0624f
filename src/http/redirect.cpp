/*
 * Holds the rules for following a redirect as plain functions over Origin and RedirectStep, with
 * no I/O, so each answer is judged on its own.
 */
#include "http/redirect.hpp"

#include "util/text.hpp"

namespace pvx::http {

std::string Origin::text() const {
  const bool defaultPort =
      (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
  return scheme + "://" + host + (defaultPort ? "" : ":" + port);
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool mayCarryCredentials(const Origin& from, const Origin& to) {
  if (to == from) return true;
  // The only move allowed across origins is http to https on the same host, either from 80 to 443
  // or on the same port: http:8080 to https:8080 passes.
  return from.scheme == "http" && to.scheme == "https" && to.host == from.host &&
         ((from.port == "80" && to.port == "443") || from.port == to.port);
}

RedirectDecision decideRedirect(const RedirectStep& step) {
  using Kind = RedirectDecision::Kind;
  // The default decision, Answer, leaves the response as the request's own.
  if (!isRedirect(step.status) || !step.hasLocation) return {};
  // With followedSoFar at 10, the next step would be the 11th, which is over kMaxRedirects.
  if (step.followedSoFar + 1 > kMaxRedirects) {
    return {Kind::Fail, "stopped after " + std::to_string(kMaxRedirects) + " redirects"};
  }
  if (step.next.scheme != "http" && step.next.scheme != "https") {
    return {Kind::Fail,
            "redirected to unsupported protocol scheme " + util::quote(step.next.scheme)};
  }
  if (step.refuseDowngrade && step.here.scheme == "https" && step.next.scheme == "http") {
    return {Kind::Fail,
            "refused redirect from https to " + util::quote(util::maskURLPassword(step.nextURL))};
  }
  // Setting whole to true makes this text the full error, so that a POST answered with 302 tells
  // the caller the address to use.
  if (step.method != "GET" && step.method != "HEAD" && step.status != 307 && step.status != 308) {
    return {Kind::Fail,
            "the server redirected " + std::string(step.method) + " " +
                util::maskURLPassword(step.current) + " to " + util::maskURLPassword(step.nextURL) +
                " (status " + std::to_string(step.status) + "); use that address",
            true};
  }
  return {Kind::Follow, ""};
}

}  // namespace pvx::http
