// JSON codec for the dashboard records, driven by one field table per record.
//
// A record type R declares, in its own namespace, a function found by argument-dependent lookup:
//
//   constexpr auto recordFields(const R*) {
//     return std::make_tuple(field("id", &R::ID), field("lastHeartbeat", &R::LastHeartbeat,
//                            Presence::Nullable), ...);
//   }
//
// Decoding walks the members of the object: a key matches a field exactly, else without regard to
// letter case; a later member overwrites an earlier one; unknown members are skipped; null or a
// missing member leaves a field empty (no value for an optional one). Types are strict.
// Encoding writes the fields in table order with their presence rule.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json.hpp"
#include "util/json_time.hpp"
#include "util/time.hpp"

namespace pvx::models {

enum class Presence {
  Always,     // always written; a missing or null member reads as the empty value
  Nullable,   // std::optional: no value is written as null
  OmitEmpty,  // left out when empty (for std::optional: when it holds no value)
  // std::optional whose presence matters on reading but which is left out when it holds no
  // value or an empty one (a map that is absent, null or {}).
  OmitAbsentOrEmpty,
};

template <class R, class T>
struct Field {
  std::string_view key;
  T R::*member;
  Presence presence;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member, Presence p = Presence::Always) {
  return {key, member, p};
}

// A JSON value kept as the bytes it arrived with (decoded later, or written back re-indented).
struct RawJSON {
  std::string text;
  bool empty() const { return text.empty(); }
  bool operator==(const RawJSON&) const = default;
};

// A record together with the bytes it arrived as. Decoding makes every check of the record's own
// decoding and keeps the bytes; encoding writes the bytes back re-indented, so that a record is
// shown with every member that was sent, in its order and with its numbers' spelling. A record
// made here rather than decoded (no bytes) is encoded from its fields.
template <class R>
struct AsSent : R {
  std::string sent;
};

template <class R>
concept Record = requires {
  recordFields(static_cast<const R*>(nullptr));
};

template <class R>
bool decodeRecord(util::json::Reader& r, std::string_view member, R& out);
template <class R>
void encodeRecord(util::json::Writer& w, const R& record);
// The same, but a field that writeInstead(key, writer) writes itself (it returns true then) is
// written that way: a list kept apart from its record, say.
template <class R, class WriteInstead>
void encodeRecord(util::json::Writer& w, const R& record, WriteInstead&& writeInstead);

// Whole texts: the JSON form of a record, and a record from a JSON text.
template <class R>
std::string toJSON(const R& record, int indent = 0);
template <class R>
util::Error fromJSON(std::string_view text, R& out);

// ---- inline implementations -----------------------------------------------------------------

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

bool decodeValue(util::json::Reader& r, std::string_view key, std::string& out);
bool decodeValue(util::json::Reader& r, std::string_view key, std::int64_t& out);
bool decodeValue(util::json::Reader& r, std::string_view key, double& out);
bool decodeValue(util::json::Reader& r, std::string_view key, bool& out);
bool decodeValue(util::json::Reader& r, std::string_view key, util::Time& out);
bool decodeValue(util::json::Reader& r, std::string_view key, RawJSON& out);
bool decodeValue(util::json::Reader& r, std::string_view key,
                 std::map<std::string, util::json::Value>& out);
bool decodeValue(util::json::Reader& r, std::string_view key,
                 std::map<std::string, std::string>& out);

void encodeValue(util::json::Writer& w, const std::string& v);
void encodeValue(util::json::Writer& w, std::int64_t v);
void encodeValue(util::json::Writer& w, double v);
void encodeValue(util::json::Writer& w, bool v);
void encodeValue(util::json::Writer& w, const util::Time& v);
void encodeValue(util::json::Writer& w, const RawJSON& v);
void encodeValue(util::json::Writer& w, const std::map<std::string, util::json::Value>& v);
void encodeValue(util::json::Writer& w, const std::map<std::string, std::string>& v);

// Declared first so that each can call the others whatever the nesting.
template <Record R>
bool decodeValue(util::json::Reader& r, std::string_view key, R& out);
template <class T>
bool decodeValue(util::json::Reader& r, std::string_view key, std::optional<T>& out);
template <class T>
bool decodeValue(util::json::Reader& r, std::string_view key, std::vector<T>& out);
template <Record R>
void encodeValue(util::json::Writer& w, const R& v);
template <class R>
bool decodeValue(util::json::Reader& r, std::string_view key, AsSent<R>& out);
template <class R>
void encodeValue(util::json::Writer& w, const AsSent<R>& v);
template <class T>
void encodeValue(util::json::Writer& w, const std::optional<T>& v);
template <class T>
void encodeValue(util::json::Writer& w, const std::vector<T>& v);

template <Record R>
bool decodeValue(util::json::Reader& r, std::string_view key, R& out) {
  return decodeRecord(r, key, out);
}

template <class R>
bool decodeValue(util::json::Reader& r, std::string_view key, AsSent<R>& out) {
  util::json::Kind kind = util::json::Kind::Null;
  if (!r.peek(kind)) return false;
  const size_t start = r.offset();
  if (!decodeValue(r, key, static_cast<R&>(out))) return false;
  out.sent.assign(r.readSince(start));
  return true;
}

template <class R>
void encodeValue(util::json::Writer& w, const AsSent<R>& v) {
  if (v.sent.empty()) {
    encodeValue(w, static_cast<const R&>(v));
  } else {
    w.rawValid(v.sent);
  }
}

template <class T>
bool decodeValue(util::json::Reader& r, std::string_view key, std::optional<T>& out) {
  util::json::Kind kind = util::json::Kind::Null;
  if (!r.peek(kind)) return false;
  if (kind == util::json::Kind::Null) {
    out.reset();
    return r.readNull();
  }
  if (!out) out.emplace();
  return decodeValue(r, key, *out);
}

template <class T>
bool decodeValue(util::json::Reader& r, std::string_view key, std::vector<T>& out) {
  util::json::Kind kind = util::json::Kind::Null;
  if (!r.peek(kind)) return false;
  if (kind == util::json::Kind::Null) {
    out.clear();
    return r.readNull();
  }
  if (kind != util::json::Kind::Array) return r.typeError(key, "array", kind);
  out.clear();
  if (!r.beginArray()) return false;
  while (r.nextElement()) {
    out.emplace_back();
    if (!decodeValue(r, key, out.back())) return false;
  }
  return !r.failed();
}

template <Record R>
void encodeValue(util::json::Writer& w, const R& v) {
  encodeRecord(w, v);
}

template <class T>
void encodeValue(util::json::Writer& w, const std::optional<T>& v) {
  if (v) {
    encodeValue(w, *v);
  } else {
    w.null();
  }
}

template <class T>
void encodeValue(util::json::Writer& w, const std::vector<T>& v) {
  w.beginArray();
  for (const auto& item : v) encodeValue(w, item);
  w.endArray();
}

template <class T>
bool isEmpty(const T& v) {
  if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, RawJSON>) {
    return v.empty();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;  // records and times are never empty
  }
}

