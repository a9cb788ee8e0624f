// Decoding a list answer ({"agents": [...]}, {"transfers": [...], "page": 1, ...}) while it
// arrives: each element of the list is decoded and handed on, then dropped, so that memory holds
// what the receiver keeps of it and not the whole answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "models/codec.hpp"
#include "util/json.hpp"
#include "util/json_chunked.hpp"

namespace pvx::models {

// Receives the records of a list as they are decoded.
template <class T>
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // A list member begins: a later member of the same name (in any letter case) replaces the
  // list of an earlier one, so what came before is dropped.
  virtual void restart() = 0;
  // sent: the element's bytes as they arrived (valid JSON), for printing the record as it came.
  virtual void add(T&& record, std::string_view sent) = 0;
};

// The element type of a list field: std::vector<T> or std::optional<std::vector<T>>.
template <class List>
struct ListElement;
template <class T>
struct ListElement<std::vector<T>> {
  using type = T;
};
template <class T>
struct ListElement<std::optional<std::vector<T>>> {
  using type = T;
};

// Whether a walk reads a whole document, or the value of a member inside one (it is then done
// when that value is, and the document's reader goes on).
enum class Placement { Document, Member };

// Reads envelope E in steps with the rules of decodeRecord: the elements of its list field go
// to the sink one at a time; its other members are decoded into envelope(), whose list field
// only tells whether the list was there (for an optional list) and stays empty.
template <class E, class List>
class ListWalk final : public util::json::Walk {
 public:
  using T = typename ListElement<List>::type;

  ListWalk(List E::*list, RecordSink<T>& sink, Placement placement = Placement::Document)
      : list_(list), sink_(sink), placement_(placement) {}

  bool step(util::json::Reader& r) override;
  void checkOnly() override { checking_ = true; }
  E& envelope() { return envelope_; }
  bool done() const { return state_ == State::Done; }

 private:
  enum class State { Start, Members, Elements, End, Done };
  bool beginList(util::json::Reader& r, std::string_view key);
  bool member(util::json::Reader& r, size_t index);

  List E::*list_;
  RecordSink<T>& sink_;
  Placement placement_;
  E envelope_;
  static inline const T kNewRecord{};
  T record_;
  State state_ = State::Start;
  bool checking_ = false;
  std::string key_;
  std::string_view listKey_;
};

// ---- inline implementations -----------------------------------------------------------------

template <class E, class List>
bool ListWalk<E, List>::step(util::json::Reader& r) {
  using util::json::Kind;
  static constexpr auto keys = detail::keysOf<E>();
  switch (state_) {
    case State::Start: {
      Kind kind = Kind::Null;
      if (!r.peek(kind)) return false;
      if (kind != Kind::Object) {
        // null decodes nothing; anything else but an object is the envelope's type error
        if (checking_ || kind == Kind::Null) {
          if (!r.skipValue()) return false;
        } else {
          return r.typeError("", "object", kind);
        }
        state_ = placement_ == Placement::Member ? State::Done : State::End;
        return true;
      }
      if (!r.beginObject()) return false;
      state_ = State::Members;
      return true;
    }
    case State::Members: {
      if (!r.nextMember(key_)) {
        if (r.failed()) return false;
        state_ = placement_ == Placement::Member ? State::Done : State::End;
        return true;
      }
      const size_t i = util::json::matchKey(key_, keys.data(), keys.size());
      if (i == keys.size()) return r.skipValue();
      return member(r, i);
    }
    case State::Elements: {
      if (!r.nextElement()) {
        if (r.failed()) return false;
        state_ = State::Members;
        return true;
      }
      if (checking_) return r.skipValue();
      // One record serves every element: set back to a new record's values by assignment, its
      // strings keep their room when the sink does not take them.
      record_ = kNewRecord;
      Kind kind = Kind::Null;
      if (!r.peek(kind)) return false;
      const size_t start = r.offset();
      if (!detail::decodeValue(r, listKey_, record_)) return false;
      sink_.add(std::move(record_), r.readSince(start));
      return true;
    }
    case State::End:
      if (!r.finish()) return false;
      state_ = State::Done;
      return false;
    case State::Done: return false;
  }
  return false;
}

