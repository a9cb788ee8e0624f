#include "util/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pvx::util {
namespace {

TEST(Text, TruncateCountsBytes) {
  struct Case {
    std::string_view text;
    size_t max;
    std::string_view out;
  };
  const Case cases[] = {
      {"hello", 10, "hello"},
      {"hello", 5, "hello"},
      {"hello world", 8, "hello..."},
      {"abcdef", 3, "..."},
      {"abcdef", 2, "ab"},
      {"abc", 0, ""},
      {"", 0, ""},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 5, "\xc3\xa9..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncateString(c.text, c.max), c.out) << c.text << " " << c.max;
  }
}

TEST(Text, WrapFillsLinesGreedily) {
  struct Case {
    std::string_view text;
    size_t width;
    std::string_view out;
  };
  const Case cases[] = {
      {"the quick brown fox", 10, "the quick\nbrown fox"},
      {"aaa bbb", 7, "aaa bbb"},
      {"aaa bbb", 6, "aaa\nbbb"},
      {"a verylongword b", 5, "a\nverylongword\nb"},
      {"verylongword", 3, "verylongword"},
      {"  a \n\n b\t c  ", 10, "a b c"},
      {"\xc3\xa9 \xc3\xa9 \xc3\xa9", 5, "\xc3\xa9 \xc3\xa9\n\xc3\xa9"},
      {"", 10, ""},
      {" \n ", 10, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapText(c.text, c.width), c.out) << c.text;
}

TEST(Text, QuoteEscapes) {
  struct Case {
    std::string_view text;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c'", R"("a\"b\\c'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xe6\x97z", R"("\xe6\x97z")"},
      {"\xc0\x80", R"("\xc0\x80")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\xe2\x82\xac",
       "\"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\xe2\x82\xac\""},
      {"\xc2\x85", R"("\u0085")"},
      {"soft\xc2\xadhyphen", R"("soft\u00adhyphen")"},
      {"\xe2\x80\x8b\xe2\x80\xa8\xe2\x80\xae", R"("\u200b\u2028\u202e")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xc2\xa0\xe3\x80\x80\xe2\x80\x83", R"("\u00a0\u3000\u2003")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.text), c.quoted);
}

TEST(Text, DisplayWidthCountsCodePoints) {
  struct Case {
    std::string_view text;
    size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xc3\xa9t\xc3\xa9", 3},
      {"\xe6\x97\xa5\xe6\x9c\xac", 2},
      {"\xf0\x9f\x98\x80", 1},
      {"\xff\xfe", 2},
      {"\xe6\x97", 2},
      {"a\xe6\x97z", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
}

// Nothing from outside can drive a terminal; text of any script passes untouched.
TEST(Text, ForTerminalEscapesControlsOnly) {
  using util::TerminalKeeps;
  struct Case {
    std::string in;
    TerminalKeeps keeps;
    std::string out;
  };
  const Case cases[] = {
      {"plain ascii", TerminalKeeps::Nothing, "plain ascii"},
      {"büro 東京 🚀", TerminalKeeps::Nothing, "büro 東京 🚀"},
      {"\x1b[2Jwiped", TerminalKeeps::Nothing, "\\x1b[2Jwiped"},
      {"a\nb\tc\rd", TerminalKeeps::Nothing, "a\\nb\\tc\\rd"},
      {"a\nb\tc", TerminalKeeps::LineBreaks, "a\nb\\tc"},
      {"a\nb\tc", TerminalKeeps::LineBreaksAndTabs, "a\nb\tc"},
      {std::string("nul\0bell\a", 9), TerminalKeeps::Nothing, "nul\\x00bell\\x07"},
      {"del\x7f", TerminalKeeps::Nothing, "del\\x7f"},
      {"csi\xc2\x9b"
       "2J",
       TerminalKeeps::Nothing, "csi\\u009b2J"},  // C1
      {"\xe2\x80\xae"
       "cod.exe",
       TerminalKeeps::Nothing, "\\u202ecod.exe"},  // RLO
      {"\xe2\x81\xa6"
       "x\xe2\x81\xa9",
       TerminalKeeps::Nothing, "\\u2066x\\u2069"},               // isolates
      {"\xe2\x80\xa9", TerminalKeeps::Nothing, "\xe2\x80\xa9"},  // U+2029 is no override
      {"bad\xff\xc3", TerminalKeeps::Nothing, "bad\xef\xbf\xbd\xef\xbf\xbd"},
      {"", TerminalKeeps::Nothing, ""},
      // Past the first eight-byte words, at every lane.
      {"0123456789abcdef\x1b", TerminalKeeps::Nothing, "0123456789abcdef\\x1b"},
      {"01234567\x7f"
       "89abcdef",
       TerminalKeeps::Nothing, "01234567\\x7f89abcdef"},
      {"0123456789a\x1f"
       "cdefgh",
       TerminalKeeps::Nothing, "0123456789a\\x1fcdefgh"},
      {"0123456789ab\xc3\xbc", TerminalKeeps::Nothing, "0123456789ab\xc3\xbc"},
      {"~~~~~~~~ ~~~~~~~", TerminalKeeps::Nothing, "~~~~~~~~ ~~~~~~~"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::forTerminal(c.in, c.keeps), c.out) << util::quote(c.in);
  }
}

TEST(Text, MaskURLPasswordKeepsTheUser) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://user:Pa55@host:3001/x?y#z", "http://user:****@host:3001/x?y#z"},
      {"https://user:p%40ss:w@host", "https://user:****@host"},
      {"http://user:p@ss@host/a@b", "http://user:****@host/a@b"},
      {"http://token@host/", "http://token@host/"},
      {"http://host/a@b", "http://host/a@b"},
      {"http://host/x:y@z", "http://host/x:y@z"},
      {"http://host?q=a:b@c", "http://host?q=a:b@c"},
      {"http://host", "http://host"},
      {"ops@example.com", "ops@example.com"},
      // Without a scheme, as proxies are often written.
      {"ops:s3cret@proxy:3128", "ops:****@proxy:3128"},
      {"ops:s3cret@[::1]:3128", "ops:****@[::1]:3128"},
      // Anywhere in a text, however it is quoted, every address of it.
      {"not a url:x@y", "not a url:****@y"},
      {"Unsupported proxy syntax in 'ops:s3cret@[::1': Malformed input",
       "Unsupported proxy syntax in 'ops:****@[::1': Malformed input"},
      {"Get \"http://a:b@h/x\": cannot reach the proxy http_proxy=ops:s3cret@p:9: refused",
       "Get \"http://a:****@h/x\": cannot reach the proxy http_proxy=ops:****@p:9: refused"},
      {"(http://a:1@x,https://b:2@y/p)", "(http://a:****@x,https://b:****@y/p)"},
      {"line\nws://u:pw@h\tnext", "line\nws://u:****@h\tnext"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(util::maskURLPassword(in), out) << in;
}

TEST(Utf8, EncodeDecodeBoundaries) {
  const unsigned long points[] = {0,      0x7f,   0x80,   0x7ff,   0x800,   0xd7ff,
                                  0xe000, 0xfffd, 0xffff, 0x10000, 0x10ffff};
  const size_t lengths[] = {1, 1, 2, 2, 3, 3, 3, 3, 3, 4, 4};
  for (size_t k = 0; k < std::size(points); ++k) {
    std::string bytes = "x";
    appendUtf8(bytes, points[k]);
    ASSERT_EQ(bytes.size(), 1 + lengths[k]) << std::hex << points[k];
    size_t len = 0;
    EXPECT_EQ(decodeUtf8(bytes, 1, len), static_cast<long>(points[k]));
    EXPECT_EQ(len, lengths[k]);
  }
}

TEST(Utf8, InvalidSequencesAreOneStrayByte) {
  const std::string_view cases[] = {
      "\x80",
      "\xbf",
      "\xc0\x80",
      "\xc1\xbf",
      "\xe0\x80\x80",
      "\xe0\x9f\xbf",
      "\xed\xa0\x80",
      "\xed\xbf\xbf",
      "\xf0\x8f\xbf\xbf",
      "\xf4\x90\x80\x80",
      "\xf5\x80\x80\x80",
      "\xff",
      "\xc3",
      "\xe6\x97",
      "\xf0\x9f\x98",
      "\xc3"
      "a",
  };
  for (auto s : cases) {
    size_t len = 9;
    EXPECT_EQ(decodeUtf8(s, 0, len), -1) << quote(s);
    EXPECT_EQ(len, 1u) << quote(s);
  }
}

}  // namespace
}  // namespace pvx::util
