/*
 * Reads and writes JSON text. Reader is a pull parser over a string_view: a caller peeks at the
 * next kind, then calls the matching read, begin or next method. Its first_ stack holds one flag
 * per open array or object telling whether a comma is due, and the first error sticks, so every
 * later call returns false. With Input::Partial, running out of text starves instead of failing,
 * and rewind and resume let a caller continue from a Mark over new text. The decode functions read
 * one member into a C++ field, with null leaving the field alone. Writer builds output in out_,
 * tracking commas and indentation, and can copy raw JSON while re-escaping it; render gives a
 * plain-text form of a Value.
 */
#include "util/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util/bytes.hpp"
#include "util/text.hpp"

namespace pvx::util::json {

namespace {

// Only the four whitespace characters JSON allows; a form feed or a vertical tab is a syntax
// error.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// The bytes a string is written with as they are: printable ASCII but the quote, the backslash
// and the characters HTML gives meaning to.
constexpr auto kVerbatimByte = [] {
  // Only bytes 0x20 to 0x7F can be verbatim, so controls and every byte of a multi-byte character
  // take appendQuoted's slower paths; 0x7F itself stays verbatim.
  std::array<bool, 256> verbatim{};
  for (int b = 0x20; b < 0x80; ++b)
    verbatim[b] = std::string_view("\"\\<>&").find(char(b)) == std::string_view::npos;
  return verbatim;
}();

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// 'x' for a printable character, otherwise its escaped form ('\n', '\x01').
std::string quoteChar(char c) {
  // The single quote is escaped so that the wrapping quotes stay readable; the double quote is
  // shown bare.
  if (c == '\'') return R"('\'')";
  if (c == '"') return "'\"'";
  // substr drops the first and last character of quote's result before the single quotes go on.
  std::string q = quote(std::string_view(&c, 1));
  return "'" + q.substr(1, q.size() - 2) + "'";
}

// The length of the UTF-8 sequence a byte starts (1 for a byte that starts none).
size_t sequenceLength(unsigned char lead) {
  // 0xC0, 0xC1 and 0xF5 to 0xFF never start valid UTF-8, and continuation bytes 0x80 to 0xBF start
  // nothing, so all of them count as one byte.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a JSON number as a double. A number too small for a double reads as zero (from_chars
// calls that out of range too); only a number too large fails.
bool toDouble(std::string_view text, double& out) {
  // from_chars with its default format accepts JSON's number forms; scanNumber has already checked
  // the grammar.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc::result_out_of_range) return ec == std::errc();
  // from_chars reports both "1e-400" and "1e400" as out of range; strtod tells them apart, giving
  // 0 or a subnormal for the first and infinity for the second.
  const double v = std::strtod(std::string(text).c_str(), nullptr);
  if (std::isinf(v)) return false;
  out = v;
  return true;
}

bool lowerEquals(std::string_view a, std::string_view b) {
  // Only ASCII letters are folded; every other byte must match exactly.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  // Reached only for a value outside the enum.
  return "value";
}

Value Value::makeString(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.string = std::move(s);
  return v;
}

Value Value::makeNumber(double d) {
  Value v;
  v.kind = Kind::Number;
  v.number = d;
  return v;
}

Value Value::makeBool(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}

// ---- Reader -----------------------------------------------------------------------------------

Reader::Reader(std::string_view text, Input input) : text_(text), input_(input) {}

// starved_ marks this failure as running out of text, so a caller reading Partial input can tell
// "wait for more" from a real error. The message is the same as at a true end.
bool Reader::starve() {
  starved_ = true;
  fail("unexpected end of JSON input");
  return false;
}

void Reader::rewind(const Mark& mark) {
  // The nesting stack is restored along with the position, so reading continues inside the same
  // arrays and objects the mark was taken in. The sticky error and the starved flag are cleared so
  // that later calls do not fail at once.
  pos_ = mark.pos;
  first_ = mark.open;
  error_ = Error();
  starved_ = false;
}

void Reader::resume(std::string_view text, size_t pos, Input input) {
  // Only the text, position and input mode change; the nesting stack and any error stay, so pos
  // must point to the same place in the new text.
  text_ = text;
  pos_ = pos;
  input_ = input;
}

void Reader::fail(std::string text) {
  // The first failure wins; later messages, often consequences of it, are dropped.
  if (!error_) error_ = Error::New(std::move(text));
}

bool Reader::syntaxError(std::string_view context) {
  // At the end of the text, Partial input starves instead of failing; whole input fails with the
  // same wording.
  if (pos_ >= text_.size()) {
    if (input_ == Input::Partial) return starve();
    fail("unexpected end of JSON input");
  } else {
    // Otherwise the offending character is named, as in: invalid character 'x' looking for
    // beginning of value.
    fail("invalid character " + quoteChar(text_[pos_]) + " " + std::string(context));
  }
  return false;
}

bool Reader::typeError(std::string_view member, std::string_view expected, Kind got) {
  // A whole document has no member name to give.
  fail("cannot decode " + (member.empty() ? std::string("value") : quote(member)) + ": expected " +
       std::string(expected) + ", got " + std::string(kindName(got)));
  return false;
}

bool Reader::skipBlanks() {
  while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  return pos_ < text_.size();
}

bool Reader::peek(Kind& kind) {
  // peek consumes only blanks. It classifies by the first character alone, so "nul" is taken for
  // null and fails later in expectLiteral.
  if (failed()) return false;
  if (!skipSpace()) return syntaxError("");
  switch (text_[pos_]) {
    case 'n': kind = Kind::Null; return true;
    case 't':
    case 'f': kind = Kind::Bool; return true;
    case '"': kind = Kind::String; return true;
    case '[': kind = Kind::Array; return true;
    case '{': kind = Kind::Object; return true;
    default:
      // ".5", "+1" and the like fall through to the syntax error.
      if (text_[pos_] == '-' || isDigit(text_[pos_])) {
        kind = Kind::Number;
        return true;
      }
      return syntaxError("looking for beginning of value");
  }
}

bool Reader::expectLiteral(std::string_view word) {
  for (char c : word) {
    // Each character is checked as it comes: "tru" at the end of Partial input starves, and "trux"
    // fails naming the expected 'e'.
    if (pos_ >= text_.size() || text_[pos_] != c) {
      return syntaxError("in literal " + std::string(word) + " (expecting " + quoteChar(c) + ")");
    }
    ++pos_;
  }
  return true;
}

bool Reader::readNull() {
  Kind k = Kind::Null;
  if (!peek(k)) return false;
  // On a mismatch the kind found is reported and nothing is consumed.
  if (k != Kind::Null) return typeError("", "null", k);
  return expectLiteral("null");
}

bool Reader::readBool(bool& out) {
  Kind k = Kind::Null;
  if (!peek(k)) return false;
  if (k != Kind::Bool) return typeError("", "boolean", k);
  // peek has already seen 't' or 'f', so the first byte decides which word must follow.
  out = text_[pos_] == 't';
  return expectLiteral(out ? "true" : "false");
}

namespace {

// Marks the bytes that end a plain run inside a string: controls, the quote, the backslash and
// the bytes of multi-byte characters.
constexpr auto stringSpecials = [](bytes::Word w) {
  // bytes::find with this mask stops at the first byte that plain copying cannot handle.
  return bytes::below(w, 0x20) | bytes::equal(w, '"') | bytes::equal(w, '\\') | bytes::nonASCII(w);
};

// Marks the bytes that a copied literal cannot keep as they are: those that output escapes and
// the bytes of multi-byte characters (checked one by one).
constexpr auto literalSpecials = [](bytes::Word w) {
  // Quotes and backslashes are not listed: in a literal already checked as JSON, they are part of
  // escapes and stay as written.
  return bytes::equal(w, '<') | bytes::equal(w, '>') | bytes::equal(w, '&') | bytes::nonASCII(w);
};

}  // namespace

bool Reader::scanString(std::string* out) {
  // pos_ must be on the opening quote. A null out scans without copying, as skipValue does.
  ++pos_;  // opening quote
  {
    // Most strings are plain ASCII up to their closing quote: one search, one copy.
    const size_t end = bytes::find(text_.data(), pos_, text_.size(), stringSpecials);
    if (end < text_.size() && text_[end] == '"') {
      if (out) out->append(text_.data() + pos_, end - pos_);
      pos_ = end + 1;
      return true;
    }
  }
  while (true) {
    // An unterminated string stops here; at the end of the text, syntaxError starves Partial
    // input.
    if (pos_ >= text_.size()) return syntaxError("");
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    // Raw control bytes below 0x20 are not allowed inside a JSON string; they must be escaped.
    if (static_cast<unsigned char>(c) < 0x20) return syntaxError("in string literal");
    if (c == '\\') {
      ++pos_;
      if (pos_ >= text_.size()) return syntaxError("");
      // The escape letter is consumed here, and the default case steps back so the error points at
      // it.
      const char e = text_[pos_++];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          auto hex4 = [&](unsigned long& v) {
            v = 0;
            for (int k = 0; k < 4; ++k) {
              if (pos_ >= text_.size()) return syntaxError("");
              int h = hexValue(text_[pos_]);
              if (h < 0) return syntaxError("in \\u hexadecimal character escape");
              v = v * 16 + static_cast<unsigned long>(h);
              ++pos_;
            }
            return true;
          };
          unsigned long cp;
          if (!hex4(cp)) return false;
          // A high surrogate, 0xD800 to 0xDBFF, needs its low half to make one character.
          const bool high = cp >= 0xD800 && cp < 0xDC00;
          // In Partial input, a high half at the very end, or followed only by a backslash, waits
          // for more text instead of becoming U+FFFD too early.
          if (high && input_ == Input::Partial &&
              (atEnd(pos_) || (text_[pos_] == '\\' && atEnd(pos_ + 1)))) {
            return starve();  // a low half may follow
          }
          if (cp >= 0xD800 && cp < 0xDC00 && pos_ + 1 < text_.size() && text_[pos_] == '\\' &&
              text_[pos_ + 1] == 'u') {
            size_t save = pos_;
            pos_ += 2;
            unsigned long low;
            if (!hex4(low)) return false;
            if (low >= 0xDC00 && low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              // The second escape is read again on the next pass, as a character of its own.
              pos_ = save;  // not a pair: the second escape stands on its own
            }
          }
          // Any surrogate left unpaired, high or low, becomes U+FFFD, so out holds valid UTF-8.
          if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
          if (out) appendUtf8(*out, cp);
          continue;
        }
        default: --pos_; return syntaxError("in string escape code");
      }
      if (out) *out += plain;
      continue;
    }
    // A run of plain ASCII is copied up to the next special byte in one append.
    if (static_cast<unsigned char>(c) < 0x80) {
      // Copy a run of plain ASCII at once.
      const size_t start = pos_;
      pos_ = bytes::find(text_.data(), pos_, text_.size(), stringSpecials);
      if (out) out->append(text_.substr(start, pos_ - start));
      continue;
    }
    // In Partial input, a multi-byte character cut off by the end of the text waits for its
    // remaining bytes.
    if (input_ == Input::Partial &&
        atEnd(pos_ + sequenceLength(static_cast<unsigned char>(c)) - 1)) {
      return starve();  // the rest of the character is still to come
    }
    size_t len = 1;
    // decodeUtf8 returns a negative value for an invalid sequence and sets len to the bytes it
    // covers. An invalid sequence becomes U+FFFD; a valid one is copied exactly as written.
    long cp = decodeUtf8(text_, pos_, len);
    if (out) {
      if (cp < 0) {
        appendUtf8(*out, 0xFFFD);
      } else {
        out->append(text_.substr(pos_, len));
      }
    }
    pos_ += len;
  }
}

bool Reader::readString(std::string& out) {
  Kind k = Kind::Null;
  if (!peek(k)) return false;
  if (k != Kind::String) return typeError("", "string", k);
  return readPeekedString(out);
}

bool Reader::readPeekedString(std::string& out) {
  // out is cleared first, so no earlier value survives. The caller must already have peeked a
  // string, with pos_ on its quote.
  out.clear();
  return scanString(&out);
}

bool Reader::scanNumber(std::string_view* out) {
  const size_t start = pos_;
  if (text_[pos_] == '-') ++pos_;
  if (pos_ >= text_.size()) return syntaxError("");
  // A leading 0 stands alone: in "012" only "0" is scanned, and the '1' that follows fails later
  // as an unexpected character.
  if (text_[pos_] == '0') {
    ++pos_;
  } else if (isDigit(text_[pos_])) {
    while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
  } else {
    return syntaxError("in numeric literal");
  }
  // A decimal point needs at least one digit after it, so "1." and "1.e5" fail.
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (pos_ >= text_.size()) return syntaxError("");
    if (!isDigit(text_[pos_])) return syntaxError("after decimal point in numeric literal");
    while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    // The exponent sign is optional, but digits must follow, so "1e" and "1e+" fail.
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) return syntaxError("");
    if (!isDigit(text_[pos_])) return syntaxError("in exponent of numeric literal");
    while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
  }
  // In Partial input a number touching the end may still grow ("12" could become "123"), so it
  // starves even when it looks complete.
  if (atEnd(pos_) && input_ == Input::Partial) return starve();  // more digits may follow
  // out views the number's text inside the input, so it is valid only as long as that text lives.
  if (out) *out = text_.substr(start, pos_ - start);
  return true;
}

