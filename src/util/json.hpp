// JSON reading and writing.
//
// Reading is a pull parser over a text kept alive by the caller: record decoders walk the
// members in order and take what they know, so member order, repeated members and the exact
// bytes of a raw member are all visible (a DOM would lose them). Value is the parsed form of
// free-form JSON (maps of options, metadata).
//
// Writing follows the output rules of the program: two-space indentation or compact, "<", ">",
// "&", U+2028 and U+2029 escaped, invalid UTF-8 as U+FFFD, floats in their shortest exact form.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace pvx::util::json {

enum class Kind { Null, Bool, Number, String, Array, Object };

// "null", "boolean", "number", "string", "array", "object".
std::string_view kindName(Kind kind);

// A parsed JSON value. Numbers are 64-bit floating point (free-form maps hold parsed values).
// Object keys are unique and sorted (a later member replaces an earlier one).
struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Value> array;
  std::map<std::string, Value> object;

  static Value makeString(std::string s);
  static Value makeNumber(double d);
  static Value makeBool(bool b);
  bool operator==(const Value& other) const = default;
};

// The deepest nesting of arrays and objects a reader accepts ("JSON nested too deeply"): enough
// for any answer or message, and shallow enough that recursive reading and writing stay far from
// the end of the stack and indented output stays small.
inline constexpr size_t kMaxDepth = 512;

// Whether a reader's text is the whole input, or only what has arrived so far of a longer one.
enum class Input { Complete, Partial };

// A pull parser. Every method returns false on a syntax error, a type error or the end of the
// container, and the first error sticks (see error()).
//
// Over Input::Partial text, a read that runs into the end of the text (where more may follow)
// fails as starved() instead of "unexpected end of JSON input"; the caller rewinds to a mark()
// taken before the read and retries once more text has arrived (see ChunkedDecoder).
class Reader {
 public:
  explicit Reader(std::string_view text, Input input = Input::Complete);

  // The kind of the next value; false at a syntax error (or the end of the input).
  bool peek(Kind& kind);
  bool readNull();
  bool readBool(bool& out);
  bool readString(std::string& out);
  // The same once peek() has said a string comes next.
  bool readPeekedString(std::string& out);
  // The number as spelled ("2.50", "-1e3").
  bool readNumberText(std::string_view& out);
  bool readValue(Value& out);
  // Consumes the next value and returns its exact bytes.
  bool rawValue(std::string_view& out);
  bool skipValue();

  // Objects: beginObject(), then nextMember(key) until it returns false; check error() after.
  bool beginObject();
  // spelled, when given, receives the key's literal as written (quotes and escapes included).
  bool nextMember(std::string& key, std::string_view* spelled = nullptr);
  // The same with only the key's literal, not decoded (for copying a text as it is).
  bool nextMemberSpelled(std::string_view& spelled);
  bool beginArray();
  bool nextElement();

  // Fails unless only whitespace is left.
  bool finish();

  // Records a type error naming the member: `cannot decode "port": expected integer, got string`.
  bool typeError(std::string_view member, std::string_view expected, Kind got);
  void fail(std::string text);
  const Error& error() const { return error_; }
  bool failed() const { return static_cast<bool>(error_); }

  // ---- reading text that arrives in pieces
  // Where the reader stands: its offset and the containers it is in.
  struct Mark {
    size_t pos = 0;
    std::vector<char> open;
  };
  Mark mark() const { return {pos_, first_}; }
  // The same into an existing mark, whose room is reused.
  void mark(Mark& into) const {
    into.pos = pos_;
    into.open = first_;
  }
  // Goes back to a mark and forgets the error since.
  void rewind(const Mark& mark);
  // The read stopped at the end of Partial text.
  bool starved() const { return starved_; }
  // Goes on over new text: the same bytes from pos on as the old text from its own offset (the
  // read part dropped, new bytes appended), or Input::Complete once nothing more will come.
  void resume(std::string_view text, size_t pos, Input input);
  size_t offset() const { return pos_; }
  // The text read since an offset: a value's own bytes when start is where it began.
  std::string_view readSince(size_t start) const { return text_.substr(start, pos_ - start); }
  size_t unread() const { return text_.size() - pos_; }

 private:
  bool starve();
  bool atEnd(size_t at) const { return at >= text_.size(); }
  // Skips blanks; false at the end of the text. Compact JSON has none, so that case is inline.
  bool skipSpace() {
    if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > ' ') return true;
    return skipBlanks();
  }
  bool skipBlanks();
  bool expectLiteral(std::string_view word);
  bool scanString(std::string* out);
  bool scanNumber(std::string_view* out);
  bool syntaxError(std::string_view context);
  bool afterValue();
  bool memberKey(std::string* key, std::string_view* spelled);

  std::string_view text_;
  size_t pos_ = 0;
  Input input_ = Input::Complete;
  bool starved_ = false;
  // Per open container: true until its first element or member is read (later ones follow a
  // comma).
  std::vector<char> first_;
  Error error_;
};

