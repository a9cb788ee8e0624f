// Decoding list answers piece by piece gives what decoding the whole text gives.
#include "models/list_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/client.hpp"
#include "models/models.hpp"

namespace pvx::models {

struct Outcome {
  std::string error;
  std::string envelope;  // the answer with its list, as JSON
  std::string sent;      // each record's bytes as the sink was given them, one per line
  bool operator==(const Outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "error: " << o.error << "\nanswer: " << o.envelope << "\nsent:\n" << o.sent;
}

namespace {

// Keeps the records as JSON text, so that two decodings compare by what they hold.
struct Collect final : RecordSink<Transfer> {
  std::vector<std::string> records;
  std::string sent;
  int restarts = 0;
  void restart() override {
    records.clear();
    sent.clear();
    ++restarts;
  }
  void add(Transfer&& t, std::string_view bytes) override {
    records.push_back(toJSON(t));
    // The bytes given along decode to the same record.
    Transfer again;
    EXPECT_FALSE(static_cast<bool>(fromJSON(bytes, again))) << bytes;
    EXPECT_EQ(toJSON(again), records.back());
    sent.append(bytes).append("\n");
  }
};

// The text cut into pieces at the given offsets, decoded as it arrives.
Outcome streamed(std::string_view text, const std::vector<size_t>& cuts) {
  Collect sink;
  ListWalk<TransferListResponse, std::vector<Transfer>> walk(&TransferListResponse::Transfers,
                                                             sink);
  util::json::ChunkedDecoder decoder(walk);
  // Each piece in a buffer that is spoilt once fed, as the transport reuses its own.
  std::string piece;
  auto feed = [&](std::string_view bytes) {
    piece.assign(bytes);
    decoder.feed(piece);
    piece.assign(piece.size(), '\xff');
  };
  size_t from = 0;
  for (size_t cut : cuts) {
    feed(text.substr(from, cut - from));
    from = cut;
  }
  feed(text.substr(from));
  Outcome out;
  if (auto err = decoder.finish()) {
    out.error = err.text();
    return out;
  }
  // The records put back into the answer, to compare with a whole decoding.
  std::string list = "[";
  for (size_t i = 0; i < sink.records.size(); ++i) list += (i ? "," : "") + sink.records[i];
  list += "]";
  TransferListResponse whole = walk.envelope();
  EXPECT_FALSE(static_cast<bool>(fromJSON(list, whole.Transfers)));
  out.envelope = toJSON(whole);
  out.sent = std::move(sink.sent);
  return out;
}

Outcome whole(std::string_view text) {
  TransferListResponse answer;
  Outcome out;
  if (auto err = fromJSON(text, answer)) {
    out.error = err.text();
  } else {
    out.envelope = toJSON(answer);
  }
  return out;
}

// A small answer whose tokens are worth cutting: escapes, a surrogate pair, multi-byte
// characters, numbers, literals, a nested record, members in other letter cases, a repeated list
// member (the later one wins) and unknown members of every kind.
constexpr std::string_view kAnswer = R"( {"transfers":[{"id":"old"}],"page" : 2,
  "unknown":{"a":[1,2.5e-3,true,false,null,"x\"y"]},
  "TRANSFERS" : [ {"id":"t1","source":"s\u00e9\ud83d\ude00\n","destination":"ü€😀",
     "bytesTotal":-12345,"progress":12.5e+1,"speed":0,"agent":{"id":"a","name":"n",
     "lastHeartbeat":"2025-03-01T10:15:00.5+02:00"},"STATUS":"done","status":"running",
     "startedAt":null,"retentionPeriodDays":7},
    {"id":"t2"} ,{}],
  "total":1000000, "limit":20 } )";

TEST(ListStream, EveryCutGivesTheWholeTextsAnswer) {
  Outcome expected = whole(kAnswer);
  ASSERT_EQ(expected.error, "");
  // Each record of the list that counts, byte for byte as it came.
  const size_t t1 = kAnswer.find(R"({"id":"t1")");
  const size_t t2 = kAnswer.find(R"({"id":"t2"})");
  const size_t t1End = kAnswer.rfind('}', t2) + 1;
  expected.sent = std::string(kAnswer.substr(t1, t1End - t1)) + "\n" + R"({"id":"t2"})" + "\n{}\n";
  EXPECT_EQ(streamed(kAnswer, {}), expected);
  for (size_t cut = 0; cut <= kAnswer.size(); ++cut) {
    EXPECT_EQ(streamed(kAnswer, {cut}), expected) << "cut at " << cut;
  }
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < kAnswer.size(); ++i) everyByte.push_back(i);
  EXPECT_EQ(streamed(kAnswer, everyByte), expected);
}