bool Reader::readNumberText(std::string_view& out) {
  Kind k = Kind::Null;
  if (!peek(k)) return false;
  if (k != Kind::Number) return typeError("", "number", k);
  return scanNumber(&out);
}

bool Reader::beginObject() {
  Kind k = Kind::Null;
  if (!peek(k)) return false;
  if (k != Kind::Object) return typeError("", "object", k);
  // kMaxDepth caps how many arrays and objects may be open at once; skipValue and readValue
  // recurse once per level.
  if (first_.size() >= kMaxDepth) {
    fail("JSON nested too deeply");
    return false;
  }
  ++pos_;
  // true means no member has been read yet, so no comma is expected before the next one.
  first_.push_back(true);
  return true;
}

bool Reader::nextMember(std::string& key, std::string_view* spelled) {
  key.clear();
  // Returns false both at the closing brace and on an error; callers tell the two apart with
  // failed().
  return memberKey(&key, spelled);
}

bool Reader::nextMemberSpelled(std::string_view& spelled) {
  // The key is only scanned, never decoded; spelled views it with its quotes and escapes exactly
  // as written.
  return memberKey(nullptr, &spelled);
}

bool Reader::memberKey(std::string* key, std::string_view* spelled) {
  if (failed()) return false;
  if (!skipSpace()) return syntaxError("");
  // Right after '{', a closing brace ends an empty object.
  if (text_[pos_] == '}' && first_.back()) {
    ++pos_;
    first_.pop_back();
    return false;
  }
  // After a member, either '}' or a comma must follow. The comma is consumed before the next key,
  // so a trailing comma as in {"a":1,} fails at the '}'.
  if (!first_.back()) {
    if (text_[pos_] == '}') {
      ++pos_;
      first_.pop_back();
      return false;
    }
    if (text_[pos_] != ',') return syntaxError("after object key:value pair");
    ++pos_;
    if (!skipSpace()) return syntaxError("");
  }
  if (text_[pos_] != '"') return syntaxError("looking for beginning of object key string");
  const size_t keyStart = pos_;
  if (!scanString(key)) return false;
  // spelled runs from the opening quote to the closing one, escapes untouched.
  if (spelled) *spelled = text_.substr(keyStart, pos_ - keyStart);
  if (!skipSpace()) return syntaxError("");
  if (text_[pos_] != ':') return syntaxError("after object key");
  ++pos_;
  // The value is left for the caller to read; the next call expects a comma first.
  first_.back() = false;
  return true;
}

