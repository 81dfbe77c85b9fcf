#include "features/gateway/log/calendar.h"

#include <cstdlib>
#include <iterator>

#include <fmt/format.h>

namespace pelmora::gateway {

std::string Calendar::date(WallTime time) const {
  return format_date(time + utc_offset_(time));
}

std::string Calendar::stamp(WallTime time) const {
  const std::chrono::minutes offset = utc_offset_(time);
  const WallTime local = time + offset;
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(std::chrono::floor<Duration>(local - day));
  // Every row of the request log has one, so it is written in place, in as few steps as may be.
  std::string text;
  text.reserve(32);
  const auto out = std::back_inserter(text);
  fmt::format_to(out, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                 clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  if (const auto millis = clock.subseconds().count(); millis != 0) {
    fmt::format_to(out, ".{:03}", millis);
  }
  const auto minutes = std::abs(offset.count());
  fmt::format_to(out, "{}{:02}:{:02}", offset.count() < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

}  // namespace pelmora::gateway
