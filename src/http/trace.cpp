/*
 * Writes request and response header lines and notes to a trace stream, and hides credentials on
 * the way. redactHeaderLine masks the values of known credential headers, and redactURL masks the
 * user part of a URL. Each write holds mutex_ for the whole block and flushes it, so the lines of
 * one block stay together.
 */
#include "http/trace.hpp"

#include <array>
#include <cstdio>

#include "util/text.hpp"

namespace pvx::http {

namespace {

bool isCredentialHeader(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kNames = {
      "x-admin-key", "x-api-key", "authorization", "proxy-authorization", "cookie", "set-cookie"};
  // Header names compare without regard to case, so "Cookie" and "COOKIE" match as well.
  const std::string lower = util::toLower(name);
  for (std::string_view n : kNames) {
    if (lower == n) return true;
  }
  return false;
}

}  // namespace

std::string redactHeaderLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const auto colon = line.find(':');
  // Lines without a colon, such as a status line, and headers that are not credentials are shown
  // as they are, apart from the stripped line ending.
  if (colon == std::string_view::npos ||
      !isCredentialHeader(util::trimmed(line.substr(0, colon)))) {
    return std::string(line);
  }
  const std::string_view value = util::trimmed(line.substr(colon + 1));
  std::string out(line.substr(0, colon + 1));
  // Basic credentials are user:password in Base64: any of their last characters would be the
  // password's own. The scheme word stays, to tell them from a token.
  if (const size_t blank = value.find(' ');
      blank != std::string_view::npos && util::toLower(value.substr(0, blank)) == "basic") {
    // "Authorization: Basic dXNlcjpwdw==" becomes "Authorization: Basic ****".
    return out + " " + std::string(value.substr(0, blank)) + " ****";
  }
  out += " ****";
  // Other values keep their last four characters, but only when they are at least
  // kRedactedMinLength long; shorter ones show only ****.
  if (value.size() >= kRedactedMinLength) out += value.substr(value.size() - 4);
  return out;
}

std::string redactURL(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const auto start = scheme + 3;
  const auto end = url.find_first_of("/?#", start);
  const std::string_view authority =
      url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + "****" + std::string(url.substr(start + at));
}

void Trace::note(std::string_view text) {
  if (!active()) return;
  std::lock_guard lock(mutex_);
  *out << "* " << text << "\n";
  out->flush();
}

void Trace::headersOut(std::string_view block) {
  headers('>', block);
}

void Trace::headersIn(std::string_view block) {
  headers('<', block);
}

void Trace::headers(char mark, std::string_view block) {
  if (!active()) return;
  std::lock_guard lock(mutex_);
  while (!block.empty()) {
    const auto end = block.find('\n');
    const std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    const std::string shown = redactHeaderLine(line);
    // A blank line, such as the one closing a header block, is not printed.
    if (!shown.empty()) *out << mark << ' ' << shown << "\n";
  }
  out->flush();
}

}  // namespace pvx::http
