// libFuzzer target for the JSON reader fed in pieces and the record decoders.
//
// The first byte of an input picks a list answer type and the size of the pieces; the rest is
// the answer. Afterwards:
//  - decoding it piece by piece gives what decoding the whole text gives: the same error text,
//    or the same records and members;
//  - a decoded answer written out, decoded again and written out again gives the same text;
//  - the answer re-indented as raw JSON (as the agent link prints its messages) reads back as
//    JSON and is valid UTF-8;
//  - the local walk of the audit chain over the entries of an audit answer never verifies more
//    entries than it walked, and calls valid exactly what has no break;
//  - an audit checkpoint file that decodes is written back to text that decodes the same.
// A broken rule aborts with a message, which libFuzzer reports as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "audit/chain_walk.hpp"
#include "audit/checkpoints.hpp"
#include "models/list_stream.hpp"
#include "models/models.hpp"
#include "util/json.hpp"
#include "util/json_chunked.hpp"
#include "util/text.hpp"

namespace {

using namespace pvx;

[[noreturn]] void broken(const char* rule, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "%s\n--- one:\n%.*s\n--- other:\n%.*s\n", rule, static_cast<int>(a.size()),
               a.data(), static_cast<int>(b.size()), b.data());
  std::abort();
}

bool validUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    if (static_cast<unsigned char>(text[i]) >= 0x80 && util::decodeUtf8(text, i, len) < 0) {
      return false;
    }
    i += len;
  }
  return true;
}

template <class T>
struct Collect final : models::RecordSink<T> {
  std::vector<T> records;
  void restart() override { records.clear(); }
  // The bytes handed along are the record's own: alone they decode to the same record, and
  // copied as raw text they stay JSON.
  void add(T&& record, std::string_view sent) override {
    T again;
    if (auto err = models::fromJSON(sent, again))
      broken("a record's bytes do not decode", sent, err.text());
    if (models::toJSON(again) != models::toJSON(record)) {
      broken("a record's bytes decode to another record", models::toJSON(record),
             models::toJSON(again));
    }
    std::string copied;
    util::json::Writer(copied, 2).rawValid(sent);
    if (auto err = util::json::parse(copied, [](util::json::Reader& r) { return r.skipValue(); })) {
      broken("a record's bytes copied are no JSON", copied, err.text());
    }
    records.push_back(std::move(record));
  }
};

// The answer (or error) as text, decoded whole or in pieces of `piece` bytes.
template <class E, class List>
std::string decodeWhole(std::string_view text) {
  E answer;
  if (auto err = models::fromJSON(text, answer)) return "error: " + err.text();
  return models::toJSON(answer, 2);
}

template <class E, class List>
std::string decodeInPieces(std::string_view text, size_t piece, List E::*list) {
  using T = typename models::ListElement<List>::type;
  Collect<T> sink;
  models::ListWalk<E, List> walk(list, sink);
  util::json::ChunkedDecoder decoder(walk);
  // Each piece from a buffer spoilt once fed, as the transport reuses its own.
  std::string buffer;
  for (size_t at = 0; at < text.size(); at += piece) {
    buffer.assign(text.substr(at, piece));
    decoder.feed(buffer);
    buffer.assign(buffer.size(), '\xff');
  }
  if (auto err = decoder.finish()) return "error: " + err.text();
  E answer = walk.envelope();
  if constexpr (models::detail::IsOptional<List>::value) {
    if (answer.*list) *(answer.*list) = std::move(sink.records);
  } else {
    answer.*list = std::move(sink.records);
  }
  return models::toJSON(answer, 2);
}

template <class E, class List>
void check(std::string_view text, size_t piece, List E::*list) {
  const std::string whole = decodeWhole<E, List>(text);
  const std::string pieces = decodeInPieces(text, piece, list);
  if (whole != pieces)
    broken("decoding in pieces differs from decoding the whole text", whole, pieces);
  if (whole.starts_with("error: ")) return;
  const std::string again = decodeWhole<E, List>(whole);
  if (again != whole) broken("a written answer does not read back the same", whole, again);
}

void walkChain(std::string_view text) {
  models::AuditLogQueryResult answer;
  if (models::fromJSON(text, answer) || !answer.Logs || answer.Logs->empty()) return;
  const models::AuditLog& first = answer.Logs->front();
  audit::ChainWalk walk(audit::ChainHead{first.SequenceNumber, first.Hash.value_or("")},
                        {{.SequenceNumber = 1, .Hash = "kept"}});
  walk.pageStarts(answer.Total);
  for (models::AuditLog entry : *answer.Logs) walk.add(std::move(entry), "");
  walk.finish();
  const models::ChainVerificationResult result = walk.result();
  if (result.VerifiedEntries > result.TotalEntries || result.VerifiedEntries < 0)
    broken("more entries verified than walked", text, std::to_string(result.VerifiedEntries));
  if (result.Valid == result.FirstBreak.has_value())
    broken("valid and a break disagree", text, models::toJSON(result));
}

void checkpointsReadBack(std::string_view text) {
  auto kept = audit::CheckpointStore::decode(text);
  if (!kept) return;
  const std::string written = audit::CheckpointStore::encode(*kept);
  auto again = audit::CheckpointStore::decode(written);
  if (!again || *again != *kept) broken("checkpoints do not read back as written", text, written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t piece = 1 + (choice >> 2) % 17;
  switch (choice & 3) {
    case 0: check(text, piece, &models::TransferListResponse::Transfers); break;
    case 1: check(text, piece, &models::TriggerListResponse::Triggers); break;
    case 2: check(text, piece, &models::TemplateListResponse::Templates); break;
    case 3:
      check(text, piece, &models::AuditLogQueryResult::Logs);
      walkChain(text);
      checkpointsReadBack(text);
      break;
  }

  util::json::Reader r(text);
  if (r.skipValue() && r.finish()) {
    std::string out;
    util::json::Writer(out, 2).raw(text);
    util::json::Reader back(out);
    if (!back.skipValue() || !back.finish())
      broken("re-indented JSON does not read back", text, out);
    if (!validUtf8(out)) broken("re-indented JSON is not UTF-8", text, out);
  }
  return 0;
}
