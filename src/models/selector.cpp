/*
 * Parses label-selector text into a list of requirements with a recursive-descent Reader, then
 * tests an agent's labels against them. It also pulls labels out of a JSON list entry and writes
 * labels back as text. Selector::parse hands the text to Reader::requirements, which calls
 * requirement for each comma-separated piece. That in turn uses key, value, withValue and withSet,
 * all moving one shared position through the text. matches runs holds on every requirement, and
 * holds looks up the first pair with the requirement's key.
 */
#include "models/selector.hpp"

#include <algorithm>

#include "util/json.hpp"
#include "util/text.hpp"

namespace pvx::models {

namespace {

bool isKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '/';
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A value may hold any text the server stores; unquoted, it stops at what the grammar itself
// uses (blanks, "," "(" ")" "=" "!"), at quotes and backslashes, and at control characters.
bool isBareValueChar(char c) {
  // Compared as unsigned so that bytes above 0x7F, such as UTF-8 text, pass as ordinary value
  // characters, while control bytes stop the value.
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7F) return false;
  switch (c) {
    case ' ':
    case ',':
    case '(':
    case ')':
    case '=':
    case '!':
    case '"':
    case '\\': return false;
    default: return true;
  }
}

// A recursive-descent reader over the selector's text, failing at the first thing it did not
// expect.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // For " a , !b" this yields Exists a and NotExists b. A trailing comma, as in "a,", sends
  // requirement() to an empty key and fails "at the end".
  util::Result<std::vector<Requirement>> requirements() {
    std::vector<Requirement> out;
    skipBlanks();
    if (atEnd()) return out;  // "" selects everything
    for (;;) {
      auto r = requirement();
      if (!r) return r.error();
      out.push_back(std::move(*r));
      skipBlanks();
      if (atEnd()) return out;
      if (!take(',')) return fail("expected \",\" between requirements");
    }
  }

 private:
  util::Result<Requirement> requirement() {
    skipBlanks();
    Requirement r;
    if (take('!')) {
      skipBlanks();
      r.op = Requirement::Op::NotExists;
      r.key = key();
      if (r.key.empty()) return fail("expected a label key");
      return r;
    }
    r.key = key();
    if (r.key.empty()) return fail("expected a label key");
    // The key and a word operator must be separated by a blank. "env in (a)" reads "in" after the
    // blank, whereas "env(a)" leaves pos_ at afterKey and fails.
    const size_t afterKey = pos_;
    skipBlanks();
    if (atEnd() || peek() == ',') {
      r.op = Requirement::Op::Exists;
      return r;
    }
    if (take('=')) {
      take('=');  // "==" means "="
      r.op = Requirement::Op::Equals;
      return withValue(std::move(r));
    }
    if (take('!')) {
      if (!take('=')) return fail("expected \"!=\"");
      r.op = Requirement::Op::NotEquals;
      return withValue(std::move(r));
    }
    if (pos_ == afterKey) return fail("expected an operator (=, ==, !=, in, notin)");
    const size_t opAt = pos_;
    // Operator words are letters, so key() reads them. On a miss, pos_ goes back to opAt so the
    // error quotes the word itself.
    const std::string op = key();
    if (op == "in") {
      r.op = Requirement::Op::In;
    } else if (op == "notin") {
      r.op = Requirement::Op::NotIn;
    } else {
      pos_ = opAt;
      return fail("expected an operator (=, ==, !=, in, notin)");
    }
    return withSet(std::move(r));
  }

  util::Result<Requirement> withValue(Requirement r) {
    skipBlanks();
    const size_t at = pos_;
    auto v = value();
    if (!v) return v.error();
    r.values.push_back(std::move(*v));
    skipBlanks();
    // "env=a b" fails as text after the value. "env=(x)" reads an empty value and then sees "(",
    // so it fails as a missing value. "env=" at the end is accepted with an empty value.
    if (!atEnd() && peek() != ',') {
      if (pos_ == at) return fail("expected a label value");
      return fail("unexpected text after the value");
    }
    return r;
  }

  // "(a, b)"; a value left out is the empty one: "()" and "(a,)" hold "" too.
  util::Result<Requirement> withSet(Requirement r) {
    skipBlanks();
    if (!take('(')) return fail("expected \"(\" to open the set of values");
    for (;;) {
      skipBlanks();
      const size_t at = pos_;
      auto v = value();
      if (!v) return v.error();
      r.values.push_back(std::move(*v));
      skipBlanks();
      if (take(')')) return r;
      if (take(',')) continue;
      if (atEnd()) return fail("missing \")\"");
      // "(a b)" fails asking for "," or ")". "(=)" consumed nothing at the value, so it asks for a
      // label value.
      return fail(pos_ == at ? "expected a label value" : "expected \",\" or \")\"");
    }
  }

  std::string key() {
    const size_t start = pos_;
    while (!atEnd() && isKeyChar(text_[pos_])) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  // A bare value, or a quoted one in which \" and \\ stand for " and \.
  util::Result<std::string> value() {
    // A bare run may be empty; this is how "owner=" and "(a,)" produce an empty value.
    if (atEnd() || peek() != '"') {
      const size_t start = pos_;
      while (!atEnd() && isBareValueChar(text_[pos_])) ++pos_;
      return std::string(text_.substr(start, pos_ - start));
    }
    const size_t open = pos_++;
    std::string out;
    while (!atEnd()) {
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        if (pos_ + 1 < text_.size() && (text_[pos_ + 1] == '"' || text_[pos_ + 1] == '\\')) {
          out += text_[pos_ + 1];
          pos_ += 2;
          continue;
        }
        return fail("unknown escape in a quoted value (only \\\" and \\\\)");
      }
      out += c;
      ++pos_;
    }
    // Rewinds to the opening quote so the error points where the quoted value began.
    pos_ = open;
    return fail("unterminated quoted value");
  }

