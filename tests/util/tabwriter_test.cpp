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

}  // namespace
}  // namespace pvx::util