bool Reader::beginArray() {
  Kind k = Kind::Null;
  if (!peek(k)) return false;
  if (k != Kind::Array) return typeError("", "array", k);
  if (first_.size() >= kMaxDepth) {
    fail("JSON nested too deeply");
    return false;
  }
  ++pos_;
  first_.push_back(true);
  return true;
}

bool Reader::nextElement() {
  if (failed()) return false;
  if (!skipSpace()) return syntaxError("");
  // A closing bracket ends the array. A comma followed by ']' fails later, when the element's
  // value is read and ']' is not a value.
  if (text_[pos_] == ']') {
    ++pos_;
    first_.pop_back();
    return false;
  }
  if (!first_.back()) {
    if (text_[pos_] != ',') return syntaxError("after array element");
    ++pos_;
  }
  first_.back() = false;
  return true;
}

bool Reader::skipValue() {
  Kind k = Kind::Null;
  if (!peek(k)) return false;
  switch (k) {
    case Kind::Null: return expectLiteral("null");
    case Kind::Bool: return expectLiteral(text_[pos_] == 't' ? "true" : "false");
    // Skipping checks numbers and strings without copying them.
    case Kind::Number: return scanNumber(nullptr);
    case Kind::String: return scanString(nullptr);
    case Kind::Array:
      if (!beginArray()) return false;
      while (nextElement()) {
        if (!skipValue()) return false;
      }
      // nextElement returns false both at the end of the array and on an error; failed() decides
      // which.
      return !failed();
    case Kind::Object: {
      if (!beginObject()) return false;
      std::string key;
      while (nextMember(key)) {
        if (!skipValue()) return false;
      }
      return !failed();
    }
  }
  return false;
}

