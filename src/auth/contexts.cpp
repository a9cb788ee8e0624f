/*
 * Reads, checks and writes the contexts record kept in contexts.json. decodeContexts parses the
 * JSON into a Contexts, with decodeEntry filling each array element, then turns a current context
 * of "default" back into "" and runs checkContexts, so a hand-edited file with a bad or repeated
 * name, credentials on "default" or an undefined current context is refused as a whole.
 * encodeContexts writes the same keys with two-space indentation and leaves out the credentials of
 * "default". loadContexts treats a missing file as an empty record, and saveContexts replaces the
 * file atomically.
 */
#include "auth/contexts.hpp"

#include "auth/credential_helper.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace pvx::auth {

namespace json = util::json;
using util::Error;

// Linear search that returns the first entry with that name, or nullptr. A decoded record never
// holds duplicate names because checkContexts refuses them.
ContextEntry* Contexts::find(std::string_view name) {
  for (ContextEntry& e : Entries) {
    if (e.Name == name) return &e;
  }
  return nullptr;
}

const ContextEntry* Contexts::find(std::string_view name) const {
  // find only reads Entries, so calling the mutable overload through const_cast writes nothing.
  return const_cast<Contexts*>(this)->find(name);
}

Error checkContextName(std::string_view name) {
  auto isAlnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  // The empty check comes before name[0] is read. For example, "a.b-c" passes, while "-x", "" and
  // a 65-character name fail.
  bool ok = !name.empty() && name.size() <= kMaxContextNameLength && isAlnum(name[0]);
  // Once a bad character sets ok to false, it stays false for the rest of the loop.
  for (char c : name) ok = ok && (isAlnum(c) || c == '.' || c == '_' || c == '-');
  if (ok) return {};
  return Error::New("invalid context name " + util::quote(std::string(name)) +
                    ": use letters, digits, '.', '_' and '-', starting with a letter or digit, "
                    "at most " +
                    std::to_string(kMaxContextNameLength) + " characters");
}

std::string encodeContexts(const Contexts& contexts) {
  std::string out;
  json::Writer w(out, 2);
  w.beginObject();
  w.key("currentContext");
  // current() writes "default" when Current is empty; decodeContexts clears it back to "" on
  // reading, so a round trip gives an equal record.
  w.string(contexts.current());
  w.key("credentialHelper");
  w.string(contexts.CredentialHelper);
  w.key("contexts");
  w.beginArray();
  for (const ContextEntry& e : contexts.Entries) {
    w.beginObject();
    w.key("name");
    w.string(e.Name);
    // The credentials of "default" live in config.json. Writing only its name and helper keeps the
    // file acceptable to checkContexts, which refuses "default" with credentials.
    if (e.Name != kDefaultContext) {
      w.key("serverURL");
      w.string(e.Credentials.ServerURL);
      w.key("apiKey");
      w.string(e.Credentials.APIKey);
      w.key("jwtToken");
      w.string(e.Credentials.JWTToken);
    }
    w.key("credentialHelper");
    w.string(e.CredentialHelper);
    w.endObject();
  }
  w.endArray();
  w.endObject();
  out += "\n";
  return out;
}