// Typed member decoders with the strict rules: null leaves the field as it was; anything but the
// expected kind is a type error naming the member; integers must be integral and fit int64.
bool decodeString(Reader& r, std::string_view member, std::string& out);
bool decodeInt(Reader& r, std::string_view member, std::int64_t& out);
bool decodeBool(Reader& r, std::string_view member, bool& out);
bool decodeDouble(Reader& r, std::string_view member, double& out);
// Any value; null included.
bool decodeValue(Reader& r, std::string_view member, Value& out);
// A free-form object (null leaves it empty).
bool decodeMap(Reader& r, std::string_view member, std::map<std::string, Value>& out);

// Walks an object, giving each member to onMember(index of the matching key, reader); a key
// matches exactly, else without regard to letter case; unknown members are skipped. A null in
// place of the object is accepted and decodes nothing. Returns false on any error.
template <class OnMember>
bool decodeObject(Reader& r, std::string_view member, const std::string_view* keys, size_t count,
                  OnMember&& onMember);
// Index of the key matching name (exact first, then case-insensitive), or count. Keys are
// distinct, so the exact search may start anywhere: at `from`, since the members of a record
// mostly come in the order of its keys, one comparison usually finds the next.
size_t matchKey(std::string_view name, const std::string_view* keys, size_t count, size_t from = 0);

// Parses a whole text with decode(reader); the error of a damaged or empty text comes first.
template <class Decode>
Error parse(std::string_view text, Decode&& decode);

// Writes JSON into a string, compact (indent 0) or indented.
class Writer {
 public:
  explicit Writer(std::string& out, int indent = 0) : out_(out), indent_(indent) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view k);
  // A member's key as a Reader found it spelled (quotes and escapes included), kept as it is.
  void rawKey(std::string_view spelled);
  void string(std::string_view s);
  void integer(std::int64_t v);
  void number(double v);
  void boolean(bool b);
  void null();
  void value(const Value& v);
  // A raw JSON text, re-indented; string and number spellings kept as they are (only <, >, &,
  // U+2028 and U+2029 get escaped). Text that is not JSON is written unchanged.
  void raw(std::string_view json);
  // The same for a text already read by a Reader as one valid JSON value, not checked again.
  void rawValid(std::string_view json);

 private:
  void copyRaw(Reader& r);
  void appendLiteral(std::string_view literal);
  void beforeValue();
  void newline();
  std::string& out_;
  int indent_;
  int depth_ = 0;
  std::vector<bool> hasItems_;
  bool afterKey_ = false;
};

// Appends s as a JSON string literal (with the escapes above).
void appendQuoted(std::string& out, std::string_view s);

// How deeply arrays and objects nest in a valid JSON text ("1": 0, "[[]]": 2).
size_t nestingDepth(std::string_view json);
// The shortest exact decimal form of a float, plain for 1e-6 <= |x| < 1e21, else 1e+21 / 1e-7.
std::string formatFloat(double v);
// Value in its plain form: text bare, numbers shortest with exponent from 1e+06 up and below
// 1e-04, true/false, <nil>, [a b], map[k:v].
std::string render(const Value& v);

// ---- inline implementations -----------------------------------------------------------------

template <class OnMember>
bool decodeObject(Reader& r, std::string_view member, const std::string_view* keys, size_t count,
                  OnMember&& onMember) {
  Kind kind = Kind::Null;
  if (!r.peek(kind)) return false;
  if (kind == Kind::Null) return r.readNull();
  if (kind != Kind::Object) return r.typeError(member, "object", kind);
  if (!r.beginObject()) return false;
  std::string name;
  size_t next = 0;
  while (r.nextMember(name)) {
    const size_t i = matchKey(name, keys, count, next);
    next = i + 1;
    if (i == count) {
      if (!r.skipValue()) return false;
    } else if (!onMember(i, r)) {
      return false;
    }
  }
  return !r.failed();
}

template <class Decode>
Error parse(std::string_view text, Decode&& decode) {
  // Syntax errors anywhere win over type errors, as a reader of the whole text would report.
  {
    Reader check(text);
    if (!check.skipValue() || !check.finish()) return check.error();
  }
  Reader r(text);
  if (!decode(r)) return r.error();
  return {};
}

}  // namespace pvx::util::json
