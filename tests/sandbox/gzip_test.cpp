// Answers in gzip for clients that ask for it: the Accept-Encoding rule, which answers are worth
// compressing, and that a compressed answer inflates to exactly what a client without gzip gets.
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sandbox/http.hpp"
#include "sandbox/sandbox_support.hpp"
#include "util/files.hpp"

namespace pvx::testing {
namespace {

using sandbox::kMinGzipBody;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The content of one gzip member; nullopt unless data is exactly one whole, sound member.
std::optional<std::string> gunzip(const std::string& data) {
  // The adding of 16 to 15 makes zlib accept only a gzip wrapper, with the largest window.
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[16 * 1024];
  int rc = Z_OK;
  // inflate returns Z_OK while it makes progress, Z_STREAM_END at the end of the member, and an
  // error such as Z_BUF_ERROR when input runs out early; each of these ends the loop.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Each round appends just the bytes that this call produced into buf.
    out.append(buf, sizeof buf - zs.avail_out);
  }
  // Bytes left after the member, such as a second member or trailing junk, make the result
  // nullopt, just as a truncated member does.
  const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
  // The stream is freed before either return.
  inflateEnd(&zs);
  if (!whole) return std::nullopt;
  return out;
}

bool varies(const RawAnswer& a) {
  return a.header("vary").find("Accept-Encoding") != std::string::npos;
}

// Header names are matched whole and without regard to case; x-gzip counts as gzip; blank list
// items and spaces are skipped; q takes 0 to 1 with at most three decimals; a gzip entry that is
// named outranks "*".
TEST(SandboxAcceptEncoding, GzipIsAcceptedOnlyWithAWeightAboveZero) {
  struct Case {
    const char* header;
    bool gzip;
  } cases[] = {
      {"", false},
      {"gzip", true},
      {"GZip", true},
      {"x-gzip", true},
      {"  gzip  ", true},
      {"deflate, gzip", true},
      {",, gzip ,,", true},
      {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
      {"identity", false},
      {"deflate, br", false},
      {"gzipped, agzip", false},
      // Weights.
      {"gzip;q=1", true},
      {"gzip;q=1.", true},
      {"gzip;q=1.000", true},
      {"gzip;q=0.001", true},
      {"gzip ; Q=0.5", true},
      {"gzip;q=0", false},
      {"gzip; q=0.0", false},
      {"gzip;q=0.000", false},
      {"GZIP;Q=0", false},
      // "*" stands for gzip when gzip is not named.
      {"*", true},
      {"*;q=0.2", true},
      {"*;q=0", false},
      {"br, *;q=0", false},
      {"gzip;q=0, *", false},
      {"*;q=0, gzip", true},
      {"*, gzip;q=0", false},
      // A malformed weight or parameter makes its entry count as not sent.
      {"gzip;q=2", false},
      {"gzip;q=1.001", false},
      {"gzip;q=0.5000", false},
      {"gzip;q=", false},
      {"gzip;q=high", false},
      {"gzip;", false},
      {"gzip;level=9", false},
      {"gzip;q=0.5;level=9", false},
      {"gzip;q=2, *", true},
      {"gzip;q=abc, *;q=0", false},
  };
  // The quotes in the message show any leading or trailing spaces in the header that failed.
  for (const auto& c : cases) {
    EXPECT_EQ(sandbox::acceptsGzip(c.header), c.gzip) << '"' << c.header << '"';
  }
}

TEST(SandboxGzip, OnlyBodiesWorthItAreCompressed) {
  std::string json = "[";
  // 200 near-identical objects give a body that compresses well. The loop leaves a trailing comma,
  // which the next line turns into the closing bracket.
  for (int i = 0; i < 200; ++i) json += R"({"id":"agt-)" + std::to_string(i) + R"(","ok":true},)";
  json.back() = ']';
  // Bytes that do not shrink.
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  // These two bodies mark the boundary: kMinGzipBody bytes are compressed, while one byte fewer is
  // neither compressed nor given Vary.
  const std::string atMinimum(kMinGzipBody, 'a');
  const std::string underMinimum(kMinGzipBody - 1, 'a');

  struct Case {
    const char* what;
    std::string contentType;
    std::string body;
    Headers headers;
    const char* acceptEncoding;
    bool compressed;
    bool vary;
  } cases[] = {
      {"JSON for a client that takes gzip", "application/json", json, {}, "gzip", true, true},
      {"the same without gzip", "application/json", json, {}, "", false, true},
      {"the same with gzip refused", "application/json", json, {}, "gzip;q=0", false, true},
      {"CSV with a charset", "text/csv; charset=utf-8", json, {}, "gzip", true, true},
      {"a body of the minimum size", "application/json", atMinimum, {}, "gzip", true, true},
      {"a body just under it", "application/json", underMinimum, {}, "gzip", false, false},
      {"a gzip package", "application/gzip", json, {}, "gzip", false, false},
      {"a zip file, type in capitals", "Application/ZIP", json, {}, "gzip", false, false},
      {"a body with its own coding",
       "application/json",
       json,
       {{"Content-Encoding", "br"}},
       "gzip",
       false,
       false},
      {"bytes that would grow", "application/octet-stream", noise, {}, "gzip", false, true},
  };
  // The cases show that Vary is added whenever the choice could depend on Accept-Encoding, even
  // when gzip was refused or did not shrink the body, but not for small bodies, already-compressed
  // types or bodies that carry their own coding.
  for (const auto& c : cases) {
    sandbox::Response r;
    r.contentType = c.contentType;
    r.body = c.body;
    r.headers = c.headers;
    // The response is changed in place: its body, and possibly its headers.
    sandbox::encodeForClient(r, c.acceptEncoding);
    int encodings = 0;
    int varyHeaders = 0;
    // The headers are counted, not just found, so a duplicated Content-Encoding or Vary also
    // fails.
    for (const auto& [name, value] : r.headers) {
      if (name == "Content-Encoding" && value == "gzip") ++encodings;
      if (name == "Vary" && value == "Accept-Encoding") ++varyHeaders;
    }
    EXPECT_EQ(encodings, c.compressed ? 1 : 0) << c.what;
    EXPECT_EQ(varyHeaders, c.vary ? 1 : 0) << c.what;
    if (c.compressed) {
      // A compressed body must be strictly smaller than the original, and it must inflate back to
      // it.
      EXPECT_LT(r.body.size(), c.body.size()) << c.what;
      EXPECT_EQ(gunzip(r.body), c.body) << c.what;
    } else {
      EXPECT_EQ(r.body, c.body) << c.what;
    }
  }
}

TEST(SandboxGzip, TheSameBodyAlwaysCompressesToTheSameBytes) {
  // A HEAD answer's Content-Length is its GET's only if compressing is repeatable.
  std::string text;
  // Multiplying by 7919 modulo 1000 varies the numbers, so the text is not one repeated line.
  for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  const auto first = sandbox::gzipCompress(text);
  ASSERT_TRUE(first);
  // The second result must match the first byte for byte, so nothing that changes between calls
  // may go into the gzip output.
  EXPECT_EQ(sandbox::gzipCompress(text), first);
  EXPECT_EQ(gunzip(*first), text);
  // Even an empty body becomes a complete gzip member that inflates to nothing.
  EXPECT_EQ(gunzip(*sandbox::gzipCompress("")), "");
}

// The sandbox on the network, without ticks: nothing changes between two requests.
class SandboxGzipServer : public ::testing::Test {
 protected:
  static sandbox::ServerOptions stillOptions() {
    auto o = fastServerOptions();
    // Ticks are pushed an hour apart, so the plain request and the gzip request read the same
    // state.
    o.tickInterval = std::chrono::hours(1);
    return o;
  }
  RawAnswer get(const std::string& target, Headers headers, bool key,
                const std::string& method = "GET") {
    // The admin key goes in as one more header; the public plugin routes are called without it.
    if (key) headers.emplace_back("x-admin-key", kSandboxKey);
    return rawRequest(sandbox.port(), method, target, headers);
  }

  SandboxServer sandbox{stillOptions()};
};

TEST_F(SandboxGzipServer, CompressedAnswersInflateToThePlainAnswer) {
  struct Case {
    const char* target;
    bool key;
  } cases[] = {
      {"/api/agents", true},
      {"/api/transfers?limit=100", true},
      {"/api/jobs", true},
      {"/api/templates", true},
      {"/api/triggers/trg-51a7e0c3", true},
      {"/api/audit-logs?limit=40", true},
      {"/api/audit/export?format=csv", true},
      {"/api/v1/plugins/search?q=e", false},
      {"/api/v1/plugins/csv-export", false},
  };
  for (const auto& c : cases) {
    const RawAnswer plain = get(c.target, {}, c.key);
    ASSERT_EQ(plain.status, 200) << c.target << ": " << plain.body;
    // A body under kMinGzipBody would come back plain whatever was asked, so the comparison would
    // prove nothing.
    ASSERT_GE(plain.body.size(), kMinGzipBody) << c.target << ": too small to tell";
    EXPECT_EQ(plain.header("content-encoding"), "") << c.target;

    const RawAnswer packed = get(c.target, {{"Accept-Encoding", "gzip"}}, c.key);
    EXPECT_EQ(packed.status, 200) << c.target;
    EXPECT_EQ(packed.header("content-encoding"), "gzip") << c.target;
    EXPECT_TRUE(varies(packed)) << c.target;
    EXPECT_EQ(packed.header("content-type"), plain.header("content-type")) << c.target;
    // Content-Length must count the compressed bytes on the wire, not the original body.
    EXPECT_EQ(packed.header("content-length"), std::to_string(packed.body.size())) << c.target;
    EXPECT_LT(packed.body.size(), plain.body.size()) << c.target;
    EXPECT_EQ(gunzip(packed.body), plain.body) << c.target;

    // HEAD: the headers of the GET, the length of the compressed body, and no body.
    const RawAnswer head = get(c.target, {{"Accept-Encoding", "gzip"}}, c.key, "HEAD");
    EXPECT_EQ(head.status, 200) << c.target;
    EXPECT_EQ(head.header("content-encoding"), "gzip") << c.target;
    EXPECT_EQ(head.header("content-length"), std::to_string(packed.body.size())) << c.target;
    EXPECT_EQ(head.body, "") << c.target;
    const RawAnswer plainHead = get(c.target, {}, c.key, "HEAD");
    EXPECT_EQ(plainHead.header("content-encoding"), "") << c.target;
    // A plain HEAD reports the plain body's length, so the two HEAD answers differ just as their
    // GETs do.
    EXPECT_EQ(plainHead.header("content-length"), std::to_string(plain.body.size())) << c.target;
  }
}

TEST_F(SandboxGzipServer, AnswersStayPlainWithoutConsentForSmallBodiesAndPackages) {
  const std::string package = "/plugins/csv-export-1.2.0.tar.gz";
  struct Case {
    const char* what;
    std::string target;
    bool key;
    Headers headers;
    bool compressed;
    bool vary;
  } cases[] = {
      {"no Accept-Encoding", "/api/agents", true, {}, false, true},
      {"gzip refused", "/api/agents", true, {{"Accept-Encoding", "gzip;q=0"}}, false, true},
      {"gzip refused, * taken",
       "/api/agents",
       true,
       {{"Accept-Encoding", "gzip;q=0, *"}},
       false,
       true},
      {"other codings only",
       "/api/agents",
       true,
       {{"Accept-Encoding", "br, deflate"}},
       false,
       true},
      {"gzip in a second field",
       "/api/agents",
       true,
       {{"Accept-Encoding", "br"}, {"Accept-Encoding", "gzip;q=0.5"}},
       true,
       true},
      {"a small answer",
       "/api/audit-logs/chain/status",
       true,
       {{"Accept-Encoding", "gzip"}},
       false,
       false},
      {"a small error", "/api/jobs/job-missing", true, {{"Accept-Encoding", "gzip"}}, false, false},
      {"a package file", package, false, {{"Accept-Encoding", "gzip"}}, false, false},
      {"a package file, any coding", package, false, {{"Accept-Encoding", "*"}}, false, false},
  };
  for (const auto& c : cases) {
    // Each case is compared with a request sent without Accept-Encoding to the same route.
    const RawAnswer plain = get(c.target, {}, c.key);
    const RawAnswer r = get(c.target, c.headers, c.key);
    ASSERT_NE(r.status, 0) << c.what;
    EXPECT_EQ(r.status, plain.status) << c.what;
    // Vary depends on whether the answer could have been compressed, not on whether this client
    // got gzip.
    EXPECT_EQ(varies(r), c.vary) << c.what;
    if (c.compressed) {
      EXPECT_EQ(r.header("content-encoding"), "gzip") << c.what;
      EXPECT_EQ(gunzip(r.body), plain.body) << c.what;
    } else {
      EXPECT_EQ(r.header("content-encoding"), "") << c.what;
      EXPECT_EQ(r.body, plain.body) << c.what;
    }
    // For routes other than the package, leaving out Vary is allowed only for bodies under the
    // minimum size.
    if (!c.vary && c.target != package) {
      EXPECT_LT(r.body.size(), kMinGzipBody) << c.what << ": not a small answer";
    }
  }

  // The package goes out byte for byte as the file is, compressed once (by its maker).
  const RawAnswer r = get(package, {{"Accept-Encoding", "gzip"}}, false);
  EXPECT_EQ(r.header("content-type"), "application/gzip");
  auto file = util::readFile(sandbox.pluginDir() / "csv-export-1.2.0.tar.gz");
  ASSERT_TRUE(file);
  // The file is at least the minimum size, so its size alone does not explain why it stays plain;
  // its content type is the reason.
  EXPECT_GE(file->size(), kMinGzipBody);
  // The body matches the file on disk exactly, with no second layer of gzip on top.
  EXPECT_EQ(r.body, *file);
}

}  // namespace
}  // namespace pvx::testing