// Records longer than a piece, and pieces that end inside records at every distance from
// their ends.
TEST(ListStream, LongRecordsAcrossPieces) {
  std::string text = R"({"transfers":[)";
  std::string sent;
  for (int i = 0; i < 40; ++i) {
    const std::string record = R"({"id":"t)" + std::to_string(i) + R"(","source":")" +
                               std::string(static_cast<size_t>(i * 997 % 50000), 'a' + i % 26) +
                               R"(","progress":)" + std::to_string(i) + "}";
    text += std::string(i ? "," : "") + record;
    sent += record + "\n";
  }
  text += R"(],"total":40})";
  Outcome expected = whole(text);
  ASSERT_EQ(expected.error, "");
  expected.sent = sent;
  for (const size_t size : {size_t{1000}, size_t{7001}, size_t{16384}, size_t{65536}}) {
    std::vector<size_t> cuts;
    for (size_t at = size; at < text.size(); at += size) cuts.push_back(at);
    EXPECT_EQ(streamed(text, cuts), expected) << "pieces of " << size;
  }
}

TEST(ListStream, ErrorsAreTheWholeTextsErrors) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"  ", "unexpected end of JSON input"},
      {R"({"transfers":[{"id":"t1"},{"id":"t2"})", "unexpected end of JSON input"},
      {R"({"transfers":[{"id":"t1"}]} x)", "invalid character 'x' after top-level value"},
      {R"({"transfers":[{"id":1}]})", R"(cannot decode "id": expected string, got number)"},
      {R"({"transfers":[{"bytesTotal":1.5}]})",
       R"(cannot decode "bytesTotal": expected integer, got number 1.5)"},
      {R"({"transfers":5})", R"(cannot decode "transfers": expected array, got number)"},
      {R"({"transfers":[5]})", R"(cannot decode "transfers": expected object, got number)"},
      {R"({"page":"2","transfers":[]})", R"(cannot decode "page": expected integer, got string)"},
      {"[]", "cannot decode value: expected object, got array"},
      // A damaged text later on wins over a type error before it.
      {R"({"transfers":[{"id":1},{"id":"t2"} {}]})",
       R"(invalid character '{' after array element)"},
      {R"({"page":"2","transfers":[{"id":"t1"}],})",
       "invalid character '}' looking for beginning of object key string"},
      {R"({"transfers":[{"id":1}]}})", "invalid character '}' after top-level value"},
      {R"({"transfers":[{"id":"t1"}],"total":12)", "unexpected end of JSON input"},
      {R"({"transfers":[{"startedAt":"yesterday"}]})",
       R"(cannot decode "startedAt": parsing time "yesterday" as RFC 3339)"},
  };
  for (const auto& c : cases) {
    const Outcome expected = whole(c.text);
    EXPECT_TRUE(expected.error.starts_with(c.error)) << c.text << "\n" << expected.error;
    EXPECT_EQ(streamed(c.text, {}), expected) << c.text;
    std::vector<size_t> everyByte;
    for (size_t i = 1; i < c.text.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(streamed(c.text, everyByte), expected) << c.text;
  }
}

TEST(ListStream, EachListMemberStartsTheListAgain) {
  Collect sink;
  ListWalk<TransferListResponse, std::vector<Transfer>> walk(&TransferListResponse::Transfers,
                                                             sink);
  util::json::ChunkedDecoder decoder(walk);
  decoder.feed(
      R"({"transfers":[{"id":"a"},{"id":"b"}],"Transfers":null,"transfers":[{"id":"c"}]})");
  ASSERT_FALSE(static_cast<bool>(decoder.finish()));
  EXPECT_EQ(sink.restarts, 3);
  EXPECT_EQ(sink.records, std::vector<std::string>{toJSON(Transfer{.ID = "c"})});
}

