#include "http.hpp"

namespace pvx::sandbox {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> Request::queryValue(std::string_view name) const {
  auto it = query.find(std::string(name));
  if (it == query.end()) return std::nullopt;
  return it->second;
}

std::string Request::header(std::string_view lowerName) const {
  auto it = headers.find(std::string(lowerName));
  return it == headers.end() ? std::string() : it->second;
}

std::string percentDecode(std::string_view text, bool plusAsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plusAsSpace && c == '+') ? ' ' : c;
  }
  return out;
}

Request makeRequest(std::string method, std::string target) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  const size_t mark = r.target.find('?');
  r.path = r.target.substr(0, mark);
  std::string_view rest(r.path);
  while (!rest.empty()) {
    if (rest.front() == '/') {
      rest.remove_prefix(1);
      continue;
    }
    const size_t slash = rest.find('/');
    r.segments.push_back(percentDecode(rest.substr(0, slash), false));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (mark != std::string::npos) {
    std::string_view query = std::string_view(r.target).substr(mark + 1);
    while (!query.empty()) {
      const size_t amp = query.find('&');
      std::string_view member = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      if (member.empty()) continue;
      const size_t eq = member.find('=');
      std::string name = percentDecode(member.substr(0, eq), true);
      std::string value =
          eq == std::string_view::npos ? std::string() : percentDecode(member.substr(eq + 1), true);
      r.query.emplace(std::move(name), std::move(value));
    }
  }
  return r;
}

util::Error httpError(int status, std::string text) {
  auto detail = std::make_shared<HttpStatus>();
  detail->status = status;
  return util::Error::WithDetail(std::move(text), std::move(detail));
}

int statusOf(const util::Error& err) {
  if (const auto* s = util::As<HttpStatus>(err)) return s->status;
  return 500;
}

Response errorResponse(int status, std::string_view message) {
  std::string body;
  util::json::Writer w(body);
  w.beginObject();
  w.key("error");
  w.string(message);
  w.endObject();
  return jsonResponse(std::move(body), status);
}

Response errorResponse(const util::Error& err) {
  return errorResponse(statusOf(err), err.text());
}

Response jsonResponse(std::string body, int status) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

}  // namespace pvx::sandbox