bool Reader::rawValue(std::string_view& out) {
  if (failed()) return false;
  skipSpace();
  // start is taken after the blanks, so out begins at the value's first character and ends right
  // after its last.
  const size_t start = pos_;
  if (!skipValue()) return false;
  out = text_.substr(start, pos_ - start);
  return true;
}

bool Reader::readValue(Value& out) {
  Kind k = Kind::Null;
  if (!peek(k)) return false;
  // out is reset so that nothing from an earlier value lingers in its array or object.
  out = Value();
  out.kind = k;
  switch (k) {
    case Kind::Null: return expectLiteral("null");
    // readBool and readString peek again; the second peek finds the same kind at the same place.
    case Kind::Bool: return readBool(out.boolean);
    case Kind::String: return readString(out.string);
    case Kind::Number: {
      std::string_view text;
      if (!readNumberText(text)) return false;
      // Numbers too large for a double fail here; numbers too small read as 0.
      if (!toDouble(text, out.number)) {
        fail("cannot decode number " + std::string(text) + ": out of range");
        return false;
      }
      return true;
    }
    case Kind::Array:
      if (!beginArray()) return false;
      while (nextElement()) {
        out.array.emplace_back();
        if (!readValue(out.array.back())) return false;
      }
      return !failed();
    case Kind::Object: {
      if (!beginObject()) return false;
      std::string key;
      while (nextMember(key)) {
        Value member;
        if (!readValue(member)) return false;
        // A repeated key keeps its last value; the object is a map, so member order in the text is
        // lost.
        out.object[key] = std::move(member);
      }
      return !failed();
    }
  }
  return false;
}

