/*
 * JSON form of BridgeConfig for the RecordStore that keeps bridges.json: decode fills one record
 * from an object, and encode writes one. encode leaves out options and description when they are
 * empty.
 */
#include "bridges/store.hpp"

#include "util/json_time.hpp"

namespace pvx::bridges {

namespace json = util::json;

bool BridgeTraits::decode(json::Reader& r, BridgeConfig& b) {
  static constexpr std::string_view keys[] = {
      "id",      "name",        "sourceConnection", "destConnection", "protocolMapping",
      "options", "description", "createdAt",        "updatedAt"};
  // texts follows the order of keys, and it has only seven slots. "options", "createdAt" and
  // "updatedAt" return before texts[i] is read, so the null slot and indices 7 and 8 are never
  // dereferenced.
  std::string* texts[] = {
      &b.ID,   &b.Name,       &b.SourceConnection, &b.DestConnection, &b.ProtocolMapping,
      nullptr, &b.Description};
  return json::decodeObject(r, "", keys, std::size(keys), [&](size_t i, json::Reader& rr) {
    const auto key = keys[i];
    if (key == "options") return json::decodeMap(rr, key, b.Options);
    if (key == "createdAt") return json::decodeTime(rr, key, b.CreatedAt);
    if (key == "updatedAt") return json::decodeTime(rr, key, b.UpdatedAt);
    return json::decodeString(rr, key, *texts[i]);
  });
}

void BridgeTraits::encode(json::Writer& w, const BridgeConfig& b) {
  w.beginObject();
  w.key("id");
  w.string(b.ID);
  w.key("name");
  w.string(b.Name);
  w.key("sourceConnection");
  w.string(b.SourceConnection);
  w.key("destConnection");
  w.string(b.DestConnection);
  w.key("protocolMapping");
  w.string(b.ProtocolMapping);
  // A record with no options gets no "options" key.
  if (!b.Options.empty()) {
    w.key("options");
    // The options map is written as one JSON object value.
    w.value(json::Value{.kind = json::Kind::Object, .object = b.Options});
  }
  if (!b.Description.empty()) {
    w.key("description");
    w.string(b.Description);
  }
  w.key("createdAt");
  json::writeTime(w, b.CreatedAt);
  w.key("updatedAt");
  json::writeTime(w, b.UpdatedAt);
  w.endObject();
}

}  // namespace pvx::bridges
