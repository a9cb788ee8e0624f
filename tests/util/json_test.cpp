#include "util/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace pvx::util::json {
namespace {

// The error of a text that is read as one whole value, or "" when it is fine.
std::string errorOf(std::string_view text) {
  Error err = parse(text, [](Reader& r) { return r.skipValue(); });
  return err ? err.text() : "";
}

TEST(JsonSyntax, ErrorTexts) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {" \n\t ", "unexpected end of JSON input"},
      {R"({"a":1)", "unexpected end of JSON input"},
      {R"({"a":)", "unexpected end of JSON input"},
      {"[1,2", "unexpected end of JSON input"},
      {R"("abc)", "unexpected end of JSON input"},
      {R"("\u12)", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"1.", "unexpected end of JSON input"},
      {"1e+", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"'a'", R"(invalid character '\'' looking for beginning of value)"},
      {"{} x", "invalid character 'x' after top-level value"},
      {R"({"a":1}})", "invalid character '}' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[1 2]", "invalid character '2' after array element"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a" "b"})", R"(invalid character '"' after object key)"},
      {R"({"a":1 "b":2})", R"(invalid character '"' after object key:value pair)"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\u12G4")", R"(invalid character 'G' in \u hexadecimal character escape)"},
      {"\"a\nb\"", R"(invalid character '\n' in string literal)"},
      {"nulx", "invalid character 'x' in literal null (expecting 'l')"},
      {"fals", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.text), c.error) << c.text;
  for (std::string_view ok :
       {"0", "-0.5e-3", "1E+2", R"({"a":[{},[],null,true,"\u00e9"]})", " 1 "}) {
    EXPECT_EQ(errorOf(ok), "") << ok;
  }
}

TEST(JsonSyntax, DamagedTextWinsOverTypeErrors) {
  std::int64_t port = 0;
  const std::string_view keys[] = {"port"};
  Error err = parse(R"({"port":"80",})", [&](Reader& r) {
    return decodeObject(r, "config", keys, 1,
                        [&](size_t, Reader& m) { return decodeInt(m, "port", port); });
  });
  EXPECT_EQ(err.text(), "invalid character '}' looking for beginning of object key string");
}

TEST(JsonStrings, DecodeEscapesAndRepairUtf8) {
  struct Case {
    std::string_view json;
    std::string_view text;
  };
  const Case cases[] = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u65E5")", "A\xc3\xa9\xe6\x97\xa5"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},  // surrogate pair
      {R"("\ud83d")", "\xef\xbf\xbd"},            // lone high half
      {R"("\ude00x")", "\xef\xbf\xbdx"},          // lone low half
      {R"("\ud83d\u0041")",
       "\xef\xbf\xbd"
       "A"},  // high half then no low half
      {R"("\ud83d\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {"\"\xc3\xa9\xf0\x9f\x98\x80\"", "\xc3\xa9\xf0\x9f\x98\x80"},  // valid bytes kept
      {"\"a\xff"
       "b\"",
       "a\xef\xbf\xbd"
       "b"},
      {"\"\xc3\"", "\xef\xbf\xbd"},                                  // cut short
      {"\"\xc0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // encoded surrogate
  };
  for (const auto& c : cases) {
    std::string out;
    Error err = parse(c.json, [&](Reader& r) { return r.readString(out); });
    EXPECT_FALSE(err) << c.json << ": " << (err ? err.text() : "");
    EXPECT_EQ(out, c.text) << c.json;
  }
}

TEST(JsonStrings, QuoteEscapes) {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  const Case cases[] = {
      {"<a href=\"x\">&amp;", R"("\u003ca href=\"x\"\u003e\u0026amp;")"},
      {"\\/", R"("\\/")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string_view("\x00\x01\x1f\b\f", 5), R"("\u0000\u0001\u001f\u0008\u000c")"},
      {"\x7f", "\"\x7f\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
      {"a\xff"
       "b\xc3",
       R"("a\ufffdb\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendQuoted(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

TEST(JsonStrings, QuotedTextReadsBack) {
  std::string all;
  for (int b = 0; b < 0x80; ++b) all += static_cast<char>(b);
  const std::string texts[] = {all, "\xe2\x80\xa8 <&> \xf4\x8f\xbf\xbf \xef\xbf\xbd", ""};
  for (const auto& text : texts) {
    std::string json;
    appendQuoted(json, text);
    std::string back;
    ASSERT_FALSE(parse(json, [&](Reader& r) { return r.readString(back); })) << json;
    EXPECT_EQ(back, text);
  }
}

TEST(JsonNumbers, IntegersAreStrict) {
  struct Case {
    std::string_view json;
    bool ok;
    std::int64_t value;
  };
  const Case cases[] = {
      {"42", true, 42},
      {"-0", true, 0},
      {"9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", true, std::numeric_limits<std::int64_t>::min()},
      {"42.0", false, 0},
      {"1e2", false, 0},
      {"0.5", false, 0},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
  };
  for (const auto& c : cases) {
    std::int64_t out = 7;
    Error err = parse(c.json, [&](Reader& r) { return decodeInt(r, "n", out); });
    if (c.ok) {
      EXPECT_FALSE(err) << c.json;
      EXPECT_EQ(out, c.value) << c.json;
    } else {
      EXPECT_EQ(err.text(),
                "cannot decode \"n\": expected integer, got number " + std::string(c.json));
      EXPECT_EQ(out, 7) << c.json;
    }
  }
}

TEST(JsonNumbers, FloatsReadTheirValue) {
  struct Case {
    std::string_view json;
    double value;
  };
  const Case cases[] = {
      {"2.50", 2.5},
      {"1e3", 1000},
      {"-1.5E-2", -0.015},
      {"0", 0},
      {"1e-400", 0},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& c : cases) {
    double d = -1;
    EXPECT_FALSE(parse(c.json, [&](Reader& r) { return decodeDouble(r, "x", d); })) << c.json;
    EXPECT_EQ(d, c.value) << c.json;
    Value v;
    EXPECT_FALSE(parse(c.json, [&](Reader& r) { return r.readValue(v); })) << c.json;
    EXPECT_EQ(v.number, c.value) << c.json;
  }
  double d = 0;
  EXPECT_TRUE(parse("1e400", [&](Reader& r) { return decodeDouble(r, "x", d); }));
  Value v;
  EXPECT_TRUE(parse("-1e400", [&](Reader& r) { return r.readValue(v); }));
}

TEST(JsonDecode, TypeErrorsNameTheMemberAndNullKeepsTheField) {
  std::string s = "kept";
  std::int64_t i = 5;
  bool b = true;
  double d = 1.5;
  std::map<std::string, Value> m{{"k", Value::makeBool(true)}};
  struct Case {
    std::string_view json;
    std::function<bool(Reader&)> decode;
    std::string_view error;
  };
  const Case cases[] = {
      {R"("80")", [&](Reader& r) { return decodeInt(r, "port", i); },
       R"(cannot decode "port": expected integer, got string)"},
      {"80", [&](Reader& r) { return decodeString(r, "name", s); },
       R"(cannot decode "name": expected string, got number)"},
      {"[]", [&](Reader& r) { return decodeBool(r, "debug", b); },
       R"(cannot decode "debug": expected boolean, got array)"},
      {"true", [&](Reader& r) { return decodeDouble(r, "ratio", d); },
       R"(cannot decode "ratio": expected number, got boolean)"},
      {R"({"a":1})", [&](Reader& r) { return decodeString(r, "name", s); },
       R"(cannot decode "name": expected string, got object)"},
      {"[1]", [&](Reader& r) { return decodeMap(r, "meta", m); },
       R"(cannot decode "meta": expected object, got array)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.json, c.decode).text(), c.error) << c.json;

  for (const auto& c : cases) EXPECT_FALSE(parse("null", c.decode));
  EXPECT_EQ(s, "kept");
  EXPECT_EQ(i, 5);
  EXPECT_TRUE(b);
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(m.size(), 1u);
}

struct Creds {
  std::string apiKey;
  std::int64_t port = 0;
};

Error decodeCreds(std::string_view text, Creds& c) {
  static constexpr std::string_view keys[] = {"apiKey", "port"};
  return parse(text, [&](Reader& r) {
    return decodeObject(r, "creds", keys, 2, [&](size_t i, Reader& m) {
      return i == 0 ? decodeString(m, "apiKey", c.apiKey) : decodeInt(m, "port", c.port);
    });
  });
}

TEST(JsonDecode, KeysMatchIgnoringCaseAndTheLastMemberWins) {
  struct Case {
    std::string_view json;
    std::string_view apiKey;
  };
  const Case cases[] = {
      {R"({"apiKey":"exact","APIKEY":"upper","apikey":"lower"})", "lower"},
      {R"({"apikey":"lower","APIKEY":"upper","apiKey":"exact"})", "exact"},
      {R"({"apiKey":"exact","apikey":"lower"})", "lower"},
      {R"({"APIKEY":"upper","apiKey":"exact"})", "exact"},
      {R"({"ApiKey":"mixed"})", "mixed"},
      {R"({"apiKey":"a","apiKey":"b"})", "b"},
      {R"({"api_key":"x","other":{"apiKey":"nested"},"list":[1,{"x":[]}]})", "unset"},
      {R"({"apiKey":"a","apiKey":null})", "a"},
      {"null", "unset"},
  };
  for (const auto& c : cases) {
    Creds creds{"unset", 0};
    EXPECT_FALSE(decodeCreds(c.json, creds)) << c.json;
    EXPECT_EQ(creds.apiKey, c.apiKey) << c.json;
  }
  Creds creds;
  EXPECT_EQ(decodeCreds("[]", creds).text(),
            R"(cannot decode "creds": expected object, got array)");
  EXPECT_EQ(decodeCreds(R"({"PORT":"1"})", creds).text(),
            R"(cannot decode "port": expected integer, got string)");
}

TEST(JsonDecode, MatchKeyPrefersExactSpelling) {
  const std::string_view keys[] = {"id", "ID", "name"};
  EXPECT_EQ(matchKey("ID", keys, 3), 1u);
  EXPECT_EQ(matchKey("id", keys, 3), 0u);
  EXPECT_EQ(matchKey("Id", keys, 3), 0u);
  EXPECT_EQ(matchKey("NAME", keys, 3), 2u);
  EXPECT_EQ(matchKey("nam", keys, 3), 3u);
}

TEST(JsonDecode, FreeFormValues) {
  Value v;
  ASSERT_FALSE(parse(R"({"b":[1,"x",null,true],"a":{"k":"v"},"a":2,"B":false})",
                     [&](Reader& r) { return r.readValue(v); }));
  ASSERT_EQ(v.kind, Kind::Object);
  EXPECT_EQ(v.object.size(), 3u);  // "a" twice: the later one stays; "B" is its own key
  EXPECT_EQ(v.object["a"], Value::makeNumber(2));
  EXPECT_EQ(v.object["B"], Value::makeBool(false));
  ASSERT_EQ(v.object["b"].array.size(), 4u);
  EXPECT_EQ(v.object["b"].array[1], Value::makeString("x"));
  EXPECT_EQ(v.object["b"].array[2].kind, Kind::Null);
}

TEST(JsonRaw, RawValueKeepsTheExactBytes) {
  const std::string_view text =
      R"({"a" : [1, 2.50 ,{"b" : "\u00e9\n"}, -0.0e+00] , "c":1e3 ,"d":"x\/y"})";
  std::vector<std::pair<std::string, std::string>> got;
  Reader r(text);
  ASSERT_TRUE(r.beginObject());
  std::string key;
  while (r.nextMember(key)) {
    std::string_view raw;
    ASSERT_TRUE(r.rawValue(raw));
    got.emplace_back(key, raw);
  }
  ASSERT_FALSE(r.failed()) << r.error().text();
  EXPECT_TRUE(r.finish());
  const std::vector<std::pair<std::string, std::string>> want = {
      {"a", R"([1, 2.50 ,{"b" : "\u00e9\n"}, -0.0e+00])"}, {"c", "1e3"}, {"d", R"("x\/y")"}};
  EXPECT_EQ(got, want);
}

// A document with every kind of nesting, written through w.
void writeSample(Writer& w) {
  w.beginObject();
  w.key("name");
  w.string("x<y");
  w.key("empty");
  w.beginObject();
  w.endObject();
  w.key("list");
  w.beginArray();
  w.endArray();
  w.key("items");
  w.beginArray();
  w.integer(-1);
  w.beginObject();
  w.key("a");
  w.null();
  w.key("b");
  w.beginArray();
  w.boolean(false);
  w.endArray();
  w.endObject();
  w.endArray();
  w.key("n");
  w.number(2.5);
  w.endObject();
}

TEST(JsonWriter, Layout) {
  struct Case {
    int indent;
    std::string_view json;
  };
  const Case cases[] = {
      {0,
       R"({"name":"x\u003cy","empty":{},"list":[],"items":[-1,{"a":null,"b":[false]}],"n":2.5})"},
      {2, R"({
  "name": "x\u003cy",
  "empty": {},
  "list": [],
  "items": [
    -1,
    {
      "a": null,
      "b": [
        false
      ]
    }
  ],
  "n": 2.5
})"},
  };
  for (const auto& c : cases) {
    std::string out;
    Writer w(out, c.indent);
    writeSample(w);
    EXPECT_EQ(out, c.json);
  }
}

TEST(JsonWriter, ValueRoundTrip) {
  Value v;
  const std::string_view text = R"({"a":[1.5,"s",null,true,{}],"b":{"c":-2}})";
  ASSERT_FALSE(parse(text, [&](Reader& r) { return r.readValue(v); }));
  std::string out;
  Writer(out).value(v);
  EXPECT_EQ(out, text);
}

TEST(JsonWriter, RawIsReindentedKeepingSpelling) {
  std::string out;
  Writer w(out, 2);
  w.beginObject();
  w.key("data");
  w.raw(R"( {"x": 2.50, "y":[1e3, -0.0, {}, [ ]], "s" : "a<b"} )");
  w.key("after");
  w.integer(1);
  w.endObject();
  EXPECT_EQ(out, R"({
  "data": {
    "x": 2.50,
    "y": [
      1e3,
      -0.0,
      {},
      []
    ],
    "s": "a\u003cb"
  },
  "after": 1
})");
}

TEST(JsonWriter, RawKeepsStringAndKeySpellings) {
  std::string out;
  Writer w(out);
  w.raw(R"({"k\u0041" : ["\u00e9\/x", "\ud800", "a&b "]})");
  EXPECT_EQ(out, R"({"k\u0041":["\u00e9\/x","\ud800","a\u0026b\u2028"]})");
}

TEST(JsonWriter, RawStringsWithInvalidUtf8BecomeValidJson) {
  struct Case {
    std::string_view raw;
    std::string_view json;
  };
  const Case cases[] = {
      {"\"a\xff"
       "b\"",
       R"("a\ufffdb")"},
      {"\"\xc3\"", R"("\ufffd")"},                      // a sequence cut short
      {"\"\xe2\x82\"", R"("\ufffd\ufffd")"},            // one mark per invalid byte
      {"\"\xed\xa0\x80\"", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate half
      {"{\"k\xc0\xaf\":[\"\xf8\"]}", R"({"k\ufffd\ufffd":["\ufffd"]})"},  // keys too
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string out;
    Writer(out).raw(c.raw);
    EXPECT_EQ(out, c.json) << c.raw;
  }
}

TEST(JsonSyntax, NestingIsLimited) {
  struct Shape {
    std::string_view open, core, close;
  };
  auto nested = [](size_t depth, const Shape& shape) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += shape.open;
    text += shape.core;
    for (size_t i = 0; i < depth; ++i) text += shape.close;
    return text;
  };
  for (const Shape& shape : {Shape{"[", "", "]"}, Shape{"{\"a\":", "null", "}"}}) {
    EXPECT_EQ(errorOf(nested(kMaxDepth, shape)), "") << shape.open;
    EXPECT_EQ(errorOf(nested(kMaxDepth + 1, shape)), "JSON nested too deeply") << shape.open;
    Value v;
    Error err = parse(nested(kMaxDepth + 1, shape), [&](Reader& r) { return r.readValue(v); });
    EXPECT_EQ(err.text(), "JSON nested too deeply") << shape.open;
  }
  // Raw text too deep for a reader is no JSON to re-indent.
  const std::string deep = nested(kMaxDepth + 1, {"[", "", "]"});
  std::string out;
  Writer(out, 2).raw(deep);
  EXPECT_EQ(out, deep);
}

TEST(JsonSyntax, PartialTextStarvesWhereMoreMayFollow) {
  // Each text ends where a whole text would be finished or damaged, but more bytes may change
  // the reading: the reader starves instead of deciding.
  for (std::string_view text : {"", "12", "-", "1.5e", "tru", "\"ab", "\"\\u00", "\"\\ud83d",
                                "\"\\ud83d\\", "\"\xc3", "\"\xf0\x9f\x98", "1 "}) {
    Reader r(text, Input::Partial);
    EXPECT_FALSE(r.skipValue() && r.finish()) << text;
    EXPECT_TRUE(r.starved()) << text;
  }
  Reader damaged("[1,]", Input::Partial);
  EXPECT_FALSE(damaged.skipValue());
  EXPECT_FALSE(damaged.starved());
  EXPECT_EQ(damaged.error().text(), "invalid character ']' looking for beginning of value");
}

TEST(JsonWriter, RawThatIsNotOneValueIsWrittenAsItCame) {
  struct Case {
    std::string_view raw;
    std::string_view json;
  };
  const Case cases[] = {
      {"[1E+2, 0.10]", R"([{"k":[1E+2,0.10]},2])"},
      {"{oops", R"([{"k":{oops},2])"},
      {"1 2", R"([{"k":1 2},2])"},
      {"{} []", R"([{"k":{} []},2])"},
  };
  for (const auto& c : cases) {
    std::string out;
    Writer w(out);
    w.beginArray();
    w.beginObject();
    w.key("k");
    w.raw(c.raw);
    w.endObject();
    w.integer(2);
    w.endArray();
    EXPECT_EQ(out, c.json) << c.raw;
  }
}

TEST(JsonNumbers, FormatFloatShortestForms) {
  struct Case {
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-6, "0.000001"},
      {1.234e-6, "0.000001234"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {-1.5e-10, "-1.5e-10"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      {0x1p53, "9007199254740992"},
      {0x1p53 + 2, "9007199254740994"},
      {123456789012345678e3, "123456789012345680000"},
      {-0x1p60, "-1152921504606847000"},
      {1e21, "1e+21"},
      {1.5e100, "1.5e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatFloat(c.value), c.text);
    std::string out;
    Writer(out).number(c.value);
    EXPECT_EQ(out, c.text);
  }
}

TEST(JsonRender, PlainForms) {
  auto num = Value::makeNumber;
  Value list;
  list.kind = Kind::Array;
  list.array = {num(1), Value::makeString("a b"), Value(), Value::makeBool(false)};
  Value map;
  map.kind = Kind::Object;
  map.object = {{"b", num(2)}, {"a", list}, {"c", Value::makeString("")}};
  Value nested;
  nested.kind = Kind::Array;
  nested.array = {map, Value{Kind::Array}, Value{Kind::Object}};

  struct Case {
    Value value;
    std::string_view text;
  };
  const Case cases[] = {
      {num(0), "0"},
      {num(-0.0), "-0"},
      {num(100), "100"},
      {num(-2.5), "-2.5"},
      {num(999999), "999999"},
      {num(123456.7), "123456.7"},
      {num(1e6), "1e+06"},
      {num(1234567), "1.234567e+06"},
      {num(-1e21), "-1e+21"},
      {num(0.0001), "0.0001"},
      {num(0.000123), "0.000123"},
      {num(0.00001), "1e-05"},
      {num(1.5e-300), "1.5e-300"},
      {Value::makeString("text as is"), "text as is"},
      {Value::makeBool(true), "true"},
      {Value(), "<nil>"},
      {list, "[1 a b <nil> false]"},
      {map, "map[a:[1 a b <nil> false] b:2 c:]"},
      {nested, "[map[a:[1 a b <nil> false] b:2 c:] [] map[]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.value), c.text);
}

}  // namespace
}  // namespace pvx::util::json