TEST(ListStream, AnOptionalListTellsWhetherItWasThere) {
  struct None final : RecordSink<AuditLog> {
    void restart() override {}
    void add(AuditLog&&, std::string_view) override {}
  } sink;
  for (auto [text, present] : {std::pair{R"({"logs":[]})", true},
                               {R"({"logs":null})", false},
                               {R"({"total":3})", false}}) {
    ListWalk<AuditLogQueryResult, std::optional<std::vector<AuditLog>>> walk(
        &AuditLogQueryResult::Logs, sink);
    util::json::ChunkedDecoder decoder(walk);
    decoder.feed(text);
    ASSERT_FALSE(static_cast<bool>(decoder.finish())) << text;
    EXPECT_EQ(walk.envelope().Logs.has_value(), present) << text;
  }
}

}  // namespace
}  // namespace pvx::models

namespace pvx::api {
namespace {

// An audit answer ({"data": {...}}) read whole, as decodeAuditResponse reads it.
models::Outcome wholeAudit(std::string_view text) {
  Response response;
  response.status = 200;
  response.body = std::string(text);
  models::AuditLogQueryResult answer;
  auto decode = [](util::json::Reader& r, models::AuditLogQueryResult& out) {
    return models::decodeRecord(r, "", out);
  };
  models::Outcome out;
  if (auto err = decodeAuditResponse(util::Result<Response>(response), &answer, decode)) {
    out.error = err.text();
  } else {
    out.envelope = models::toJSON(answer);
  }
  return out;
}

// The same answer read byte by byte.
models::Outcome streamedAudit(std::string_view text) {
  struct Collect final : models::RecordSink<models::AuditLog> {
    std::vector<models::AuditLog> records;
    void restart() override { records.clear(); }
    void add(models::AuditLog&& e, std::string_view) override { records.push_back(std::move(e)); }
  } sink;
  models::DataListWalk walk(&models::AuditLogQueryResult::Logs, sink);
  util::json::ChunkedDecoder decoder(walk);
  for (char c : text) decoder.feed(std::string_view(&c, 1));
  models::Outcome out;
  if (auto err = decoder.finish()) {
    out.error = util::wrap("failed to decode response", err).text();
  } else if (auto dataErr = walk.dataError()) {
    out.error = util::wrap("failed to decode data", dataErr).text();
  } else {
    models::AuditLogQueryResult answer = walk.envelope();
    if (answer.Logs) answer.Logs = std::move(sink.records);
    out.envelope = models::toJSON(answer);
  }
  return out;
}

TEST(ListStream, AuditAnswersReadAsTheirWholeText) {
  struct Case {
    std::string_view text;
    std::string_view error;  // the start of it; "" for none
  };
  const Case cases[] = {
      {R"({"data":{"logs":[{"id":"a","metadata":{"n":2.50}}],"total":1,"offset":4}})", ""},
      {R"({"data":{"logs":[{"id":1}]},"DATA":{"logs":[{"id":"b"}]}})", ""},  // the last counts
      {R"({"data":{"logs":[{"id":"a"}]},"data":{"total":3}})", ""},
      {R"({"data":null,"other":[1,{"data":2}]})", ""},
      {R"({"data":{"logs":[{"id":1}]}})", R"(failed to decode data: cannot decode "id")"},
      {R"({"data":{"logs":[{"id":"b"}]},"data":{"logs":[{"id":1}]}})",
       R"(failed to decode data: cannot decode "id")"},
      {R"({"data":5})", "failed to decode data: cannot decode value: expected object"},
      {R"({"data":{"logs":[{"id":1}]},"x":})", "failed to decode response: invalid character '}'"},
      {R"({"data":{"logs":[{"id":1}}})", "failed to decode response: invalid character '}'"},
      {"{}", "failed to decode data: unexpected end of JSON input"},
      {"null", "failed to decode data: unexpected end of JSON input"},
      {"[]", "failed to decode response: cannot decode value: expected object, got array"},
      {"", "failed to decode response: unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    const models::Outcome expected = wholeAudit(c.text);
    EXPECT_TRUE(expected.error.starts_with(c.error)) << c.text << "\n" << expected.error;
    EXPECT_EQ(c.error.empty(), expected.error.empty()) << c.text;
    EXPECT_EQ(streamedAudit(c.text), expected) << c.text;
  }
}

}  // namespace
}  // namespace pvx::api
