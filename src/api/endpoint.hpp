// The common shape of an endpoint: one request, the answer decoded into a record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "models/codec.hpp"
#include "models/list_stream.hpp"
#include "util/json_chunked.hpp"

namespace pvx::api {

template <class T>
util::Result<T> decodeInto(const util::Result<Response>& response) {
  T out;
  auto decode = [](util::json::Reader& r, T& t) { return models::detail::decodeValue(r, "", t); };
  if (auto err = decodeResponse(response, &out, decode)) return err;
  return out;
}

template <class T>
util::Result<T> decodeAuditInto(const util::Result<Response>& response) {
  T out;
  auto decode = [](util::json::Reader& r, T& t) { return models::detail::decodeValue(r, "", t); };
  if (auto err = decodeAuditResponse(response, &out, decode)) return err;
  return out;
}

// GETs a list answer and decodes it as it arrives: its records go to sink one at a time, the
// rest of the answer is returned. Errors as decodeResponse gives them.
template <class E, class List>
util::Result<E> streamList(Client& client, const std::string& path, List E::*list,
                           models::RecordSink<typename models::ListElement<List>::type>& sink) {
  models::ListWalk<E, List> walk(list, sink);
  util::json::ChunkedDecoder decoder(walk);
  auto response = client.streamRequest(path, [&](std::string_view chunk) {
    decoder.feed(chunk);
    return util::Error();  // a damaged answer is still read to its end: a broken-off one says so
  });
  if (!response) return response.error();
  if (auto err = statusError(*response)) return err;
  if (auto err = decoder.finish()) return util::wrap("failed to decode response", err);
  return std::move(walk.envelope());
}

// The same with the whole list in the answer.
template <class E, class List>
util::Result<E> collectList(Client& client, const std::string& path, List E::*list) {
  using T = typename models::ListElement<List>::type;
  struct Collect final : models::RecordSink<T> {
    std::vector<T> records;
    void restart() override { records.clear(); }
    void add(T&& record, std::string_view) override { records.push_back(std::move(record)); }
  } collect;
  auto answer = streamList(client, path, list, collect);
  if (!answer) return answer;
  if constexpr (models::detail::IsOptional<List>::value) {
    if ((*answer).*list) ((*answer).*list) = std::move(collect.records);
  } else {
    (*answer).*list = std::move(collect.records);
  }
  return answer;
}

// A request whose body is the record, compact.
template <class T>
std::optional<std::string> jsonBody(const T& record) {
  return models::toJSON(record);
}

// A call whose answer decodes into T.
template <class T>
Call<T> callFor(const Client& client, std::string_view method, const std::string& path,
                std::optional<std::string> body = std::nullopt) {
  Call<T> call{client.newRequest(method, path, ContentType::Json), &decodeInto<T>};
  call.request.body = std::move(body);
  return call;
}

// The delete operations: any status of 400 or above fails with "<what> (status %d)", followed by
// ": <reason>" when the body is {"error": "<reason>"}.
Call<Nothing> deleteCall(const Client& client, const std::string& path, std::string_view what);

}  // namespace pvx::api