bool Reader::finish() {
  if (failed()) return false;
  // Anything other than blanks after the top-level value is an error, as in "1 2".
  if (skipSpace()) return syntaxError("after top-level value");
  // Partial input never finishes: even a complete value may still be followed by more text.
  if (input_ == Input::Partial) return starve();  // more may follow
  return true;
}

// ---- member decoders --------------------------------------------------------------------------

size_t matchKey(std::string_view name, const std::string_view* keys, size_t count, size_t from) {
  // The exact search starts at from and wraps around once. When members arrive in declared order
  // and the caller passes the next index, the first comparison usually hits: with keys
  // {"id","name"} and from 1, "name" matches at once.
  for (size_t n = 0, i = from < count ? from : 0; n < count; ++n, i = i + 1 < count ? i + 1 : 0) {
    if (keys[i] == name) return i;
  }
  // Only when no key matches exactly does an ASCII case-insensitive match count, taken first in
  // key order: "Name" finds "name". A result equal to count means no key matched.
  for (size_t i = 0; i < count; ++i) {
    if (lowerEquals(keys[i], name)) return i;
  }
  return count;
}

bool decodeString(Reader& r, std::string_view member, std::string& out) {
  Kind k = Kind::Null;
  if (!r.peek(k)) return false;
  // A null value is consumed and leaves out as it was.
  if (k == Kind::Null) return r.readNull();
  if (k != Kind::String) return r.typeError(member, "string", k);
  return r.readPeekedString(out);
}

