// Timestamps that keep the UTC offset they were written with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace pvx::util {

struct Time {
  std::int64_t seconds = kZeroSeconds;  // since 1970-01-01T00:00:00Z
  std::int32_t nanos = 0;               // 0..999'999'999
  std::int32_t offset = 0;              // seconds east of UTC

  // 0001-01-01T00:00:00Z, the value of a timestamp that was never set.
  static constexpr std::int64_t kZeroSeconds = -62135596800;

  bool isZero() const { return seconds == kZeroSeconds && nanos == 0; }
  // Same instant (offsets may differ).
  bool sameInstant(const Time& o) const { return seconds == o.seconds && nanos == o.nanos; }
  bool operator==(const Time& o) const = default;

  // A time given in UTC seconds, shown in the local zone's offset at that instant.
  static Time inLocalZone(std::int64_t seconds, std::int32_t nanos);
};

// Strict RFC 3339: "YYYY-MM-DDTHH:MM:SS[.fraction]Z" or "+hh:mm"/"-hh:mm"; fraction 1-9 digits.
Result<Time> parseRFC3339(std::string_view text);
// RFC 3339 with the fraction's trailing zeros dropped; "Z" for offset 0.
std::string formatRFC3339(const Time& t);
// A short text held without allocating: tables format a time or two per row.
class TimeText {
 public:
  static constexpr size_t kCapacity = 48;
  TimeText() = default;
  // text, cut to kCapacity bytes.
  explicit TimeText(std::string_view text);
  operator std::string_view() const { return {data_, size_}; }
  std::string str() const { return std::string(data_, size_); }

 private:
  friend TimeText timeText(const Time& t);
  char data_[kCapacity] = {};
  size_t size_ = 0;
};

// "2026-03-05 14:07:09" in the offset the time carries.
TimeText timeText(const Time& t);
std::string formatTime(const Time& t);
// "20260305-140709" in the offset the time carries, for names of files and identifiers.
std::string compactTimestamp(const Time& t);

// Civil date helpers (proleptic Gregorian), exposed for tests and other formats.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d);
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d);

}  // namespace pvx::util