namespace {

bool decodeEntry(json::Reader& r, ContextEntry& e) {
  static constexpr std::string_view keys[] = {"name", "serverURL", "apiKey", "jwtToken",
                                              "credentialHelper"};
  json::Kind kind = json::Kind::Null;
  if (!r.peek(kind)) return false;
  if (kind != json::Kind::Object) return r.typeError("contexts", "object", kind);
  // decodeObject passes the index of the matched key, and fields lists the targets in the same
  // order as keys, so fields[i] is that key's string.
  return json::decodeObject(r, "", keys, std::size(keys), [&](size_t i, json::Reader& rr) {
    std::string* fields[] = {&e.Name, &e.Credentials.ServerURL, &e.Credentials.APIKey,
                             &e.Credentials.JWTToken, &e.CredentialHelper};
    return json::decodeString(rr, keys[i], *fields[i]);
  });
}

// What a hand edit could break: every name valid and once, the current one among them,
// "default" with no credentials (those are config.json's), and helpers named as names.
Error checkContexts(const Contexts& contexts) {
  // An empty helper name means none is set, so only non-empty names are checked.
  if (!contexts.CredentialHelper.empty()) {
    if (auto err = checkHelperName(contexts.CredentialHelper)) return err;
  }
  for (size_t i = 0; i < contexts.Entries.size(); ++i) {
    const ContextEntry& e = contexts.Entries[i];
    if (auto err = checkContextName(e.Name)) return err;
    // Each entry is compared with all earlier ones, so the error names the first name that
    // repeats.
    for (size_t j = 0; j < i; ++j) {
      if (contexts.Entries[j].Name == e.Name) {
        return Error::New("context " + util::quote(e.Name) + " appears twice");
      }
    }
    if (!e.CredentialHelper.empty()) {
      if (auto err = checkHelperName(e.CredentialHelper)) return err;
    }
    // Any field of Credentials that differs from a default-built Config is refused for "default".
    if (e.Name == kDefaultContext && e.Credentials != Config{}) {
      return Error::New("the context \"default\" keeps its credentials in " +
                        std::string(kConfigFileName) + ", not here");
    }
  }
  // "default" needs no entry, because its credentials are in config.json. Any other current name
  // must have one; for example, currentContext "staging" with no "staging" entry is an error.
  if (contexts.current() != kDefaultContext && !contexts.find(contexts.Current)) {
    return Error::New("the current context " + util::quote(contexts.Current) + " is not defined");
  }
  return {};
}

}  // namespace

util::Result<Contexts> decodeContexts(std::string_view text) {
  static constexpr std::string_view keys[] = {"currentContext", "credentialHelper", "contexts"};
  Contexts contexts;
  auto err = json::parse(text, [&](json::Reader& r) {
    json::Kind kind = json::Kind::Null;
    if (!r.peek(kind)) return false;
    if (kind != json::Kind::Object) return r.typeError("", "object", kind);
    return json::decodeObject(r, "", keys, std::size(keys), [&](size_t i, json::Reader& rr) {
      if (i == 0) return json::decodeString(rr, keys[0], contexts.Current);
      if (i == 1) return json::decodeString(rr, keys[1], contexts.CredentialHelper);
      json::Kind k = json::Kind::Null;
      if (!rr.peek(k)) return false;
      // "contexts": null is accepted and leaves Entries empty.
      if (k == json::Kind::Null) return rr.readNull();
      if (k != json::Kind::Array) return rr.typeError(keys[2], "array", k);
      if (!rr.beginArray()) return false;
      while (rr.nextElement()) {
        // The entry is added first so that decodeEntry fills it in place. On failure the whole
        // parse fails and the record is not returned.
        contexts.Entries.emplace_back();
        if (!decodeEntry(rr, contexts.Entries.back())) return false;
      }
      // The loop also ends on a read error, so failed() tells a clean end of the array from a
      // broken one.
      return !rr.failed();
    });
  });
  if (err) return err;
  if (contexts.Current == kDefaultContext) contexts.Current.clear();
  if (auto bad = checkContexts(contexts)) return bad;
  return contexts;
}

util::Result<Contexts> loadContexts(const std::filesystem::path& file) {
  auto data = util::readFile(file);
  if (!data) {
    // A missing file is not an error: before any context is made, only "default" exists.
    if (util::isNotExist(data.error())) return Contexts{};
    return data.error();
  }
  return decodeContexts(*data);
}

Error saveContexts(const std::filesystem::path& file, const Contexts& contexts) {
  // Mode 0600 because the file holds API keys and tokens.
  return util::writeFileAtomic(file, encodeContexts(contexts), 0600);
}

}  // namespace pvx::auth
