// Cron schedules of five fields (minute hour day-of-month month day-of-week) or an @-word, as
// jobs carry them: checked when a job is created, matched minute by minute when jobs run.
#pragma once

#include <bitset>
#include <optional>
#include <string>
#include <string_view>

#include "util/time.hpp"

namespace pvx::sandbox {

struct CronSchedule {
  std::bitset<60> minutes;
  std::bitset<24> hours;
  std::bitset<32> days;     // 1..31
  std::bitset<13> months;   // 1..12
  std::bitset<7> weekdays;  // 0 = Sunday (7 in the text means Sunday too)
  bool anyDay = true;       // day-of-month was "*"
  bool anyWeekday = true;   // day-of-week was "*"

  // Whether the schedule fires in the minute that contains t (taken in UTC). As in cron, a
  // restricted day-of-month and a restricted day-of-week match when either does.
  bool matches(const util::Time& t) const;
};

// The schedule, or nullopt with why not in *problem: numbers in range, lists, ranges and steps
// ("*/15", "1-5", "0,30", "8-18/2"), or one of @yearly @annually @monthly @weekly @daily
// @midnight @hourly.
std::optional<CronSchedule> parseCron(std::string_view schedule, std::string* problem);

// "" when the schedule is valid, else why not.
std::string cronProblem(std::string_view schedule);

}  // namespace pvx::sandbox