template <class E, class List>
bool ListWalk<E, List>::member(util::json::Reader& r, size_t index) {
  static constexpr auto fields = recordFields(static_cast<const E*>(nullptr));
  constexpr size_t count = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;
  return detail::visitField(
      fields, index,
      [&](const auto& f) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f.member)>, List E::*>) {
          if (f.member == list_) return beginList(r, f.key);
        }
        if (checking_) return r.skipValue();
        return detail::decodeValue(r, f.key, envelope_.*(f.member));
      },
      std::make_index_sequence<count>());
}

template <class E, class List>
bool ListWalk<E, List>::beginList(util::json::Reader& r, std::string_view key) {
  using util::json::Kind;
  Kind kind = Kind::Null;
  if (!r.peek(kind)) return false;
  if (kind == Kind::Null || (checking_ && kind != Kind::Array)) {
    if (!r.skipValue()) return false;
    envelope_.*list_ = List();  // an empty list, or (an optional one) none at all
    sink_.restart();
    return true;
  }
  if (kind != Kind::Array) return r.typeError(key, "array", kind);
  if (!r.beginArray()) return false;
  if constexpr (detail::IsOptional<List>::value) {
    (envelope_.*list_).emplace();
  } else {
    (envelope_.*list_).clear();
  }
  listKey_ = key;
  sink_.restart();
  state_ = State::Elements;
  return true;
}

// Reads an answer that holds a list answer in its "data" member ({"data": {"logs": [...]}}) as
// decodeAuditResponse does: the last "data" member (in any letter case) counts, its records go
// to the sink, and a decoding error inside it is the data's own error (dataError()), which a
// later "data" member clears. Errors of the reader are the answer's.
template <class E, class List>
class DataListWalk final : public util::json::Walk {
 public:
  using T = typename ListElement<List>::type;

  DataListWalk(List E::*list, RecordSink<T>& sink) : list_(list), sink_(sink) {}

  bool step(util::json::Reader& r) override;
  void checkOnly() override {
    checking_ = true;
    if (data_) data_->checkOnly();
  }
  // The data member's error; "unexpected end of JSON input" when there was none.
  util::Error dataError() const {
    return data_ ? dataError_ : util::Error::New("unexpected end of JSON input");
  }
  E envelope() { return data_ ? data_->envelope() : E(); }

 private:
  enum class State { Start, Members, Data, End, Done };

  List E::*list_;
  RecordSink<T>& sink_;
  std::optional<ListWalk<E, List>> data_;
  util::Error dataError_;
  bool dataChecking_ = false;  // the rest of this data member is only checked
  State state_ = State::Start;
  bool checking_ = false;
  std::string key_;
};

template <class E, class List>
bool DataListWalk<E, List>::step(util::json::Reader& r) {
  using util::json::Kind;
  static constexpr std::string_view keys[] = {"data"};
  switch (state_) {
    case State::Start: {
      Kind kind = Kind::Null;
      if (!r.peek(kind)) return false;
      if (kind == Kind::Object) {
        if (!r.beginObject()) return false;
        state_ = State::Members;
        return true;
      }
      if (kind != Kind::Null && !checking_) return r.typeError("", "object", kind);
      if (!r.skipValue()) return false;
      state_ = State::End;
      return true;
    }
    case State::Members:
      if (!r.nextMember(key_)) {
        if (r.failed()) return false;
        state_ = State::End;
        return true;
      }
      if (util::json::matchKey(key_, keys, 1) == 1) return r.skipValue();
      data_.emplace(list_, sink_, Placement::Member);
      if (checking_) data_->checkOnly();
      dataError_ = util::Error();
      dataChecking_ = false;
      sink_.restart();
      state_ = State::Data;
      return true;
    case State::Data: {
      util::json::Reader::Mark mark = r.mark();
      if (!data_->step(r)) {
        if (r.starved() || checking_ || dataChecking_) return false;
        // A decoding error: kept as the data's, and the rest of the member only checked (a
        // syntax error there is still the answer's).
        dataError_ = r.error();
        dataChecking_ = true;
        r.rewind(std::move(mark));
        data_->checkOnly();
        return true;
      }
      if (data_->done()) state_ = State::Members;
      return true;
    }
    case State::End:
      if (!r.finish()) return false;
      state_ = State::Done;
      return false;
    case State::Done: return false;
  }
  return false;
}

}  // namespace pvx::models
