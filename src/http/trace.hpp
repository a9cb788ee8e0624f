// The --debug trace of HTTP exchanges, printed on the error stream: each request's method and
// address, the header lines as they went out and came back, redirects, and a closing line with
// the status, the time taken and the size of the body. Header values that carry credentials are
// never printed whole (see redactHeaderLine). Bodies are not printed, only their sizes.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace pvx::http {

// "Name: value" with the value of a credential header (x-admin-key, X-API-Key, Authorization,
// Proxy-Authorization, Cookie, Set-Cookie; any case) replaced by "****" and its last four
// characters, or by "****" alone when the value is shorter than kRedactedMinLength; Basic
// credentials (user and password in Base64) are hidden whole ("Authorization: Basic ****"). Other
// lines come back unchanged, without their line break.
inline constexpr std::size_t kRedactedMinLength = 8;
std::string redactHeaderLine(std::string_view line);

// The address with any user and password in it replaced by "****"
// ("https://ops:pw@host/x" -> "https://****@host/x"); other addresses come back unchanged.
std::string redactURL(std::string_view url);

// Where the trace goes. Off until enabled is set and out is given; one trace serves every client
// of a run and may be written from any thread.
class Trace {
 public:
  bool enabled = false;
  std::ostream* out = nullptr;

  bool active() const { return enabled && out != nullptr; }

  // "* <text>": what happened.
  void note(std::string_view text);
  // "> <line>" for each header line sent, "< <line>" for each received; blank lines are left out.
  void headersOut(std::string_view block);
  void headersIn(std::string_view block);

 private:
  void headers(char mark, std::string_view block);
  std::mutex mutex_;
};

}  // namespace pvx::http
