/*
 * Checks a type name against the accepted list and turns a ConnectionProfile into JSON and back
 * for the record store. decode matches each member name to its index in a key table and, for most
 * keys, to the string field at the same index of a pointer table. Port, options, the two times and
 * the kept-secrets members have their own decoders. encode always writes id, name, type and both
 * times, and leaves out empty strings, a zero port, empty options and an empty kept-secrets list.
 */
#include "connections/store.hpp"

#include "util/json_time.hpp"

namespace pvx::connections {

namespace json = util::json;

bool isConnectionType(std::string_view type) {
  for (auto t : kConnectionTypes) {
    if (t == type) return true;
  }
  return false;
}

namespace {

// Reads a JSON array of strings into out, which is cleared first. A null gives an empty list, and
// any other kind is a type error naming member.
bool decodeStrings(json::Reader& r, std::string_view member, std::vector<std::string>& out) {
  json::Kind kind = json::Kind::Null;
  if (!r.peek(kind)) return false;
  out.clear();
  if (kind == json::Kind::Null) return r.readNull();
  if (kind != json::Kind::Array) return r.typeError(member, "array", kind);
  if (!r.beginArray()) return false;
  while (r.nextElement()) {
    out.emplace_back();
    if (!json::decodeString(r, member, out.back())) return false;
  }
  return !r.failed();
}

}  // namespace

bool ProfileTraits::decode(json::Reader& r, ConnectionProfile& p) {
  static constexpr std::string_view keys[] = {
      "id",      "name",        "type",      "host",      "port",          "username",   "password",
      "sshKey",  "sshKeyPath",  "accessKey", "secretKey", "region",        "bucket",     "path",
      "options", "description", "createdAt", "updatedAt", "secretsKeptBy", "keptSecrets"};
  // This table must stay aligned with keys, index by index, for the first sixteen keys. The null
  // slots (port, options) and the keys past the table's end are all handled before the lookup at
  // the end of the callback.
  std::string* texts[] = {&p.ID,         &p.Name,      &p.Type,      &p.Host,
                          nullptr,       &p.Username,  &p.Password,  &p.SSHKey,
                          &p.SSHKeyPath, &p.AccessKey, &p.SecretKey, &p.Region,
                          &p.Bucket,     &p.Path,      nullptr,      &p.Description};
  return json::decodeObject(r, "", keys, std::size(keys), [&](size_t i, json::Reader& rr) {
    const auto key = keys[i];
    if (key == "port") return json::decodeInt(rr, key, p.Port);
    if (key == "options") return json::decodeMap(rr, key, p.Options);
    if (key == "createdAt") return json::decodeTime(rr, key, p.CreatedAt);
    if (key == "updatedAt") return json::decodeTime(rr, key, p.UpdatedAt);
    if (key == "secretsKeptBy") return json::decodeString(rr, key, p.SecretsKeptBy);
    if (key == "keptSecrets") return decodeStrings(rr, key, p.KeptSecrets);
    return json::decodeString(rr, key, *texts[i]);
  });
}

void ProfileTraits::encode(json::Writer& w, const ConnectionProfile& p) {
  auto text = [&](std::string_view key, const std::string& value) {
    if (value.empty()) return;
    w.key(key);
    w.string(value);
  };
  w.beginObject();
  w.key("id");
  w.string(p.ID);
  w.key("name");
  w.string(p.Name);
  w.key("type");
  w.string(p.Type);
  text("host", p.Host);
  // A zero port means the protocol's default, so it is left out.
  if (p.Port != 0) {
    w.key("port");
    w.integer(p.Port);
  }
  text("username", p.Username);
  text("password", p.Password);
  text("sshKey", p.SSHKey);
  text("sshKeyPath", p.SSHKeyPath);
  text("accessKey", p.AccessKey);
  text("secretKey", p.SecretKey);
  text("region", p.Region);
  text("bucket", p.Bucket);
  text("path", p.Path);
  if (!p.Options.empty()) {
    w.key("options");
    w.value(json::Value{.kind = json::Kind::Object, .object = p.Options});
  }
  text("description", p.Description);
  text("secretsKeptBy", p.SecretsKeptBy);
  if (!p.KeptSecrets.empty()) {
    w.key("keptSecrets");
    w.beginArray();
    for (const auto& name : p.KeptSecrets) w.string(name);
    w.endArray();
  }
  w.key("createdAt");
  json::writeTime(w, p.CreatedAt);
  w.key("updatedAt");
  json::writeTime(w, p.UpdatedAt);
  w.endObject();
}

}  // namespace pvx::connections
