/*
 * Parses cron schedules of five fields, or the @ words that stand for them, into bitmasks of
 * allowed minutes, hours, days, months and weekdays, and tests a time against them. parseField
 * turns a comma list of *, N and N-M items, each with an optional /step, into a 64-bit mask
 * checked against that field's range. parseCron splits the text on spaces and runs parseField for
 * each field in kRanges order, folding weekday 7 onto 0. matches turns seconds into a civil date
 * and combines the day-of-month and day-of-week tests depending on whether either was written as
 * *.
 */
#include "cron.hpp"

#include <charconv>
#include <map>
#include <vector>

namespace pvx::sandbox {

namespace {

struct FieldRange {
  const char* name;
  long min, max;
};
// Entries follow the order of a schedule's five fields; day-of-week admits 7.
constexpr FieldRange kRanges[] = {{"minute", 0, 59},
                                  {"hour", 0, 23},
                                  {"day-of-month", 1, 31},
                                  {"month", 1, 12},
                                  {"day-of-week", 0, 7}};

bool parseNumber(std::string_view text, long& n) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be one number: "" and "5x" both fail.
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// The values of one field, as bits 0..63; "" or why the field is wrong.
std::string parseField(std::string_view field, const FieldRange& range, std::uint64_t& bits,
                       bool& star) {
  const std::string bad = std::string(range.name) + " field \"" + std::string(field) + "\"";
  bits = 0;
  star = field == "*";
  // A list of items: "*", "N", "N-M", each with an optional "/step".
  while (!field.empty()) {
    const size_t comma = field.find(',');
    std::string_view item = field.substr(0, comma);
    // A trailing comma would leave field empty and end the loop quietly, so it is caught here:
    // "1,2," fails.
    const bool trailingComma = comma != std::string_view::npos && comma + 1 == field.size();
    field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);
    if (item.empty() || trailingComma) return bad + " has an empty list item";
    long step = 1;
    bool stepped = false;
    if (const size_t slash = item.find('/'); slash != std::string_view::npos) {
      if (!parseNumber(item.substr(slash + 1), step) || step < 1) return bad + " has a bad step";
      stepped = true;
      item = item.substr(0, slash);
    }
    long low = range.min, high = range.max;
    if (item != "*") {
      const size_t dash = item.find('-');
      if (!parseNumber(item.substr(0, dash), low) ||
          (dash != std::string_view::npos && !parseNumber(item.substr(dash + 1), high))) {
        return bad + " is not a number, range or *";
      }
      // "N/step" keeps high at the range maximum, so minute "5/20" gives 5, 25 and 45.
      if (dash == std::string_view::npos && !stepped) high = low;  // "N/step" runs to the end
      for (long n : {low, high}) {
        if (n < range.min || n > range.max) {
          return bad + " is out of range " + std::to_string(range.min) + "-" +
                 std::to_string(range.max);
        }
      }
      if (low > high) return bad + " has a range that runs backwards";
    }
    // Sets bits from low up to high in steps: minute "10-30/7" sets 10, 17 and 24, since 31 would
    // pass 30.
    for (long n = low;; n += step) {
      bits |= std::uint64_t{1} << n;
      if (high - n < step) break;  // also keeps a huge step from overflowing n
    }
  }
  return "";
}

}  // namespace

std::optional<CronSchedule> parseCron(std::string_view schedule, std::string* problem) {
  static const std::map<std::string_view, std::string_view> words = {
      {"@yearly", "0 0 1 1 *"}, {"@annually", "0 0 1 1 *"}, {"@monthly", "0 0 1 * *"},
      {"@weekly", "0 0 * * 0"}, {"@daily", "0 0 * * *"},    {"@midnight", "0 0 * * *"},
      {"@hourly", "0 * * * *"}};
  auto fail = [&](std::string why) -> std::optional<CronSchedule> {
    if (problem) *problem = std::move(why);
    return std::nullopt;
  };
  // Words are replaced by their five-field form before splitting; any other text starting with @
  // is refused.
  if (auto word = words.find(schedule); word != words.end()) schedule = word->second;
  if (!schedule.empty() && schedule.front() == '@') return fail("unknown schedule word");
  std::vector<std::string_view> fields;
  // Only spaces separate fields, and runs of spaces count as one; a tab stays inside its field.
  for (size_t i = 0; i < schedule.size();) {
    while (i < schedule.size() && schedule[i] == ' ') ++i;
    const size_t start = i;
    while (i < schedule.size() && schedule[i] != ' ') ++i;
    if (i > start) fields.push_back(schedule.substr(start, i - start));
  }
  if (fields.size() != 5) {
    return fail("expected 5 fields (minute hour day-of-month month day-of-week), got " +
                std::to_string(fields.size()));
  }
  std::uint64_t bits[5];
  bool star[5];
  for (size_t f = 0; f < 5; ++f) {
    if (auto why = parseField(fields[f], kRanges[f], bits[f], star[f]); !why.empty()) {
      return fail(std::move(why));
    }
  }
  CronSchedule s;
  s.minutes = bits[0];
  s.hours = bits[1];
  s.days = bits[2];
  s.months = bits[3];
  // Bit 7 is shifted onto bit 0 and the mask keeps bits 0 to 6, so "7" and "0" both mean Sunday.
  s.weekdays = (bits[4] | bits[4] >> 7) & 0x7f;  // 7 is Sunday as well
  s.anyDay = star[2];
  s.anyWeekday = star[4];
  // On success any earlier problem text is cleared.
  if (problem) problem->clear();
  return s;
}

std::string cronProblem(std::string_view schedule) {
  std::string problem;
  // An empty result means the schedule parses.
  parseCron(schedule, &problem);
  return problem;
}

bool CronSchedule::matches(const util::Time& t) const {
  // Rounds toward negative infinity so times before the epoch fall on the previous day: -1 second
  // is day -1 at second 86399.
  const std::int64_t dayNumber = t.seconds >= 0 ? t.seconds / 86400 : (t.seconds - 86399) / 86400;
  const std::int64_t secondOfDay = t.seconds - dayNumber * 86400;
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  util::civilFromDays(dayNumber, year, month, day);
  // 1970-01-01 (day 0) was a Thursday.
  const auto weekday = static_cast<size_t>((dayNumber % 7 + 11) % 7);
  // Minute, hour and month must each match; only the two day fields are combined.
  if (!minutes[static_cast<size_t>(secondOfDay / 60 % 60)] ||
      !hours[static_cast<size_t>(secondOfDay / 3600)] || !months[month]) {
    return false;
  }
  const bool dayMatches = days[day], weekdayMatches = weekdays[weekday];
  // If either day field is *, both must match, and the * one always does; when both are restricted
  // either one suffices, so "0 0 13 * 5" fires on the 13th and on every Friday.
  if (anyDay || anyWeekday) return dayMatches && weekdayMatches;
  return dayMatches || weekdayMatches;
}

}  // namespace pvx::sandbox
