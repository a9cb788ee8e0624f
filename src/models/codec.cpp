/*
 * Defines the non-template decode and encode overloads for the leaf types that codec.hpp field
 * tables name. Most of them forward to util::json helpers, while RawJSON and string-to-string maps
 * are handled here.
 */
#include "models/codec.hpp"

namespace pvx::models::detail {

namespace json = util::json;

bool decodeValue(json::Reader& r, std::string_view key, std::string& out) {
  return json::decodeString(r, key, out);
}
bool decodeValue(json::Reader& r, std::string_view key, std::int64_t& out) {
  return json::decodeInt(r, key, out);
}
bool decodeValue(json::Reader& r, std::string_view key, double& out) {
  return json::decodeDouble(r, key, out);
}
bool decodeValue(json::Reader& r, std::string_view key, bool& out) {
  return json::decodeBool(r, key, out);
}
bool decodeValue(json::Reader& r, std::string_view key, util::Time& out) {
  return json::decodeTime(r, key, out);
}
// Any kind of value is accepted and kept as its bytes, so the key is never needed for a type
// error.
bool decodeValue(json::Reader& r, std::string_view, RawJSON& out) {
  std::string_view raw;
  if (!r.rawValue(raw)) return false;
  out.text.assign(raw);
  return true;
}
bool decodeValue(json::Reader& r, std::string_view key, std::map<std::string, json::Value>& out) {
  return json::decodeMap(r, key, out);
}
// Null leaves the map untouched. Entries are merged into what out already holds, and a repeated
// name keeps its last value. A non-string value reports that member's name rather than key.
bool decodeValue(json::Reader& r, std::string_view key, std::map<std::string, std::string>& out) {
  json::Kind kind = json::Kind::Null;
  if (!r.peek(kind)) return false;
  if (kind == json::Kind::Null) return r.readNull();
  if (kind != json::Kind::Object) return r.typeError(key, "object", kind);
  if (!r.beginObject()) return false;
  std::string name;
  while (r.nextMember(name)) {
    std::string value;
    if (!json::decodeString(r, name, value)) return false;
    out[name] = std::move(value);
  }
  // nextMember returns false both at the end and on error, so failure is read from the reader.
  return !r.failed();
}

void encodeValue(json::Writer& w, const std::string& v) {
  w.string(v);
}
void encodeValue(json::Writer& w, std::int64_t v) {
  w.integer(v);
}
void encodeValue(json::Writer& w, double v) {
  w.number(v);
}
void encodeValue(json::Writer& w, bool v) {
  w.boolean(v);
}
void encodeValue(json::Writer& w, const util::Time& v) {
  json::writeTime(w, v);
}
// Empty text means no bytes were kept, and it is written as null.
void encodeValue(json::Writer& w, const RawJSON& v) {
  if (v.text.empty()) {
    w.null();
  } else {
    w.raw(v.text);
  }
}
void encodeValue(json::Writer& w, const std::map<std::string, json::Value>& v) {
  w.beginObject();
  for (const auto& [k, item] : v) {
    w.key(k);
    w.value(item);
  }
  w.endObject();
}
// Keys come out in the map's sorted order, not in the order they arrived.
void encodeValue(json::Writer& w, const std::map<std::string, std::string>& v) {
  w.beginObject();
  for (const auto& [k, item] : v) {
    w.key(k);
    w.string(item);
  }
  w.endObject();
}

}  // namespace pvx::models::detail