bool decodeInt(Reader& r, std::string_view member, std::int64_t& out) {
  Kind k = Kind::Null;
  if (!r.peek(k)) return false;
  if (k == Kind::Null) return r.readNull();
  if (k != Kind::Number) return r.typeError(member, "integer", k);
  std::string_view text;
  if (!r.readNumberText(text)) return false;
  std::int64_t v = 0;
  // from_chars must consume the whole text, so "1.5", "1e3" and 9223372036854775808 (past int64)
  // all fail as a number that is not an integer.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) {
    r.fail("cannot decode " + quote(member) + ": expected integer, got number " +
           std::string(text));
    return false;
  }
  out = v;
  return true;
}

bool decodeDouble(Reader& r, std::string_view member, double& out) {
  Kind k = Kind::Null;
  if (!r.peek(k)) return false;
  if (k == Kind::Null) return r.readNull();
  if (k != Kind::Number) return r.typeError(member, "number", k);
  std::string_view text;
  if (!r.readNumberText(text)) return false;
  double v = 0;
  if (!toDouble(text, v)) {
    r.fail("cannot decode " + quote(member) + ": number " + std::string(text) + " out of range");
    return false;
  }
  out = v;
  return true;
}

bool decodeBool(Reader& r, std::string_view member, bool& out) {
  Kind k = Kind::Null;
  if (!r.peek(k)) return false;
  if (k == Kind::Null) return r.readNull();
  if (k != Kind::Bool) return r.typeError(member, "boolean", k);
  return r.readBool(out);
}

// The member name is unused, because readValue accepts any kind, null included.
bool decodeValue(Reader& r, std::string_view, Value& out) {
  return r.readValue(out);
}

bool decodeMap(Reader& r, std::string_view member, std::map<std::string, Value>& out) {
  Kind k = Kind::Null;
  if (!r.peek(k)) return false;
  if (k == Kind::Null) return r.readNull();
  if (k != Kind::Object) return r.typeError(member, "object", k);
  Value v;
  // The object is read whole as a Value and then moved in, replacing all of out's earlier content.
  if (!r.readValue(v)) return false;
  out = std::move(v.object);
  return true;
}

// ---- Writer -----------------------------------------------------------------------------------

void appendQuoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // A run of verbatim bytes is appended in one piece.
    if (kVerbatimByte[b]) {
      const size_t start = i;
      while (++i < s.size() && kVerbatimByte[static_cast<unsigned char>(s[i])]) {
      }
      out.append(s.substr(start, i - start));
      continue;
    }
    if (b < 0x80) {
      if (b == '"' || b == '\\') {
        out += '\\';
        out += static_cast<char>(b);
      } else if (b == '\n') {
        out += "\\n";
      } else if (b == '\r') {
        out += "\\r";
      } else if (b == '\t') {
        out += "\\t";
      } else {
        out += "\\u00";
        out += hex[b >> 4];
        out += hex[b & 0xF];
      }
      ++i;
      continue;
    }
    size_t len = 1;
    long cp = decodeUtf8(s, i, len);
    if (cp < 0) {
      out += "\\ufffd";
    } else if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

