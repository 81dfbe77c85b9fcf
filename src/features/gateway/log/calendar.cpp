#include "features/gateway/log/calendar.h"

#include <cstdlib>

#include <fmt/core.h>

namespace pelmora::gateway {

std::string Calendar::date(WallTime time) const {
  return format_date(time + utc_offset_(time));
}

std::string Calendar::stamp(WallTime time) const {
  const std::chrono::minutes offset = utc_offset_(time);
  const WallTime local = time + offset;
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::hh_mm_ss clock(std::chrono::floor<Duration>(local - day));
  const auto millis = clock.subseconds().count();
  const std::string fraction = millis == 0 ? "" : fmt::format(".{:03}", millis);
  const auto minutes = std::abs(offset.count());
  return fmt::format("{}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", format_date(local),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     fraction, offset.count() < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

}  // namespace pelmora::gateway
