// The common shape of an endpoint: one request, the answer decoded into a record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "models/codec.hpp"

namespace pvx::api {

template <class T>
util::Result<T> decodeInto(const util::Result<Response>& response) {
  T out;
  auto decode = [](util::json::Reader& r, T& t) { return models::decodeRecord(r, "", t); };
  if (auto err = decodeResponse(response, &out, decode)) return err;
  return out;
}

template <class T>
util::Result<T> decodeAuditInto(const util::Result<Response>& response) {
  T out;
  auto decode = [](util::json::Reader& r, T& t) { return models::decodeRecord(r, "", t); };
  if (auto err = decodeAuditResponse(response, &out, decode)) return err;
  return out;
}

// A request whose body is the record, compact.
template <class T>
std::optional<std::string> jsonBody(const T& record) {
  return models::toJSON(record);
}

// The delete operations: any status of 400 or above fails with "<what> (status %d)".
util::Error deleteAt(Client& client, const std::string& path, std::string_view what);

}  // namespace pvx::api