std::string formatFloat(double v) {
  // NaN and the infinities have no JSON form, so they are written as null.
  if (!std::isfinite(v)) return "null";
  char buf[64];
  const double a = std::fabs(v);
  // Zero and magnitudes from 1e-6 up to 2^53 use fixed notation with the shortest digits that read
  // back the same: 0.1 stays "0.1", and 1e-6 is "0.000001".
  if (a == 0 || (a >= 1e-6 && a < 0x1p53)) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, end);
  }
  // Outside that range, the shortest scientific form is the starting point.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, end);
  if (a >= 0x1p53 && a < 1e21) {
    // From 2^53 up, fixed notation spells the exact binary value (123456789012345683968);
    // the shortest digits padded with zeros are wanted (123456789012345680000).
    const size_t e = s.find('e');
    // The digits before 'e' lose their point and are padded with zeros up to exp+1 digits: 1e20
    // has plain "1" and gains 20 zeros.
    const int exp = std::atoi(s.c_str() + e + 1);
    std::string plain;
    for (size_t i = 0; i < e; ++i) {
      if (s[i] != '.') plain += s[i];
    }
    const size_t digits = plain.size() - (v < 0 ? 1 : 0);
    plain.append(static_cast<size_t>(exp) + 1 - digits, '0');
    return plain;
  }
  // e-07 -> e-7; positive exponents keep two digits (e+21).
  size_t e = s.find('e');
  // to_chars writes at least two exponent digits. One leading zero of a negative exponent is
  // dropped, so 1e-07 becomes 1e-7, while 1e+21 keeps its form.
  if (e != std::string::npos && s[e + 1] == '-' && s[e + 2] == '0') s.erase(e + 2, 1);
  return s;
}

void Writer::newline() {
  // An indent of 0 gives compact output with no line breaks at all.
  if (indent_ == 0) return;
  out_ += '\n';
  out_.append(static_cast<size_t>(depth_ * indent_), ' ');
}

void Writer::beforeValue() {
  // A value right after its key takes no comma or line break; key() has already written the
  // separator.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // Inside an array or object, every item but the first is preceded by a comma, and each item
  // starts on its own indented line; top-level values get neither.
  if (!hasItems_.empty()) {
    if (hasItems_.back()) out_ += ',';
    hasItems_.back() = true;
    newline();
  }
}

void Writer::beginObject() {
  beforeValue();
  out_ += '{';
  ++depth_;
  hasItems_.push_back(false);
}

void Writer::endObject() {
  --depth_;
  // An empty object closes as {} on the same line. Otherwise the brace goes on its own line, at
  // the outer indentation because depth_ has already dropped.
  if (hasItems_.back()) newline();
  hasItems_.pop_back();
  out_ += '}';
}

void Writer::beginArray() {
  beforeValue();
  out_ += '[';
  ++depth_;
  hasItems_.push_back(false);
}

void Writer::endArray() {
  --depth_;
  if (hasItems_.back()) newline();
  hasItems_.pop_back();
  out_ += ']';
}

void Writer::key(std::string_view k) {
  beforeValue();
  appendQuoted(out_, k);
  // Compact output writes "k":, and indented output adds a space after the colon.
  out_ += indent_ ? ": " : ":";
  afterKey_ = true;
}

void Writer::rawKey(std::string_view spelled) {
  beforeValue();
  // spelled already carries its quotes and escapes from the source text; appendLiteral only
  // re-escapes the bytes that plain output would escape.
  appendLiteral(spelled);
  out_ += indent_ ? ": " : ":";
  afterKey_ = true;
}

void Writer::string(std::string_view s) {
  beforeValue();
  appendQuoted(out_, s);
}

void Writer::integer(std::int64_t v) {
  beforeValue();
  // to_string keeps all 64 bits instead of rounding them through a double.
  out_ += std::to_string(v);
}

void Writer::number(double v) {
  beforeValue();
  out_ += formatFloat(v);
}

void Writer::boolean(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
}

void Writer::null() {
  beforeValue();
  out_ += "null";
}

void Writer::value(const Value& v) {
  switch (v.kind) {
    case Kind::Null: null(); break;
    case Kind::Bool: boolean(v.boolean); break;
    case Kind::Number: number(v.number); break;
    case Kind::String: string(v.string); break;
    case Kind::Array:
      beginArray();
      for (const auto& item : v.array) value(item);
      endArray();
      break;
    case Kind::Object:
      beginObject();
      // Members come out in the map's key order.
      for (const auto& [k, item] : v.object) {
        key(k);
        value(item);
      }
      endObject();
      break;
  }
}

void Writer::raw(std::string_view json) {
  // A Reader over json alone checks that it holds exactly one value and nothing after it.
  Reader check(json);
  if (!check.skipValue() || !check.finish()) {
    // Not JSON: written as it came rather than lost.
    beforeValue();
    // The text goes out unchanged, without re-escaping, after the usual comma and indentation.
    out_.append(json);
    return;
  }
  rawValid(json);
}