  void skipBlanks() {
    while (!atEnd() && isBlank(text_[pos_])) ++pos_;
  }
  bool take(char c) {
    if (atEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  char peek() const { return text_[pos_]; }
  bool atEnd() const { return pos_ >= text_.size(); }

  util::Error fail(std::string_view what) const {
    // Columns are 1-based. For "env=prod,,tier", the second comma sits at index 9, so the error
    // reads column 10 (",tier").
    std::string where = atEnd() ? "at the end"
                                : "at column " + std::to_string(pos_ + 1) + " (" +
                                      util::quote(text_.substr(pos_)) + ")";
    return util::Error::New("invalid selector " + util::quote(text_) + ": " + std::string(what) +
                            " " + where);
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// Only the first pair with the key counts; later duplicates are ignored.
const std::string* valueOf(const LabelSet& labels, const std::string& key) {
  for (const auto& [k, v] : labels) {
    if (k == key) return &v;
  }
  return nullptr;
}

bool holds(const Requirement& r, const LabelSet& labels) {
  const std::string* value = valueOf(labels, r.key);
  // False when the key is absent, so NotEquals and NotIn hold for an agent without the key.
  auto listed = [&] {
    return value && std::find(r.values.begin(), r.values.end(), *value) != r.values.end();
  };
  switch (r.op) {
    case Requirement::Op::Exists: return value != nullptr;
    case Requirement::Op::NotExists: return value == nullptr;
    case Requirement::Op::Equals:
    case Requirement::Op::In: return listed();
    case Requirement::Op::NotEquals:
    case Requirement::Op::NotIn: return !listed();
  }
  // Reached only with an Op value outside the enumerators.
  return false;
}

}  // namespace

util::Result<Selector> Selector::parse(std::string_view text) {
  // key() and value() copy into std::string, so the Selector keeps no view into text after
  // parsing.
  auto requirements = Reader(text).requirements();
  if (!requirements) return requirements.error();
  Selector s;
  s.requirements_ = std::move(*requirements);
  return s;
}

bool Selector::matches(const LabelSet& labels) const {
  return std::all_of(requirements_.begin(), requirements_.end(),
                     [&](const Requirement& r) { return holds(r, labels); });
}

namespace {

// Every member must hold a string: {"env": 1} fails the whole object. Pairs are appended in member
// order, and duplicates are kept.
bool readLabelObject(util::json::Reader& r, LabelSet& out) {
  if (!r.beginObject()) return false;
  std::string key;
  while (r.nextMember(key)) {
    util::json::Kind kind;
    if (!r.peek(kind) || kind != util::json::Kind::String) return false;
    std::string value;
    if (!r.readString(value)) return false;
    out.emplace_back(std::move(key), std::move(value));
  }
  // Checked so that a fault which ended the member loop is not taken for the object's end.
  return !r.failed();
}

// Each element must be an object with string "key" and "value" members; other members are skipped,
// and an element missing either one fails the whole list.
bool readLabelRecords(util::json::Reader& r, LabelSet& out) {
  if (!r.beginArray()) return false;
  while (r.nextElement()) {
    util::json::Kind kind;
    if (!r.peek(kind) || kind != util::json::Kind::Object || !r.beginObject()) return false;
    std::optional<std::string> key, value;
    std::string name;
    while (r.nextMember(name)) {
      std::optional<std::string>* into = name == "key" ? &key : name == "value" ? &value : nullptr;
      if (!into) {
        if (!r.skipValue()) return false;
        continue;
      }
      if (!r.peek(kind) || kind != util::json::Kind::String) return false;
      // Engages the optional before reading into it. A repeated "key" or "value" member replaces
      // the earlier one.
      into->emplace();
      if (!r.readString(**into)) return false;
    }
    if (r.failed() || !key || !value) return false;
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return !r.failed();
}

}  // namespace

// Only the first "labels" member is read, and the rest of the entry is not examined after it. An
// entry that is not an object, or labels of any other shape, gives nullopt.
std::optional<LabelSet> labelsInEntry(std::string_view entry) {
  util::json::Reader r(entry);
  util::json::Kind kind;
  if (!r.peek(kind) || kind != util::json::Kind::Object || !r.beginObject()) return std::nullopt;
  std::string name;
  while (r.nextMember(name)) {
    if (name != "labels") {
      if (!r.skipValue()) return std::nullopt;
      continue;
    }
    if (!r.peek(kind)) return std::nullopt;
    LabelSet labels;
    const bool read = kind == util::json::Kind::Object  ? readLabelObject(r, labels)
                      : kind == util::json::Kind::Array ? readLabelRecords(r, labels)
                                                        : false;
    if (!read) return std::nullopt;
    return labels;
  }
  return std::nullopt;
}

// Pairs are written in the given order with values as they are, unquoted: {env,prod},{tier,web}
// gives "env=prod,tier=web".
std::string labelsText(const LabelSet& labels) {
  std::string out;
  for (const auto& [key, value] : labels) {
    if (!out.empty()) out += ',';
    out += key + "=" + value;
  }
  return out;
}

}  // namespace pvx::models
