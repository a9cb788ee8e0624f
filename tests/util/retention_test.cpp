/*
 * Tests ParseRetentionPeriod, which turns text such as "30d" or "7y" into a day count with a year
 * of 365 days, and formatRetentionPeriod, which turns a count back into text. Parsing trims
 * whitespace, including Unicode spaces, and accepts either case of the unit. Empty text or a bare
 * "0" parses to 0, which the formatter prints as "forever". Refusals use three messages: bad
 * format, a value that is not positive, and a value that does not fit.
 */
#include "util/retention.hpp"

#include <gtest/gtest.h>

namespace pvx::util {
namespace {

// The shared tail of the format error. The message quotes the trimmed, lowercased input, so " +30D
// " appears as '+30d'.
const std::string kFormat =
    "'. Expected format: <number><unit> where unit is 'd' (days) or 'y' "
    "(years), e.g., '30d', '7y'";

TEST(Retention, ParsesTheNotation) {
  struct Case {
    std::string text;
    std::int64_t days;
  };
  // Leading zeros are allowed in a nonzero number, and INT64_MAX days still fits.
  for (const auto& c : std::vector<Case>{{"", 0},
                                         {"0", 0},
                                         {"30d", 30},
                                         {"30D", 30},
                                         {"7Y", 2555},
                                         {" \t30d\n", 30},
                                         {"\u00a07y\u3000", 2555},
                                         {"1y", 365},
                                         {"4y", 1460},
                                         {"365d", 365},
                                         {"0000000000000000000000001d", 1},
                                         {"9223372036854775807d", INT64_MAX}}) {
    auto days = ParseRetentionPeriod(c.text);
    ASSERT_TRUE(days) << c.text << ": " << days.error().text();
    EXPECT_EQ(*days, c.days) << c.text;
  }
}

TEST(Retention, RefusesWithItsThreeMessages) {
  struct Case {
    std::string text, error;
  };
  for (const auto& c : std::vector<Case>{
           {" 0 ", "invalid retention format: '0" + kFormat},
           {"00", "invalid retention format: '00" + kFormat},
           {"30 d", "invalid retention format: '30 d" + kFormat},
           {" +30D ", "invalid retention format: '+30d" + kFormat},
           {"1.5y", "invalid retention format: '1.5y" + kFormat},
           {"30m", "invalid retention format: '30m" + kFormat},
           {"2W", "invalid retention format: '2w" + kFormat},
           {"30dd", "invalid retention format: '30dd" + kFormat},
           {"\u0663\u0660d", "invalid retention format: '\u0663\u0660d" + kFormat},
           {"0d", "retention value must be positive: '0'"},
           {"0y", "retention value must be positive: '0'"},
           {"000d", "retention value must be positive: '000'"},
           {"9223372036854775808d", "invalid retention value: '9223372036854775808'"},
           {"12345678901234567890y", "invalid retention value: '12345678901234567890'"},
           // Years whose day count would not fit are refused, not wrapped.
           {"25269512429739112y", "invalid retention value: '25269512429739112'"},
       }) {
    auto days = ParseRetentionPeriod(c.text);
    ASSERT_FALSE(days) << c.text;
    EXPECT_EQ(days.error().text(), c.error);
  }
  // This is the largest year count that fits: 25269512429739111 × 365 is 9223372036854775515,
  // which is at most INT64_MAX. One more year gives 9223372036854775880, which overflows and is
  // refused.
  EXPECT_EQ(*ParseRetentionPeriod("25269512429739111y"), 25269512429739111LL * 365);
}

TEST(Retention, FormatsWholeYearsAsYears) {
  struct Case {
    std::int64_t days;
    std::string text;
  };
  // Only exact multiples of 365 print as years; 366 stays in days.
  for (const auto& c : std::vector<Case>{{0, "forever"},
                                         {1, "1d"},
                                         {364, "364d"},
                                         {365, "1y"},
                                         {366, "366d"},
                                         {730, "2y"},
                                         {2555, "7y"}}) {
    EXPECT_EQ(formatRetentionPeriod(c.days), c.text);
  }
}

}  // namespace
}  // namespace pvx::util