void Writer::rawValid(std::string_view json) {
  Reader r(json);
  // json must already be valid: copyRaw does not check what the Reader calls return.
  copyRaw(r);
}

void Writer::copyRaw(Reader& r) {
  Kind k = Kind::Null;
  // The source's structure is rebuilt through this Writer's own begin and end calls, so raw JSON
  // is re-indented to match the rest of the output.
  r.peek(k);
  if (k == Kind::Array) {
    r.beginArray();
    beginArray();
    while (r.nextElement()) copyRaw(r);
    endArray();
  } else if (k == Kind::Object) {
    r.beginObject();
    beginObject();
    std::string_view spelled;
    while (r.nextMemberSpelled(spelled)) {
      // Keys are copied as they were spelled in the source, escapes included.
      rawKey(spelled);
      copyRaw(r);
    }
    endObject();
  } else {
    std::string_view literal;
    // Scalars are copied by their source text, so a number keeps its digits (1.0 stays 1.0) and a
    // string keeps its escapes.
    r.rawValue(literal);
    beforeValue();
    appendLiteral(literal);
  }
}

void Writer::appendLiteral(std::string_view literal) {
  // The characters that output always escapes are escaped in raw strings too, and a byte that is
  // not UTF-8 becomes U+FFFD, so that what is printed stays JSON. Runs of other ASCII bytes, most
  // of any text, are appended whole.
  size_t i = 0;
  while (i < literal.size()) {
    // literalSpecials stops at the first byte that needs attention; everything before it is copied
    // in one append.
    const size_t plain = bytes::find(literal.data(), i, literal.size(), literalSpecials);
    out_.append(literal.substr(i, plain - i));
    if (plain == literal.size()) return;
    i = plain;
    const char c = literal[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      size_t len = 1;
      const long cp = decodeUtf8(literal, i, len);
      if (cp < 0) {
        out_ += "\\ufffd";
      } else if (cp == 0x2028 || cp == 0x2029) {
        out_ += cp == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out_.append(literal.substr(i, len));
      }
      i += len;
    } else {
      out_ += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026";
      ++i;
    }
  }
}

// ---- %v rendering -----------------------------------------------------------------------------

std::string render(const Value& v) {
  // Strings come out unquoted, null as <nil>, arrays as [a b] and objects as map[k:v ...] in key
  // order.
  switch (v.kind) {
    case Kind::Null: return "<nil>";
    case Kind::Bool: return v.boolean ? "true" : "false";
    case Kind::String: return v.string;
    case Kind::Number: {
      char buf[64];
      auto [end, ec] =
          std::to_chars(buf, buf + sizeof buf, v.number, std::chars_format::scientific);
      std::string sci(buf, end);
      // The exponent of the shortest scientific form chooses the style: below -4 or from 6 up the
      // number stays scientific (1e-05, 1e+06); otherwise it is fixed, so 123456 and 0.0001 print
      // as written.
      int exp = std::atoi(sci.c_str() + sci.find('e') + 1);
      if (exp < -4 || exp >= 6) return sci;
      auto [end2, ec2] = std::to_chars(buf, buf + sizeof buf, v.number, std::chars_format::fixed);
      return std::string(buf, end2);
    }
    case Kind::Array: {
      std::string out = "[";
      for (size_t i = 0; i < v.array.size(); ++i) {
        if (i) out += ' ';
        out += render(v.array[i]);
      }
      return out + "]";
    }
    case Kind::Object: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, item] : v.object) {
        if (!first) out += ' ';
        first = false;
        out += k + ":" + render(item);
      }
      return out + "]";
    }
  }
  return "";
}

size_t nestingDepth(std::string_view json) {
  // Counts brackets and braces outside strings without checking the JSON: {"a":[1]} gives 2,
  // brackets inside strings are ignored, and a closer with nothing open is skipped.
  size_t depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      if (c == '\\') {
        // The character after a backslash is skipped, so an escaped quote does not end the string.
        ++i;  // the escaped character
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace pvx::util::json
