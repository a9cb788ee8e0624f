#include "util/tabwriter.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace pvx::util {
namespace {

std::string aligned(std::string_view text, size_t padding) {
  std::ostringstream out;
  TabWriter tw(out, padding);
  tw << text;
  tw.flush();
  return out.str();
}

TEST(TabWriter, Alignment) {
  struct Case {
    std::string_view name;
    std::string_view in;
    size_t padding;
    std::string_view out;
  };
  const Case cases[] = {
      {"columns", "a\tbb\tc\nccc\td\te\n", 3, "a     bb   c\nccc   d    e\n"},
      {"padding two", "a\tbb\tc\nccc\td\te\n", 2, "a    bb  c\nccc  d   e\n"},
      {"last cell unpadded", "NAME\tVALUE\nx\ty\n", 3, "NAME   VALUE\nx      y\n"},
      {"no final newline", "key\tvalue\nk\tv", 3, "key   value\nk     v"},
      {"code points", "\xe6\x97\xa5\xe6\x9c\xac\tx\nab\ty\n\xc3\xa9\tz\n", 3,
       "\xe6\x97\xa5\xe6\x9c\xac   x\nab   y\n\xc3\xa9    z\n"},
      {"stray bytes count one each", "\xff\xfe\tx\nabc\ty\n", 3, "\xff\xfe    x\nabc   y\n"},
      {"line without tabs splits blocks", "a\tb\nlong header line\nlonger\tc\n", 3,
       "a   b\nlong header line\nlonger   c\n"},
      {"empty line splits blocks", "a\tb\n\nlonger\tc\n", 3, "a   b\n\nlonger   c\n"},
      {"inner column blocks", "aaaa\tbbb\td\naa\tb\na\tbbbbbb\tdd\n", 3,
       "aaaa   bbb   d\naa     b\na      bbbbbb   dd\n"},
      {"empty and trailing cells", "\tx\nabc\t\n", 3, "      x\nabc   \n"},
      {"lines of one cell only", "one\ntwo\n", 3, "one\ntwo\n"},
      {"blank lines kept", "a\tb\n\n", 3, "a   b\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(aligned(c.in, c.padding), c.out) << c.name;
}

TEST(TabWriter, EachFlushAlignsOnlyItsOwnLines) {
  std::ostringstream out;
  TabWriter tw(out);
  tw << "a\tb\n";
  tw.flush();
  tw.write("longer\tc\n");
  tw.flush();
  tw.flush();
  EXPECT_EQ(out.str(), "a   b\nlonger   c\n");
}

// A line without tabs ends every column block, so a table followed by such a line lays out as
// it does alone. Alone, a table whose lines all have the same cells takes the path that measures
// cells as they arrive; followed by that line, the general one. Both must agree, whatever the
// pieces the text is written in and wherever its blocks of storage end.
TEST(TabWriter, ListsLayOutAsAnyTable) {
  std::string table = "ID\tNAME\t\xc3\xa9T\xc3\xa9\tLAST\n";
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i * 7919 % 100003);
    table += "agt-" + n + "\t" + (i % 5 == 0 ? "\xe6\x97\xa5" + n : "node" + n) + "\t" +
             std::string(i % 13, 'x') + "\t" + n + (i % 2 ? "\n" : " tail\n");
  }
  ASSERT_GT(table.size(), 4 * TextBlocks::kFirstBlock);
  for (const std::string_view end : {"", "last\tline\twith no\tline break", "\n", "tail\tcell"}) {
    const std::string text = table + std::string(end);
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}, text.size()}) {
      std::ostringstream fast;
      std::ostringstream general;
      TabWriter a(fast);
      TabWriter b(general);
      for (size_t at = 0; at < text.size(); at += piece)
        a << std::string_view(text).substr(at, piece);
      const std::string_view lineBreak = text.back() == '\n' ? "" : "\n";
      b << text << lineBreak << "x\n";
      a.flush();
      b.flush();
      ASSERT_EQ(fast.str() + std::string(lineBreak) + "x\n", general.str())
          << "end " << end << ", pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace pvx::util
