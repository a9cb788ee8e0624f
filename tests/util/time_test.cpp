#include "util/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "util/clock.hpp"
#include "util/text.hpp"

namespace pvx::util {
namespace {

// Seconds since the epoch of a UTC civil time, by the C library.
std::int64_t utcSeconds(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<std::int64_t>(timegm(&tm));
}

TEST(Rfc3339, ParsesInstantFractionAndOffset) {
  struct Case {
    std::string_view text;
    std::int64_t seconds;
    std::int32_t nanos;
    std::int32_t offset;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, 0},
      {"1969-12-31T23:59:59.5Z", -1, 500000000, 0},
      {"2024-02-29T12:30:45Z", utcSeconds(2024, 2, 29, 12, 30, 45), 0, 0},
      {"2000-02-29T00:00:00.1Z", utcSeconds(2000, 2, 29, 0, 0, 0), 100000000, 0},
      {"2024-03-05T14:07:09.123456789+05:30", utcSeconds(2024, 3, 5, 8, 37, 9), 123456789, 19800},
      {"2024-03-05T00:10:00-00:30", utcSeconds(2024, 3, 5, 0, 40, 0), 0, -1800},
      {"2024-03-05T23:59:59+14:00", utcSeconds(2024, 3, 5, 9, 59, 59), 0, 50400},
      {"2024-01-01T00:00:00+00:00", utcSeconds(2024, 1, 1, 0, 0, 0), 0, 0},
      {"1900-03-01T10:00:00-12:00", utcSeconds(1900, 3, 1, 22, 0, 0), 0, -43200},
      {"1601-01-01T00:00:00Z", utcSeconds(1601, 1, 1, 0, 0, 0), 0, 0},
      {"0001-01-01T00:00:00Z", Time::kZeroSeconds, 0, 0},
      {"9999-12-31T23:59:59.999999999Z", utcSeconds(9999, 12, 31, 23, 59, 59), 999999999, 0},
  };
  for (const auto& c : cases) {
    auto t = parseRFC3339(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().text();
    EXPECT_EQ(t->seconds, c.seconds) << c.text;
    EXPECT_EQ(t->nanos, c.nanos) << c.text;
    EXPECT_EQ(t->offset, c.offset) << c.text;
  }
}

TEST(Rfc3339, RejectsMalformedAndOutOfRange) {
  const std::string_view cases[] = {
      "",
      "2024-03-05",
      "2023-02-29T00:00:00Z",
      "1900-02-29T00:00:00Z",
      "2024-04-31T00:00:00Z",
      "2024-13-01T00:00:00Z",
      "2024-00-10T00:00:00Z",
      "2024-03-00T00:00:00Z",
      "2024-03-05T24:00:00Z",
      "2024-03-05T23:60:00Z",
      "2024-03-05T23:59:60Z",
      "2024-03-05T14:07:09",
      "2024-03-05T14:07:09.Z",
      "2024-03-05T14:07:09.1234567890Z",
      "2024-03-05T14:07:09,5Z",
      "2024-03-05t14:07:09Z",
      "2024-03-05T14:07:09z",
      "2024-03-05 14:07:09Z",
      "2024-3-05T14:07:09Z",
      "2024-03-05T14:07:9Z",
      " 2024-03-05T14:07:09Z",
      "2024-03-05T14:07:09Z ",
      "2024-03-05T14:07:09ZZ",
      "2024-03-05T14:07:09+05",
      "2024-03-05T14:07:09+0530",
      "2024-03-05T14:07:09+05:3",
      "2024-03-05T14:07:09+24:00",
      "2024-03-05T14:07:09+05:60",
      "+2024-03-05T14:07:09Z",
  };
  for (auto text : cases) {
    auto t = parseRFC3339(text);
    ASSERT_FALSE(t) << text;
    EXPECT_NE(t.error().text().find(quote(text)), std::string::npos) << t.error().text();
  }
}

TEST(Rfc3339, FormatDropsFractionZerosAndKeepsTheOffset) {
  struct Case {
    std::string_view in;
    std::string_view out;  // empty: same as in
  };
  const Case cases[] = {
      {"2024-03-05T14:07:09.120+05:30", "2024-03-05T14:07:09.12+05:30"},
      {"2024-03-05T14:07:09.000000000Z", "2024-03-05T14:07:09Z"},
      {"2024-03-05T14:07:09.000000001Z", ""},
      {"2024-03-05T14:07:09.100000000-00:30", "2024-03-05T14:07:09.1-00:30"},
      {"2024-03-05T14:07:09.123456789-09:45", ""},
      {"2024-03-05T23:59:59+14:00", ""},
      {"2024-03-05T00:00:00-12:00", ""},
      {"2024-01-01T00:00:00+00:00", "2024-01-01T00:00:00Z"},
      {"2024-01-01T00:00:00-00:00", "2024-01-01T00:00:00Z"},
      {"1969-12-31T23:59:59.5Z", ""},
      {"1969-12-31T20:00:00-05:00", ""},
      {"1900-02-28T10:00:00+01:00", ""},
      {"2000-02-29T00:00:00Z", ""},
      {"0001-01-01T00:00:00Z", ""},
      {"0001-01-01T05:00:00+05:00", ""},
      {"9999-12-31T23:59:59.999999999Z", ""},
  };
  for (const auto& c : cases) {
    auto t = parseRFC3339(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(formatRFC3339(*t), c.out.empty() ? c.in : c.out);
    auto again = parseRFC3339(formatRFC3339(*t));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *t) << c.in;
  }
}

TEST(Rfc3339, OffsetsDescribeTheSameInstant) {
  auto india = parseRFC3339("2024-03-05T14:07:09+05:30");
  auto utc = parseRFC3339("2024-03-05T08:37:09Z");
  auto hawaii = parseRFC3339("2024-03-04T22:37:09-10:00");
  ASSERT_TRUE(india && utc && hawaii);
  EXPECT_TRUE(india->sameInstant(*utc));
  EXPECT_TRUE(hawaii->sameInstant(*utc));
  EXPECT_FALSE(*india == *utc);
}

TEST(FormatTime, WallClockOfTheCarriedOffset) {
  struct Case {
    std::string_view rfc3339;
    std::string_view shown;
  };
  const Case cases[] = {
      {"2024-03-05T14:07:09.999+05:30", "2024-03-05 14:07:09"},
      {"2024-03-05T00:10:00-00:30", "2024-03-05 00:10:00"},
      {"2024-12-31T23:59:59+14:00", "2024-12-31 23:59:59"},
      {"1969-12-31T20:00:00-05:00", "1969-12-31 20:00:00"},
      {"1950-06-15T01:02:03Z", "1950-06-15 01:02:03"},
      {"9999-12-31T23:59:59Z", "9999-12-31 23:59:59"},
  };
  for (const auto& c : cases) {
    auto t = parseRFC3339(c.rfc3339);
    ASSERT_TRUE(t) << c.rfc3339;
    EXPECT_EQ(formatTime(*t), c.shown);
  }
}

TEST(FormatTime, YearsPastFourDigits) {
  Time t;
  t.seconds = 253402300800;  // 10000-01-01T00:00:00Z
  EXPECT_EQ(formatTime(t), "10000-01-01 00:00:00");
}

TEST(FormatTime, ZeroTime) {
  const Time zero;
  EXPECT_TRUE(zero.isZero());
  EXPECT_EQ(formatTime(zero), "0001-01-01 00:00:00");
  EXPECT_EQ(formatRFC3339(zero), "0001-01-01T00:00:00Z");
  auto parsed = parseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->isZero());
  EXPECT_FALSE(parseRFC3339("0001-01-01T00:00:00.000000001Z")->isZero());
}

TEST(CivilDays, AgreeBothWaysAcrossEras) {
  // Every day from year -1 to past 9999, in both directions, with no gaps.
  std::int64_t prevY = 0;
  unsigned prevM = 0, prevD = 0;
  for (std::int64_t z = daysFromCivil(-1, 1, 1); z <= daysFromCivil(10000, 12, 31); ++z) {
    std::int64_t y;
    unsigned m, d;
    civilFromDays(z, y, m, d);
    ASSERT_EQ(daysFromCivil(y, m, d), z) << y << "-" << m << "-" << d;
    ASSERT_TRUE(m >= 1 && m <= 12 && d >= 1 && d <= 31);
    if (prevM != 0) {
      const bool nextDay = y == prevY && m == prevM && d == prevD + 1;
      const bool nextMonth = y == prevY && m == prevM + 1 && d == 1;
      const bool nextYear = y == prevY + 1 && m == 1 && d == 1 && prevM == 12 && prevD == 31;
      ASSERT_TRUE(nextDay || nextMonth || nextYear) << y << "-" << m << "-" << d;
    }
    prevY = y, prevM = m, prevD = d;
  }
  EXPECT_EQ(daysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(daysFromCivil(1, 1, 1) * 86400, Time::kZeroSeconds);
}

// Sets TZ for the scope of a test and puts the old value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(LocalZone, CarriesTheZoneOffsetOfTheInstant) {
  ScopedTimeZone tz("XST-5:30");  // a fixed zone five and a half hours east of UTC
  const Time t = Time::inLocalZone(0, 250);
  EXPECT_EQ(t.offset, 19800);
  EXPECT_EQ(t.seconds, 0);
  EXPECT_EQ(t.nanos, 250);
  EXPECT_EQ(formatTime(t), "1970-01-01 05:30:00");
  EXPECT_EQ(formatRFC3339(t), "1970-01-01T05:30:00.00000025+05:30");
  EXPECT_EQ(systemClock()->localNow().offset, 19800);
}

}  // namespace
}  // namespace pvx::util
