/*
 * Turns a raw method and target into a Request with decoded path segments and query members,
 * builds JSON answers, and gzips answers for clients that accept it. Errors travel as util::Error:
 * httpError attaches an HttpStatus detail, statusOf reads it back with 500 as the fallback, and
 * errorResponse turns either form into a {"error": ...} body through jsonResponse. encodeForClient
 * is the content-coding entry point. It keeps a body only if it passes the size, type and
 * Content-Encoding checks, asks acceptsGzip about the client's header, and keeps gzipCompress's
 * output only when it is smaller.
 */
#include "http.hpp"

// next_in is a pointer to const: the body is compressed without a copy.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>

#include "util/text.hpp"

namespace pvx::sandbox {

namespace {

// Gives the value of one hex digit in either case, or -1; percentDecode uses -1 to leave a
// malformed escape as it is.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strips only spaces and tabs, the whitespace HTTP allows around list items and parameters.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A weight ("0", "0.5", "1.000") in thousandths; -1 when it is no weight.
int parseWeight(std::string_view q) {
  // Only a leading 0 or 1 can start a weight. For "0.25", whole is 0 and ".25" gives 2*100 + 5*10
  // = 250. "1.5" is refused below because 1 may only be followed by zeros. "0." parses as 0.
  if (q.empty() || (q[0] != '0' && q[0] != '1')) return -1;
  const int whole = q[0] - '0';
  q.remove_prefix(1);
  if (q.empty()) return whole * 1000;
  // After the whole digit, at most a dot and three digits may remain, so ".5" fits and ".0001"
  // (size 5) is refused.
  if (q[0] != '.' || q.size() > 4) return -1;
  int thousandths = 0;
  int place = 100;
  for (char c : q.substr(1)) {
    if (c < '0' || c > '9') return -1;
    thousandths += (c - '0') * place;
    place /= 10;
  }
  if (whole == 1 && thousandths > 0) return -1;
  return whole * 1000 + thousandths;
}

// Bodies of these types are compressed already; gzip would only make them a little larger.
bool compressedType(std::string_view contentType) {
  static constexpr std::string_view kCompressed[] = {"application/gzip", "application/x-gzip",
                                                     "application/zip",  "application/zstd",
                                                     "application/x-xz", "application/x-bzip2"};
  // Parameters after ';' are dropped and the type is lower-cased, so "Application/GZIP; x=1"
  // matches "application/gzip".
  const std::string type = util::toLower(trimSpace(contentType.substr(0, contentType.find(';'))));
  return std::find(std::begin(kCompressed), std::end(kCompressed), type) != std::end(kCompressed);
}

// Response header names keep the case they were added with, so each one is lower-cased before it
// is compared.
bool hasHeader(const Response& answer, std::string_view lowerName) {
  return std::any_of(answer.headers.begin(), answer.headers.end(),
                     [&](const auto& h) { return util::toLower(h.first) == lowerName; });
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
    // An escape needs two characters after '%', so "%4" at the end or "%zz" is copied literally.
    // For example, "a%2Fb" decodes to "a/b".
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    // '+' becomes a space only in query parts; in path segments it is kept.
    out += (plusAsSpace && c == '+') ? ' ' : c;
  }
  return out;
}

Request makeRequest(std::string method, std::string target) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  // Everything after the first '?' is the query. Without a '?', substr with npos keeps the whole
  // target as the path.
  const size_t mark = r.target.find('?');
  r.path = r.target.substr(0, mark);
  std::string_view rest(r.path);
  // Splitting happens before decoding, so an encoded slash stays inside its segment. Runs of '/'
  // are skipped, so "//a/b/" gives segments "a" and "b".
  while (!rest.empty()) {
    if (rest.front() == '/') {
      rest.remove_prefix(1);
      continue;
    }
    const size_t slash = rest.find('/');
    r.segments.push_back(percentDecode(rest.substr(0, slash), false));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // For "?x=1&&y&x=2", the empty member is skipped, y gets an empty value, and both x values are
  // kept in the multimap.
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
  // Errors without an HttpStatus detail answer 500.
  if (const auto* s = util::as<HttpStatus>(err)) return s->status;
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

// ---- content coding -------------------------------------------------------------------------

bool acceptsGzip(std::string_view acceptEncoding) {
  int gzip = -1;  // the highest weight given to gzip, in thousandths; -1: not named
  int any = -1;   // the same for "*"
  // Each comma-separated item is a coding with optional parameters. The loop keeps the highest
  // weight seen for gzip (or x-gzip) and for "*".
  while (!acceptEncoding.empty()) {
    const size_t comma = acceptEncoding.find(',');
    const std::string_view item = acceptEncoding.substr(0, comma);
    acceptEncoding =
        comma == std::string_view::npos ? std::string_view() : acceptEncoding.substr(comma + 1);
    const size_t semicolon = item.find(';');
    const std::string coding = util::toLower(trimSpace(item.substr(0, semicolon)));
    if (coding.empty()) continue;
    int weight = 1000;
    // Any parameter other than one well-formed q makes the whole item count as not sent, as with
    // "gzip;level=9" or "gzip;q=2".
    if (semicolon != std::string_view::npos) {
      // The only parameter there is: the weight.
      const std::string_view param = trimSpace(item.substr(semicolon + 1));
      const size_t equals = param.find('=');
      if (equals == std::string_view::npos ||
          util::toLower(trimSpace(param.substr(0, equals))) != "q") {
        continue;
      }
      weight = parseWeight(trimSpace(param.substr(equals + 1)));
      if (weight < 0) continue;
    }
    if (coding == "gzip" || coding == "x-gzip") {
      gzip = std::max(gzip, weight);
    } else if (coding == "*") {
      any = std::max(any, weight);
    }
  }
  // A named gzip overrides "*" even when it is refused. "gzip;q=0, *" gives gzip 0 and any 1000,
  // so the answer is false. "br, *;q=0.1" answers true.
  return gzip >= 0 ? gzip > 0 : any > 0;
}

std::optional<std::string> gzipCompress(std::string_view data) {
  z_stream zs{};
  // Window bits 15 + 16: the largest window, framed as gzip rather than zlib.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return std::nullopt;
  }
  std::string out;
  // deflateBound gives the worst-case output for the whole input, so out is reserved only once.
  out.reserve(deflateBound(&zs, data.size()));
  char chunk[16 * 1024];
  int rc = Z_OK;
  // Each pass hands deflate a fresh 16 KiB buffer and appends what it filled. deflate answers Z_OK
  // while output is pending and Z_STREAM_END once the gzip trailer is written.
  while (rc == Z_OK) {
    // avail_in is 32 bits wide: larger data goes in in parts.
    if (zs.avail_in == 0 && !data.empty()) {
      const size_t n = std::min<size_t>(data.size(), size_t{1} << 30);
      zs.next_in = reinterpret_cast<const Bytef*>(data.data());
      zs.avail_in = static_cast<uInt>(n);
      data.remove_prefix(n);
    }
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    // Z_FINISH is requested only after the last part of the input has been handed to zlib.
    rc = deflate(&zs, data.empty() ? Z_FINISH : Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - zs.avail_out);
  }
  // The stream is released on both success and failure before rc is checked.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

void encodeForClient(Response& answer, std::string_view acceptEncoding) {
  if (answer.body.size() < kMinGzipBody || compressedType(answer.contentType) ||
      hasHeader(answer, "content-encoding")) {
    return;
  }
  // Vary is added before the client's header is read, since for every client this answer depends
  // on Accept-Encoding.
  answer.headers.emplace_back("Vary", "Accept-Encoding");
  if (!acceptsGzip(acceptEncoding)) return;
  auto packed = gzipCompress(answer.body);
  // A failed or not-smaller result leaves the plain body. Vary stays, because the decision still
  // depended on Accept-Encoding.
  if (!packed || packed->size() >= answer.body.size()) return;
  answer.body = std::move(*packed);
  answer.headers.emplace_back("Content-Encoding", "gzip");
}

}  // namespace pvx::sandbox
