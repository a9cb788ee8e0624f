/*
 * Maps Time to and from JSON strings in RFC 3339 form, keeping the null-leaves-as-is and
 * type-error rules of the other member decoders.
 */
#include "util/json_time.hpp"

#include "util/text.hpp"

namespace pvx::util::json {

bool decodeTime(Reader& r, std::string_view member, Time& out) {
  thread_local std::string text;  // reused: a list decodes a time or two per record
  Kind k = Kind::Null;
  if (!r.peek(k)) return false;
  if (k == Kind::Null) return r.readNull();
  if (k != Kind::String) return r.typeError(member, "string", k);
  if (!r.readPeekedString(text)) return false;
  auto t = parseRFC3339(text);
  if (!t) {
    // A string that does not parse fails with the parser's text behind the quoted member name.
    r.fail("cannot decode " + quote(member) + ": " + t.error().text());
    return false;
  }
  out = *t;
  return true;
}

void writeTime(Writer& w, const Time& t) {
  w.string(formatRFC3339(t));
}

}  // namespace pvx::util::json