template <class R>
constexpr auto keysOf() {
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
      recordFields(static_cast<const R*>(nullptr)));
}

// Calls fn with the i-th field of the table.
template <class Tuple, class Fn, size_t... I>
bool visitField(const Tuple& fields, size_t i, Fn&& fn, std::index_sequence<I...>) {
  bool ok = false;
  static_cast<void>(((i == I ? (ok = fn(std::get<I>(fields)), true) : false) || ...));
  return ok;
}

}  // namespace detail

template <class R>
bool decodeRecord(util::json::Reader& r, std::string_view member, R& out) {
  static constexpr auto fields = recordFields(static_cast<const R*>(nullptr));
  static constexpr auto keys = detail::keysOf<R>();
  constexpr size_t count = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;
  return util::json::decodeObject(
      r, member, keys.data(), keys.size(), [&](size_t i, util::json::Reader& rr) {
        return detail::visitField(
            fields, i,
            [&](const auto& f) { return detail::decodeValue(rr, f.key, out.*(f.member)); },
            std::make_index_sequence<count>());
      });
}

template <class R>
void encodeRecord(util::json::Writer& w, const R& record) {
  encodeRecord(w, record, [](std::string_view, util::json::Writer&) { return false; });
}

template <class R, class WriteInstead>
void encodeRecord(util::json::Writer& w, const R& record, WriteInstead&& writeInstead) {
  static constexpr auto fields = recordFields(static_cast<const R*>(nullptr));
  w.beginObject();
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fld) {
          const auto& value = record.*(fld.member);
          if (fld.presence == Presence::OmitEmpty && detail::isEmpty(value)) return;
          if constexpr (detail::IsOptional<std::remove_cvref_t<decltype(value)>>::value) {
            if (fld.presence == Presence::OmitAbsentOrEmpty &&
                (!value || detail::isEmpty(*value))) {
              return;
            }
          }
          w.key(fld.key);
          if (!writeInstead(fld.key, w)) detail::encodeValue(w, value);
        };
        (one(f), ...);
      },
      fields);
  w.endObject();
}

template <class R>
std::string toJSON(const R& record, int indent) {
  std::string out;
  util::json::Writer w(out, indent);
  detail::encodeValue(w, record);
  return out;
}

template <class R>
util::Error fromJSON(std::string_view text, R& out) {
  return util::json::parse(text,
                           [&](util::json::Reader& r) { return detail::decodeValue(r, "", out); });
}

}  // namespace pvx::models
