#include "util/time.hpp"

#include <cstdio>
#include <ctime>

#include "util/text.hpp"

namespace pvx::util {

// Howard Hinnant's days_from_civil / civil_from_days.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

namespace {

bool isLeap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Reads exactly n digits at text[pos].
bool digits(std::string_view text, size_t& pos, size_t n, int& out) {
  if (pos + n > text.size()) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += n;
  return true;
}

bool expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

struct Fields {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

Fields fieldsOf(const Time& t) {
  std::int64_t local = t.seconds + t.offset;
  std::int64_t days = local / 86400;
  std::int64_t rem = local % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  Fields f{};
  civilFromDays(days, f.year, f.month, f.day);
  f.hour = static_cast<unsigned>(rem / 3600);
  f.minute = static_cast<unsigned>(rem / 60 % 60);
  f.second = static_cast<unsigned>(rem % 60);
  return f;
}

}  // namespace

Result<Time> parseRFC3339(std::string_view text) {
  auto bad = [&] {
    return Error::New("parsing time " + quote(text) + " as RFC 3339: invalid format");
  };
  size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!digits(text, pos, 4, year) || !expect(text, pos, '-') || !digits(text, pos, 2, month) ||
      !expect(text, pos, '-') || !digits(text, pos, 2, day) || !expect(text, pos, 'T') ||
      !digits(text, pos, 2, hour) || !expect(text, pos, ':') || !digits(text, pos, 2, minute) ||
      !expect(text, pos, ':') || !digits(text, pos, 2, second)) {
    return bad();
  }
  if (month < 1 || month > 12 || day < 1 ||
      static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month)) || hour > 23 ||
      minute > 59 || second > 59) {
    return Error::New("parsing time " + quote(text) + ": field out of range");
  }
  std::int32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (pos - start >= 9) return bad();
      nanos = nanos * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start) return bad();
    for (size_t n = pos - start; n < 9; ++n) nanos *= 10;
  }
  std::int32_t offset = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!digits(text, pos, 2, oh) || !expect(text, pos, ':') || !digits(text, pos, 2, om)) {
      return bad();
    }
    if (oh > 23 || om > 59) {
      return Error::New("parsing time " + quote(text) + ": time zone offset out of range");
    }
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return bad();
  }
  if (pos != text.size()) return bad();
  Time t;
  t.seconds =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second - offset;
  t.nanos = nanos;
  t.offset = offset;
  return t;
}

std::string formatRFC3339(const Time& t) {
  const Fields f = fieldsOf(t);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u",
                        static_cast<long long>(f.year), f.month, f.day, f.hour, f.minute, f.second);
  std::string out(buf, static_cast<size_t>(n));
  if (t.nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09d", t.nanos);
    std::string fs(frac);
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  if (t.offset == 0) {
    out += 'Z';
  } else {
    const int a = t.offset < 0 ? -t.offset : t.offset;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offset < 0 ? '-' : '+', a / 3600, a / 60 % 60);
    out += buf;
  }
  return out;
}

std::string formatTime(const Time& t) {
  const Fields f = fieldsOf(t);
  if (f.year < 0 || f.year > 9999) {
    char buf[64];
    int n =
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u",
                      static_cast<long long>(f.year), f.month, f.day, f.hour, f.minute, f.second);
    return std::string(buf, static_cast<size_t>(n));
  }
  // The common case by hand: a list prints one of these per row, and snprintf dominated.
  std::string out = "0000-00-00 00:00:00";
  auto put = [&out](size_t at, unsigned value, size_t digits) {
    for (size_t i = digits; i-- > 0; value /= 10) out[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, static_cast<unsigned>(f.year), 4);
  put(5, f.month, 2);
  put(8, f.day, 2);
  put(11, f.hour, 2);
  put(14, f.minute, 2);
  put(17, f.second, 2);
  return out;
}

std::string compactTimestamp(const Time& t) {
  const Fields f = fieldsOf(t);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld%02u%02u-%02u%02u%02u",
                        static_cast<long long>(f.year), f.month, f.day, f.hour, f.minute, f.second);
  return std::string(buf, static_cast<size_t>(n));
}

Time Time::inLocalZone(std::int64_t seconds, std::int32_t nanos) {
  Time t;
  t.seconds = seconds;
  t.nanos = nanos;
  std::time_t tt = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&tt, &tm)) t.offset = static_cast<std::int32_t>(tm.tm_gmtoff);
  return t;
}

Time Time::now() {
  std::timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return inLocalZone(ts.tv_sec, static_cast<std::int32_t>(ts.tv_nsec));
}

}  // namespace pvx::util
