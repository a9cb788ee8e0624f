#include "util/time.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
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

// The time of a civil date and time of day given with its offset east of UTC.
Time timeOf(std::int64_t year, int month, int day, int secondOfDay, std::int32_t nanos,
            std::int32_t offset) {
  Time t;
  t.seconds =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      secondOfDay - offset;
  t.nanos = nanos;
  t.offset = offset;
  return t;
}

// The two digits at p, or -1.
int twoDigits(const char* p) {
  const unsigned a = static_cast<unsigned char>(p[0]) - '0';
  const unsigned b = static_cast<unsigned char>(p[1]) - '0';
  return a < 10 && b < 10 ? static_cast<int>(a * 10 + b) : -1;
}

// The form servers send, read straight through: "YYYY-MM-DDThh:mm:ss", a fraction or none, then
// "Z" or an offset, every field in range. False for anything else, which the careful reading
// then takes (it words the errors); what both accept, both read alike.
bool parseUsualForm(std::string_view text, Time& t) {
  const char* p = text.data();
  if (text.size() < 20 || p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' ||
      p[16] != ':') {
    return false;
  }
  const int century = twoDigits(p), yy = twoDigits(p + 2), month = twoDigits(p + 5),
            day = twoDigits(p + 8), hour = twoDigits(p + 11), minute = twoDigits(p + 14),
            second = twoDigits(p + 17);
  if ((century | yy | month | day | hour | minute | second) < 0) return false;
  const int year = century * 100 + yy;
  if (month < 1 || month > 12 || day < 1 ||
      static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month)) || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  size_t pos = 19;
  std::int32_t nanos = 0;
  if (p[pos] == '.') {
    const size_t start = ++pos;
    while (pos < text.size() && pos - start < 9 && p[pos] >= '0' && p[pos] <= '9') {
      nanos = nanos * 10 + (p[pos++] - '0');
    }
    if (pos == start) return false;
    for (size_t n = pos - start; n < 9; ++n) nanos *= 10;
  }
  std::int32_t offset = 0;
  if (pos + 1 == text.size() && p[pos] == 'Z') {
    // UTC
  } else if (pos + 6 == text.size() && (p[pos] == '+' || p[pos] == '-') && p[pos + 3] == ':') {
    const int oh = twoDigits(p + pos + 1), om = twoDigits(p + pos + 4);
    if (oh < 0 || om < 0 || oh > 23 || om > 59) return false;
    offset = (p[pos] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  } else {
    return false;
  }
  t = timeOf(year, month, day, hour * 3600 + minute * 60 + second, nanos, offset);
  return true;
}

}  // namespace

Result<Time> parseRFC3339(std::string_view text) {
  if (Time t; parseUsualForm(text, t)) return t;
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
  return timeOf(year, month, day, hour * 3600 + minute * 60 + second, nanos, offset);
}

namespace {

// Writes value as exactly `digits` decimal digits, leading zeros included; returns the end.
char* putDigits(char* out, unsigned value, size_t digits) {
  for (size_t i = digits; i-- > 0; value /= 10) out[i] = static_cast<char>('0' + value % 10);
  return out + digits;
}

// Writes "2026-03-05<separator>14:07:09" (at most 33 bytes); returns the end. By hand rather
// than with snprintf: lists format a time or two per record, and snprintf was a tenth of the
// work of a large one.
char* putDateTime(char* out, const Fields& f, char separator) {
  if (f.year < 0 || f.year > 9999) {
    out += std::snprintf(out, 21, "%04lld", static_cast<long long>(f.year));
  } else {
    out = putDigits(out, static_cast<unsigned>(f.year), 4);
  }
  *out++ = '-';
  out = putDigits(out, f.month, 2);
  *out++ = '-';
  out = putDigits(out, f.day, 2);
  *out++ = separator;
  out = putDigits(out, f.hour, 2);
  *out++ = ':';
  out = putDigits(out, f.minute, 2);
  *out++ = ':';
  return putDigits(out, f.second, 2);
}

}  // namespace

std::string formatRFC3339(const Time& t) {
  char text[64];
  char* end = putDateTime(text, fieldsOf(t), 'T');
  if (t.nanos != 0) {
    *end++ = '.';
    end = putDigits(end, static_cast<unsigned>(t.nanos), 9);
    while (end[-1] == '0') --end;
  }
  if (t.offset == 0) {
    *end++ = 'Z';
  } else {
    const int a = t.offset < 0 ? -t.offset : t.offset;
    *end++ = t.offset < 0 ? '-' : '+';
    end = putDigits(end, static_cast<unsigned>(a / 3600), 2);
    *end++ = ':';
    end = putDigits(end, static_cast<unsigned>(a / 60 % 60), 2);
  }
  return std::string(text, end);
}

TimeText::TimeText(std::string_view text) : size_(std::min(text.size(), kCapacity)) {
  std::memcpy(data_, text.data(), size_);
}

TimeText timeText(const Time& t) {
  TimeText text;
  text.size_ = static_cast<size_t>(putDateTime(text.data_, fieldsOf(t), ' ') - text.data_);
  return text;
}

std::string formatTime(const Time& t) {
  return timeText(t).str();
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

}  // namespace pvx::util
